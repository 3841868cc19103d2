// The composition plan's storage, the references it holds, and its draw-everything merge (see
// compose_plan.h).

#include "video/compose_plan.h"

#include <cstdlib>

#include "base/dovo.h"
#include "base/rilo.h"
#include "video/grow_array.h"
#include "video/video_frame.h"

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

// The draw-everything merge: over black, unless the lowest layer covers the whole
// frame, each layer in turn through the media engine's merge (blended when it has alpha).
void MergeLayers(const ComposeLayer *layers, size_t count, YuvFrame *out) {
    if (count == 0 || layers[0].alpha.luma != nullptr || !FrameCovers(layers[0].frame, layers[0].x, layers[0].y, out)) {
        PaintFrameBlack(out);
    }
    for (size_t i = 0; i < count; ++i) {
        const ComposeLayer &layer = layers[i];
        if (layer.alpha.luma != nullptr) {
            Dovo_MergeYuv420Alpha(layer.frame, layer.alpha.luma, layer.alpha.lumaStride, layer.alpha.chroma,
                                  layer.alpha.chromaStride, out, layer.x, layer.y);
        } else {
            Dovo_MergeYuv420(layer.frame, out, layer.x, layer.y);
        }
    }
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
