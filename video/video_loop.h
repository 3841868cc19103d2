// The software compositing loop and the steps it is made of.
#ifndef TAVO_VIDEO_VIDEO_LOOP_H
#define TAVO_VIDEO_VIDEO_LOOP_H

#include <cstdint>

#include "video/compose_plan.h"
#include "video/video_obj.h"

namespace tavo {

// What one composition cycle produced besides the frame.
struct ComposeCycle {
    uint64_t outTs;         // timestamp of the frame
    uint64_t childTs;       // arrival time of the last child frame selected, 0 when none
    int32_t frameInterval;  // the interval in force for this cycle
    int32_t fps;            // the rate in force for this cycle: the pacer's exact period
    int32_t undrawable;     // selected child frames that could not be drawn
    int32_t unplanned;      // active children left out for want of memory: their frames stay queued
};

// One composition: steps outTs, takes an output frame from the pool and, under the main mutex
// and each child's in turn, plans the cycle (each active child's frame, in layer order, into
// `plan`); then, with no lock held, merges the plan over black and applies the watermark. Null
// when the pool had no frame; the child queues are advanced all the same. The caller owns the
// frame; the plan is the worker's and is empty again on return.
YuvFrame *ComposeFrame(VideoObj *obj, ComposePlan *plan, ComposeCycle *cycle);
// ComposeFrame with a plan made and freed for this one frame, for a caller outside the loop.
YuvFrame *ComposeFrameOnce(VideoObj *obj, ComposeCycle *cycle);

}  // namespace tavo

// Advances every active child's queue for the current outTs as a composition would, releasing
// what it would have released. Caller holds the main mutex.
void Tavo_VideoProc_DropStaleFrames(VideoObj *obj) TAVO_REQUIRES(obj->mutex);

#endif  // TAVO_VIDEO_VIDEO_LOOP_H
