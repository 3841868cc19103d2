// The system monotonic clock and sleeps on Windows: QueryPerformanceCounter, and waits to a
// deadline on a high-resolution waitable timer (plain Sleep would round to the 15.6 ms tick).

#include <windows.h>

#include "rilo_internal.h"
#include "rilo_win32.h"

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace rilo {

namespace {

constexpr int64_t kNsPerSecond = 1000000000;
constexpr int64_t kNsPerTimerUnit = 100;  // waitable timers count in 100 ns

int64_t CounterFrequency() {
    static const int64_t frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);  // never fails on Windows XP and later
        return static_cast<int64_t>(f.QuadPart);
    }();
    return frequency;
}

// A timer for one wait. A high-resolution timer where Windows offers it; older Windows refuses
// the flag, and a plain timer then wakes at the next tick.
HANDLE CreateWaitTimer() {
    HANDLE timer = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
    if (timer == nullptr) {
        timer = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
    }
    return timer;
}

}  // namespace

int64_t MonotonicNs() {
    LARGE_INTEGER count;
    QueryPerformanceCounter(&count);
    const int64_t frequency = CounterFrequency();
    // Whole seconds and the rest apart, so that the product never overflows.
    const int64_t ticks = count.QuadPart;
    return ticks / frequency * kNsPerSecond + ticks % frequency * kNsPerSecond / frequency;
}

bool WaitUntilMonotonicNs(HANDLE object, int64_t deadlineNs) {
    HANDLE timer = CreateWaitTimer();
    if (timer == nullptr) {
        return false;
    }
    bool signalled = false;
    // The timer counts on its own clock: a wake a little before the deadline waits again.
    for (int64_t left = deadlineNs - MonotonicNs(); left > 0; left = deadlineNs - MonotonicNs()) {
        LARGE_INTEGER due;
        due.QuadPart = -((left + kNsPerTimerUnit - 1) / kNsPerTimerUnit);  // negative: relative
        if (!SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE)) {
            break;
        }
        HANDLE handles[2] = {timer, object};
        const DWORD woke = WaitForMultipleObjects(object != nullptr ? 2 : 1, handles, FALSE, INFINITE);
        if (woke == WAIT_OBJECT_0 + 1) {
            signalled = true;
            break;
        }
        if (woke != WAIT_OBJECT_0) {
            break;  // WAIT_FAILED: a handle went bad
        }
    }
    CloseHandle(timer);
    return signalled;
}

void SleepMonotonicUntilNs(int64_t deadlineNs) {
    if (!WaitUntilMonotonicNs(nullptr, deadlineNs)) {
        // No timer at all: the tick-rounded sleep is all there is.
        const int64_t left = deadlineNs - MonotonicNs();
        if (left > 0) {
            Sleep(static_cast<DWORD>((left + 999999) / 1000000));
        }
    }
}

}  // namespace rilo
