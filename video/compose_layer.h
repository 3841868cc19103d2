// One layer of a composition cycle: a child's chosen frame and where it goes. The planning
// step builds the cycle's layers under the locks; the merge reads them with no lock held, so
// whoever builds a layer keeps its frame alive until the merge has returned.
#ifndef TAVO_VIDEO_COMPOSE_LAYER_H
#define TAVO_VIDEO_COMPOSE_LAYER_H

#include <cstdint>

#include "tavo/tavo_types.h"
#include "video/video_frame.h"

namespace tavo {

struct ComposeLayer {
    const YuvFrame *frame;  // usable I420 (Dovo_FrameUsable), never null
    int32_t x, y;           // top-left of the frame in the output, before clipping
    const void *source;     // the child it comes from: identity only, never read
    FrameAlpha alpha;       // the frame's alpha, blended over what lies below; null planes: opaque
};

}  // namespace tavo

#endif  // TAVO_VIDEO_COMPOSE_LAYER_H
