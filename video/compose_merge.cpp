// The merge of a composition cycle: over black, unless the lowest layer covers the whole
// frame, each layer in turn through the media engine's merge.

#include "video/compose_merge.h"

#include "base/dovo.h"
#include "video/video_frame.h"

namespace tavo {

void MergeLayers(const ComposeLayer *layers, size_t count, YuvFrame *out) {
    if (count == 0 || !FrameCovers(layers[0].frame, layers[0].x, layers[0].y, out)) {
        PaintFrameBlack(out);
    }
    for (size_t i = 0; i < count; ++i) {
        Dovo_MergeYuv420(layers[i].frame, out, layers[i].x, layers[i].y);
    }
}

}  // namespace tavo
