// Millisecond clock and sleep, with the settable clock that tests use.
//
// Any thread may read the clock or sleep. The test clock is two atomics: whether it is set,
// and its value; a test thread sets it while workers read it, so no lock is needed.

#include <errno.h>
#include <sched.h>
#include <time.h>

#include <atomic>

#include "base/rilo.h"
#include "rilo_internal.h"
#include "rilo_testing.h"

namespace rilo {

namespace {

constexpr int64_t kNsPerMs = 1000000;
constexpr int64_t kNsPerSecond = 1000000000;

std::atomic<bool> g_testClockSet{false};
std::atomic<uint64_t> g_testClockMs{0};

}  // namespace

int64_t MonotonicNs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * kNsPerSecond + ts.tv_nsec;
}

void SleepRealNs(int64_t ns) {
    if (ns <= 0) {
        return;
    }
    // An absolute deadline keeps the total right however often a signal interrupts the wait.
    int64_t deadline = MonotonicNs() + ns;
    struct timespec until;
    until.tv_sec = static_cast<time_t>(deadline / kNsPerSecond);
    until.tv_nsec = static_cast<long>(deadline % kNsPerSecond);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

}  // namespace rilo

extern "C" {

uint64_t Rilo_GetPreciseMsTime(void) {
    if (rilo::g_testClockSet.load(std::memory_order_acquire)) {
        return rilo::g_testClockMs.load(std::memory_order_acquire);
    }
    return static_cast<uint64_t>(rilo::MonotonicNs() / rilo::kNsPerMs);
}

void Rilo_Sleep(uint32_t ms) {
    if (rilo::g_testClockSet.load(std::memory_order_acquire)) {
        // Time passes at once; yielding keeps a loop that sleeps on the test clock from
        // starving the thread that drives it.
        rilo::g_testClockMs.fetch_add(ms, std::memory_order_acq_rel);
        sched_yield();
        return;
    }
    rilo::SleepRealNs(static_cast<int64_t>(ms) * rilo::kNsPerMs);
}

void RiloTest_ClockSet(uint64_t ms) {
    rilo::g_testClockMs.store(ms, std::memory_order_release);
    rilo::g_testClockSet.store(true, std::memory_order_release);
}

void RiloTest_ClockAdvance(uint64_t ms) {
    rilo::g_testClockMs.fetch_add(ms, std::memory_order_acq_rel);
}

void RiloTest_ClockReal(void) {
    rilo::g_testClockSet.store(false, std::memory_order_release);
}

}  // extern "C"
