// Helpers shared by the files of librilo.so; never installed, never seen by the library.
#ifndef TAVO_PLATFORM_RILO_INTERNAL_H
#define TAVO_PLATFORM_RILO_INTERNAL_H

#include <stdint.h>

namespace rilo {

// Every status function of this library answers 0 or this value.
constexpr int kFail = -1;
// Rilo_SemWait's answer when the time limit passed before the semaphore was posted.
constexpr int kTimedOut = 1;

// CLOCK_MONOTONIC in nanoseconds: the real time base behind every clock of this library.
int64_t MonotonicNs();
// Sleeps `ns` of real time on CLOCK_MONOTONIC, resuming after signals.
void SleepRealNs(int64_t ns);

}  // namespace rilo

#endif  // TAVO_PLATFORM_RILO_INTERNAL_H
