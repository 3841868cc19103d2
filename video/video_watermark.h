// The compositor's watermark slot: the open watermark, its own mutex, and the record it was
// opened from. In software mode the handle is a media-engine watermark, drawn over each frame
// after the merge; in GPU mode an image source of the device, rendered over each scene.
//
// Threads: host threads open, replace and close it; the compositing worker draws it.
// Locks (order: the compositor's main mutex, then the slot's mutex): the main mutex guards the
// slot; the handle is also closed and exchanged under the slot's mutex, which the software
// worker takes alone to draw, so a watermark being replaced is never drawn while it is closed.
// The GPU loop renders the handle under the main mutex.
#ifndef TAVO_VIDEO_VIDEO_WATERMARK_H
#define TAVO_VIDEO_VIDEO_WATERMARK_H

#include <cstdint>

#include "tavo/tavo_video.h"

namespace tavo {

struct WaterMarkSlot {
    uintptr_t handle;      // DovoWaterMark* in software mode, a GPU source in GPU mode; 0: none
    uintptr_t mutex;       // taken inside the main mutex to close or exchange handle; alone to draw
    WaterMarkParam param;  // the last record set; imagePath is an owned copy
};

// Creates the slot's mutex: false when none could be had.
bool OpenWaterMarkSlot(WaterMarkSlot *slot);
// Frees the slot's record and mutex; the handle must be closed. A zero-filled slot is accepted.
void FreeWaterMarkSlot(WaterMarkSlot *slot);

// Opens the image param names: with a GPU device an image source of it at (x, y), otherwise a
// media-engine watermark. 0 when it cannot be opened.
uintptr_t OpenWaterMarkHandle(const WaterMarkParam *param, uintptr_t gpuDevice);
// Closes the open handle (none is fine) and leaves the slot without one; the record stays.
// `gpu` tells the kind of handle. Caller holds the main mutex.
void CloseWaterMarkSlot_unlocked(WaterMarkSlot *slot, bool gpu);
// Makes `handle` the slot's watermark; the slot has none open. Caller holds the main mutex.
void SetWaterMarkHandle_unlocked(WaterMarkSlot *slot, uintptr_t handle);
// Keeps the slot's own copy of the record, path included. Caller holds the main mutex.
void StoreWaterMarkRecord_unlocked(WaterMarkSlot *slot, const WaterMarkParam *param);
// Draws the open software watermark (if any) over the frame. Takes the slot's mutex alone.
void DrawWaterMarkSlot(WaterMarkSlot *slot, YuvFrame *frame);

}  // namespace tavo

#endif  // TAVO_VIDEO_VIDEO_WATERMARK_H
