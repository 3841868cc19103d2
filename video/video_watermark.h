// The compositor's watermark slot: the open watermark, its mutexes, and the record it was
// opened from. In software mode the handle is a media-engine watermark, drawn over each frame
// after the merge; in GPU mode a D3DWaterMark (video_d3d_watermark.h), rendered over each scene.
//
// Threads: host threads open, replace and close it; the compositing worker draws it.
// Locks (order: the worker's control mutex, the compositor's main mutex, the slot's mutex):
//   the main mutex guards handle, param, changes and opening. A change decodes its image with
//     no lock held (the slow part), and swaps it in under the main mutex only if no other change
//     began meanwhile: the change begun last is the one that holds, whichever decode ends first.
//   the handle is also closed and exchanged under the slot's mutex, which the software worker
//     takes alone to draw, so a watermark being replaced is never drawn while it is closed. The
//     GPU loop renders the handle under the main mutex.
#ifndef TAVO_VIDEO_VIDEO_WATERMARK_H
#define TAVO_VIDEO_VIDEO_WATERMARK_H

#include <cstdint>

#include "base/dovo.h"
#include "base/tavo_mutex.h"
#include "tavo/tavo_video.h"

namespace tavo {

struct WaterMarkSlot {
    // DovoWaterMark* in software mode, D3DWaterMark* in GPU mode; 0: none. Written under the main
    // mutex and this one; read under either.
    uintptr_t handle;
    Mutex mutex;           // taken inside the main mutex to close or exchange handle; alone to draw
    uint32_t changes;      // changes begun: a decode whose change is no longer the last is dropped
    bool opening;          // the last change begun opens an image that is still being decoded
    WaterMarkParam param;  // the last record set; imagePath is an owned copy
};

// Creates the slot's mutex: false when it could not be had.
bool OpenWaterMarkSlot(WaterMarkSlot *slot);
// Frees the slot's record and mutex; the handle must be closed. A zero-filled slot is accepted.
void FreeWaterMarkSlot(WaterMarkSlot *slot);

// An image decoded for the slot and not yet open in it.
struct DecodedWaterMark {
    bool gpu;
    DovoWaterMark *engine;    // software mode: the media engine's watermark, open; null: none
    DovoArgbPicture picture;  // GPU mode: the part of the image an output shows
    bool decoded;             // GPU mode: the picture was had
};
// Decodes the image param names: in GPU mode the part of it an output of width x height shows,
// otherwise a media-engine watermark for the record's frame size. Takes no lock: this is the
// slow part of a change (hundreds of ms for a large PNG), run without the main mutex.
DecodedWaterMark DecodeWaterMark(const WaterMarkParam *param, bool gpu, int32_t width, int32_t height);
// The slot's handle for the decoded image (0 when it cannot be had), made on the device in GPU
// mode; the decoded image is used up. Caller holds the main mutex.
uintptr_t OpenDecodedWaterMark_unlocked(DecodedWaterMark *decoded, uintptr_t gpuDevice);
// Releases a decoded image that will not be opened (its change was overtaken or its
// compositor deleted). Takes no lock.
void DropDecodedWaterMark(DecodedWaterMark *decoded);

// Closes the open handle (none is fine) and leaves the slot without one; the record stays.
// `gpu` tells the kind of handle. Caller holds the main mutex.
void CloseWaterMarkSlot_unlocked(WaterMarkSlot *slot, bool gpu) TAVO_EXCLUDES(slot->mutex);
// Makes `handle` the slot's watermark; the slot has none open. Caller holds the main mutex.
void SetWaterMarkHandle_unlocked(WaterMarkSlot *slot, uintptr_t handle) TAVO_EXCLUDES(slot->mutex);
// Keeps the slot's own copy of the record, path included. Caller holds the main mutex.
void StoreWaterMarkRecord_unlocked(WaterMarkSlot *slot, const WaterMarkParam *param);
// Draws the open software watermark (if any) over the frame. Takes the slot's mutex alone.
void DrawWaterMarkSlot(WaterMarkSlot *slot, YuvFrame *frame) TAVO_EXCLUDES(slot->mutex);
// Renders the open GPU watermark (if any) into the device's scene, after every child. Caller
// holds the main mutex, on the device's thread.
void RenderWaterMarkSlot_unlocked(const WaterMarkSlot *slot, uintptr_t device);

}  // namespace tavo

#endif  // TAVO_VIDEO_VIDEO_WATERMARK_H
