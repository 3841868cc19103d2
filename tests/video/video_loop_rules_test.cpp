// The rules both compositing loops share, in software and GPU mode alike: the exact rate, the
// first frame 10 ms after Start, a Stop that ends the pacing sleep, Stop's line whichever
// export stops a running compositor, and a restart that is reported neither as an overrun nor
// as a late cycle.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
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

// The first frame comes 10 ms after Start (the pacer's first call), in both modes, measured on
// the real clock from the call: a GPU compositor's worker, idle since creation, went on with
// its idle wait of up to 20 ms after the first Start. The median of a few compositors keeps a
// loaded machine's latencies out.
TEST(LoopRules, TheFirstFrameComesTenMillisecondsAfterTheFirstStart) {
    constexpr int kRounds = 9;
    for (Mode mode : Modes()) {
        SCOPED_TRACE(Name(mode));
        std::vector<uint64_t> delays;
        for (int round = 0; round < kRounds; ++round) {
            Deliveries deliveries;
            VideoObj *obj = Create(mode, 4, &deliveries);  // a 250 ms period: one frame to measure
            ASSERT_NE(obj, nullptr);
            std::this_thread::sleep_for(std::chrono::milliseconds(3 + round * 2));  // any phase of an idle wait
            const uint64_t started = Rilo_GetPreciseMsTime();
            ASSERT_EQ(Tavo_VideoProc_Start(obj), 0);
            const bool delivered = deliveries.WaitForCount(1);
            Tavo_VideoProc_DelObj(obj);
            ASSERT_TRUE(delivered);
            delays.push_back(deliveries.Clock()[0] - started);
        }
        std::sort(delays.begin(), delays.end());
        std::string all;
        for (uint64_t d : delays) {
            all += " " + std::to_string(d);
        }
        EXPECT_GE(delays[kRounds / 2], 10u) << "delays in ms:" << all;
        EXPECT_LT(delays[kRounds / 2], 16u) << "delays in ms:" << all;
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

// Stop's lines: text and function, counted among the captured lines. Every one carries the name
// of Tavo_VideoProc_Stop, whichever export stopped the compositor.
struct StopLines {
    size_t total;
    size_t asStop;
};
StopLines CountStopLines(const std::string &text) {
    StopLines lines{0, 0};
    for (size_t i = 0; i < RiloTest_LogCount(); ++i) {
        const RiloLogRecord *r = RiloTest_LogAt(i);
        if (strstr(r->text, text.c_str()) != nullptr) {
            lines.total += 1;
            lines.asStop += strcmp(r->function, "Tavo_VideoProc_Stop") == 0 ? 1 : 0;
        }
    }
    return lines;
}

// Stop's line is written whenever a compositor is stopped while its worker runs, whichever
// export stops it, and always as Tavo_VideoProc_Stop's line: a running compositor, and a GPU
// compositor at deletion whatever its run state (its worker runs from creation to deletion).
// It was written under StopWorker, and a GPU compositor deleted unstarted or stopped
// wrote none.
TEST(LoopRules, StopsLineIsWrittenWheneverARunningWorkerIsStopped) {
    enum class By { Stop, DelObj, SizeChange, NeverStarted };
    const struct {
        const char *name;
        By by;
        size_t software[2];  // lines after the export, and after the DelObj that follows
        size_t gpu[2];
    } cases[] = {
        {"Stop", By::Stop, {1, 1}, {1, 2}},
        {"DelObj", By::DelObj, {0, 1}, {0, 1}},
        {"a size change", By::SizeChange, {1, 2}, {1, 2}},
        {"DelObj of a compositor never started", By::NeverStarted, {0, 0}, {0, 1}},
    };
    for (Mode mode : Modes()) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(Name(mode)) + ", " + c.name);
            const size_t *expected = mode == Mode::Software ? c.software : c.gpu;
            videotest::LogCapture log;
            Deliveries deliveries;
            VideoObj *obj = Create(mode, 50, c.by == By::SizeChange ? nullptr : &deliveries);
            ASSERT_NE(obj, nullptr);
            const std::string line = StopLine(obj);
            if (c.by != By::NeverStarted) {
                ASSERT_EQ(Tavo_VideoProc_Start(obj), 0);
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
            }
            if (c.by == By::Stop) {
                Tavo_VideoProc_Stop(obj);
            } else if (c.by == By::SizeChange) {
                VideoProcParam bigger = videotest::Param(128, 96, 50);
                EXPECT_EQ(Tavo_VideoProc_UpdateParam(obj, &bigger), 1);
                EXPECT_EQ(obj->runState.load(), VIDEO_RUN_RUNNING);  // and running again
            }
            StopLines lines = CountStopLines(line);
            EXPECT_EQ(lines.total, expected[0]);
            EXPECT_EQ(lines.asStop, lines.total) << "a line under another function's name";
            Tavo_VideoProc_DelObj(obj);
            lines = CountStopLines(line);
            EXPECT_EQ(lines.total, expected[1]);
            EXPECT_EQ(lines.asStop, lines.total) << "a line under another function's name";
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

// A late cycle is reported from the second cycle on: a first callback 200 ms slow at 10 fps (an
// encoder warming up) makes the second cycle late by the Part's rule (210 ms since the first,
// against a step of 133 ms), and that line is written in both modes; a run on time at a low
// rate, whose second and third timestamp steps span the pacer's first 10 ms call, is not
// reported at all. The first three cycles were never reported, which hid the slow callback.
// Keeps every frame it is given.
class Keeper {
  public:
    static int Callback(void *user, YuvFrame *frame, int, uint64_t) {
        Keeper *self = static_cast<Keeper *>(user);
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->kept_.push_back(frame);
        return 0;
    }
    size_t Count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return kept_.size();
    }
    bool WaitForCount(size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (Count() < count && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return Count() >= count;
    }
    void ReleaseOne() {
        std::lock_guard<std::mutex> lock(mutex_);
        Tavo_VideoProc_FreeOutFrame(kept_.front());
        kept_.erase(kept_.begin());
    }
    ~Keeper() {
        for (YuvFrame *frame : kept_) {
            Tavo_VideoProc_FreeOutFrame(frame);
        }
    }

  private:
    std::mutex mutex_;
    std::vector<YuvFrame *> kept_;
};

// A host that keeps every frame holds the whole pool after 266 frames (400 luma planes of 1.5
// planes a frame): the output stops with one warning, and carries on as soon as a kept frame is
// released. It stopped without a word.
TEST(LoopRules, KeptFramesThatHoldThePoolStopTheOutputWithAWarning) {
    constexpr size_t kPoolFrames = 266;
    for (Mode mode : Modes()) {
        SCOPED_TRACE(Name(mode));
        videotest::FrozenClock clock(Rilo_GetPreciseMsTime() + 1000000);  // pacing takes no time
        videotest::LogCapture log;
        Keeper keeper;
        VideoProcParam p = videotest::Param(320, 240, 200);
        p.d3dMode = mode == Mode::Gpu ? 1 : 0;
        VideoObj *obj = Tavo_VideoProc_CreateObj(&p);
        ASSERT_NE(obj, nullptr);
        ASSERT_EQ(p.d3dMode, mode == Mode::Gpu ? 1 : 0);
        Tavo_VideoProc_SetFrameOutCB(obj, &keeper, Keeper::Callback);
        ASSERT_EQ(Tavo_VideoProc_Start(obj), 0);
        ASSERT_TRUE(keeper.WaitForCount(kPoolFrames));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // many cycles without a frame
        EXPECT_EQ(keeper.Count(), kPoolFrames);
        EXPECT_EQ(log.Count("no output frame from the pool"), 1u);
        keeper.ReleaseOne();
        EXPECT_TRUE(keeper.WaitForCount(kPoolFrames)) << "no frame after a release";
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(log.Count("no output frame from the pool"), 2u) << "once more after the output resumed";
        Tavo_VideoProc_DelObj(obj);
    }
}

std::atomic<uint64_t> g_firstCallbackMs{0};

int SlowFirstCallback(void *user, YuvFrame *, int, uint64_t) {
    std::atomic<int> *count = static_cast<std::atomic<int> *>(user);
    if (count->fetch_add(1) == 0 && g_firstCallbackMs.load() > 0) {
        RiloTest_ClockAdvance(g_firstCallbackMs.load());  // the callback's work, on the library's clock
    }
    return 1;
}

TEST(LoopRules, ASlowFirstCallbackIsReportedAndARunOnTimeIsNot) {
    const struct {
        const char *name;
        uint64_t slowMs;
        size_t slowLines;  // the second cycle's line
        bool onlyThose;    // and no other late line
    } cases[] = {{"a slow first callback", 200, 1, false}, {"on time", 0, 0, true}};
    for (Mode mode : Modes()) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(Name(mode)) + ", " + c.name);
            videotest::FrozenClock clock(Rilo_GetPreciseMsTime() + 1000000);
            videotest::LogCapture log;
            g_firstCallbackMs.store(c.slowMs);
            std::atomic<int> count{0};
            VideoObj *obj = Create(mode, 10, nullptr);
            ASSERT_NE(obj, nullptr);
            Tavo_VideoProc_SetFrameOutCB(obj, &count, SlowFirstCallback);
            ASSERT_EQ(Tavo_VideoProc_Start(obj), 0);
            const auto deadline = std::chrono::steady_clock::now() + kPatience;
            while (count.load() < 10 && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            Tavo_VideoProc_DelObj(obj);
            ASSERT_GE(count.load(), 10);
            EXPECT_EQ(log.Count("nowTime:210, mainProcTime:133,"), c.slowLines);
            if (c.onlyThose) {
                EXPECT_EQ(log.Count("mainProcTime"), c.slowLines);
            }
        }
    }
}
}  // namespace
