// The composition plan's storage and the references it holds (see compose_plan.h).

#include "video/compose_plan.h"

#include <cstdlib>

#include "base/rilo.h"
#include "video/compose_merge.h"

namespace {

constexpr size_t kFirstCapacity = 8;

}  // namespace

namespace tavo {

bool ReserveComposePlan(ComposePlan *plan, size_t layers) {
    if (layers <= plan->capacity) {
        return true;
    }
    size_t capacity = plan->capacity > 0 ? plan->capacity : kFirstCapacity;
    while (capacity < layers) {
        capacity *= 2;
    }
    ComposeLayer *newLayers = static_cast<ComposeLayer *>(Rilo_MallocClr(capacity * sizeof(ComposeLayer)));
    ChildVideoRaw **newHeld = static_cast<ChildVideoRaw **>(Rilo_MallocClr(capacity * sizeof(ChildVideoRaw *)));
    if (newLayers == nullptr || newHeld == nullptr) {
        free(newLayers);
        free(newHeld);
        return false;
    }
    free(plan->layers);
    free(plan->held);
    plan->layers = newLayers;
    plan->held = newHeld;
    plan->capacity = capacity;
    return true;
}

bool AddComposeLayer_unlocked(ComposePlan *plan, const ChildVideoObj *child, ChildVideoRaw *raw, bool taken) {
    if (plan->count >= plan->capacity) {
        return false;
    }
    if (!taken) {
        Tavo_VideoChild_RawHold(raw);  // it stays queued, where a push or a deletion may free it
    }
    plan->layers[plan->count] = ComposeLayer{raw->pstFrame, child->rect.x, child->rect.y, child};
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
