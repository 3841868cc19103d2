// The compositor's watermark, seen in the composed frames: above every child, replaced,
// removed, re-opened for a new size, and absent (without error) for an unreadable image.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "tests/dovo/png_writer.h"
#include "video/video_d3d_watermark.h"
#include "video/video_loop.h"
#include "video/video_obj.h"
#include "video/video_watermark.h"
#include "video_test_support.h"

namespace {

using videotest::FrozenClock;
using videotest::kBlack;
using videotest::SampleAt;

constexpr uint8_t kWhiteLuma = 235;  // an opaque white watermark pixel in the frame

// A PNG of one opaque colour in the test's working directory, removed at the end.
class PngFile {
  public:
    PngFile(const char *tag, int width, int height, pngfix::Rgba colour) {
        const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
        path_ = std::string("wm_") + info->name() + "_" + tag + "_" + std::to_string(getpid()) + ".png";
        pixels_ = pngfix::Picture(width, height, colour);
    }
    ~PngFile() { remove(path_.c_str()); }
    bool Write() const { return pngfix::WritePng(path_, pixels_); }
    const char *Path() const { return path_.c_str(); }

  private:
    std::string path_;
    pngfix::Picture pixels_{1, 1, {0, 0, 0, 0}};
};

class WaterMarkTest : public ::testing::Test {
  protected:
    void Open(int32_t width, int32_t height) {
        VideoProcParam p = videotest::Param(width, height, 25);
        obj_ = Tavo_VideoProc_CreateObj(&p);
        ASSERT_NE(obj_, nullptr);
    }
    void TearDown() override { Tavo_VideoProc_DelObj(obj_); }

    // Composes one frame and hands it to `check` before releasing it.
    template <typename Check> void Compose(Check check) {
        tavo::ComposeCycle cycle;
        YuvFrame *frame = tavo::ComposeFrameOnce(obj_, &cycle);
        ASSERT_NE(frame, nullptr);
        check(frame);
        Tavo_VideoProc_FreeOutFrame(frame);
    }
    bool MarkedAt(int x, int y) {
        bool marked = false;
        Compose([&](const YuvFrame *f) { marked = f->planeY[y * f->strideY + x] == kWhiteLuma; });
        return marked;
    }
    void Set(const char *path, int32_t x, int32_t y) {
        WaterMarkParam p = {path, x, y, obj_->param.width, obj_->param.height};
        Tavo_VideoProc_SetWaterMark(obj_, &p);
    }
    int Resize(int32_t width, int32_t height) {
        VideoProcParam p = videotest::Param(width, height, 25);
        return Tavo_VideoProc_UpdateParam(obj_, &p);
    }

    FrozenClock clock_{1000};
    VideoObj *obj_ = nullptr;
};

TEST_F(WaterMarkTest, DrawnAboveEveryChild) {
    Open(64, 48);
    PngFile white("white", 8, 8, {255, 255, 255, 255});
    ASSERT_TRUE(white.Write());
    obj_->runState.store(VIDEO_RUN_RUNNING);  // the children take frames; the test composes
    for (int layer = 0; layer < 2; ++layer) {
        ChildVideoObj *child = Tavo_VideoChildProc_CreateObj(obj_);
        const int32_t rect[4] = {0, 0, 64, 48};
        Tavo_VideoChildProc_SetPos(child, rect);
        for (int i = 0; i < 2; ++i) {
            ASSERT_EQ(Tavo_VideoChildProcFrame(child, videotest::MakeHeapFrame(64, 48, {90, 60, 200}), 0), 0);
        }
    }
    Set(white.Path(), 16, 16);
    Compose([](const YuvFrame *f) {
        EXPECT_EQ(SampleAt(f, 20, 20).y, kWhiteLuma);
        EXPECT_TRUE((SampleAt(f, 4, 4) == videotest::Yuv{90, 60, 200}));
        EXPECT_TRUE((SampleAt(f, 30, 30) == videotest::Yuv{90, 60, 200}));
    });
}

TEST_F(WaterMarkTest, ReplacedAndRemoved) {
    Open(64, 48);
    PngFile first("first", 8, 8, {255, 255, 255, 255});
    PngFile second("second", 8, 8, {255, 255, 255, 255});
    ASSERT_TRUE(first.Write() && second.Write());
    Set(first.Path(), 0, 0);
    EXPECT_TRUE(MarkedAt(2, 2));
    Set(second.Path(), 40, 20);  // the first is released and no longer drawn
    EXPECT_FALSE(MarkedAt(2, 2));
    EXPECT_TRUE(MarkedAt(42, 22));
    Tavo_VideoProc_SetWaterMark(obj_, nullptr);
    EXPECT_FALSE(MarkedAt(42, 22));
    ASSERT_EQ(Resize(32, 24), 1);  // a removed watermark stays removed
    EXPECT_FALSE(MarkedAt(2, 2));
}

TEST_F(WaterMarkTest, SizeChangeReopensAtTheSamePathAndPosition) {
    Open(1280, 720);
    PngFile mark("mark", 32, 32, {255, 255, 255, 255});
    ASSERT_TRUE(mark.Write());
    // The caller's record and text may go right after the call.
    char *path = strdup(mark.Path());
    WaterMarkParam *p = static_cast<WaterMarkParam *>(malloc(sizeof(WaterMarkParam)));
    *p = {path, 620, 300, 1280, 720};
    Tavo_VideoProc_SetWaterMark(obj_, p);
    memset(path, 'x', strlen(path));
    free(path);
    free(p);
    EXPECT_TRUE(MarkedAt(630, 310));
    EXPECT_TRUE(MarkedAt(650, 331));
    EXPECT_FALSE(MarkedAt(660, 310));

    ASSERT_EQ(Resize(640, 360), 1);
    Compose([](const YuvFrame *f) {
        EXPECT_EQ(f->width, 640);
        EXPECT_EQ(f->height, 360);
    });
    EXPECT_TRUE(MarkedAt(630, 310));
    EXPECT_TRUE(MarkedAt(639, 331));  // clipped at the new right edge
    EXPECT_FALSE(MarkedAt(630, 340));
    EXPECT_FALSE(MarkedAt(610, 310));
}

TEST_F(WaterMarkTest, UnreadableImageGivesPlainFramesAndIsNotRetried) {
    Open(64, 48);
    PngFile later("later", 8, 8, {255, 255, 255, 255});
    videotest::LogCapture log;
    Set(later.Path(), 0, 0);  // not written yet
    EXPECT_EQ(RiloTest_LogCountMatching(nullptr, ""), 0u);
    Compose([](const YuvFrame *f) { EXPECT_TRUE(SampleAt(f, 2, 2) == kBlack); });
    ASSERT_TRUE(later.Write());
    ASSERT_EQ(Resize(32, 24), 1);
    EXPECT_FALSE(MarkedAt(2, 2));
    Set(later.Path(), 0, 0);  // a new record opens it
    EXPECT_TRUE(MarkedAt(2, 2));
}

TEST_F(WaterMarkTest, InvalidObjectsAreIgnoredAndDeletionReleasesTheWatermark) {
    Tavo_VideoProc_SetWaterMark(nullptr, nullptr);
    Open(64, 48);
    PngFile mark("mark", 8, 8, {255, 255, 255, 255});
    ASSERT_TRUE(mark.Write());
    Set(mark.Path(), 0, 0);
    // Deleted with the watermark open: the sanitizer build sees the handle and path released.
}

// When each frame came (the library's clock), and whether the watermark showed in it.
class DeliveryLog {
  public:
    static int Callback(void *user, YuvFrame *frame, int, uint64_t) {
        static_cast<DeliveryLog *>(user)->OnFrame(frame);
        return 1;
    }
    bool WaitForMore(size_t more) {
        std::unique_lock<std::mutex> lock(mutex_);
        const size_t target = times_.size() + more;
        return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return times_.size() >= target; });
    }
    // The longest time without a delivery from `from` to `to`: from the last delivery before
    // `from` to the first after `to`, through every one between.
    uint64_t LongestGap(uint64_t from, uint64_t to) {
        std::lock_guard<std::mutex> lock(mutex_);
        uint64_t longest = 0;
        for (size_t i = 1; i < times_.size(); ++i) {
            if (times_[i] >= from && times_[i - 1] <= to) {
                longest = std::max(longest, times_[i] - times_[i - 1]);
            }
        }
        return longest;
    }
    bool LastMarked() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lastMarked_;
    }

  private:
    void OnFrame(const YuvFrame *frame) {
        std::lock_guard<std::mutex> lock(mutex_);
        times_.push_back(Rilo_GetPreciseMsTime());
        lastMarked_ = frame->planeY[0] == kWhiteLuma;
        cv_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<uint64_t> times_;
    bool lastMarked_ = false;
};

// Decoding the largest PNG the engine takes lasts several frame intervals (about 300 ms on a
// desktop core, more on a loaded machine). The compositor keeps its pace meanwhile, because
// the decode happens outside the lock its worker composes under: were it inside, the longest
// gap would last the whole set. In GPU mode only the part that can show is kept.
TEST(WaterMarkLoading, ALargeImageIsDecodedWhileTheCompositorKeepsDelivering) {
    constexpr int kFps = 25;
    constexpr uint64_t kInterval = 1000 / kFps;
    const std::string path = "wm_large_" + std::to_string(getpid()) + ".png";
    ASSERT_TRUE(pngfix::WritePng(path, pngfix::Picture(8192, 4096, {255, 255, 255, 255})));
    for (const int32_t d3dMode : videotest::kD3dModes) {
        SCOPED_TRACE(d3dMode ? "GPU mode" : "software mode");
        VideoProcParam p = videotest::Param(1280, 720, kFps);
        p.d3dMode = d3dMode;
        VideoObj *obj = Tavo_VideoProc_CreateObj(&p);
        ASSERT_NE(obj, nullptr);
        EXPECT_EQ(p.d3dMode, d3dMode);
        DeliveryLog log;
        Tavo_VideoProc_SetFrameOutCB(obj, &log, DeliveryLog::Callback);
        ASSERT_EQ(Tavo_VideoProc_Start(obj), 0);
        ASSERT_TRUE(log.WaitForMore(5));
        const WaterMarkParam mark = {path.c_str(), -4000, -2000, 1280, 720};  // covers the output
        const uint64_t begin = Rilo_GetPreciseMsTime();
        Tavo_VideoProc_SetWaterMark(obj, &mark);
        const uint64_t end = Rilo_GetPreciseMsTime();
        ASSERT_TRUE(log.WaitForMore(3));
        EXPECT_TRUE(log.LastMarked());
        // Generous for a loaded machine, where a long set also means a slow machine.
        const uint64_t bound = std::max<uint64_t>(6 * kInterval, (end - begin) / 2);
        EXPECT_LT(log.LongestGap(begin, end), bound) << "the set took " << end - begin << " ms";
        if (d3dMode != 0) {
            Rilo_MutexLock(&obj->mutex);
            const tavo::D3DWaterMark *kept = reinterpret_cast<const tavo::D3DWaterMark *>(obj->waterMark.handle);
            const TavoD3DRect rect = kept != nullptr ? kept->rect : TavoD3DRect{};
            Rilo_MutexUnLock(&obj->mutex);
            EXPECT_EQ(rect.right - rect.left, 1280);  // not 8192 x 4096
            EXPECT_EQ(rect.bottom - rect.top, 720);
        }
        Tavo_VideoProc_DelObj(obj);
    }
    remove(path.c_str());
}
}  // namespace
