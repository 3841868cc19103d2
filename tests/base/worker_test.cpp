// The worker lifecycle (start once, stop wakes and joins, a failed start changes nothing, a
// start during a stop waits for it, the own-thread query), the pacing sleep a Stop ends, and
// the exact-rate deadlines of the pacing.

#include "base/worker.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "base/pacing.h"
#include "base_test_support.h"

namespace {

using base_test::Logs;
using tavo::Worker;

constexpr int64_t kMs = 1000000;
constexpr int64_t kSecond = 1000 * kMs;

// A loop's wait for an event that a Stop must end: long beside a woken wait, short beside the
// CTest timeout, so that a lost wake-up fails the test instead of hanging it.
constexpr uint32_t kLongWaitMs = 20 * 1000;
// What a woken Stop may take on a loaded machine: well under one long wait.
constexpr uint64_t kWokenStopMs = kLongWaitMs / 4;
// How long the test waits for a loop to reach a point before it gives up.
constexpr uint64_t kReachMs = 10 * 1000;

// Yields until `reached` holds or kReachMs have passed; true when it holds.
template <typename Condition> bool WaitFor(Condition reached) {
    const uint64_t giveUp = Rilo_GetPreciseMsTime() + kReachMs;
    while (!reached()) {
        if (Rilo_GetPreciseMsTime() > giveUp) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

// Milliseconds that `action` took on the library's clock.
template <typename Action> uint64_t MsTaken(Action action) {
    const uint64_t begin = Rilo_GetPreciseMsTime();
    action();
    return Rilo_GetPreciseMsTime() - begin;
}

// What a loop saw, for the test thread to read after the join.
struct LoopRecord {
    Worker worker;
    std::atomic<int> entries{0};
    std::atomic<int> inside{0};      // loops running now
    std::atomic<int> mostInside{0};  // most loops ever running at once
    std::atomic<bool> onOwnThread{false};
    std::atomic<bool> waitEndedByStop{false};
    std::atomic<int> waits{0};  // waits begun; a Stop after one must end it
    std::atomic<bool> exitMayFinish{true};
    std::atomic<bool> exiting{false};
};

// Waits kLongWaitMs at a time until stopped: a Stop that wakes the wait ends it at once.
int LongWaitLoop(void *arg) {
    LoopRecord *r = static_cast<LoopRecord *>(arg);
    const int inside = r->inside.fetch_add(1) + 1;
    if (inside > r->mostInside.load()) {
        r->mostInside.store(inside);
    }
    r->onOwnThread.store(tavo::WorkerIsCurrentThread(&r->worker));
    r->entries.fetch_add(1);  // last: a test that saw the entry sees the rest
    while (tavo::WorkerShouldRun(&r->worker)) {
        r->waits.fetch_add(1);
        if (!tavo::WorkerWaitMs(&r->worker, kLongWaitMs)) {
            r->waitEndedByStop.store(true);
        }
    }
    r->exiting.store(true);
    while (!r->exitMayFinish.load()) {
        std::this_thread::yield();
    }
    r->inside.fetch_sub(1);
    return 0;
}

class WorkerTest : public base_test::SeamFixture {
  protected:
    LoopRecord record;
    void SetUp() override {
        SeamFixture::SetUp();
        ASSERT_EQ(0, tavo::WorkerInit(&record.worker, "TAVO_TEST", LongWaitLoop, &record));
    }
    void TearDown() override {
        record.exitMayFinish.store(true);
        tavo::WorkerStop(&record.worker);
        tavo::WorkerRelease(&record.worker);
        SeamFixture::TearDown();
    }
    bool WaitForEntries(int n) {
        return WaitFor([&] { return record.entries.load() >= n; });
    }
    // Until the loop is past its run check and into (or about to enter) its n-th wait.
    bool WaitForWaits(int n) {
        return WaitFor([&] { return record.waits.load() >= n; });
    }
};

TEST_F(WorkerTest, StartsOnceAndStopWakesTheSleepingLoopAndJoinsIt) {
    EXPECT_FALSE(tavo::WorkerShouldRun(&record.worker));
    ASSERT_EQ(0, tavo::WorkerStart(&record.worker));
    ASSERT_EQ(0, tavo::WorkerStart(&record.worker));  // already running: no second thread
    ASSERT_TRUE(WaitForEntries(1));
    EXPECT_TRUE(tavo::WorkerShouldRun(&record.worker));
    EXPECT_TRUE(record.onOwnThread.load());
    EXPECT_FALSE(tavo::WorkerIsCurrentThread(&record.worker));  // the test's thread is not it

    ASSERT_TRUE(WaitForWaits(1));
    EXPECT_LT(MsTaken([&] { tavo::WorkerStop(&record.worker); }), kWokenStopMs);
    EXPECT_TRUE(record.waitEndedByStop.load());
    EXPECT_EQ(0, record.inside.load());  // joined: the loop has returned
    EXPECT_EQ(1, record.entries.load());
    EXPECT_FALSE(tavo::WorkerShouldRun(&record.worker));
    tavo::WorkerStop(&record.worker);  // a second Stop has nothing to do

    // A wake-up left over from before the start does not end the next loop's wait.
    Rilo_SemPost(&record.worker.wakeSem);
    record.waitEndedByStop.store(false);
    ASSERT_EQ(0, tavo::WorkerStart(&record.worker));
    ASSERT_TRUE(WaitForEntries(2));
    ASSERT_TRUE(WaitForWaits(2));
    for (int i = 0; i < 1000; ++i) {
        std::this_thread::yield();
    }
    EXPECT_FALSE(record.waitEndedByStop.load());
    EXPECT_LT(MsTaken([&] { tavo::WorkerStop(&record.worker); }), kWokenStopMs);
    EXPECT_TRUE(record.waitEndedByStop.load());
    EXPECT_EQ(1, record.mostInside.load());
}

TEST_F(WorkerTest, FailedThreadCreationLeavesTheWorkerStopped) {
    RiloTest_FailAfter(RILO_FAIL_THREAD_CREATE, 0, 1);
    EXPECT_EQ(1, tavo::WorkerStart(&record.worker));
    EXPECT_FALSE(tavo::WorkerShouldRun(&record.worker));
    EXPECT_EQ(0, record.entries.load());
    tavo::WorkerStop(&record.worker);  // nothing to join
    EXPECT_EQ(0, tavo::WorkerStart(&record.worker));
    ASSERT_TRUE(WaitForEntries(1));
    EXPECT_TRUE(tavo::WorkerShouldRun(&record.worker));
}

TEST_F(WorkerTest, StartDuringAStopWaitsUntilTheOldLoopHasEnded) {
    ASSERT_EQ(0, tavo::WorkerStart(&record.worker));
    ASSERT_TRUE(WaitForEntries(1));
    record.exitMayFinish.store(false);  // the old loop lingers in its exit
    std::thread stopper([&] { tavo::WorkerStop(&record.worker); });
    if (!WaitFor([&] { return record.exiting.load(); })) {
        record.exitMayFinish.store(true);
        stopper.join();
        FAIL() << "the Stop did not end the loop's wait";
    }
    std::atomic<bool> started{false};
    std::thread starter([&] {
        EXPECT_EQ(0, tavo::WorkerStart(&record.worker));
        started.store(true);
    });
    for (int i = 0; i < 1000; ++i) {
        std::this_thread::yield();
    }
    EXPECT_FALSE(started.load());  // held back while the Stop joins
    record.exitMayFinish.store(true);
    stopper.join();
    starter.join();
    ASSERT_TRUE(WaitForEntries(2));
    EXPECT_EQ(1, record.mostInside.load());  // never two loops at once
    EXPECT_TRUE(tavo::WorkerShouldRun(&record.worker));
}

TEST_F(WorkerTest, WaitOnTheTestClockRunsOutAtOnceAtItsDeadline) {
    RiloTest_ClockSetNs(5 * kSecond);
    record.worker.run.store(1);  // a loop's view, on this thread
    EXPECT_TRUE(tavo::WorkerWaitUntil(&record.worker, 7 * kSecond + 3));
    EXPECT_EQ(7 * kSecond + 3, Rilo_GetPreciseNsTime());
    EXPECT_TRUE(tavo::WorkerWaitMs(&record.worker, 40));
    EXPECT_EQ(7 * kSecond + 3 + 40 * kMs, Rilo_GetPreciseNsTime());
    record.worker.run.store(0);
    EXPECT_FALSE(tavo::WorkerWaitMs(&record.worker, 40));  // asked to stop: no wait at all
    EXPECT_EQ(7 * kSecond + 3 + 40 * kMs, Rilo_GetPreciseNsTime());
}

// A loop that is paused between cycles rather than stopped (the GPU compositor's): each cycle
// sleeps a minute (its pacing), each idle wait a minute too.
constexpr uint32_t kMinuteMs = 60 * 1000;

struct CycleLoop {
    Worker worker;
    std::atomic<int> cycles{0};     // cycles begun
    std::atomic<int> idleWaits{0};  // idle waits begun
    std::atomic<int> inside{0};     // 1 while a cycle runs
    std::atomic<int> sleptOut{0};   // cycle sleeps that ran to their deadline
    std::atomic<int> idleWoken{0};  // idle waits ended early
    std::atomic<int> resumes{0};    // cycles that began after the start or a pause
};

int MinuteCycles(void *arg) {
    CycleLoop *loop = static_cast<CycleLoop *>(arg);
    while (tavo::WorkerShouldRun(&loop->worker)) {
        const tavo::CycleStart start = tavo::WorkerBeginCycle(&loop->worker);
        if (start == tavo::CycleStart::Paused) {
            loop->idleWaits.fetch_add(1);
            if (!tavo::WorkerWaitMs(&loop->worker, kMinuteMs)) {
                loop->idleWoken.fetch_add(1);
            }
            continue;
        }
        loop->inside.store(1);
        if (start == tavo::CycleStart::Resumed) {
            loop->resumes.fetch_add(1);
        }
        loop->cycles.fetch_add(1);
        if (tavo::WorkerWaitMs(&loop->worker, kMinuteMs)) {
            loop->sleptOut.fetch_add(1);
        }
        loop->inside.store(0);
        tavo::WorkerEndCycle(&loop->worker);
    }
    return 0;
}

// A pause ends the cycle's sleep at once and returns once that cycle has ended; the loop then
// idles, and neither a stale wake-up nor the pause ends a cycle's sleep; a resume ends the
// idle wait at once. Every wait is a minute: a missed wake-up fails on the 20 s bounds.
TEST(WorkerPause, EndsTheCycleInFlightAndResumeEndsTheIdleWait) {
    CycleLoop loop;
    ASSERT_EQ(0, tavo::WorkerInit(&loop.worker, "TAVO_TEST", MinuteCycles, &loop));
    ASSERT_EQ(0, tavo::WorkerStart(&loop.worker));
    ASSERT_TRUE(WaitFor([&] { return loop.cycles.load() == 1; }));

    tavo::WorkerLockControl(&loop.worker);
    const auto begin = std::chrono::steady_clock::now();
    tavo::WorkerPause_unlocked(&loop.worker);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(20));
    EXPECT_EQ(0, loop.inside.load());  // returned after the cycle's end
    tavo::WorkerUnlockControl(&loop.worker);
    EXPECT_EQ(0, loop.sleptOut.load());
    ASSERT_TRUE(WaitFor([&] { return loop.idleWaits.load() >= 1; }));
    EXPECT_EQ(1, loop.cycles.load());  // paused: no new cycle

    tavo::WorkerLockControl(&loop.worker);
    tavo::WorkerResume_unlocked(&loop.worker);
    tavo::WorkerResume_unlocked(&loop.worker);  // not paused any more: no wake-up for the cycle
    tavo::WorkerUnlockControl(&loop.worker);
    EXPECT_TRUE(WaitFor([&] { return loop.cycles.load() == 2; }));
    EXPECT_GE(loop.idleWoken.load(), 1);
    for (int i = 0; i < 1000; ++i) {
        std::this_thread::yield();
    }
    EXPECT_EQ(2, loop.cycles.load());   // the second resume did not end the cycle's sleep
    EXPECT_EQ(2, loop.resumes.load());  // the first cycle, and the first after the pause

    // A pause and a resume while the loop is busy in its cycle: it never sees the pause, but
    // its next cycle knows it follows one.
    tavo::WorkerLockControl(&loop.worker);
    tavo::WorkerPause_unlocked(&loop.worker);
    tavo::WorkerResume_unlocked(&loop.worker);
    tavo::WorkerUnlockControl(&loop.worker);
    EXPECT_TRUE(WaitFor([&] { return loop.cycles.load() == 3; }));
    EXPECT_EQ(3, loop.resumes.load());

    tavo::WorkerStop(&loop.worker);  // ends the cycle's sleep too
    EXPECT_EQ(0, loop.sleptOut.load());
    tavo::WorkerRelease(&loop.worker);
}

// A cycle whose work is no wait of the worker (the pause cannot shorten it) and lasts four of
// the pause's polls of the cycle's end.
int LongBusyCycles(void *arg) {
    CycleLoop *loop = static_cast<CycleLoop *>(arg);
    while (tavo::WorkerShouldRun(&loop->worker)) {
        if (tavo::WorkerBeginCycle(&loop->worker) == tavo::CycleStart::Paused) {
            loop->idleWaits.fetch_add(1);
            tavo::WorkerWaitMs(&loop->worker, kMinuteMs);
            continue;
        }
        loop->inside.store(1);
        loop->cycles.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        loop->inside.store(0);
        tavo::WorkerEndCycle(&loop->worker);
    }
    return 0;
}

// A pause during a cycle that runs longer than a poll returns only once that cycle has ended,
// whatever the number of polls, and no cycle begins until the resume.
TEST(WorkerPause, WaitsOutACycleLongerThanAPoll) {
    CycleLoop loop;
    ASSERT_EQ(0, tavo::WorkerInit(&loop.worker, "TAVO_TEST", LongBusyCycles, &loop));
    ASSERT_EQ(0, tavo::WorkerStart(&loop.worker));
    ASSERT_TRUE(WaitFor([&] { return loop.cycles.load() >= 1 && loop.inside.load() == 1; }));
    tavo::WorkerLockControl(&loop.worker);
    tavo::WorkerPause_unlocked(&loop.worker);
    EXPECT_EQ(0, loop.inside.load()) << "the pause returned inside the cycle";
    const int cycles = loop.cycles.load();
    tavo::WorkerUnlockControl(&loop.worker);
    ASSERT_TRUE(WaitFor([&] { return loop.idleWaits.load() >= 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // longer than a cycle
    EXPECT_EQ(cycles, loop.cycles.load());
    tavo::WorkerLockControl(&loop.worker);
    tavo::WorkerResume_unlocked(&loop.worker);
    tavo::WorkerUnlockControl(&loop.worker);
    EXPECT_TRUE(WaitFor([&] { return loop.cycles.load() == cycles + 1; }));
    tavo::WorkerStop(&loop.worker);
    tavo::WorkerRelease(&loop.worker);
}

TEST(SchedulePacer, DeadlinesFollowTheExactRationalPeriod) {
    struct Case {
        const char *name;
        int32_t rate;
        int64_t periods;
        int64_t offsetAfter;  // ns from the start of the schedule to deadline `periods`
    };
    const Case cases[] = {
        {"24 per second: 24 periods are exactly one second", 24, 24, kSecond},
        {"24 per second: one period rounds down to the ns", 24, 1, 41666666},
        {"30 per second: 3 periods are 100 ms, not 99", 30, 3, 100 * kMs},
        {"60 per second over ten seconds", 60, 600, 10 * kSecond},
        {"200 per second: 5 ms, paced", 200, 1, 5 * kMs},
        {"1000 per second", 1000, 7, 7 * kMs},
        {"a rate below 1 counts as 1", 0, 2, 2 * kSecond},
        {"the first period is a whole one", 25, 1, 40 * kMs},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SchedulePacer pacer = {};
        const int64_t origin = 77 * kSecond;
        int64_t deadline = tavo::PacerNextDeadline(&pacer, c.rate, origin);  // the first period
        for (int64_t k = 2; k <= c.periods; ++k) {
            deadline = tavo::PacerNextDeadline(&pacer, c.rate, deadline);  // woken on time
        }
        EXPECT_EQ(origin + c.offsetAfter, deadline);
    }
}

TEST(SchedulePacer, LateLoopsCatchUpWithinAPeriodAndRestartBeyondIt) {
    SchedulePacer pacer = {};
    const int64_t period = kSecond / 25;
    ASSERT_EQ(period, tavo::PacerNextDeadline(&pacer, 25, 0));  // a whole first period
    // Late by most of a period: the schedule stays (an earlier deadline, no sleep).
    EXPECT_EQ(2 * period, tavo::PacerNextDeadline(&pacer, 25, 3 * period - 1));
    EXPECT_EQ(3 * period, tavo::PacerNextDeadline(&pacer, 25, 3 * period));
    // A whole period late: the schedule starts again from now, no burst of frames.
    const int64_t stalled = 5 * period;
    EXPECT_EQ(stalled, tavo::PacerNextDeadline(&pacer, 25, stalled));
    EXPECT_EQ(stalled + period, tavo::PacerNextDeadline(&pacer, 25, stalled + 1));
    // A new rate starts a new schedule.
    EXPECT_EQ(stalled + 2 + kSecond / 50, tavo::PacerNextDeadline(&pacer, 50, stalled + 2));
    EXPECT_EQ(stalled + 2 + 2 * kSecond / 50, tavo::PacerNextDeadline(&pacer, 50, stalled + 3));
    tavo::PacerReset(&pacer);
    EXPECT_EQ(9 + kSecond / 50, tavo::PacerNextDeadline(&pacer, 50, 9));
}

// The pacing sleeps of a worker's loop (the first call's 10 ms, then a long period) end at
// once on Stop.
struct PacedLoop {
    Worker worker;
    ScheduleSleepCtx *ctx = nullptr;
    std::atomic<int> calls{0};  // pacing calls begun
};

int LongPeriods(void *arg) {
    PacedLoop *loop = static_cast<PacedLoop *>(arg);
    while (tavo::WorkerShouldRun(&loop->worker)) {
        loop->calls.fetch_add(1);
        Quen_ScheduleSleep(loop->ctx, kLongWaitMs);  // on the worker's thread: woken by its Stop
    }
    return 0;
}

TEST(WorkerPacing, StopWakesThePacingSleep) {
    PacedLoop loop;
    loop.ctx = Quen_ScheduleSleepCtxCreate("TAVO_AUDIOPROC");
    ASSERT_NE(nullptr, loop.ctx);
    ASSERT_EQ(0, tavo::WorkerInit(&loop.worker, "TAVO_TEST", LongPeriods, &loop));
    ASSERT_EQ(0, tavo::WorkerStart(&loop.worker));
    // Past the 10 ms first call, into the long period (a Stop just before that sleep would
    // end the loop without proving the wake-up, hence the pause).
    EXPECT_TRUE(WaitFor([&] { return loop.calls.load() >= 2; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_LT(MsTaken([&] { tavo::WorkerStop(&loop.worker); }), kWokenStopMs);
    EXPECT_FALSE(tavo::WorkerShouldRun(&loop.worker));
    tavo::WorkerRelease(&loop.worker);
    Quen_ScheduleSleepCtxFree(loop.ctx);
}

class ExactRatePacing : public base_test::SeamFixture {
  protected:
    ScheduleSleepCtx *ctx = nullptr;
    tavo::FramePacer pacer{};
    void SetUp() override {
        SeamFixture::SetUp();
        RiloTest_ClockSetNs(1000 * kSecond);
        ctx = Quen_ScheduleSleepCtxCreate("TAVO_VPLS");
        ASSERT_NE(nullptr, ctx);
        tavo::FramePacerInit(&pacer, ctx);
    }
    void TearDown() override {
        Quen_ScheduleSleepCtxFree(ctx);
        SeamFixture::TearDown();
    }
    void Pace(int32_t rate) { tavo::FramePacerSleep(&pacer, rate, static_cast<uint32_t>(1000 / rate)); }
};

// Ten seconds at each rate, with a wake latency and some work per period, must hold exactly
// rate x 10 periods: the whole-ms interval would give 303 periods at 30 per second, and none
// would be paced at all at 200.
TEST_F(ExactRatePacing, HoldsTheNominalRateAtEveryRate) {
    for (int32_t rate : {24, 25, 30, 50, 60, 200, 1000}) {
        SCOPED_TRACE(rate);
        RiloTest_ClockSetWakeLatencyNs(0);
        Pace(rate);
        const int64_t begin = Rilo_GetPreciseNsTime();
        RiloTest_ClockSetWakeLatencyNs(50000);  // each wake-up 50 us late
        int periods = 0;
        while (Rilo_GetPreciseNsTime() < begin + 10 * kSecond) {
            RiloTest_ClockAdvanceNs(kMs / 4);  // the loop's own work
            Pace(rate);
            ++periods;
        }
        EXPECT_EQ(rate * 10, periods);
    }
    EXPECT_EQ(0u, RiloTest_LogCount());  // nothing ran late
}

TEST_F(ExactRatePacing, KeepsTheLatePeriodCountersAndTheirReport) {
    for (int call = 1; call <= 40; ++call) {
        RiloTest_ClockAdvanceNs(call == 10 ? 61 * kMs : 5 * kMs);
        Pace(25);
    }
    EXPECT_EQ((std::vector<std::string>{"2|PID_BASE|Quen_ScheduleSleep|TAVO_VPLS scheduleTime exceed:,{61ms}"}),
              Logs());
}

// The frame pacer paces below the whole-ms rule's 8 ms guard; the rule itself keeps the guard,
// also on the context a pacer reports through.
TEST_F(ExactRatePacing, TheWholeMsRuleKeepsItsGuardBesideAPacer) {
    Pace(200);
    const int64_t paced = Rilo_GetPreciseNsTime();
    Pace(200);
    EXPECT_EQ(paced + 5 * kMs, Rilo_GetPreciseNsTime());
    const uint32_t calls = ctx->callCount;
    Quen_ScheduleSleep(ctx, 5);  // below the 8 ms guard: not paced, not counted
    EXPECT_EQ(paced + 5 * kMs, Rilo_GetPreciseNsTime());
    EXPECT_EQ(calls, ctx->callCount);
}

// A pacer without a context does nothing; a change of rate starts a new schedule one period of
// the new rate after the call.
TEST_F(ExactRatePacing, ANullWindowIsANoOpAndANewRateANewSchedule) {
    tavo::FramePacer none;
    tavo::FramePacerInit(&none, nullptr);
    const int64_t before = Rilo_GetPreciseNsTime();
    tavo::FramePacerSleep(&none, 25, 40);
    EXPECT_EQ(before, Rilo_GetPreciseNsTime());
    Pace(25);  // the first call: 10 ms
    Pace(25);
    const int64_t at = Rilo_GetPreciseNsTime();
    Pace(50);
    EXPECT_EQ(at + kSecond / 50, Rilo_GetPreciseNsTime());
    Pace(50);
    EXPECT_EQ(at + 2 * kSecond / 50, Rilo_GetPreciseNsTime());
}

}  // namespace
