// The preview: what its callback receives, pause and resume, opening and closing through the
// compositor, the rate and size changes, and its failures. Waits are on conditions with
// generous limits; the one check of periods runs on the settable clock.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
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

// A host closes the preview while its callback holds the picture and calls what would wait
// for the compositor's worker, which is itself waiting for that picture. The host has already
// taken the preview off the compositor, so only the thread tells that the call comes from the
// preview's callback: each is refused, and nobody waits for anybody.
class CloseDuringCallback {
  public:
    static constexpr int kFps = 50;
    static VideoProcParam Param() { return videotest::Param(64, 48, kFps); }
    static int Callback(void *user, PreviewFrame *) {
        static_cast<CloseDuringCallback *>(user)->OnFrame();
        return 0;
    }
    explicit CloseDuringCallback(std::function<int(VideoObj *)> call) : call_(std::move(call)) {}
    VideoObj *obj = nullptr;

    // Waits until a callback holds the picture (with the worker waiting for it).
    bool ArmAndWaitUntilHeld() {
        std::unique_lock<std::mutex> lock(mutex_);
        armed_ = true;
        return cv_.wait_for(lock, kPatience, [&] { return held_; });
    }
    bool Called(int *result) {
        std::lock_guard<std::mutex> lock(mutex_);
        *result = result_;
        return called_;
    }

  private:
    void OnFrame() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!armed_ || held_) {
                return;
            }
        }
        // Long enough for the worker's next push to be waiting for this picture.
        std::this_thread::sleep_for(std::chrono::milliseconds(3 * 1000 / kFps));
        {
            std::lock_guard<std::mutex> lock(mutex_);
            held_ = true;
        }
        cv_.notify_all();
        // Until the closing host has taken the preview off the compositor.
        const auto giveUp = std::chrono::steady_clock::now() + kPatience;
        while (std::chrono::steady_clock::now() < giveUp) {
            Rilo_MutexLock(&obj->mutex);
            const bool detached = obj->preview.preview == nullptr;
            Rilo_MutexUnLock(&obj->mutex);
            if (detached) {
                break;
            }
            std::this_thread::yield();
        }
        const int result = call_(obj);
        std::lock_guard<std::mutex> lock(mutex_);
        called_ = true;
        result_ = result;
    }

    std::function<int(VideoObj *)> call_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool armed_ = false;
    bool held_ = false;
    bool called_ = false;
    int result_ = -2;
};

TEST(PreviewClosing, CompositorCallsFromTheCallbackAreRefusedWhileAHostClosesIt) {
    constexpr int kNoResult = -1;
    const struct {
        const char *name;
        std::function<int(VideoObj *)> call;
        int refused;  // the call's failure value
    } cases[] = {
        {"Tavo_VideoProc_Stop", [](VideoObj *o) { return Tavo_VideoProc_Stop(o), kNoResult; }, kNoResult},
        {"Tavo_VideoProc_Start", [](VideoObj *o) { return Tavo_VideoProc_Start(o); }, 1},
        {"Tavo_VideoProc_UpdateParam",
         [](VideoObj *o) {
             VideoProcParam p = videotest::Param(96, 64, 25);
             return Tavo_VideoProc_UpdateParam(o, &p);
         },
         0},
        {"Tavo_VideoProc_DelObj", [](VideoObj *o) { return Tavo_VideoProc_DelObj(o), kNoResult; }, kNoResult},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        videotest::LogCapture log;
        CloseDuringCallback host(c.call);
        VideoProcParam p = CloseDuringCallback::Param();
        host.obj = Tavo_VideoProc_CreateObj(&p);
        ASSERT_NE(host.obj, nullptr);
        Tavo_VideoProc_SetPreviewCB(host.obj, &host, CloseDuringCallback::Callback);
        ASSERT_EQ(Tavo_VideoProc_Start(host.obj), 0);  // its worker pushes every picture
        ASSERT_EQ(Tavo_VideoProc_StartPreview(host.obj), 0);
        ASSERT_TRUE(host.ArmAndWaitUntilHeld());

        std::mutex mutex;
        std::condition_variable cv;
        bool closed = false;
        std::thread closer([&] {
            Tavo_VideoProc_StopPreview(host.obj);
            std::lock_guard<std::mutex> lock(mutex);
            closed = true;
            cv.notify_all();
        });
        bool inTime = false;
        {
            std::unique_lock<std::mutex> lock(mutex);
            inTime = cv.wait_for(lock, kPatience, [&] { return closed; });
        }
        if (!inTime) {
            // The closer, the callback and the worker wait for one another: nothing can be
            // cleaned up.
            ADD_FAILURE() << "Tavo_VideoProc_StopPreview deadlocked with " << c.name << " from the callback";
            fflush(stdout);
            std::_Exit(1);
        }
        closer.join();
        int result = 0;
        ASSERT_TRUE(host.Called(&result));
        EXPECT_EQ(result, c.refused);
        ASSERT_EQ(log.Count((std::string(c.name) + " refused on the compositor's own thread").c_str()), 1u);
        // Refused means undone: the compositor still runs at its size.
        EXPECT_EQ(host.obj->runState.load(), VIDEO_RUN_RUNNING);
        EXPECT_EQ(host.obj->param.width, 64);
        Tavo_VideoProc_Stop(host.obj);
        Tavo_VideoProc_DelObj(host.obj);
    }
}

TEST_F(PreviewTest, WorkerThatCannotStartLeavesNoPreview) {
    FailGuard guard;
    videotest::LogCapture log;
    RiloTest_FailAfter(RILO_FAIL_THREAD_CREATE, 0, 1);
    Tavo_VideoProc_SetPreviewCB(obj_, &viewer_, Viewer::Callback);
    EXPECT_EQ(Tavo_VideoProc_StartPreview(obj_), 0);
    EXPECT_EQ(obj_->preview.preview, nullptr);
    EXPECT_EQ(RiloTest_LogCountMatching(TAVO_VIDEOPREVIEWLS, "Rilo_ThreadCreate failed"), 1u);
    // The line is Tavo_VideoPreview_Open's, whatever internal function opens the worker.
    size_t asOpen = 0;
    for (size_t i = 0; i < RiloTest_LogCount(); ++i) {
        const RiloLogRecord *r = RiloTest_LogAt(i);
        asOpen += strstr(r->text, "Rilo_ThreadCreate failed") != nullptr &&
                  strcmp(r->function, "Tavo_VideoPreview_Open") == 0 && r->level == RILO_LOG_ERROR;
    }
    EXPECT_EQ(asOpen, 1u);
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
