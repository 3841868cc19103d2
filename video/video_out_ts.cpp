// Output timestamps: a frame is stamped where the previous cycle started plus one frame
// interval, so that the stamps keep the nominal spacing when the worker runs on time, and with
// at most four thirds of an interval when it ran late, so that a stall does not open a gap the
// sources' frames cannot fill.

#include "video/video_out_ts.h"

namespace tavo {

void StepOutTs(uint64_t now, int32_t frameInterval, uint64_t *outTs, uint64_t *lastCycleTs) {
    if (*lastCycleTs == 0) {
        *lastCycleTs = now;
    }
    if (*outTs == 0) {
        *outTs = now;  // the object's first cycle; lastCycleTs keeps its value
        return;
    }
    const int32_t limit = (4 * frameInterval) / 3;
    if (now - *lastCycleTs > static_cast<uint64_t>(limit)) {
        *outTs = *lastCycleTs + static_cast<uint64_t>(limit);
    } else {
        *outTs = *lastCycleTs + static_cast<uint64_t>(frameInterval);
    }
    *lastCycleTs = now;
}

void StepOutputClock(OutputClock *clock, uint64_t now) {
    StepOutTs(now, clock->frameInterval, &clock->outTs, &clock->lastCycleTs);
}

}  // namespace tavo
