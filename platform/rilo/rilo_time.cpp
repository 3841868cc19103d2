// The one monotonic clock of the SDK: a nanosecond counter, the millisecond clock derived
// from it, the sleeps, and the settable test clock behind all of them.
//
// Any thread may read the clock or sleep. The test clock is three atomics (whether it is set,
// its value, the wake latency of its sleeps); a test thread sets them while workers read and
// advance them, so no lock is needed.

#include <errno.h>
#include <sched.h>
#include <time.h>

#include <atomic>

#include "base/rilo.h"
#include "rilo_internal.h"

namespace rilo {

namespace {

constexpr int64_t kNsPerMs = 1000000;
constexpr int64_t kNsPerSecond = 1000000000;

#ifdef TAVO_TEST_SEAMS
std::atomic<bool> g_testClockSet{false};
std::atomic<int64_t> g_testClockNs{0};
std::atomic<int64_t> g_testWakeLatencyNs{0};
#endif

void SleepRealUntilNs(int64_t deadline) {
    // An absolute deadline keeps the total right however often a signal interrupts the wait.
    struct timespec until = MonotonicTimespec(deadline);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

}  // namespace

int64_t MonotonicNs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * kNsPerSecond + ts.tv_nsec;
}

struct timespec MonotonicTimespec(int64_t ns) {
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(ns / kNsPerSecond);
    ts.tv_nsec = static_cast<long>(ns % kNsPerSecond);
    return ts;
}

#ifdef TAVO_TEST_SEAMS

bool TestClockIsSet() {
    return g_testClockSet.load(std::memory_order_acquire);
}

void TestClockAdvanceTo(int64_t deadline) {
    const int64_t latency = g_testWakeLatencyNs.load(std::memory_order_acquire);
    int64_t now = g_testClockNs.load(std::memory_order_acquire);
    while (!g_testClockNs.compare_exchange_weak(now, (deadline > now ? deadline : now) + latency,
                                                std::memory_order_acq_rel)) {
    }
    // Time passes at once; yielding keeps a loop that sleeps on the test clock from starving
    // the thread that drives it.
    sched_yield();
}

void TestClockSetNs(int64_t ns) {
    g_testClockNs.store(ns, std::memory_order_release);
    g_testClockSet.store(true, std::memory_order_release);
}

void TestClockAdvanceNs(int64_t ns) {
    g_testClockNs.fetch_add(ns, std::memory_order_acq_rel);
}

void TestClockSetWakeLatencyNs(int64_t ns) {
    g_testWakeLatencyNs.store(ns < 0 ? 0 : ns, std::memory_order_release);
}

void TestClockOff() {
    g_testClockSet.store(false, std::memory_order_release);
    g_testWakeLatencyNs.store(0, std::memory_order_release);
}

// The test clock's value while it is set.
int64_t TestClockNs() {
    return g_testClockNs.load(std::memory_order_acquire);
}

#else
int64_t TestClockNs() {
    return 0;
}
#endif  // TAVO_TEST_SEAMS

}  // namespace rilo

extern "C" {

int64_t Rilo_GetPreciseNsTime(void) {
    if (rilo::TestClockIsSet()) {
        return rilo::TestClockNs();
    }
    return rilo::MonotonicNs();
}

uint64_t Rilo_GetPreciseMsTime(void) {
    return static_cast<uint64_t>(Rilo_GetPreciseNsTime() / rilo::kNsPerMs);
}

void Rilo_Sleep(uint32_t ms) {
    Rilo_SleepUntilNs(Rilo_GetPreciseNsTime() + static_cast<int64_t>(ms) * rilo::kNsPerMs);
}

void Rilo_SleepUntilNs(int64_t deadlineNs) {
    if (rilo::TestClockIsSet()) {
        rilo::TestClockAdvanceTo(deadlineNs);
        return;
    }
    if (deadlineNs > rilo::MonotonicNs()) {
        rilo::SleepRealUntilNs(deadlineNs);
    }
}

}  // extern "C"
