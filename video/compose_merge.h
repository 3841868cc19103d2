// The merge step of a software composition: the cycle's layers, chosen under the locks by the
// planning step, drawn into the output frame with no lock held.
#ifndef TAVO_VIDEO_COMPOSE_MERGE_H
#define TAVO_VIDEO_COMPOSE_MERGE_H

#include <cstddef>

#include "tavo/tavo_types.h"
#include "video/compose_layer.h"

namespace tavo {

// Draws `count` layers (lowest first) into `out`, an output frame of the compositor's size:
// black where no layer covers it, each layer merged at its position and clipped to the frame.
// The layers' frames are only read.
void MergeLayers(const ComposeLayer *layers, size_t count, YuvFrame *out);

}  // namespace tavo

#endif  // TAVO_VIDEO_COMPOSE_MERGE_H
