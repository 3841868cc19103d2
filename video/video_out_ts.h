// The output-timestamp rule of the compositing loops, as a pure function.
#ifndef TAVO_VIDEO_VIDEO_OUT_TS_H
#define TAVO_VIDEO_VIDEO_OUT_TS_H

#include <cstdint>

/* Steps *outTs and *lastCycleTs for a cycle that starts at `now` (ms). The first cycle
 * (*outTs 0) takes `now`; later ones take the previous cycle's clock plus one interval, or
 * plus four thirds of an interval when more than that has passed since. */
void Tavo_VideoProc_StepOutTs(uint64_t now, int32_t frameInterval, uint64_t *outTs, uint64_t *lastCycleTs);

#endif  // TAVO_VIDEO_VIDEO_OUT_TS_H
