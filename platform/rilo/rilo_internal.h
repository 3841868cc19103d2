// Helpers shared by the files of librilo.so; never installed, never seen by the library.
#ifndef TAVO_PLATFORM_RILO_INTERNAL_H
#define TAVO_PLATFORM_RILO_INTERNAL_H

#include <stdint.h>
#include <time.h>

#include <new>

namespace rilo {

// Every status function of this library answers 0 or this value.
constexpr int kFail = -1;
// Rilo_SemWait's answer when the time limit passed before the semaphore was posted.
constexpr int kTimedOut = 1;

// A T built on first use in static storage and never destroyed, for the tables that threads
// of a host may still use while the process exits (a worker that outlives main runs on while
// the static destructors run). The storage is trivially destructible and stays reachable from
// it, so what it holds is no leak.
template <typename T> T &NeverDestroyed() {
    alignas(T) static unsigned char storage[sizeof(T)];
    static T *const object = new (storage) T();
    return *object;
}

// The system's monotonic clock in nanoseconds, the real time base behind the one clock, and a
// sleep until it reads a deadline: one file per OS (rilo_clock_posix.cpp: CLOCK_MONOTONIC and
// clock_nanosleep; rilo_clock_win32.cpp: QueryPerformanceCounter and a high-resolution
// waitable timer).
int64_t MonotonicNs();
void SleepMonotonicUntilNs(int64_t deadlineNs);
// The real reading of the one clock (the monotonic clock, plus in the test build the lead the
// test clock left behind), and a deadline on it as a monotonic-clock reading (rilo_time.cpp).
int64_t RealNs();
int64_t RealToMonotonicNs(int64_t realNs);
// POSIX only (rilo_clock_posix.cpp): a CLOCK_MONOTONIC nanosecond count as the timespec that
// absolute waits take.
struct timespec MonotonicTimespec(int64_t ns);

// The settable test clock (rilo_time.cpp), driven by the seams of rilo_testing.h. Once set,
// Rilo_GetPreciseNsTime returns its value, and every sleep or timed wait that runs out moves
// it to its deadline (never backwards) plus the wake latency, at once.
#ifdef TAVO_TEST_SEAMS
bool TestClockIsSet();
void TestClockAdvanceTo(int64_t deadlineNs);
void TestClockSetNs(int64_t ns);
void TestClockAdvanceNs(int64_t ns);
void TestClockSetWakeLatencyNs(int64_t ns);
void TestClockOff();  // back to CLOCK_MONOTONIC; the latency returns to 0
#else
// The production library has no test clock: every clock reads the system monotonic clock.
inline bool TestClockIsSet() {
    return false;
}
inline void TestClockAdvanceTo(int64_t) {}
#endif

}  // namespace rilo

#endif  // TAVO_PLATFORM_RILO_INTERNAL_H
