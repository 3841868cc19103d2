// The compositor's output clock: the frame interval in force and the timestamp rule both
// compositing loops step once per cycle.
//
// Threads and locks: the compositor's main mutex guards the clock; only its worker steps it.
#ifndef TAVO_VIDEO_VIDEO_OUT_TS_H
#define TAVO_VIDEO_VIDEO_OUT_TS_H

#include <cstdint>

namespace tavo {

struct OutputClock {
    int32_t frameInterval;  // ms, 1000 / fps
    uint64_t outTs;         // timestamp of the frame being built, 0 before the first cycle
    uint64_t lastCycleTs;   // clock at the previous cycle, 0 before the first
};

// Steps the clock for a cycle that starts at `now` (ms), by StepOutTs with its own interval.
void StepOutputClock(OutputClock *clock, uint64_t now);

// Steps *outTs and *lastCycleTs for a cycle that starts at `now` (ms). The first cycle
// (*outTs 0) takes `now`; later ones take the previous cycle's clock plus one interval, or
// plus four thirds of an interval when more than that has passed since.
void StepOutTs(uint64_t now, int32_t frameInterval, uint64_t *outTs, uint64_t *lastCycleTs);

}  // namespace tavo

#endif  // TAVO_VIDEO_VIDEO_OUT_TS_H
