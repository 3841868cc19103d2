// The OS time layer: nanosecond counter, sleeps that end at or after their deadline, and
// the settable counter that pacing tests use.

#include "base/os_time.h"
#include "base_test_support.h"

namespace {

constexpr int64_t kMs = 1000000;

TEST(OsTime, CounterRunsInNanosecondsAndSleepsReachTheirDeadline) {
    EXPECT_EQ(1000000000, Tavo_QueryPerformanceFrequency());
    int64_t a = Tavo_QueryPerformanceCounter();
    Tavo_Sleep(2);
    int64_t b = Tavo_QueryPerformanceCounter();
    EXPECT_GE(b - a, 2 * kMs);
    int64_t deadline = b + 3 * kMs / 2;
    Tavo_SleepUntilCounter(deadline);
    EXPECT_GE(Tavo_QueryPerformanceCounter(), deadline);
    Tavo_SleepUntilCounter(a);  // long past: returns at once
    Tavo_Sleep(0);
}

TEST(OsTime, SettableCounterMovesOnlyWhenTold) {
    TavoTest_CounterSet(5 * kMs);
    EXPECT_EQ(5 * kMs, Tavo_QueryPerformanceCounter());
    Tavo_Sleep(3);
    EXPECT_EQ(8 * kMs, Tavo_QueryPerformanceCounter());
    Tavo_SleepUntilCounter(10 * kMs);
    EXPECT_EQ(10 * kMs, Tavo_QueryPerformanceCounter());
    Tavo_SleepUntilCounter(1 * kMs);  // never backwards
    EXPECT_EQ(10 * kMs, Tavo_QueryPerformanceCounter());
    TavoTest_CounterSetWakeLatency(100);
    Tavo_SleepUntilCounter(20 * kMs);
    EXPECT_EQ(20 * kMs + 100, Tavo_QueryPerformanceCounter());
    TavoTest_CounterAdvance(7);
    EXPECT_EQ(20 * kMs + 107, Tavo_QueryPerformanceCounter());
    TavoTest_CounterReal();
    EXPECT_GT(Tavo_QueryPerformanceCounter(), 0);
    int64_t before = Tavo_QueryPerformanceCounter();
    Tavo_SleepUntilCounter(before + kMs);  // the latency is gone with the set counter
    EXPECT_GE(Tavo_QueryPerformanceCounter(), before + kMs);
}

}  // namespace
