// The layers one software composition cycle draws, the references that keep their frames alive
// from the planning step (under the locks) to the end of the merge (with none), and the merge:
// the visible-region merge (compose_visible.h), or the draw-everything merge when that one
// cannot plan. The layer record itself (compose_layer.h) is shared with the visible-region
// merge, which the plan holds.
//
// Threads: a plan belongs to the compositing worker alone. Its storage grows to the number of
// children and keeps its capacity, so a cycle allocates nothing once the children are there.
// It also keeps the merge's span plan and band threads across cycles: a zero-filled plan
// merges on the calling thread alone, one made by InitComposePlan may use band threads, which
// FreeComposePlan joins.
#ifndef TAVO_VIDEO_COMPOSE_PLAN_H
#define TAVO_VIDEO_COMPOSE_PLAN_H

#include <cstddef>

#include "video/compose_layer.h"
#include "video/compose_visible.h"
#include "video/video_child.h"

namespace tavo {

struct ComposePlan {
    ComposeLayer *layers;  // `capacity` entries; the first `count` are this cycle's, lowest first
    ChildVideoRaw **held;  // the record behind each layer, one reference each
    size_t count;
    size_t capacity;
    VisibleCompositor visible;  // draws the layers, each output sample once
};

// An empty plan whose merge may use band threads (started when a cycle first needs them).
void InitComposePlan(ComposePlan *plan);

// Makes room for `layers` layers; the plan keeps what it had when memory cannot be had (false).
// The plan must hold no layer.
bool ReserveComposePlan(ComposePlan *plan, size_t layers);
// Adds the child's chosen record as the next layer, holding a reference on it (the queue's own
// when `taken`, the record having left the queue; a new one otherwise). false when the plan is
// full; the caller then releases a taken record itself. Caller holds the child's mutex.
bool AddComposeLayer(ComposePlan *plan, const ChildVideoObj *child, ChildVideoRaw *raw, bool taken)
    TAVO_REQUIRES(child->mutex);
// Drops every layer's reference (the last one frees its record) and empties the plan. No lock
// is needed: a reference is released only by its holder.
void ReleaseComposeLayers(ComposePlan *plan);
// Draws the plan's layers into `out`: the visible-region merge, or the draw-everything merge
// when that one cannot plan. No lock is needed.
void MergeComposePlan(ComposePlan *plan, YuvFrame *out);
// The draw-everything merge MergeComposePlan falls back on: draws `count` layers (lowest first)
// into `out`, an output frame of the compositor's size: black where no layer covers it, each
// layer merged at its position and clipped to the frame. The layers' frames are only read.
void MergeLayers(const ComposeLayer *layers, size_t count, YuvFrame *out);
// Releases the layers and the storage, and joins the band threads.
void FreeComposePlan(ComposePlan *plan);

}  // namespace tavo

#endif  // TAVO_VIDEO_COMPOSE_PLAN_H
