// The one monotonic clock of the SDK: a nanosecond counter, the millisecond clock derived
// from it, the sleeps, and the settable test clock behind all of them.
//
// Any thread may read the clock or sleep. The test clock is four atomics (whether it is set,
// its value, the wake latency of its sleeps, and the lead the real clock keeps once the test
// clock is off); a test thread sets them while workers read and advance them, so no lock is
// needed.

#include <atomic>
#include <thread>

#include "base/rilo.h"
#include "rilo_internal.h"

namespace rilo {

namespace {

constexpr int64_t kNsPerMs = 1000000;

#ifdef TAVO_TEST_SEAMS
std::atomic<bool> g_testClockSet{false};
std::atomic<int64_t> g_testClockNs{0};
std::atomic<int64_t> g_testWakeLatencyNs{0};
// Added to the system monotonic clock while the test clock is off. It only grows: when a test hands the
// clock back to real time, real time resumes from the test clock's value if that is ahead, so
// that a worker's deadline taken on the test clock is never a wait as long as the lead.
std::atomic<int64_t> g_realOffsetNs{0};
#endif

}  // namespace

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
    std::this_thread::yield();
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

// Raises the real clock's offset so that it reads at least `visibleNs` now.
void RaiseRealOffsetTo(int64_t visibleNs) {
    const int64_t wanted = visibleNs - MonotonicNs();
    int64_t offset = g_realOffsetNs.load(std::memory_order_acquire);
    while (offset < wanted && !g_realOffsetNs.compare_exchange_weak(offset, wanted, std::memory_order_acq_rel)) {
    }
}

void TestClockOff() {
    if (!g_testClockSet.load(std::memory_order_acquire)) {
        return;
    }
    RaiseRealOffsetTo(g_testClockNs.load(std::memory_order_acquire));
    g_testClockSet.store(false, std::memory_order_release);
    g_testWakeLatencyNs.store(0, std::memory_order_release);
    // A worker may have moved the test clock on between the two steps above.
    RaiseRealOffsetTo(g_testClockNs.load(std::memory_order_acquire));
}

// The test clock's value while it is set.
int64_t TestClockNs() {
    return g_testClockNs.load(std::memory_order_acquire);
}

int64_t RealOffsetNs() {
    return g_realOffsetNs.load(std::memory_order_acquire);
}

#else
int64_t TestClockNs() {
    return 0;
}

int64_t RealOffsetNs() {
    return 0;
}
#endif  // TAVO_TEST_SEAMS

int64_t RealNs() {
    return MonotonicNs() + RealOffsetNs();
}

int64_t RealToMonotonicNs(int64_t realNs) {
    return realNs - RealOffsetNs();
}

}  // namespace rilo

extern "C" {

int64_t Rilo_GetPreciseNsTime(void) {
    if (rilo::TestClockIsSet()) {
        return rilo::TestClockNs();
    }
    return rilo::RealNs();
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
    if (deadlineNs > rilo::RealNs()) {
        rilo::SleepMonotonicUntilNs(rilo::RealToMonotonicNs(deadlineNs));
    }
}

}  // extern "C"
