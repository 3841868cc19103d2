// The preview: an ARGB mirror of the composed picture, delivered by a worker of its own.
//
// Threads: host threads open, close, pause and resume it; the compositing worker pushes each
// output frame into it; the preview worker hands the picture to the host's callback.
// Locks: the preview's mutex guards argbBuf and param.width / param.height; it is taken alone
// (no other lock is taken while it is held, and it is never taken under the main mutex).
// The compositor's slot (PreviewSlot) is guarded by the compositor's main mutex: the *_unlocked
// functions on it are called with that mutex held. A push holds a reference on the preview
// instead of the main mutex, so a host closing the preview never frees it under a push.
#ifndef TAVO_VIDEO_VIDEO_PREVIEW_H
#define TAVO_VIDEO_VIDEO_PREVIEW_H

#include <atomic>
#include <cstdint>

#include "base/tavo_mutex.h"
#include "base/worker.h"
#include "tavo/tavo_video.h"

struct ScheduleSleepCtx;

#define TAVO_VIDEOPREVIEWLS "TAVO_VIDEOPREVIEWLS"

struct PreviewObj {
    tavo::Mutex mutex;
    std::atomic<int32_t> active;              // 1: pushes accepted and the picture delivered; 0: paused
    uint8_t *argbBuf TAVO_GUARDED_BY(mutex);  // param.width x param.height x 4 bytes
    std::atomic<int32_t> interval;            // whole ms, 1000 / fps, for the pacing's counters
    std::atomic<int32_t> fps;                 // the exact rate the deliveries keep
    // The compositor's at opening; width and height follow the pushes.
    VideoProcParam param TAVO_GUARDED_BY(mutex);
    tavo::Worker worker;  // the delivery thread; running while WorkerShouldRun
    ScheduleSleepCtx *pstPacing;
    TavoVideoPreviewCb previewCb;
    void *previewUser;
    std::atomic<int32_t> refs;  // the opener's, plus one per push in flight
    const void *owner;          // the compositor it mirrors, as an identity only; null when opened alone
};

// Opens a preview of param's size and rate delivering to cb (with user) and starts its worker.
// Null for a null param or callback, an unusable size or rate, or when memory or the thread
// cannot be had. The caller owns the preview; release it with Tavo_VideoPreview_Close.
PreviewObj *Tavo_VideoPreview_Open(const VideoProcParam *param, TavoVideoPreviewCb cb, void *user);
// Ends the worker (no callback runs once this returns) and releases the caller's preview.
// Null is accepted. Not from the preview's own callback.
void Tavo_VideoPreview_Close(PreviewObj *preview);
// Converts the frame into the picture at width x height. 0 converted; 1 without a preview,
// while paused, or when a buffer for a new size cannot be had (the old picture stays).
// The frame is only read.
int Tavo_VideoPreview_Push(PreviewObj *preview, const YuvFrame *frame, int32_t width, int32_t height);
// The preview worker's entry; returns 0.
int Tavo_VideoPreview_Run(void *arg);

namespace tavo {

// GPU mode: copies ARGB pixels (width * 4 bytes per row, `bytes` long) into the picture, the
// smaller of width x height x 4 and `bytes` of them, reallocating the picture for a new size.
// 0 copied; 1 without a preview, unless it is active, for bad arguments, or when a buffer for a
// new size cannot be had (the old picture stays). The pixels are only read.
int PreviewPushArgb(PreviewObj *preview, const uint8_t *pixels, int32_t width, int32_t height, int32_t bytes);

// A reference on an open preview, kept valid across a close until ReleasePreview. Null is
// accepted (and answered).
PreviewObj *AcquirePreview(PreviewObj *preview);
void ReleasePreview(PreviewObj *preview);

// The compositor's preview: the open one and the callback it is opened with.
struct PreviewSlot {
    PreviewObj *preview;  // null when none is open
    TavoVideoPreviewCb cb;
    void *user;
};

// Opens a preview of param's size and rate in the slot unless one is open (a second one would
// run beside it with nobody to close it); paused when active is 0. `owner` is the compositor
// the slot belongs to, kept as an identity for OnPreviewThreadOf.
void OpenPreviewSlot_unlocked(PreviewSlot *slot, const VideoProcParam *param, int32_t active, const void *owner);
// The open preview takes the new delivery rate.
void SetPreviewSlotRate_unlocked(PreviewSlot *slot, int32_t fps);

// True on the thread of a preview opened for `owner` (in its callback), from the thread's start
// to its end: also while a host closing that preview has already taken it out of the slot and
// waits for the thread. Takes no lock.
bool OnPreviewThreadOf(const void *owner);

}  // namespace tavo

#endif  // TAVO_VIDEO_VIDEO_PREVIEW_H
