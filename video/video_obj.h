// The compositor record, and the internals its files share: the glue that joins each concern
// (frames, output clock, preview, watermark, missions, children, GPU state) to the compositor,
// and the entries of the two compositing loops. Concern headers never include this one;
// the compositor's files and the loops do.
//
// Threads: host threads call the exported functions; one worker composes (video_loop.cpp in
// software mode, video_d3d_loop.cpp in GPU mode).
// Locks, in the order they may be nested:
//   the worker's control mutex (base/worker.h) serialises Start, Stop, UpdateParam and DelObj
//                 (held while the worker is joined or paused; the worker never takes it)
//   the watermark slot's change mutex serialises its changes (video_watermark.h)
//   mutex         the main mutex: childList, the watermark slot, pool, param, clock, the sync
//                 values, the callbacks, the preview slot, gpu, and whether missions is open
//   a child's mutex (video_child.h), then the mission queue's mutex, then a batch's mutex;
//   the watermark slot's mutex is taken inside the main mutex, or alone to draw.
// runState and the worker's run flag are atomics: the children's input and the worker read
// them without the main mutex.
#ifndef TAVO_VIDEO_VIDEO_OBJ_H
#define TAVO_VIDEO_VIDEO_OBJ_H

#include <atomic>
#include <cstdint>

#include "base/handle_registry.h"
#include "base/rilo.h"
#include "base/tavo_mutex.h"
#include "base/worker.h"
#include "tavo/tavo_video.h"
#include "video/video_child.h"
#include "video/video_custom_data.h"
#include "video/video_d3d_state.h"
#include "video/video_frame.h"
#include "video/video_log_tag.h"
#include "video/video_loop_steps.h"
#include "video/video_preview.h"
#include "video/video_watermark.h"

struct ScheduleSleepCtx;

enum VideoRunState { VIDEO_RUN_CREATED = 0, VIDEO_RUN_RUNNING = 1, VIDEO_RUN_STOPPED = 2 };

struct VideoObj {
    uint32_t magic;
    // After the worker's control mutex, before the mission queue's (a child's comes between:
    // video_child.h).
    tavo::Mutex mutex TAVO_ACQUIRED_AFTER(worker.controlMutex) TAVO_ACQUIRED_BEFORE(missions.mutex);
    std::atomic<int32_t> runState;
    VideoProcParam param TAVO_GUARDED_BY(mutex);     // format always TAVO_FORMAT_I420
    tavo::OutputClock clock TAVO_GUARDED_BY(mutex);  // interval and timestamps of the frames built
    YuvFrame *pstWorkFrame;                          // heap frame of the output size, for the GPU loop
    uintptr_t pool TAVO_GUARDED_BY(mutex);           // output frames and their planes
    tavo::Worker worker;                             // the compositing loop's thread
    ScheduleSleepCtx *pstPacing;
    void *frameOutUser TAVO_GUARDED_BY(mutex);
    TavoVideoFrameOutCb frameOutCb TAVO_GUARDED_BY(mutex);
    tavo::PreviewSlot preview TAVO_GUARDED_BY(mutex);
    tavo::WaterMarkSlot waterMark TAVO_GUARDED_BY(mutex);  // its handle also under its own mutex
    RiloList childList TAVO_GUARDED_BY(mutex);             // ChildVideoObj records, lowest layer first
    uint64_t syncTsRelative TAVO_GUARDED_BY(mutex);
    uint64_t syncTsClock TAVO_GUARDED_BY(mutex);
    uint64_t syncBase TAVO_GUARDED_BY(mutex);  // clock at the worker's first cycle with sync active, 0 while inactive
    tavo::MissionQueue missions;               // open while param.syncTsType is non-zero
    tavo::GpuState gpu;
    tavo::CallGate gate;  // exported calls in flight, which DelObj waits for
};

// Valid object: a live compositor (registered, so its memory is read only then) and tagged.
// A non-null handle that is not live gets a rate-limited warning under the caller's name.
#define TAVO_VIDEO_OBJ_VALID(obj) ::tavo::IsValidVideoObjAt((obj), __func__, __LINE__)
namespace tavo {
inline bool IsValidVideoObjAt(const VideoObj *obj, const char *function, int line) {
    return CheckHandleAt(HandleKind::kCompositor, obj, function, line) && obj->magic == TAVO_OBJ_MAGIC;
}

// An exported call's hold on a live, tagged compositor, for the whole call: DelObj waits for
// it before it frees anything (base/handle_registry.h). Refused as a stale handle is: null
// silently, anything else not live with a rate-limited warning under the caller's name.
//     tavo::VideoCall call = TAVO_VIDEO_CALL(obj);
//     if (!call) { return <failure value>; }
using VideoCall = TaggedCall<VideoObj, HandleKind::kCompositor, TAVO_OBJ_MAGIC>;
}  // namespace tavo
#define TAVO_VIDEO_CALL(obj) ::tavo::VideoCall((obj), __func__, __LINE__)

// ---- The loops' entries ----

// Worker entry of a software-mode compositor, started by Tavo_VideoProc_Start; returns 0.
int Tavo_VideoProc_Run(void *arg);
// Worker entry of a GPU-mode compositor, started at creation and ended at deletion. Creates the
// device on its own thread, stores it in gpu.device and posts gpu.readySem once, whether or not
// the device could be had; then renders one scene per frame interval while runState is 1.
// Returns 1 when the device could not be created, otherwise 0.
int Tavo_D3DVideoProc_Run(void *arg);

// ---- Frames (video_obj_frames.cpp) ----

// Takes an output frame of the current size from the pool; its planes are not initialised
// (tavo::PaintFrameBlack paints them). Null when the pool has no room.
// Caller holds the main mutex. The caller owns the frame; release it with
// Tavo_VideoProc_FreeOutFrame.
YuvFrame *Tavo_VideoProc_AllocOutFrame(VideoObj *obj) TAVO_REQUIRES(obj->mutex);

namespace tavo {

// A loop's note of whether it got an output frame this cycle: the first cycle without one after
// cycles with one logs, once (rate-limited), that output stops until the pool has room again
// (frames the host kept hold it). `stalled` is the loop's own, false when it begins.
void NoteOutFrame(bool gotFrame, bool *stalled);

// Hands an output frame to the frame-out callback with format 2 and outTs. The frame passes to
// the host when the callback returns 0; otherwise, or with no callback registered, it is released
// here. Called by a worker without the main mutex held (it takes it to read the callback).
void DeliverOutFrame(VideoObj *obj, YuvFrame *frame, uint64_t outTs) TAVO_EXCLUDES(obj->mutex);

// ---- Preview (video_obj_preview.cpp) ----

// The software loop's preview step: pushes the frame into the compositor's open preview at the
// output size, if one is open. Takes the main mutex briefly; the frame is only read.
void PushToPreview(VideoObj *obj, const YuvFrame *frame) TAVO_EXCLUDES(obj->mutex);
// A reference on the compositor's open preview (null when none), kept valid across a close
// until ReleasePreview. Must be called with the main mutex held.
PreviewObj *AcquireOpenPreview(VideoObj *obj) TAVO_REQUIRES(obj->mutex);
// True on the thread of a preview of this compositor (in its callback), until that thread has
// ended: also once a closing host has taken the preview out of the slot. Takes no lock.
bool OnPreviewThread(const VideoObj *obj);

// What a rebuild of the compositor closes and brings back.
struct PreviewSuspension {
    bool open;
    bool paused;
};
// Closes the open preview for a rebuild and says how to bring it back.
PreviewSuspension SuspendPreview(VideoObj *obj);
// Opens the preview again at the compositor's current size, paused when it was.
void RestorePreview(VideoObj *obj, PreviewSuspension suspension);
// Takes the open preview (if any) out of the slot and closes it; the caller is not on the
// preview's thread. Takes the main mutex briefly; closes without it.
void ClosePreview(VideoObj *obj);

// ---- Frame input (video_obj_child_input.cpp) ----

// The software push of a live child whose compositor's call the export holds (VideoCall):
// checks the run state and the frame, slims the queue and
// queues the frame with its alpha (null planes: opaque). 0 queued, the library owns frame and
// alpha; 1 refused, both stay the caller's. Takes the child's mutex.
int QueueChildFrame(ChildVideoObj *child, YuvFrame *frame, const FrameAlpha &alpha, int32_t userValue);

enum class D3DPush {
    Refused,  // invalid child, compositor not running, child deleted or not in GPU mode
    Taken,    // hidden: taken without handing it on
    HandOn,   // hand it to *source of *device
};
// The GPU push's checks of a live child whose compositor's call the export holds, and the
// child's activation. Takes the child's mutex.
D3DPush AdmitD3DFrame(ChildVideoObj *child, uintptr_t *device, uintptr_t *source);

// ---- Watermark (video_obj_watermark.cpp) ----

// Draws the open watermark (if any) over the frame, above every child: the software loop's
// watermark step. Takes the watermark slot's mutex; call it without the main mutex.
void DrawWaterMark(VideoObj *obj, YuvFrame *frame) TAVO_EXCLUDES(obj->mutex);
// Releases the open watermark handle (none is fine); the stored record stays. Must be called
// with the main mutex held.
void CloseWaterMark(VideoObj *obj) TAVO_REQUIRES(obj->mutex);
// Removes an open watermark for a rebuild; true when one was open (or being opened).
bool SuspendWaterMark(VideoObj *obj);
// Opens the stored watermark again for the compositor's current output size, decoding out of
// the caller's hold on the compositor. False when the compositor was deleted meanwhile: the
// call is then over and must not touch the object.
bool RestoreWaterMark(VideoObj *obj, CallHold *call);

// ---- Children (video_obj_children.cpp) ----

// Takes the child's handle (if Tavo_VideoChildProc_DelObj has not), unlinks the child,
// releases its queued frames and its GPU source, and frees it. Called by the one deletion
// that owns the child: the compositor's, or the child's own inside a hold on the compositor.
// Takes the main mutex and the child's, one after the other.
void DeleteChild(VideoObj *obj, ChildVideoObj *child);

// ---- Sync timestamps and missions (video_obj_sync.cpp) ----

// The synchronisation step of a compositing cycle: with a frame-out callback and a sync type
// set, stamps the cycle (syncBase set to `now` at the first such cycle) and hangs the batch on
// the frame; otherwise clears the timestamps and syncBase. Must be called with the main mutex
// held.
void SyncFrame(VideoObj *obj, YuvFrame *frame, uint64_t now, uint64_t *syncBase) TAVO_REQUIRES(obj->mutex);

// ---- GPU mode (video_obj_gpu.cpp) ----

enum class D3DStart {
    Started,   // worker running with its device
    NoThread,  // the worker could not be started
    NoDevice,  // the worker found no device and has ended
};

// Starts the GPU worker (the compositor's Worker, set up with Tavo_D3DVideoProc_Run) and waits
// for its device. On anything but Started the object is left in software mode (param.d3dMode
// 0, the worker stopped and given the software loop, no semaphore); the caller logs. Takes the
// worker's control mutex.
D3DStart StartD3DWorker(VideoObj *obj);

// Ends the GPU worker (it deletes the device on its own thread) and deletes the start-up
// semaphore; nothing in software mode. Must be called with the worker's control mutex held and
// without the main mutex, after the children and the watermark are gone.
void EndD3DWorker(VideoObj *obj) TAVO_REQUIRES(obj->worker.controlMutex) TAVO_EXCLUDES(obj->mutex);

// True when the object composites on a GPU device. Must be called with the main mutex held.
inline bool InD3DMode(const VideoObj *obj) TAVO_REQUIRES(obj->mutex) {
    return obj->param.d3dMode != 0 && obj->gpu.device != 0;
}

}  // namespace tavo

// The batch of the frame being built (tavo::BuildMissionBatch of the mission queue, with
// the cycle's sync values). Null while no frame-out callback is registered or the sync type is
// 0, or when memory cannot be had. Must be called with the main mutex held, after the frame's
// timestamps are set. The caller owns the batch (it goes with the frame).
CustomDataBatch *Tavo_VideoProc_BuildCustomData(VideoObj *obj) TAVO_REQUIRES(obj->mutex);

#endif  // TAVO_VIDEO_VIDEO_OBJ_H
