// The OS time layer: the performance counter (nanoseconds on CLOCK_MONOTONIC) and the
// sleeps, with a settable counter for tests.
//
// Any thread reads the counter or sleeps. The test counter is a few atomics that the test
// thread sets while workers read them; no lock.

#include "base/os_time.h"

#include <errno.h>
#include <time.h>

#include <atomic>

#include "base/os_time_testing.h"

namespace {

constexpr int64_t kTicksPerSecond = 1000000000;  // one tick per nanosecond
constexpr int64_t kTicksPerMs = 1000000;

std::atomic<bool> g_testCounterSet{false};
std::atomic<int64_t> g_testCounter{0};
std::atomic<int64_t> g_testWakeLatency{0};

int64_t MonotonicTicks() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * kTicksPerSecond + ts.tv_nsec;
}

// Waits on CLOCK_MONOTONIC until `deadline`; an absolute deadline makes an interrupted wait
// resume for exactly the time left.
void SleepUntilTicks(int64_t deadline) {
    struct timespec until;
    until.tv_sec = static_cast<time_t>(deadline / kTicksPerSecond);
    until.tv_nsec = static_cast<long>(deadline % kTicksPerSecond);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

// The test counter's sleep: jump to the deadline (never backwards), plus the latency.
void AdvanceTestCounterTo(int64_t deadline) {
    int64_t latency = g_testWakeLatency.load(std::memory_order_acquire);
    int64_t now = g_testCounter.load(std::memory_order_acquire);
    while (!g_testCounter.compare_exchange_weak(now, (deadline > now ? deadline : now) + latency,
                                                std::memory_order_acq_rel)) {
    }
}

}  // namespace

extern "C" {

int64_t Tavo_QueryPerformanceCounter(void) {
    if (g_testCounterSet.load(std::memory_order_acquire)) {
        return g_testCounter.load(std::memory_order_acquire);
    }
    return MonotonicTicks();
}

int64_t Tavo_QueryPerformanceFrequency(void) {
    return kTicksPerSecond;
}

void Tavo_Sleep(uint32_t ms) {
    if (g_testCounterSet.load(std::memory_order_acquire)) {
        AdvanceTestCounterTo(g_testCounter.load(std::memory_order_acquire) + static_cast<int64_t>(ms) * kTicksPerMs);
        return;
    }
    SleepUntilTicks(MonotonicTicks() + static_cast<int64_t>(ms) * kTicksPerMs);
}

void Tavo_SleepUntilCounter(int64_t deadline) {
    if (g_testCounterSet.load(std::memory_order_acquire)) {
        AdvanceTestCounterTo(deadline);
        return;
    }
    if (deadline > MonotonicTicks()) {
        SleepUntilTicks(deadline);
    }
}

void TavoTest_CounterSet(int64_t ticks) {
    g_testCounter.store(ticks, std::memory_order_release);
    g_testCounterSet.store(true, std::memory_order_release);
}

void TavoTest_CounterAdvance(int64_t ticks) {
    g_testCounter.fetch_add(ticks, std::memory_order_acq_rel);
}

void TavoTest_CounterSetWakeLatency(int64_t ticks) {
    g_testWakeLatency.store(ticks < 0 ? 0 : ticks, std::memory_order_release);
}

void TavoTest_CounterReal(void) {
    g_testCounterSet.store(false, std::memory_order_release);
    g_testWakeLatency.store(0, std::memory_order_release);
}

}  // extern "C"
