// A running compositor end to end: delivery, ownership of output frames, the composed picture.
// Waits are on conditions with generous limits; nothing depends on how fast the machine is.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "video/video_child.h"
#include "video/video_obj.h"
#include "video_test_support.h"

namespace {

using videotest::kBlack;
using videotest::MakeHeapFrame;
using videotest::SampleAt;
using videotest::Yuv;

constexpr auto kPatience = std::chrono::seconds(30);

// Collects what the frame-out callback sees. keep: the callback returns 0 and the frames are
// the test's to release.
class Receiver {
  public:
    explicit Receiver(bool keep) : keep_(keep) {}
    ~Receiver() {
        for (YuvFrame *frame : kept_) {
            Tavo_VideoProc_FreeOutFrame(frame);
        }
    }

    static int Callback(void *user, YuvFrame *frame, int format, uint64_t ts) {
        return static_cast<Receiver *>(user)->OnFrame(frame, format, ts);
    }

    // Waits until `done` holds for a delivered frame (checked while the frame is valid).
    bool WaitFor(const std::function<bool(const YuvFrame *)> &done) {
        std::unique_lock<std::mutex> lock(mutex_);
        check_ = done;
        matched_ = false;
        const bool ok = cv_.wait_for(lock, kPatience, [this] { return matched_; });
        check_ = nullptr;
        return ok;
    }
    bool WaitForCount(size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, kPatience, [&] { return timestamps_.size() >= count; });
    }

    std::vector<uint64_t> Timestamps() {
        std::lock_guard<std::mutex> lock(mutex_);
        return timestamps_;
    }
    std::vector<int> Formats() {
        std::lock_guard<std::mutex> lock(mutex_);
        return formats_;
    }
    std::vector<YuvFrame *> Kept() {
        std::lock_guard<std::mutex> lock(mutex_);
        return kept_;
    }

  private:
    int OnFrame(YuvFrame *frame, int format, uint64_t ts) {
        std::lock_guard<std::mutex> lock(mutex_);
        timestamps_.push_back(ts);
        formats_.push_back(format);
        if (check_ && !matched_ && check_(frame)) {
            matched_ = true;
        }
        if (keep_) {
            kept_.push_back(frame);  // ours from here on
        }
        cv_.notify_all();
        return keep_ ? 0 : 1;
    }

    const bool keep_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::function<bool(const YuvFrame *)> check_;
    bool matched_ = false;
    std::vector<uint64_t> timestamps_;
    std::vector<int> formats_;
    std::vector<YuvFrame *> kept_;
};

class Running : public ::testing::Test {
  protected:
    // A 64x48 compositor at 50 fps delivering to a new receiver.
    Receiver &Start(bool keep) {
        receiver_ = std::make_unique<Receiver>(keep);
        VideoProcParam p = videotest::Param(64, 48, 50);
        obj_ = Tavo_VideoProc_CreateObj(&p);
        EXPECT_NE(obj_, nullptr);
        Tavo_VideoProc_SetFrameOutCB(obj_, receiver_.get(), Receiver::Callback);
        EXPECT_EQ(Tavo_VideoProc_Start(obj_), 0);
        return *receiver_;
    }
    // The compositor goes first: its worker calls into the receiver.
    void TearDown() override {
        if (obj_ != nullptr) {
            Tavo_VideoProc_DelObj(obj_);
        }
        receiver_.reset();
    }
    ChildVideoObj *AddChild(int32_t x, int32_t y, int32_t width, int32_t height, Yuv colour) {
        ChildVideoObj *child = Tavo_VideoChildProc_CreateObj(obj_);
        const int32_t rect[4] = {x, y, width, height};
        Tavo_VideoChildProc_SetPos(child, rect);
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(Tavo_VideoChildProcFrame(child, MakeHeapFrame(width, height, colour), i), 0);
        }
        return child;
    }

    std::unique_ptr<Receiver> receiver_;
    VideoObj *obj_ = nullptr;
};

bool AllBlack(const YuvFrame *frame) {
    for (int y = 0; y < frame->height; y += 2) {
        for (int x = 0; x < frame->width; x += 2) {
            if (!(SampleAt(frame, x, y) == kBlack)) {
                return false;
            }
        }
    }
    return true;
}

TEST_F(Running, DeliversBlackFramesWithRisingTimestamps) {
    Receiver &receiver = Start(false);
    ASSERT_TRUE(receiver.WaitFor(AllBlack));
    ASSERT_TRUE(receiver.WaitForCount(5));
    Tavo_VideoProc_Stop(obj_);
    const std::vector<uint64_t> ts = receiver.Timestamps();
    for (size_t i = 1; i < ts.size(); ++i) {
        EXPECT_GT(ts[i], ts[i - 1]);
    }
    for (int format : receiver.Formats()) {
        EXPECT_EQ(format, TAVO_FORMAT_I420);
    }
    EXPECT_EQ(RiloTest_PoolBytesInUse(obj_->pool), 0u);  // every frame went back after its callback
}

TEST_F(Running, KeptFramesBelongToTheHostAndOutliveTheCompositor) {
    Receiver &receiver = Start(true);
    ASSERT_TRUE(receiver.WaitForCount(3));
    Tavo_VideoProc_Stop(obj_);
    const std::vector<YuvFrame *> kept = receiver.Kept();
    const size_t frameBytes = sizeof(YuvFrame) + 64 * 48 + 2 * (32 * 24);
    EXPECT_EQ(RiloTest_PoolBytesInUse(obj_->pool), kept.size() * frameBytes);

    // A size change and the deletion leave kept frames intact; the sanitizer build checks the reads.
    Tavo_VideoProc_SetFrameOutCB(obj_, nullptr, nullptr);
    VideoProcParam bigger = videotest::Param(128, 96, 50);
    ASSERT_EQ(Tavo_VideoProc_UpdateParam(obj_, &bigger), 1);
    Tavo_VideoProc_DelObj(obj_);
    obj_ = nullptr;
    for (YuvFrame *frame : kept) {
        EXPECT_EQ(frame->width, 64);
        EXPECT_TRUE(AllBlack(frame));
    }
    // The receiver releases them with Tavo_VideoProc_FreeOutFrame.
}

TEST_F(Running, ComposesChildrenInLayerOrder) {
    const Yuv red{81, 90, 240};
    const Yuv green{145, 54, 34};
    const Yuv blue{41, 240, 110};
    Receiver &receiver = Start(false);
    AddChild(8, 8, 24, 16, red);
    AddChild(20, 12, 16, 16, green);
    ChildVideoObj *hidden = AddChild(40, 30, 8, 8, blue);
    Tavo_VideoChildProc_SwitchDisplay(hidden, 1);
    ASSERT_TRUE(receiver.WaitFor([&](const YuvFrame *f) {
        return SampleAt(f, 8, 8) == red && SampleAt(f, 22, 14) == green && SampleAt(f, 30, 26) == green &&
               SampleAt(f, 42, 32) == kBlack && SampleAt(f, 0, 0) == kBlack && SampleAt(f, 62, 46) == kBlack;
    }));
    Tavo_VideoChildProc_SwitchDisplay(hidden, 0);
    ASSERT_TRUE(receiver.WaitFor([&](const YuvFrame *f) { return SampleAt(f, 42, 32) == blue; }));
    Rilo_MutexLock(&hidden->mutex);
    EXPECT_EQ(hidden->frameList.count, 1u);  // the newest frame stays to be shown again
    Rilo_MutexUnLock(&hidden->mutex);
}

TEST_F(Running, SourceThatStopsKeepsShowingItsLastFrame) {
    const Yuv grey{128, 128, 128};
    Receiver &receiver = Start(false);
    AddChild(0, 0, 64, 48, grey);
    ASSERT_TRUE(receiver.WaitFor([&](const YuvFrame *f) { return SampleAt(f, 10, 10) == grey; }));
    const size_t seen = receiver.Timestamps().size();
    ASSERT_TRUE(receiver.WaitForCount(seen + 5));
    ASSERT_TRUE(receiver.WaitFor([&](const YuvFrame *f) { return SampleAt(f, 63, 47) == grey; }));
}

TEST_F(Running, DeletionWithQueuedFramesAndRunningWorker) {
    Receiver &receiver = Start(false);
    for (int c = 0; c < 3; ++c) {
        ChildVideoObj *child = Tavo_VideoChildProc_CreateObj(obj_);
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(Tavo_VideoChildProcFrame(child, MakeHeapFrame(16, 16, {1, 2, 3}), i), 0);
        }
    }
    ASSERT_TRUE(receiver.WaitForCount(2));
    // TearDown deletes the running compositor with its children; nothing may leak.
}

TEST_F(Running, FramesAreRefusedOnceStopped) {
    Receiver &receiver = Start(false);
    ChildVideoObj *child = Tavo_VideoChildProc_CreateObj(obj_);
    Tavo_VideoProc_Stop(obj_);
    YuvFrame *frame = MakeHeapFrame(8, 8, {1, 2, 3});
    EXPECT_EQ(Tavo_VideoChildProcFrame(child, frame, 0), 1);
    videotest::FreeHeapFrame(frame);
    ASSERT_EQ(Tavo_VideoProc_Start(obj_), 0);
    const size_t seen = receiver.Timestamps().size();
    EXPECT_TRUE(receiver.WaitForCount(seen + 2));  // and the restarted worker delivers again
}

// A frame-out callback that asks for a parameter change while the host stops the compositor:
// the change is refused (a callback is registered) and the stop completes.
struct ParamFromCallback {
    VideoObj *obj = nullptr;
    std::mutex mutex;
    std::condition_variable cv;
    bool entered = false;
    bool stopReturned = false;
    int result = -1;

    static int Callback(void *user, YuvFrame *, int, uint64_t) {
        ParamFromCallback *self = static_cast<ParamFromCallback *>(user);
        {
            std::unique_lock<std::mutex> lock(self->mutex);
            if (self->entered) {
                return 1;
            }
            self->entered = true;
            self->cv.notify_all();
        }
        // Once runState is 2 the stopping thread holds the control mutex and waits for this thread.
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (self->obj->runState.load() != VIDEO_RUN_STOPPED && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        VideoProcParam p = videotest::Param(128, 96, 25);
        const int result = Tavo_VideoProc_UpdateParam(self->obj, &p);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->result = result;
        return 1;
    }
};

TEST(RunningCallback, ParameterChangeFromTheCallbackDuringStop) {
    ParamFromCallback host;
    VideoProcParam p = videotest::Param(64, 48, 50);
    host.obj = Tavo_VideoProc_CreateObj(&p);
    ASSERT_NE(host.obj, nullptr);
    Tavo_VideoProc_SetFrameOutCB(host.obj, &host, ParamFromCallback::Callback);
    ASSERT_EQ(Tavo_VideoProc_Start(host.obj), 0);
    {
        std::unique_lock<std::mutex> lock(host.mutex);
        ASSERT_TRUE(host.cv.wait_for(lock, kPatience, [&] { return host.entered; }));
    }
    std::thread stopper([&] {
        Tavo_VideoProc_Stop(host.obj);
        std::lock_guard<std::mutex> lock(host.mutex);
        host.stopReturned = true;
        host.cv.notify_all();
    });
    bool stopped = false;
    {
        std::unique_lock<std::mutex> lock(host.mutex);
        stopped = host.cv.wait_for(lock, kPatience, [&] { return host.stopReturned; });
    }
    if (!stopped) {
        // The worker and the stopping thread wait for each other; nothing can be cleaned up.
        ADD_FAILURE() << "Tavo_VideoProc_Stop deadlocked with the callback";
        fflush(stdout);
        std::_Exit(1);
    }
    stopper.join();
    EXPECT_EQ(host.result, 0);
    EXPECT_EQ(host.obj->param.width, 64);
    Tavo_VideoProc_DelObj(host.obj);
}

// A frame that cannot be drawn stays the newest of its queue and is selected every cycle: its
// warning is marked for the sink's rate limit, or it would fill the log at the frame rate.
TEST(RunningUndrawable, RepeatedWarningIsRateLimited) {
    videotest::LogCapture log;
    Receiver receiver(false);
    VideoProcParam p = videotest::Param(64, 48, 100);
    VideoObj *obj = Tavo_VideoProc_CreateObj(&p);
    ASSERT_NE(obj, nullptr);
    Tavo_VideoProc_SetFrameOutCB(obj, &receiver, Receiver::Callback);
    obj->runState.store(VIDEO_RUN_RUNNING);  // accepts frames before the worker exists
    ChildVideoObj *child = Tavo_VideoChildProc_CreateObj(obj);
    for (int i = 0; i < 2; ++i) {
        YuvFrame *frame = MakeHeapFrame(16, 16, kBlack);
        ASSERT_EQ(Tavo_VideoChildProcFrame(child, frame, i), 0);
        frame->width = 0;  // spoiled in the queue, before the worker starts
    }
    ASSERT_EQ(Tavo_VideoProc_Start(obj), 0);
    ASSERT_TRUE(receiver.WaitForCount(4));
    Tavo_VideoProc_Stop(obj);
    size_t warnings = 0;
    for (size_t i = 0; i < RiloTest_LogCount(); ++i) {
        const RiloLogRecord *r = RiloTest_LogAt(i);
        if (std::string(r->text) == "pstChildVideoRaw->pstFrame->width == 0") {
            ++warnings;
            EXPECT_EQ(r->level, RILO_LOG_WARNING | RILO_LOG_RATE_LIMITED);
            EXPECT_STREQ(r->function, "Tavo_VideoProc_Run");
        }
    }
    EXPECT_GE(warnings, 3u);  // one per cycle: the frame never leaves the queue
    Tavo_VideoProc_DelObj(obj);
}

// On the test clock the worker's pacing moves time itself, so a run is exact: over rate x 10
// frames the timestamps (previous cycle's clock plus the whole-ms interval) must span 10 s,
// at rates that do not divide 1000 and above 125 fps alike. Whole-ms periods would span 9.9 s
// at 30 fps, and 200 fps would not be paced at all.
TEST(RunningRate, DeliversTheNominalRateAtEveryRate) {
    for (int32_t fps : {24, 30, 60, 200}) {
        SCOPED_TRACE(fps);
        videotest::FrozenClock clock(1000000);
        Receiver receiver(false);
        VideoProcParam p = videotest::Param(64, 48, fps);
        VideoObj *obj = Tavo_VideoProc_CreateObj(&p);
        ASSERT_NE(obj, nullptr);
        Tavo_VideoProc_SetFrameOutCB(obj, &receiver, Receiver::Callback);
        ASSERT_EQ(Tavo_VideoProc_Start(obj), 0);
        const size_t frames = static_cast<size_t>(fps) * 10 + 3;
        const bool delivered = receiver.WaitForCount(frames);
        Tavo_VideoProc_Stop(obj);
        Tavo_VideoProc_DelObj(obj);
        ASSERT_TRUE(delivered);
        const std::vector<uint64_t> ts = receiver.Timestamps();
        // The first frame is stamped with the clock itself, the second with the clock plus an
        // interval, and the schedule starts after the pacer's first call (10 ms): measure
        // from the third on.
        EXPECT_EQ(ts[frames - 1] - ts[2], 10000u);
    }
}

}  // namespace
