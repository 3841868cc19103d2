// The compositor's watermark: set, replace, remove, draw, and re-open for a new output size.
//
// Threads: host threads set and remove it; the compositing worker draws it into every frame.
// Locks (order: the worker's control mutex, the watermark change lock, the main mutex):
//   the change lock (video_watermark.cpp) serialises every set, removal and re-open, so that
//     an image decoded without the main mutex is swapped in before the next change begins;
//   waterMark and waterMarkParam are guarded by the main mutex. The worker draws under it,
//     so a watermark being replaced is never drawn while it is closed.
#ifndef TAVO_VIDEO_VIDEO_WATERMARK_H
#define TAVO_VIDEO_VIDEO_WATERMARK_H

#include <cstdint>

#include "base/tavo_d3d.h"
#include "tavo/tavo_video.h"

/* GPU mode's watermark (what VideoObj::waterMark points to there): a video source of the
 * device holding only the part of the image that shows on the output, and where it goes.
 * source is 0 for an image that shows nowhere at the current size (it is open all the same,
 * so a size change re-opens it). */
struct D3DWaterMark {
    uintptr_t source;
    TavoD3DRect rect;  // the visible part, in output pixels
};

namespace tavo {

/* Draws the open watermark (if any) over the frame, above every child: the software loop's
 * watermark step. Must be called with the main mutex held. */
void DrawWaterMark_unlocked(VideoObj *obj, YuvFrame *frame);

/* Renders the open watermark (if any) into the device's scene, after every child: the GPU
 * loop's watermark step. Must be called with the main mutex held, on the device's thread. */
void RenderWaterMark_unlocked(VideoObj *obj, uintptr_t device);

/* Releases the open watermark handle (none is fine); the stored record stays. Must be called
 * with the main mutex held. */
void CloseWaterMark_unlocked(VideoObj *obj);

/* Removes an open watermark for a rebuild; true when one was open. */
bool SuspendWaterMark(VideoObj *obj);
/* Opens the stored watermark again for the compositor's current output size. */
void RestoreWaterMark(VideoObj *obj);

}  // namespace tavo

#endif  // TAVO_VIDEO_VIDEO_WATERMARK_H
