// Quen_StatsLogPrint: spacings, steps back, the overrun flag and the window of 80 calls.

#include <string.h>

#include "base/pacing.h"
#include "base_test_support.h"

namespace {

using base_test::Logs;
using Strings = std::vector<std::string>;

// Feeds Quen_StatsLogPrint chosen pairs of frame stamps and inspects the context afterwards. Each
// call adds its spacing to the history, and one more than 20 ms above the period sets the overrun
// flag. The 80th call closes the window: it logs the history if the flag is set, then clears
// history, flag and count. Spacings come from the arguments; the clock matters only at creation.
class StatsLogTest : public base_test::SeamFixture {
  protected:
    StatsLogCtx *ctx = nullptr;

    void SetUp() override {
        SeamFixture::SetUp();
        // Must precede the creation, which copies the clock into lastTick.
        RiloTest_ClockSet(7000);
        ctx = Quen_StatsLogCtxCreate("TAVO_AUDIOPROC");
        ASSERT_NE(nullptr, ctx);
    }
    void TearDown() override {
        Quen_StatsLogCtxFree(ctx);
        SeamFixture::TearDown();
    }
};

TEST_F(StatsLogTest, CreateTakesTheClockAndFreeAcceptsNull) {
    EXPECT_STREQ("TAVO_AUDIOPROC", ctx->name);
    EXPECT_EQ(7000u, ctx->lastTick);
    EXPECT_EQ(0u, ctx->overrun);
    EXPECT_EQ(0u, ctx->callCount);
    EXPECT_STREQ("", ctx->history);
    Quen_StatsLogCtxFree(nullptr);
    Quen_StatsLogPrint(nullptr, 40, 1, 2);
    for (int failing = 0; failing < 3; ++failing) {
        // Lets 0, 1 or 2 allocations succeed before one fails, so creation is broken at each of
        // its three in turn.
        RiloTest_FailAfter(RILO_FAIL_MALLOC, failing, 1);
        EXPECT_EQ(nullptr, Quen_StatsLogCtxCreate("TAVO_AUDIOPROC")) << failing;
        RiloTest_FailReset();
    }
}

TEST_F(StatsLogTest, SpacingOfOneCall) {
    struct Case {
        const char *name;
        uint64_t prev, now;
        const char *history;
        uint32_t overrun;
        const char *log;  // the information line, or ""
    };
    // The last row guards against unsigned wrap: 5 - UINT64_MAX would give 6, a harmless-looking
    // spacing, yet the step back must be seen and entered as 0.
    const Case cases[] = {
        {"no previous frame", 0, 5000, ",{0ms}", 0, ""},
        {"on time", 1000, 1040, ",{40ms}", 0, ""},
        {"60 ms is not above 40 + 20", 1000, 1060, ",{60ms}", 0, ""},
        {"61 ms sets the flag", 1000, 1061, ",{61ms}", 1, ""},
        {"the same stamp", 1000, 1000, ",{0ms}", 0, ""},
        {"20 ms back: quiet", 1000, 980, ",{0ms}", 0, ""},
        {"21 ms back: logged", 1000, 979, ",{0ms}", 0,
         "4|PID_BASE|Quen_StatsLogPrint|TAVO_AUDIOPROC statslog: Now Tick 979 is much smaller than last tick 1000"},
        {"back past zero", UINT64_MAX, 5, ",{0ms}", 0,
         "4|PID_BASE|Quen_StatsLogPrint|TAVO_AUDIOPROC statslog: Now Tick 5 is much smaller than last tick "
         "18446744073709551615"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh context per case, because history, flag and count carry over between calls.
        Quen_StatsLogCtxFree(ctx);
        ctx = Quen_StatsLogCtxCreate("TAVO_AUDIOPROC");
        RiloTest_LogClear();
        Quen_StatsLogPrint(ctx, 40, c.prev, c.now);
        EXPECT_STREQ(c.history, ctx->history);
        EXPECT_EQ(c.overrun, ctx->overrun);
        EXPECT_EQ(1u, ctx->callCount);
        EXPECT_EQ(c.now, ctx->lastTick);
        EXPECT_EQ(*c.log ? Strings{c.log} : Strings{}, Logs());
    }
}

TEST_F(StatsLogTest, EightiethCallClearsTheWindowAndReportsALateOne) {
    uint64_t ts = 10000;
    for (int call = 1; call <= 79; ++call) {
        uint64_t next = ts + (call == 3 ? 61 : 40);
        Quen_StatsLogPrint(ctx, 40, ts, next);
        ts = next;
    }
    EXPECT_EQ(1u, ctx->overrun);
    EXPECT_EQ(79u, ctx->callCount);
    EXPECT_EQ(0u, RiloTest_LogCount());
    // Copied now because the 80th call wipes the history; its own entry is still part of the
    // report, hence the addition below.
    std::string window = ctx->history;
    Quen_StatsLogPrint(ctx, 40, ts, ts + 40);
    window += ",{40ms}";
    EXPECT_EQ((Strings{"2|PID_BASE|Quen_StatsLogPrint|TAVO_AUDIOPROC statslog interval exceed:" + window}), Logs());
    EXPECT_EQ(0u, ctx->overrun);
    EXPECT_EQ(0u, ctx->callCount);
    // Checks all the bytes, as a cleared first byte alone would already read as an empty string.
    for (int i = 0; i < QUEN_STATS_HISTORY_BYTES; ++i) {
        ASSERT_EQ(0, ctx->history[i]) << i;
    }
    // A window of on-time frames closes without a line.
    for (int call = 1; call <= 80; ++call) {
        Quen_StatsLogPrint(ctx, 40, ts, ts + 40);
        ts += 40;
    }
    EXPECT_EQ(1u, RiloTest_LogCount());
    EXPECT_STREQ("", ctx->history);

    // The longest entries (",{-2147483648ms}") of a whole window fit the history.
    for (int call = 1; call <= 79; ++call) {
        // The spacing is 2147483648, which becomes -2147483648 in 32 signed bits. The previous
        // stamp is 1 because 0 means no previous frame.
        Quen_StatsLogPrint(ctx, 40, 1, 1 + 0x80000000ull);
    }
    // 79 entries of 16 characters make 1264, so none was dropped.
    EXPECT_EQ(79u * strlen(",{-2147483648ms}"), strlen(ctx->history));
}

}  // namespace
