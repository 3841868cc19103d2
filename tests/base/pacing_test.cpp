// Quen_ScheduleSleep on the settable clock: the guard, the first call, the rest decision,
// the overrun entries and the report every 40 calls, and the rate it holds.

#include <string.h>

#include "base/pacing.h"
#include "base_test_support.h"

namespace {

using base_test::Logs;
using Strings = std::vector<std::string>;

constexpr int64_t kMs = 1000000;  // clock ticks (ns) per millisecond
constexpr int64_t kStart = 1000 * 1000 * kMs;

class PacingTest : public base_test::SeamFixture {
  protected:
    ScheduleSleepCtx *ctx = nullptr;

    void SetUp() override {
        SeamFixture::SetUp();
        RiloTest_ClockSetNs(kStart);
        ctx = Quen_ScheduleSleepCtxCreate("TAVO_VPLS");
        ASSERT_NE(nullptr, ctx);
    }
    void TearDown() override {
        Quen_ScheduleSleepCtxFree(ctx);
        SeamFixture::TearDown();
    }

    // One call after `work` ticks of the caller's own work; the ticks the call slept.
    int64_t Period(int64_t work, uint32_t period = 40) {
        RiloTest_ClockAdvanceNs(work);
        int64_t before = Rilo_GetPreciseNsTime();
        Quen_ScheduleSleep(ctx, period);
        return Rilo_GetPreciseNsTime() - before;
    }
};

TEST_F(PacingTest, ShortPeriodOrNullContextIsANoOp) {
    Quen_ScheduleSleep(ctx, 7);
    Quen_ScheduleSleep(nullptr, 40);
    EXPECT_EQ(0u, ctx->callCount);
    EXPECT_EQ(0.0, ctx->lastTime);
    EXPECT_EQ(kStart, Rilo_GetPreciseNsTime());
}

TEST_F(PacingTest, FirstCallSleepsTenMillisecondsAndStartsTheSchedule) {
    Quen_ScheduleSleep(ctx, 40);
    EXPECT_EQ(kStart + 10 * kMs, Rilo_GetPreciseNsTime());  // Rilo_Sleep(10)
    EXPECT_EQ(1u, ctx->callCount);
    EXPECT_EQ((kStart + 10 * kMs) / 1e9, ctx->lastTime);  // read after the sleep
    EXPECT_EQ(0u, ctx->overrunCount);
}

// A restart (a loop resuming after a pause) makes the next call a first call in both rules:
// 10 ms, no late period counted for the pause, and for the frame pacer a schedule from its end.
TEST_F(PacingTest, ARestartIsAFirstCallAgainInBothRules) {
    tavo::FramePacer pacer;
    tavo::FramePacerInit(&pacer, ctx);
    for (int32_t rate : {0, 30}) {  // 0: the whole-ms rule
        SCOPED_TRACE(rate);
        auto period = [&](int64_t work) {
            RiloTest_ClockAdvanceNs(work);
            const int64_t before = Rilo_GetPreciseNsTime();
            if (rate == 0) {
                Quen_ScheduleSleep(ctx, 33);
            } else {
                tavo::FramePacerSleep(&pacer, rate, 33);
            }
            return Rilo_GetPreciseNsTime() - before;
        };
        auto restart = [&] {
            if (rate == 0) {
                tavo::ScheduleRestart(ctx);
            } else {
                tavo::FramePacerRestart(&pacer);
            }
        };
        restart();
        EXPECT_EQ(10 * kMs, period(0));  // the first call of a fresh context
        period(5 * kMs);
        restart();
        const uint32_t callsBefore = ctx->callCount;
        EXPECT_EQ(10 * kMs, period(1003 * kMs));  // a pause of a second: not a late period
        EXPECT_EQ(callsBefore + 1, ctx->callCount);
        EXPECT_EQ(0u, ctx->overrunCount);
        const int64_t origin = Rilo_GetPreciseNsTime();
        period(kMs);
        // Exact rate: deadline 1 of the new schedule, 1000 / 30 ms after the first call ended.
        EXPECT_EQ(rate == 0 ? origin + 33 * kMs : origin + 1000 * kMs / 30, Rilo_GetPreciseNsTime());
    }
    tavo::ScheduleRestart(nullptr);
    EXPECT_EQ(0u, RiloTest_LogCount());
}

TEST_F(PacingTest, RestAndOverrunOfOnePeriod) {
    struct Case {
        const char *name;
        uint32_t period;
        int64_t work;
        int64_t slept;
        const char *history;
    };
    const Case cases[] = {
        {"no work: the whole period", 40, 0, 40 * kMs, ""},
        {"30 ms of work: 10 ms", 40, 30 * kMs, 10 * kMs, ""},
        {"33.5 ms: the rest to the deadline, not 7 whole ms", 40, 33 * kMs + kMs / 2, 6 * kMs + kMs / 2, ""},
        {"34 ms: a rest of 6 is not slept", 40, 34 * kMs, 0, ""},
        {"35 ms: nor one of 5", 40, 35 * kMs, 0, ""},
        {"40 ms: nothing left", 40, 40 * kMs, 0, ""},
        {"55 ms: late, not reported", 40, 55 * kMs, 0, ""},
        {"60.9 ms: 60 is not above 60", 40, 60 * kMs + 9 * kMs / 10, 0, ""},
        {"61 ms: reported", 40, 61 * kMs, 0, ",{61ms}"},
        {"the shortest period, 8 ms", 8, 1 * kMs, 7 * kMs, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Quen_ScheduleSleepCtxFree(ctx);
        ctx = Quen_ScheduleSleepCtxCreate("TAVO_VPLS");
        ASSERT_NE(nullptr, ctx);
        Period(0, c.period);  // the first call
        EXPECT_EQ(c.slept, Period(c.work, c.period));
        EXPECT_EQ(2u, ctx->callCount);
        EXPECT_EQ(strlen(c.history) > 0 ? 1u : 0u, ctx->overrunCount);
        EXPECT_STREQ(c.history, ctx->history);
    }
    EXPECT_EQ(0u, RiloTest_LogCount());
}

TEST_F(PacingTest, FortiethCallReportsTheLatePeriodsAndClearsTheWindow) {
    Period(0);  // call 1
    for (int call = 2; call <= 39; ++call) {
        Period(call == 10 ? 61 * kMs : call == 20 ? 75 * kMs : 5 * kMs);
    }
    EXPECT_EQ(39u, ctx->callCount);
    EXPECT_EQ(2u, ctx->overrunCount);
    EXPECT_STREQ(",{61ms},{75ms}", ctx->history);
    EXPECT_EQ(0u, RiloTest_LogCount());
    Period(5 * kMs);  // call 40
    EXPECT_EQ((Strings{"2|PID_BASE|Quen_ScheduleSleep|TAVO_VPLS scheduleTime exceed:,{61ms},{75ms}"}), Logs());
    EXPECT_EQ(0u, ctx->callCount);
    EXPECT_EQ(0u, ctx->overrunCount);
    for (int i = 0; i < QUEN_SCHEDULE_HISTORY_BYTES; ++i) {
        ASSERT_EQ(0, ctx->history[i]) << i;
    }

    // A window without late periods closes silently.
    for (int call = 1; call <= 40; ++call) {
        Period(5 * kMs);
    }
    EXPECT_EQ(1u, RiloTest_LogCount());
    EXPECT_EQ(0u, ctx->callCount);
}

// The wake-up of each sleep comes 0.3 ms late, as on a real scheduler; the periods must
// still average the period exactly, where whole-millisecond rests would add up to 250 ms.
TEST_F(PacingTest, HoldsTheRateOverManyPeriods) {
    RiloTest_ClockSetWakeLatencyNs(3 * kMs / 10);
    Period(0);
    int64_t begin = Rilo_GetPreciseNsTime();
    for (int i = 0; i < 250; ++i) {
        Period(5 * kMs);
    }
    EXPECT_EQ(begin + 250 * 40 * kMs, Rilo_GetPreciseNsTime() - 3 * kMs / 10);
    EXPECT_EQ(0u, RiloTest_LogCount());
}

TEST_F(PacingTest, AWakeUpAWholePeriodLateRestartsTheSchedule) {
    Period(0);
    RiloTest_ClockSetWakeLatencyNs(45 * kMs);  // a stalled process
    Period(5 * kMs);                           // sleeps 35 ms, wakes 45 ms after the deadline
    RiloTest_ClockSetWakeLatencyNs(0);
    // Measured from the late wake-up, not from the missed deadline: no burst to catch up.
    EXPECT_EQ(35 * kMs, Period(5 * kMs));
}

TEST_F(PacingTest, CreateCopiesTheNameAndFailsCleanlyWithoutMemory) {
    EXPECT_STREQ("TAVO_VPLS", ctx->name);
    EXPECT_EQ(0u, ctx->callCount);
    EXPECT_EQ(0u, ctx->overrunCount);
    EXPECT_EQ(0.0, ctx->lastTime);
    for (int i = 0; i < QUEN_SCHEDULE_HISTORY_BYTES; ++i) {
        ASSERT_EQ(0, ctx->history[i]);
    }
    for (int failing = 0; failing < 3; ++failing) {  // the record, the name, the history
        RiloTest_FailAfter(RILO_FAIL_MALLOC, failing, 1);
        EXPECT_EQ(nullptr, Quen_ScheduleSleepCtxCreate("TAVO_VPLS")) << failing;
        RiloTest_FailReset();
    }
    ScheduleSleepCtx *unnamed = Quen_ScheduleSleepCtxCreate(nullptr);
    ASSERT_NE(nullptr, unnamed);
    EXPECT_STREQ("", unnamed->name);
    Quen_ScheduleSleepCtxFree(unnamed);
    Quen_ScheduleSleepCtxFree(nullptr);
}

TEST(PacingRules, ElapsedAndPlanTables) {
    struct ElapsedCase {
        int64_t counter;
        double last;
        int32_t ms;
    };
    const int64_t f = 1000000000;
    const ElapsedCase elapsed[] = {
        {kStart + 34 * kMs, kStart / 1e9, 34},  // whole ms stay whole
        {kStart + 61 * kMs, kStart / 1e9, 61},
        {kStart + 61 * kMs - 1, kStart / 1e9, 60},  // one tick short
        {kStart, kStart / 1e9, 0},
        {kStart - kMs / 2, kStart / 1e9, 0},  // toward zero
        {kStart - 10 * kMs, kStart / 1e9, -10},
        {int64_t(1) << 62, 1.0, INT32_MAX},
        {1, 1e12, INT32_MIN},
    };
    for (const ElapsedCase &c : elapsed) {
        EXPECT_EQ(c.ms, tavo::PacingElapsedMs(c.counter, c.last, f)) << c.counter << " " << c.last;
    }

    struct PlanCase {
        int32_t elapsed;
        uint32_t period;
        uint32_t rest;
        int sleeps, overrun;
    };
    const PlanCase plans[] = {
        {0, 40, 40, 1, 0},        {33, 40, 7, 1, 0},
        {34, 40, 6, 0, 0},        {39, 40, 1, 0, 0},
        {40, 40, 0, 0, 0},        {60, 40, 0, 0, 0},
        {61, 40, 0, 0, 1},        {-1, 40, 0, 0, 0},
        {INT32_MAX, 40, 0, 0, 1}, {5, 0xFFFFFFFFu, 0xFFFFFFFAu, 1, 0},
    };
    for (const PlanCase &c : plans) {
        tavo::SchedulePlan p = tavo::PlanSchedule(c.elapsed, c.period);
        EXPECT_EQ(c.rest, p.restMs) << c.elapsed << "/" << c.period;
        EXPECT_EQ(c.sleeps, p.sleeps) << c.elapsed << "/" << c.period;
        EXPECT_EQ(c.overrun, p.overrun) << c.elapsed << "/" << c.period;
    }
}

TEST(PacingRules, HistoryAppendNeverOverflows) {
    char history[16] = "";
    tavo::PacingHistoryAppend(history, sizeof history, 61);
    tavo::PacingHistoryAppend(history, sizeof history, -5);
    EXPECT_STREQ(",{61ms},{-5ms}", history);
    tavo::PacingHistoryAppend(history, sizeof history, 7);  // would need 21 bytes: dropped
    EXPECT_STREQ(",{61ms},{-5ms}", history);
    tavo::PacingHistoryAppend(nullptr, 16, 7);
    char full[8] = "1234567";  // no room and no terminator inside the bound is not read past
    tavo::PacingHistoryAppend(full, sizeof full, 1);
    EXPECT_STREQ("1234567", full);
}

}  // namespace
