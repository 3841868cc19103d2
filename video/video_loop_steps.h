// The steps both compositing loops share, each loop calling them in its own order: the output
// clock's timestamp step, the restart of the pacing when a loop begins or resumes, the late-cycle
// report, and the pacing of a cycle (base/pacing.h's FramePacerSleep on the loop's pacer).
//
// Threads and locks: the compositor's main mutex guards its OutputClock, which only its worker
// steps. A LoopPacing belongs to one worker's loop; nothing here takes a lock.
#ifndef TAVO_VIDEO_VIDEO_LOOP_STEPS_H
#define TAVO_VIDEO_VIDEO_LOOP_STEPS_H

#include <cstdint>

#include "base/pacing.h"
#include "base/tavo_log.h"

namespace tavo {

// The compositor's output clock: the frame interval in force and the timestamps of the cycles.
struct OutputClock {
    int32_t frameInterval;  // ms, 1000 / fps
    uint64_t outTs;         // timestamp of the frame being built, 0 before the first cycle
    uint64_t lastCycleTs;   // clock at the previous cycle, 0 before the first
};

// Steps the clock for a cycle that starts at `now` (ms). The first cycle (outTs 0) takes `now`;
// later ones take the previous cycle's clock plus one interval, or plus four thirds of an
// interval when more than that has passed since.
void StepOutputClock(OutputClock *clock, uint64_t now);

// A loop's values between cycles, all 0 when it begins or resumes. A cycle is paced with
// FramePacerSleep(&pacer, fps, frameInterval): to its deadline on the exact period 1000 / fps ms
// of the rate in force, the whole-ms interval keeping the late-period counters; on the worker's
// thread a Stop or a pause ends the sleep at once.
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

}  // namespace tavo

// Logs a late cycle under the calling loop's name.
#define TAVO_LOG_LATE_CYCLE(tag, lateCycle)                                                                            \
    TAVO_LOG((tag), RILO_LOG_WARNING, "nowTime:%llu, mainProcTime:%llu, childProcTime:%llu",                           \
             static_cast<unsigned long long>((lateCycle).elapsed),                                                     \
             static_cast<unsigned long long>((lateCycle).mainStep),                                                    \
             static_cast<unsigned long long>((lateCycle).childStep))

#endif  // TAVO_VIDEO_VIDEO_LOOP_STEPS_H
