// Frame geometry, and the release of the frames the compositor takes in: heap frames (pushed
// by the host, and the work frame: record and planes are separate heap blocks) and pooled
// frames (made by Tavo_VideoChildProc_AllocFrame and pushed by the host: record and planes in
// one block of the child's frame pool). Output frames (record and planes are blocks of the
// compositor's pool) have their whole road in video_obj_frames.cpp.
//
// I420 here follows the YuvFrame record: chroma planes have width / 2 columns and height / 2
// rows (truncating), so an odd size leaves its last column and row without chroma and no plane
// is ever addressed beyond width / 2 x height / 2.
#ifndef TAVO_VIDEO_VIDEO_FRAME_H
#define TAVO_VIDEO_VIDEO_FRAME_H

#include <cstddef>
#include <cstdint>

#include "tavo/tavo_types.h"
#include "tavo/tavo_video.h"

namespace tavo {

// The alpha of a frame pushed with transparency: a full-resolution plane (frame width x height)
// and the cell alphas of its chroma ((width + 1) / 2 x (height + 1) / 2, Dovo_MakeChromaAlpha),
// both heap blocks owned with the frame. A layer without alpha has both null.
struct FrameAlpha {
    uint8_t *luma;
    int32_t lumaStride;
    uint8_t *chroma;
    int32_t chromaStride;
};

// Frees both planes (each only when set) and clears the record.
void FreeFrameAlpha(FrameAlpha *alpha);

// Bytes of the luma plane and of one chroma plane of a width x height frame (at least 1).
size_t FrameLumaBytes(int32_t width, int32_t height);
size_t FrameChromaBytes(int32_t width, int32_t height);

// True when src merged at (x, y) writes every luma and chroma sample of dst.
bool FrameCovers(const YuvFrame *src, int32_t x, int32_t y, const YuvFrame *dst);

// Sets the size, tightly packed strides and planes of an I420 frame; no custom data.
void SetFramePlanes(YuvFrame *frame, int32_t width, int32_t height, uint8_t *y, uint8_t *u, uint8_t *v);

// Paints an output frame black: Y 16, U and V 128.
void PaintFrameBlack(YuvFrame *frame);

// Allocates zero-filled heap planes for width x height and sets the size and strides.
// false when memory cannot be had; the frame then keeps no planes.
bool AllocHeapPlanes(YuvFrame *frame, int32_t width, int32_t height);
// Frees the three heap planes (each only when set) and clears the fields.
void FreeHeapPlanes(YuvFrame *frame);
// Releases a heap frame: its planes, its custom data and the record. Null is accepted.
void FreeHeapFrame(YuvFrame *frame);
// Releases a frame a host pushed: its custom data, then its block when a frame pool made it,
// otherwise as a heap frame. Null is accepted.
void FreePushedFrame(YuvFrame *frame);

}  // namespace tavo

#endif  // TAVO_VIDEO_VIDEO_FRAME_H
