// The compositor's watermark, seen in the composed frames: above every child, replaced,
// removed, re-opened for a new size, and absent (without error) for an unreadable image.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/dovo/png_writer.h"
#include "video/video_loop.h"
#include "video/video_obj.h"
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
        YuvFrame *frame = tavo::ComposeFrame(obj_, &cycle);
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

}  // namespace
