// Failure injection and the call trace (test seams; see rilo_testing.h).
//
// Tests arm failure points and read the trace from their own thread while library workers
// consult the points and append to the trace. g_failMutex guards g_failPoints; g_traceMutex
// guards g_trace. The two are never held together. The atomics let the untested paths skip
// both locks.

#include <atomic>
#include <deque>
#include <mutex>
#include <string>

#include "rilo_internal.h"
#include "rilo_testing.h"

namespace {

struct FailPoint {
    int skip;   // calls that still succeed before the failures start
    int count;  // failures still to come; -1 for every call from then on
};

std::mutex g_failMutex;
FailPoint g_failPoints[RILO_FAIL_POINT_COUNT];
std::atomic<bool> g_anyFailArmed{false};

std::mutex g_traceMutex;
std::deque<std::string> g_trace;  // a deque: appending never moves the texts handed out
std::atomic<bool> g_tracing{false};

bool AnyArmedLocked() {
    for (const FailPoint &p : g_failPoints) {
        if (p.count != 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" {

void RiloTest_FailAfter(RiloFailPoint point, int skip, int count) {
    if (point < 0 || point >= RILO_FAIL_POINT_COUNT) {
        return;
    }
    std::lock_guard<std::mutex> lock(g_failMutex);
    g_failPoints[point].skip = skip < 0 ? 0 : skip;
    g_failPoints[point].count = count < -1 ? -1 : count;
    g_anyFailArmed.store(AnyArmedLocked(), std::memory_order_release);
}

void RiloTest_FailReset(void) {
    std::lock_guard<std::mutex> lock(g_failMutex);
    for (FailPoint &p : g_failPoints) {
        p = FailPoint{0, 0};
    }
    g_anyFailArmed.store(false, std::memory_order_release);
}

int RiloTest_ShouldFail(RiloFailPoint point) {
    if (!g_anyFailArmed.load(std::memory_order_acquire) || point < 0 || point >= RILO_FAIL_POINT_COUNT) {
        return 0;
    }
    std::lock_guard<std::mutex> lock(g_failMutex);
    FailPoint &p = g_failPoints[point];
    if (p.count == 0) {
        return 0;
    }
    if (p.skip > 0) {
        --p.skip;
        return 0;
    }
    if (p.count > 0) {
        --p.count;
        g_anyFailArmed.store(AnyArmedLocked(), std::memory_order_release);
    }
    return 1;
}

void RiloTest_TraceStart(void) {
    std::lock_guard<std::mutex> lock(g_traceMutex);
    g_trace.clear();
    g_tracing.store(true, std::memory_order_release);
}

void RiloTest_TraceStop(void) {
    g_tracing.store(false, std::memory_order_release);
}

void RiloTest_TraceAdd(const char *name) {
    if (!g_tracing.load(std::memory_order_acquire) || name == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> lock(g_traceMutex);
    g_trace.emplace_back(name);
}

size_t RiloTest_TraceCount(void) {
    std::lock_guard<std::mutex> lock(g_traceMutex);
    return g_trace.size();
}

const char *RiloTest_TraceAt(size_t index) {
    std::lock_guard<std::mutex> lock(g_traceMutex);
    return index < g_trace.size() ? g_trace[index].c_str() : nullptr;
}

}  // extern "C"

// ---- Settable clock: the state lives with the clock in rilo_time.cpp ----

extern "C" {

void RiloTest_ClockSet(uint64_t ms) {
    rilo::TestClockSetNs(static_cast<int64_t>(ms) * 1000000);
}

void RiloTest_ClockSetNs(int64_t ns) {
    rilo::TestClockSetNs(ns);
}

void RiloTest_ClockAdvance(uint64_t ms) {
    rilo::TestClockAdvanceNs(static_cast<int64_t>(ms) * 1000000);
}

void RiloTest_ClockAdvanceNs(int64_t ns) {
    rilo::TestClockAdvanceNs(ns);
}

void RiloTest_ClockSetWakeLatencyNs(int64_t ns) {
    rilo::TestClockSetWakeLatencyNs(ns);
}

void RiloTest_ClockReal(void) {
    rilo::TestClockOff();
}

}  // extern "C"
