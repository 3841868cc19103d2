// The output-timestamp rule of the compositing loops, as a pure function.
#ifndef TAVO_VIDEO_VIDEO_OUT_TS_H
#define TAVO_VIDEO_VIDEO_OUT_TS_H

#include <cstdint>

namespace tavo {

/* Steps *outTs and *lastCycleTs for a cycle that starts at `now` (ms). The first cycle
 * (*outTs 0) takes `now`; later ones take the previous cycle's clock plus one interval, or
 * plus four thirds of an interval when more than that has passed since. */
void StepOutTs(uint64_t now, int32_t frameInterval, uint64_t *outTs, uint64_t *lastCycleTs);

}  // namespace tavo

#endif  // TAVO_VIDEO_VIDEO_OUT_TS_H
