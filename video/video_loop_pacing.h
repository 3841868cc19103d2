// The rules both compositing loops share between their own steps: the pacing of a cycle, the
// restart of the pacing when a loop begins or resumes, and the late-cycle report. Each loop
// calls them at the steps its own order gives.
//
// Threads: a LoopPacing belongs to one worker's loop; nothing here takes a lock.
#ifndef TAVO_VIDEO_VIDEO_LOOP_PACING_H
#define TAVO_VIDEO_VIDEO_LOOP_PACING_H

#include <cstdint>

#include "base/pacing.h"
#include "base/tavo_log.h"

namespace tavo {

// A loop's values between cycles, all 0 when it begins or resumes.
struct LoopPacing {
    FramePacer pacer;      // reports through the compositor's pacing context
    uint64_t prevEndTime;  // clock after the previous cycle's late-cycle report, 0: none yet
    uint64_t prevOutTs;    // outTs of the previous cycle
    uint64_t prevChildTs;  // child timestamp of the previous cycle
    uint32_t cycles;       // cycles since the restart, counted up to 3
};

// What the late-cycle report of one cycle found.
struct LateCycle {
    bool late;           // elapsed > mainStep + 30 ms
    uint64_t elapsed;    // ms since the previous cycle's report
    uint64_t mainStep;   // outTs step
    uint64_t childStep;  // child timestamp step
};

// Forgets the previous cycle and makes the next pacing a first call (10 ms): for a loop that
// begins, or resumes after a Stop or a size change. A pause is not a late cycle.
void RestartLoopPacing(LoopPacing *pacing, ScheduleSleepCtx *ctx);

// The late-cycle report's rule for a cycle stamped outTs whose last selected child frame
// arrived at childTs (0 in a loop without child timestamps), at the interval in force, and the
// record of this cycle for the next. Every cycle is reported from the second after a restart
// on: late when more than main step + 30 ms passed since the previous cycle's report. The first
// has no previous cycle. The second and third have timestamp steps that span the pacer's first
// call (10 ms, not a period), which would make a cycle on time look late at low rates: they
// are allowed max(main step, frameInterval) + 30 ms instead, so that a slow first callback (an
// encoder warming up) is still reported.
LateCycle CheckLateCycle(LoopPacing *pacing, uint64_t outTs, uint64_t childTs, int32_t frameInterval);

// Sleeps to this cycle's deadline on the exact period 1000 / fps ms (fps is the rate in force,
// a new one starts a new schedule; frameInterval, its whole-ms interval, keeps the late-period
// counters). On the worker's thread a Stop or a pause ends the sleep at once.
void PaceCycle(LoopPacing *pacing, int32_t fps, int32_t frameInterval);

}  // namespace tavo

// Logs a late cycle under the calling loop's name.
#define TAVO_LOG_LATE_CYCLE(tag, lateCycle)                                                                            \
    TAVO_LOG((tag), RILO_LOG_WARNING, "nowTime:%llu, mainProcTime:%llu, childProcTime:%llu",                           \
             static_cast<unsigned long long>((lateCycle).elapsed),                                                     \
             static_cast<unsigned long long>((lateCycle).mainStep),                                                    \
             static_cast<unsigned long long>((lateCycle).childStep))

#endif  // TAVO_VIDEO_VIDEO_LOOP_PACING_H
