// The merge of a composition cycle: over black, unless the lowest layer covers the whole
// frame, each layer in turn through the media engine's merge (blended when it has alpha).

#include "video/compose_merge.h"

#include "base/dovo.h"
#include "video/video_frame.h"

namespace tavo {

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

}  // namespace tavo
