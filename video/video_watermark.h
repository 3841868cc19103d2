// The compositor's watermark: set, replace, remove, draw, and re-open for a new output size.
//
// Threads: host threads set and remove it; the compositing worker draws it into every frame.
// Locks: waterMark and waterMarkParam are guarded by the compositor's main mutex; waterMark is
// also exchanged under waterMarkMutex, which the worker takes alone to draw, so a watermark
// being replaced is never drawn while it is closed.
#ifndef TAVO_VIDEO_VIDEO_WATERMARK_H
#define TAVO_VIDEO_VIDEO_WATERMARK_H

#include "tavo/tavo_video.h"

namespace tavo {

/* Draws the open watermark (if any) over the frame, above every child: the software loop's
 * watermark step. Takes the watermark's mutex; call it without the main mutex. */
void DrawWaterMark(VideoObj *obj, YuvFrame *frame);

/* Releases the open watermark handle (none is fine); the stored record stays. Must be called
 * with the main mutex held. */
void CloseWaterMark_unlocked(VideoObj *obj);

/* Removes an open watermark for a rebuild; true when one was open. */
bool SuspendWaterMark(VideoObj *obj);
/* Opens the stored watermark again for the compositor's current output size. */
void RestoreWaterMark(VideoObj *obj);

}  // namespace tavo

#endif  // TAVO_VIDEO_VIDEO_WATERMARK_H
