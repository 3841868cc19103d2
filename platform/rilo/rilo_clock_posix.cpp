// The system monotonic clock and sleeps on Linux: CLOCK_MONOTONIC and clock_nanosleep.

#include <errno.h>
#include <time.h>

#include "rilo_internal.h"

namespace rilo {

namespace {

constexpr int64_t kNsPerSecond = 1000000000;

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

void SleepMonotonicUntilNs(int64_t deadlineNs) {
    // An absolute deadline keeps the total right however often a signal interrupts the wait.
    struct timespec until = MonotonicTimespec(deadlineNs);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

}  // namespace rilo
