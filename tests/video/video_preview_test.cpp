// The preview: what its callback receives, pause and resume, opening and closing through the
// compositor, the rate and size changes, and its failures. Waits are on conditions with
// generous limits; the one check of periods runs on the settable clock.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/dovo/png_writer.h"
#include "video/video_obj.h"
#include "video/video_preview.h"
#include "video_test_support.h"

namespace {

using videotest::FailGuard;
using videotest::MakeHeapFrame;

constexpr auto kPatience = std::chrono::seconds(30);
constexpr auto kSettle = std::chrono::milliseconds(120);  // well above a 40 ms period

struct Argb {
    uint8_t b, g, r, a;
};

// One delivery as the callback saw it.
struct Delivery {
    PreviewFrame frame;  // data is not valid after the call
    Argb first;          // the top-left pixel
    bool allZero;
    int64_t counter;  // clock (ns) at the call
    std::vector<uint8_t> pixels;
};

// Records deliveries; `keepPixels` copies whole pictures.
class Viewer {
  public:
    static int Callback(void *user, PreviewFrame *frame) {
        static_cast<Viewer *>(user)->OnFrame(frame);
        return 0;
    }

    // Waits for a delivery, from the `from`-th on, that satisfies `done`.
    bool WaitFor(const std::function<bool(const Delivery &)> &done, size_t from = 0) {
        std::unique_lock<std::mutex> lock(mutex_);
        size_t seen = from;
        return cv_.wait_for(lock, kPatience, [&] {
            for (; seen < deliveries_.size(); ++seen) {
                if (done(deliveries_[seen])) {
                    return true;
                }
            }
            return false;
        });
    }
    // Waits for a delivery that arrives after this call.
    bool WaitForNext(const std::function<bool(const Delivery &)> &done) { return WaitFor(done, Count()); }
    bool WaitForCount(size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, kPatience, [&] { return deliveries_.size() >= count; });
    }
    size_t Count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return deliveries_.size();
    }
    std::vector<int64_t> Counters() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<int64_t> out;
        for (const Delivery &d : deliveries_) {
            out.push_back(d.counter);
        }
        return out;
    }
    bool keepPixels = false;
    std::function<void()> inside;  // run inside the callback, as a host's code would

  private:
    void OnFrame(PreviewFrame *frame) {
        if (inside) {
            inside();
        }
        Delivery d{};
        d.frame = *frame;
        d.counter = Rilo_GetPreciseNsTime();
        memcpy(&d.first, frame->data, sizeof d.first);
        d.allZero = true;
        for (int32_t i = 0; i < frame->size; ++i) {
            d.allZero = d.allZero && frame->data[i] == 0;
        }
        if (keepPixels) {
            d.pixels.assign(frame->data, frame->data + frame->size);
        }
        std::lock_guard<std::mutex> lock(mutex_);
        if (deliveries_.size() < kMaxKept) {
            deliveries_.push_back(std::move(d));
        }
        cv_.notify_all();
    }
    static constexpr size_t kMaxKept = 20000;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Delivery> deliveries_;
};

bool IsWhite(Argb p) {
    return p.r >= 250 && p.g >= 250 && p.b >= 250 && p.a == 255;
}

// A frame of one colour, pushed and released by the test (the push only reads it).
void PushColour(PreviewObj *preview, int32_t width, int32_t height, videotest::Yuv colour, int expected) {
    YuvFrame *frame = MakeHeapFrame(width, height, colour);
    EXPECT_EQ(Tavo_VideoPreview_Push(preview, frame, width, height), expected);
    videotest::FreeHeapFrame(frame);
}

constexpr videotest::Yuv kWhite{235, 128, 128};
constexpr videotest::Yuv kRed{81, 90, 240};

// A compositor that is never started; its preview is driven through the exports.
class PreviewTest : public ::testing::Test {
  protected:
    void SetUp() override {
        VideoProcParam p = videotest::Param(32, 24, 25);
        obj_ = Tavo_VideoProc_CreateObj(&p);
        ASSERT_NE(obj_, nullptr);
    }
    void TearDown() override { Tavo_VideoProc_DelObj(obj_); }
    PreviewObj *Open() {
        Tavo_VideoProc_SetPreviewCB(obj_, &viewer_, Viewer::Callback);
        EXPECT_EQ(Tavo_VideoProc_StartPreview(obj_), 0);
        return obj_->preview.preview;
    }
    // No delivery arrives once a delivery in flight has had time to finish.
    void ExpectSilence() {
        std::this_thread::sleep_for(kSettle);
        const size_t before = viewer_.Count();
        std::this_thread::sleep_for(kSettle);
        EXPECT_EQ(viewer_.Count(), before);
    }

    Viewer viewer_;
    VideoObj *obj_ = nullptr;
};

TEST_F(PreviewTest, DeliversZerosFirstThenPushedPicturesAtTheirSize) {
    PreviewObj *preview = Open();
    ASSERT_NE(preview, nullptr);
    ASSERT_TRUE(viewer_.WaitFor([](const Delivery &d) {
        return d.allZero && d.frame.width == 32 && d.frame.height == 24 && d.frame.format == TAVO_FORMAT_ARGB &&
               d.frame.size == 32 * 24 * 4;
    }));
    PushColour(preview, 32, 24, kWhite, 0);
    EXPECT_TRUE(viewer_.WaitFor([](const Delivery &d) { return d.frame.width == 32 && IsWhite(d.first); }));
    PushColour(preview, 64, 48, kRed, 0);  // a new size: the buffer follows
    EXPECT_TRUE(viewer_.WaitFor([](const Delivery &d) {
        return d.frame.width == 64 && d.frame.height == 48 && d.frame.size == 64 * 48 * 4 && d.first.r > 200 &&
               d.first.g < 40;
    }));
    EXPECT_EQ(Tavo_VideoPreview_Push(nullptr, nullptr, 32, 24), 1);
}

TEST_F(PreviewTest, PauseStopsDeliveriesAndResumeDeliversTheLastPicture) {
    PreviewObj *preview = Open();
    ASSERT_NE(preview, nullptr);
    PushColour(preview, 32, 24, kWhite, 0);
    ASSERT_TRUE(viewer_.WaitFor([](const Delivery &d) { return IsWhite(d.first); }));
    Tavo_VideoProc_PausePreview(obj_);
    PushColour(preview, 32, 24, kRed, 1);  // refused while paused
    ExpectSilence();
    Tavo_VideoProc_ResumePreview(obj_);
    EXPECT_TRUE(viewer_.WaitForNext([](const Delivery &d) { return IsWhite(d.first); }));
    PushColour(preview, 32, 24, kRed, 0);
}

TEST_F(PreviewTest, NothingOpensWithoutACallbackAndPauseNeedsAPreview) {
    EXPECT_EQ(Tavo_VideoProc_StartPreview(nullptr), 1);
    Tavo_VideoProc_StopPreview(nullptr);
    Tavo_VideoProc_PausePreview(nullptr);
    Tavo_VideoProc_ResumePreview(nullptr);
    EXPECT_EQ(Tavo_VideoProc_StartPreview(obj_), 0);  // no callback registered
    EXPECT_EQ(obj_->preview.preview, nullptr);
    Tavo_VideoProc_StopPreview(obj_);
    Tavo_VideoProc_PausePreview(obj_);  // no effect: the preview opened next delivers
    ASSERT_NE(Open(), nullptr);
    EXPECT_TRUE(viewer_.WaitForCount(2));
}

TEST_F(PreviewTest, SecondStartKeepsTheOpenPreviewAndItsCallback) {
    ASSERT_NE(Open(), nullptr);
    Viewer other;
    Tavo_VideoProc_SetPreviewCB(obj_, &other, Viewer::Callback);
    EXPECT_EQ(Tavo_VideoProc_StartPreview(obj_), 0);
    const size_t before = viewer_.Count();
    ASSERT_TRUE(viewer_.WaitForCount(before + 3));
    Tavo_VideoProc_StopPreview(obj_);
    // No callback runs once Stop has returned, on either viewer.
    const size_t atStop = viewer_.Count();
    std::this_thread::sleep_for(kSettle);
    EXPECT_EQ(viewer_.Count(), atStop);
    EXPECT_EQ(other.Count(), 0u);
}

TEST_F(PreviewTest, RateChangeShortensThePeriod) {
    videotest::FrozenClock clock(1000);  // sleeps move the clock instead of waiting
    ASSERT_NE(Open(), nullptr);
    ASSERT_TRUE(viewer_.WaitForCount(6));
    // On the set clock the preview runs flat out: only deliveries counted before the change
    // are known to be at the old period, and only the last ones are sure to be at the new.
    const size_t before = viewer_.Count();
    VideoProcParam p = videotest::Param(32, 24, 50);
    ASSERT_EQ(Tavo_VideoProc_UpdateParam(obj_, &p), 1);
    ASSERT_TRUE(viewer_.WaitForCount(viewer_.Count() + 6));
    Tavo_VideoProc_StopPreview(obj_);
    const std::vector<int64_t> at = viewer_.Counters();
    constexpr int64_t kMs = 1000000;
    for (size_t i = 2; i < before; ++i) {  // the first period is the pacer's first call
        EXPECT_EQ(at[i] - at[i - 1], 40 * kMs) << i;
    }
    ASSERT_GE(at.size(), before + 6);
    for (size_t i = at.size() - 3; i < at.size(); ++i) {
        EXPECT_EQ(at[i] - at[i - 1], 20 * kMs) << i;
    }
}

TEST_F(PreviewTest, RatesThatDoNotDivideASecondKeepTheirExactRate) {
    videotest::FrozenClock clock(1000);
    VideoProcParam p = videotest::Param(32, 24, 30);
    ASSERT_EQ(Tavo_VideoProc_UpdateParam(obj_, &p), 1);
    ASSERT_NE(Open(), nullptr);
    ASSERT_TRUE(viewer_.WaitForCount(70));
    Tavo_VideoProc_StopPreview(obj_);
    const std::vector<int64_t> at = viewer_.Counters();
    EXPECT_EQ(at[65] - at[5], 2000000000);  // 60 periods of 1/30 s, not of 33 ms
}

TEST_F(PreviewTest, CallsThatWouldWaitForThePreviewAreRefusedInsideItsCallback) {
    std::atomic<int> calls{0};
    viewer_.inside = [&] {
        if (calls.fetch_add(1) == 0) {
            Tavo_VideoProc_StopPreview(obj_);
            Tavo_VideoProc_DelObj(obj_);
            VideoProcParam p = videotest::Param(64, 48, 25);
            EXPECT_EQ(Tavo_VideoProc_UpdateParam(obj_, &p), 0);
            Tavo_VideoProc_PausePreview(obj_);  // allowed
            Tavo_VideoProc_ResumePreview(obj_);
        }
    };
    videotest::LogCapture log;
    ASSERT_NE(Open(), nullptr);
    ASSERT_TRUE(viewer_.WaitForCount(3));  // still open and delivering
    EXPECT_EQ(RiloTest_LogCountMatching(TAVO_VIDEOPREVIEWLS, "refused on the preview's own thread"), 1u);
    Tavo_VideoProc_StopPreview(obj_);
    viewer_.inside = nullptr;
}

TEST_F(PreviewTest, WorkerThatCannotStartLeavesNoPreview) {
    FailGuard guard;
    videotest::LogCapture log;
    RiloTest_FailAfter(RILO_FAIL_THREAD_CREATE, 0, 1);
    Tavo_VideoProc_SetPreviewCB(obj_, &viewer_, Viewer::Callback);
    EXPECT_EQ(Tavo_VideoProc_StartPreview(obj_), 0);
    EXPECT_EQ(obj_->preview.preview, nullptr);
    EXPECT_EQ(RiloTest_LogCountMatching(TAVO_VIDEOPREVIEWLS, "Rilo_ThreadCreate failed"), 1u);
    EXPECT_EQ(Open() != nullptr, true);  // the next start opens it
    EXPECT_TRUE(viewer_.WaitForCount(1));
}

TEST_F(PreviewTest, BufferForANewSizeThatCannotBeHadKeepsTheOldPicture) {
    FailGuard guard;
    PreviewObj *preview = Open();
    ASSERT_NE(preview, nullptr);
    PushColour(preview, 32, 24, kWhite, 0);
    ASSERT_TRUE(viewer_.WaitFor([](const Delivery &d) { return IsWhite(d.first); }));
    RiloTest_FailAfter(RILO_FAIL_MALLOC, 0, 1);
    PushColour(preview, 64, 48, kRed, 1);
    RiloTest_FailReset();
    EXPECT_TRUE(viewer_.WaitForNext([](const Delivery &d) { return d.frame.width == 32 && IsWhite(d.first); }));
}

TEST_F(PreviewTest, DeletionClosesAnOpenPreview) {
    ASSERT_NE(Open(), nullptr);
    ASSERT_TRUE(viewer_.WaitForCount(1));
    Tavo_VideoProc_DelObj(obj_);
    obj_ = nullptr;
    const size_t atDelete = viewer_.Count();
    std::this_thread::sleep_for(kSettle);
    EXPECT_EQ(viewer_.Count(), atDelete);
}

// A running compositor with a paused preview and a watermark keeps all three through a size
// change: it still takes frames, the preview stays paused, and once resumed it shows the new
// size with the watermark at its place.
TEST_F(PreviewTest, SizeChangeKeepsARunningCompositorWithPausedPreviewAndWatermark) {
    Tavo_VideoProc_DelObj(obj_);
    VideoProcParam p = videotest::Param(320, 240, 25);
    obj_ = Tavo_VideoProc_CreateObj(&p);
    ASSERT_NE(obj_, nullptr);
    const std::string path = "wm_preview_size_change_" + std::to_string(getpid()) + ".png";
    ASSERT_TRUE(pngfix::WritePng(path, pngfix::Picture(16, 16, {255, 255, 255, 255})));
    WaterMarkParam mark = {path.c_str(), 150, 100, 320, 240};
    Tavo_VideoProc_SetWaterMark(obj_, &mark);
    ChildVideoObj *child = Tavo_VideoChildProc_CreateObj(obj_);
    ASSERT_EQ(Tavo_VideoProc_Start(obj_), 0);
    viewer_.keepPixels = true;
    ASSERT_NE(Open(), nullptr);
    Tavo_VideoProc_PausePreview(obj_);

    p = videotest::Param(160, 120, 25);
    ASSERT_EQ(Tavo_VideoProc_UpdateParam(obj_, &p), 1);
    for (int i = 0; i < 2; ++i) {  // accepted only while running
        ASSERT_EQ(Tavo_VideoChildProcFrame(child, MakeHeapFrame(160, 120, kRed), 0), 0);
    }
    ExpectSilence();  // still paused
    Tavo_VideoProc_ResumePreview(obj_);
    EXPECT_TRUE(viewer_.WaitForNext([](const Delivery &d) {
        if (d.frame.width != 160 || d.frame.height != 120) {
            return false;
        }
        auto at = [&](int x, int y) {
            Argb px;
            memcpy(&px, &d.pixels[(static_cast<size_t>(y) * 160 + x) * 4], sizeof px);
            return px;
        };
        return IsWhite(at(155, 105)) && at(10, 10).r > 200 && at(10, 10).g < 40;
    }));
    Tavo_VideoProc_Stop(obj_);
    remove(path.c_str());
}

}  // namespace
