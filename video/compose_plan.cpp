// The composition plan's storage and the references it holds (see compose_plan.h).

#include "video/compose_plan.h"

#include <cstdlib>

#include "base/rilo.h"
#include "video/compose_merge.h"
#include "video/grow_array.h"

namespace tavo {

bool ReserveComposePlan(ComposePlan *plan, size_t layers) {
    // Each array holds at least the smaller of the two capacities, also after a failure.
    size_t layerCapacity = plan->capacity;
    size_t heldCapacity = plan->capacity;
    const bool grown =
        GrowArray(&plan->layers, &layerCapacity, layers) && GrowArray(&plan->held, &heldCapacity, layers);
    plan->capacity = layerCapacity < heldCapacity ? layerCapacity : heldCapacity;
    return grown;
}

bool AddComposeLayer(ComposePlan *plan, const ChildVideoObj *child, ChildVideoRaw *raw, bool taken) {
    if (plan->count >= plan->capacity) {
        return false;
    }
    if (!taken) {
        Tavo_VideoChild_RawHold(raw);  // it stays queued, where a push or a deletion may free it
    }
    plan->layers[plan->count] = ComposeLayer{raw->pstFrame, child->rect.x, child->rect.y, child, raw->alpha};
    plan->held[plan->count] = raw;
    plan->count += 1;
    return true;
}

void ReleaseComposeLayers(ComposePlan *plan) {
    for (size_t i = 0; i < plan->count; ++i) {
        Tavo_VideoChild_RawFree(plan->held[i]);
        plan->held[i] = nullptr;
    }
    plan->count = 0;
}

void InitComposePlan(ComposePlan *plan) {
    plan->layers = nullptr;
    plan->held = nullptr;
    plan->count = 0;
    plan->capacity = 0;
    VisibleCompositorInit(&plan->visible);
}

void MergeComposePlan(ComposePlan *plan, YuvFrame *out) {
    if (!VisibleCompositorCompose(&plan->visible, plan->layers, plan->count, out)) {
        MergeLayers(plan->layers, plan->count, out);
    }
}

void FreeComposePlan(ComposePlan *plan) {
    ReleaseComposeLayers(plan);
    VisibleCompositorFree(&plan->visible);
    free(plan->layers);
    free(plan->held);
    plan->layers = nullptr;
    plan->held = nullptr;
    plan->capacity = 0;
}

}  // namespace tavo
