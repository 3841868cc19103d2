// The compositor's watermark slot: the open watermark, its mutexes, and the record it was
// opened from. In software mode the handle is a media-engine watermark, drawn over each frame
// after the merge; in GPU mode a D3DWaterMark (video_d3d_watermark.h), rendered over each scene.
//
// Threads: host threads open, replace and close it; the compositing worker draws it.
// Locks (order: the worker's control mutex, the slot's change mutex, the compositor's main
// mutex, the slot's mutex):
//   changeMutex serialises every set, removal and re-open of the slot, so that an image decoded
//     without the main mutex is swapped in before the next change begins; it is never held
//     while a worker is joined or paused.
//   the main mutex guards handle and param; the handle is also closed and exchanged under the
//     slot's mutex, which the software worker takes alone to draw, so a watermark being
//     replaced is never drawn while it is closed. The GPU loop renders the handle under the
//     main mutex.
#ifndef TAVO_VIDEO_VIDEO_WATERMARK_H
#define TAVO_VIDEO_VIDEO_WATERMARK_H

#include <cstdint>

#include "tavo/tavo_video.h"

namespace tavo {

struct WaterMarkSlot {
    uintptr_t handle;       // DovoWaterMark* in software mode, D3DWaterMark* in GPU mode; 0: none
    uintptr_t mutex;        // taken inside the main mutex to close or exchange handle; alone to draw
    uintptr_t changeMutex;  // held for a whole change, taken before the main mutex
    WaterMarkParam param;   // the last record set; imagePath is an owned copy
};

// Creates the slot's mutexes: false when they could not be had.
bool OpenWaterMarkSlot(WaterMarkSlot *slot);
// Frees the slot's record and mutexes; the handle must be closed. A zero-filled slot is accepted.
void FreeWaterMarkSlot(WaterMarkSlot *slot);

// Opens the image param names: with a GPU device the part of it that an output of width x
// height shows, as a source of the device; otherwise a media-engine watermark for the record's
// frame size. 0 when it cannot be opened. Takes no lock: this is the slow part of a change
// (the decode), run without the main mutex.
uintptr_t OpenWaterMarkHandle(const WaterMarkParam *param, uintptr_t gpuDevice, int32_t width, int32_t height);
// Closes the open handle (none is fine) and leaves the slot without one; the record stays.
// `gpu` tells the kind of handle. Caller holds the main mutex.
void CloseWaterMarkSlot_unlocked(WaterMarkSlot *slot, bool gpu);
// Makes `handle` the slot's watermark; the slot has none open. Caller holds the main mutex.
void SetWaterMarkHandle_unlocked(WaterMarkSlot *slot, uintptr_t handle);
// Keeps the slot's own copy of the record, path included. Caller holds the main mutex.
void StoreWaterMarkRecord_unlocked(WaterMarkSlot *slot, const WaterMarkParam *param);
// Draws the open software watermark (if any) over the frame. Takes the slot's mutex alone.
void DrawWaterMarkSlot(WaterMarkSlot *slot, YuvFrame *frame);
// Renders the open GPU watermark (if any) into the device's scene, after every child. Caller
// holds the main mutex, on the device's thread.
void RenderWaterMarkSlot_unlocked(const WaterMarkSlot *slot, uintptr_t device);

}  // namespace tavo

#endif  // TAVO_VIDEO_VIDEO_WATERMARK_H
