// The rules both compositing loops share, in software and GPU mode alike: the exact rate, the
// first frame 10 ms after Start, a Stop that ends the pacing sleep, Stop's line whichever
// export stops a running compositor, and a restart that is reported neither as an overrun nor
// as a late cycle.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "video/video_obj.h"
#include "video_test_support.h"

namespace {

constexpr auto kPatience = std::chrono::seconds(30);

enum class Mode { Software, Gpu };

// Software mode, and GPU mode where the test machine has a device for it.
std::vector<Mode> Modes() {
    std::vector<Mode> modes;
    for (int32_t d3dMode : videotest::kD3dModes) {
        modes.push_back(d3dMode == 1 ? Mode::Gpu : Mode::Software);
    }
    return modes;
}

const char *Name(Mode mode) {
    return mode == Mode::Software ? "software" : "GPU";
}

// Each delivery's timestamp and the library's clock at the callback.
class Deliveries {
  public:
    static int Callback(void *user, YuvFrame *, int, uint64_t ts) {
        Deliveries *self = static_cast<Deliveries *>(user);
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->ts_.push_back(ts);
        self->clock_.push_back(Rilo_GetPreciseMsTime());
        self->cv_.notify_all();
        return 1;  // the library releases the frame
    }
    bool WaitForCount(size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, kPatience, [&] { return ts_.size() >= count; });
    }
    size_t Count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return ts_.size();
    }
    std::vector<uint64_t> Timestamps() {
        std::lock_guard<std::mutex> lock(mutex_);
        return ts_;
    }
    std::vector<uint64_t> Clock() {
        std::lock_guard<std::mutex> lock(mutex_);
        return clock_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<uint64_t> ts_;
    std::vector<uint64_t> clock_;
};

VideoObj *Create(Mode mode, int32_t fps, Deliveries *deliveries) {
    VideoProcParam p = videotest::Param(64, 48, fps);
    p.d3dMode = mode == Mode::Gpu ? 1 : 0;
    VideoObj *obj = Tavo_VideoProc_CreateObj(&p);
    EXPECT_NE(obj, nullptr);
    EXPECT_EQ(p.d3dMode, mode == Mode::Gpu ? 1 : 0) << "the mode the test needs";
    if (obj != nullptr && deliveries != nullptr) {
        Tavo_VideoProc_SetFrameOutCB(obj, deliveries, Deliveries::Callback);
    }
    return obj;
}

std::string StopLine(VideoObj *obj) {
    char text[64];
    snprintf(text, sizeof text, "pstVideoObj:0x%" PRIxPTR " stop", reinterpret_cast<uintptr_t>(obj));
    return text;
}

// On the set clock the pacing moves time itself, so a run is exact: rate x 2 s of frames span
// 2 s of timestamps at every rate, in both modes. GPU mode delivered 30.30 per second at 30 and
// was not paced at all at 200.
TEST(LoopRules, BothModesKeepTheExactRate) {
    for (Mode mode : Modes()) {
        for (int32_t fps : {24, 25, 30, 60, 200}) {
            SCOPED_TRACE(std::string(Name(mode)) + " at " + std::to_string(fps));
            videotest::FrozenClock clock(Rilo_GetPreciseMsTime() + 1000000);
            Deliveries deliveries;
            VideoObj *obj = Create(mode, fps, &deliveries);
            ASSERT_NE(obj, nullptr);
            ASSERT_EQ(Tavo_VideoProc_Start(obj), 0);
            const size_t frames = static_cast<size_t>(fps) * 2 + 3;
            const bool delivered = deliveries.WaitForCount(frames);
            Tavo_VideoProc_DelObj(obj);
            ASSERT_TRUE(delivered);
            // From the third frame on: the first two are stamped across the pacer's first call.
            const std::vector<uint64_t> ts = deliveries.Timestamps();
            EXPECT_EQ(ts[frames - 1] - ts[2], 2000u);
        }
    }
}

// The first frame of a compositor comes 10 ms after its first cycle began (the pacer's first
// call), not one period later: its timestamp is that cycle's clock.
TEST(LoopRules, TheFirstFrameComesTenMillisecondsAfterStart) {
    for (Mode mode : Modes()) {
        SCOPED_TRACE(Name(mode));
        videotest::FrozenClock clock(Rilo_GetPreciseMsTime() + 1000000);
        Deliveries deliveries;
        VideoObj *obj = Create(mode, 4, &deliveries);  // a 250 ms period
        ASSERT_NE(obj, nullptr);
        ASSERT_EQ(Tavo_VideoProc_Start(obj), 0);
        const bool delivered = deliveries.WaitForCount(1);
        Tavo_VideoProc_DelObj(obj);
        ASSERT_TRUE(delivered);
        EXPECT_EQ(deliveries.Clock()[0] - deliveries.Timestamps()[0], 10u);
    }
}

// After a Stop the next Start delivers again within the first call's 10 ms plus a cycle: at
// 2 fps a pacer that kept its old schedule would wait most of a 500 ms period, and one that
// took the pause for a late period would not sleep at all. Measured on the library's clock.
TEST(LoopRules, ARestartDeliversAfterTheFirstCallsSleep) {
    for (Mode mode : Modes()) {
        SCOPED_TRACE(Name(mode));
        Deliveries deliveries;
        VideoObj *obj = Create(mode, 2, &deliveries);
        ASSERT_NE(obj, nullptr);
        ASSERT_EQ(Tavo_VideoProc_Start(obj), 0);
        ASSERT_TRUE(deliveries.WaitForCount(2));
        Tavo_VideoProc_Stop(obj);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const size_t before = deliveries.Count();
        const uint64_t start = Rilo_GetPreciseMsTime();
        ASSERT_EQ(Tavo_VideoProc_Start(obj), 0);
        const bool delivered = deliveries.WaitForCount(before + 1);
        Tavo_VideoProc_DelObj(obj);
        ASSERT_TRUE(delivered);
        const uint64_t after = deliveries.Clock()[before] - start;
        EXPECT_GE(after, 10u);
        EXPECT_LT(after, 250u);
    }
}

// A Stop ends the pacing sleep at once, in both modes: at 1 fps, right after a delivery, the
// loop sleeps most of a second. GPU mode waited it out (530 ms median).
TEST(LoopRules, StopEndsThePacingSleepAtOnce) {
    for (Mode mode : Modes()) {
        SCOPED_TRACE(Name(mode));
        Deliveries deliveries;
        VideoObj *obj = Create(mode, 1, &deliveries);
        ASSERT_NE(obj, nullptr);
        ASSERT_EQ(Tavo_VideoProc_Start(obj), 0);
        ASSERT_TRUE(deliveries.WaitForCount(2));  // past the first call, into a whole period
        const uint64_t begin = Rilo_GetPreciseMsTime();
        Tavo_VideoProc_Stop(obj);
        const uint64_t took = Rilo_GetPreciseMsTime() - begin;
        Tavo_VideoProc_DelObj(obj);
        EXPECT_LT(took, 300u);
    }
}

// Stop's line is written once whenever a running compositor stops, whichever export stops it.
TEST(LoopRules, StopsLineIsWrittenOnceForEveryExportThatStops) {
    enum class By { Stop, DelObj, SizeChange };
    const struct {
        const char *name;
        By by;
    } cases[] = {{"Stop", By::Stop}, {"DelObj", By::DelObj}, {"a size change", By::SizeChange}};
    for (Mode mode : Modes()) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(Name(mode)) + ", " + c.name);
            videotest::LogCapture log;
            Deliveries deliveries;
            VideoObj *obj = Create(mode, 50, c.by == By::SizeChange ? nullptr : &deliveries);
            ASSERT_NE(obj, nullptr);
            const std::string line = StopLine(obj);
            ASSERT_EQ(Tavo_VideoProc_Start(obj), 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            if (c.by == By::Stop) {
                Tavo_VideoProc_Stop(obj);
            } else if (c.by == By::SizeChange) {
                VideoProcParam bigger = videotest::Param(128, 96, 50);
                EXPECT_EQ(Tavo_VideoProc_UpdateParam(obj, &bigger), 1);
                EXPECT_EQ(obj->runState.load(), VIDEO_RUN_RUNNING);  // and running again
            }
            if (c.by != By::DelObj) {
                EXPECT_EQ(log.Count(line.c_str()), 1u);
            }
            Tavo_VideoProc_DelObj(obj);
            // A stopped compositor is not stopped again by DelObj; one running again after its
            // size change is.
            EXPECT_EQ(log.Count(line.c_str()), c.by == By::SizeChange ? 2u : 1u);
        }
    }
}

// A Stop and a Start, or a pause, are not late periods: no "scheduleTime exceed" and no late
// cycle in the windows after a restart, in either mode. On the set clock the compositor runs
// flat out, so 90 frames take no time; the clock is moved on by a second while stopped.
TEST(LoopRules, ARestartIsReportedNeitherAsAnOverrunNorAsALateCycle) {
    for (Mode mode : Modes()) {
        SCOPED_TRACE(Name(mode));
        videotest::FrozenClock clock(Rilo_GetPreciseMsTime() + 1000000);
        videotest::LogCapture log;
        Deliveries deliveries;
        VideoObj *obj = Create(mode, 25, &deliveries);
        ASSERT_NE(obj, nullptr);
        for (int round = 0; round < 2; ++round) {
            ASSERT_EQ(Tavo_VideoProc_Start(obj), 0);
            ASSERT_TRUE(deliveries.WaitForCount(deliveries.Count() + 90));
            Tavo_VideoProc_Stop(obj);
            RiloTest_ClockAdvance(1003);
        }
        Tavo_VideoProc_DelObj(obj);
        EXPECT_EQ(RiloTest_LogCountMatching("PID_BASE", "scheduleTime exceed"), 0u);
        EXPECT_EQ(log.Count("mainProcTime"), 0u);
    }
}

}  // namespace
