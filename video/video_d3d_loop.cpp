// The GPU compositing loop: once per frame interval, render the children's GPU sources and the
// watermark into a scene, read it back, copy it to the preview, convert it to I420, pace and
// deliver.
//
// Threads: runs on the compositor's GPU worker from creation to deletion and owns the device:
// only this thread makes scenes and reads them back. Host threads meanwhile feed the sources
// (Tavo_D3DVideoChildProcFrame, no library lock), create and delete children and the watermark
// (main mutex), open and close the preview, and change the run state.
// Locks: the main mutex is held from the timestamp step to the end of the scene, so the child
// list, the children's sources and the watermark cannot change under a scene; each child's
// mutex is taken inside it only to read state and rect. The read-back and the preview copy run
// without the main mutex (the preview is held by a reference); the conversion into the work
// frame and the copy into a pool frame take it again, so that a size change can never leave the
// work frame, the pool and param disagreeing under them. Pacing and the callback run without
// it. Each cycle is bracketed by the worker (WorkerBeginCycle / WorkerEndCycle): a Stop pauses
// the worker, which ends the cycle's pacing sleep at once and returns once the cycle (callback
// included) has ended, so no callback of a stopped compositor runs after its Stop.

#include <cstring>

#include "base/dovo.h"
#include "base/pacing.h"
#include "base/tavo_d3d.h"
#include "base/tavo_log.h"
#include "video/video_loop_steps.h"
#include "video/video_obj.h"

namespace {

constexpr uint32_t kIdleWaitMs = 20;  // runState not 1: nothing to render
constexpr int kBackDataWaitMs = 10;   // the read's wait limit (the module raises it to its floor)
constexpr int kRenderMode = 0;        // source-over blending

// What one scene produced: its timestamp and the clock reading it was stepped with.
struct SceneCycle {
    uint64_t outTs;
    uint64_t now;
    int32_t frameInterval;
    int32_t fps;  // the rate in force: the pacer's exact period
};

// The back buffer of one read, released to the module as soon as it has been used.
struct BackData {
    uint8_t *pixels = nullptr;
    int width = 0;
    int height = 0;
    int bytes = 0;
};

int32_t ClampToInt32(int64_t value) {
    return value > INT32_MAX ? INT32_MAX : value < INT32_MIN ? INT32_MIN : static_cast<int32_t>(value);
}

// The child's rectangle for the module: left x, top y, right x + width, bottom y + height.
TavoD3DRect RectOf(const tavo::ChildRect &r) {
    return TavoD3DRect{r.x, r.y, ClampToInt32(static_cast<int64_t>(r.x) + r.width),
                       ClampToInt32(static_cast<int64_t>(r.y) + r.height)};
}

// Draws an active, visible child. Caller holds the main mutex.
void DrawChild_unlocked(uintptr_t device, ChildVideoObj *child) {
    if (child->hidden.load(std::memory_order_relaxed) != 0) {
        return;
    }
    Rilo_MutexLock(&child->mutex);
    const bool active = child->state == CHILD_VIDEO_ACTIVE;
    const TavoD3DRect rect = RectOf(child->rect);
    Rilo_MutexUnLock(&child->mutex);
    if (active) {
        Tavo_D3DRender(device, child->d3dSource, &rect, kRenderMode);
    }
}

// Steps outTs and renders the children in layer order and the watermark over them.
SceneCycle RenderScene(VideoObj *obj, uintptr_t device) {
    SceneCycle cycle;
    cycle.now = Rilo_GetPreciseMsTime();
    Rilo_MutexLock(&obj->mutex);
    tavo::StepOutputClock(&obj->clock, cycle.now);
    cycle.outTs = obj->clock.outTs;
    cycle.frameInterval = obj->clock.frameInterval;
    cycle.fps = obj->param.fps;
    Tavo_D3DDeviceBeginScene(device, obj->param.width, obj->param.height);
    RiloListIter iter;
    for (void *owner = Rilo_ListLoopHead(&obj->childList, &iter); owner != nullptr;
         owner = Rilo_ListLoopNext(&obj->childList, &iter)) {
        DrawChild_unlocked(device, static_cast<ChildVideoObj *>(owner));
    }
    tavo::RenderWaterMarkSlot_unlocked(&obj->waterMark, device);
    Tavo_D3DDeviceEndScene(device);
    Rilo_MutexUnLock(&obj->mutex);
    return cycle;
}

// Whether anybody takes this cycle's picture: a frame-out callback or a preview that is not
// paused.
bool HasConsumer(VideoObj *obj) {
    Rilo_MutexLock(&obj->mutex);
    const bool consumer =
        obj->frameOutCb != nullptr || (obj->preview.preview != nullptr && obj->preview.preview->active.load() == 1);
    Rilo_MutexUnLock(&obj->mutex);
    return consumer;
}

bool ReadBack(uintptr_t device, BackData *back) {
    int value = kBackDataWaitMs;
    return Tavo_D3DDeviceGetBackData(device, &back->pixels, &back->width, &back->height, &back->bytes, &value) != 0;
}

// The rendered pixels go to the preview as they are, when one is open and not paused.
void CopyToPreview(VideoObj *obj, const BackData &back) {
    Rilo_MutexLock(&obj->mutex);
    PreviewObj *preview = tavo::AcquireOpenPreview(obj);  // stays valid if the host closes it
    Rilo_MutexUnLock(&obj->mutex);
    if (preview != nullptr) {
        tavo::PreviewPushArgb(preview, back.pixels, back.width, back.height, back.bytes);
        tavo::ReleasePreview(preview);
    }
}

// With no frame-out callback (the preview alone took the picture) the sync values go to 0.
// True when that was the case.
bool ClearSyncWithoutCallback(VideoObj *obj, uint64_t now) {
    Rilo_MutexLock(&obj->mutex);
    const bool noCallback = obj->frameOutCb == nullptr;
    if (noCallback) {
        tavo::SyncFrame(obj, nullptr, now, &obj->syncBase);  // clears only: no callback
    }
    Rilo_MutexUnLock(&obj->mutex);
    return noCallback;
}

// Converts and scales the back buffer to the output size into the work frame.
void ConvertToWorkFrame(VideoObj *obj, const BackData &back) {
    Rilo_MutexLock(&obj->mutex);
    Dovo_CovertRawToYuv420(back.pixels, TAVO_FORMAT_ARGB, back.width, back.height, back.bytes, obj->param.width,
                           obj->param.height, obj->pstWorkFrame);
    Rilo_MutexUnLock(&obj->mutex);
}

// A pool frame holding the work frame, stamped and carrying its custom data; null when the pool
// has none (the cycle's frame is lost). The caller owns the frame.
YuvFrame *FillOutFrame(VideoObj *obj, uint64_t now) {
    Rilo_MutexLock(&obj->mutex);
    YuvFrame *frame = Tavo_VideoProc_AllocOutFrame(obj);
    if (frame != nullptr) {
        const YuvFrame *work = obj->pstWorkFrame;  // the same size as the pool's frames
        memcpy(frame->planeY, work->planeY, tavo::FrameLumaBytes(obj->param.width, obj->param.height));
        memcpy(frame->planeU, work->planeU, tavo::FrameChromaBytes(obj->param.width, obj->param.height));
        memcpy(frame->planeV, work->planeV, tavo::FrameChromaBytes(obj->param.width, obj->param.height));
        tavo::SyncFrame(obj, frame, now, &obj->syncBase);  // the batch goes with the frame
    }
    Rilo_MutexUnLock(&obj->mutex);
    return frame;
}

// Everything after the scene: read-back, preview, conversion, pacing and delivery. Paces
// exactly once, whatever path the cycle takes.
void DeliverScene(VideoObj *obj, uintptr_t device, const SceneCycle &cycle, tavo::LoopPacing *pacing, bool *stalled) {
    BackData back;
    if (!HasConsumer(obj) || !ReadBack(device, &back)) {
        // Rendered, not read back.
        tavo::FramePacerSleep(&pacing->pacer, cycle.fps, static_cast<uint32_t>(cycle.frameInterval));
        return;
    }
    CopyToPreview(obj, back);
    if (ClearSyncWithoutCallback(obj, cycle.now)) {
        Tavo_D3DDeviceReleaseBackData(device, back.pixels);
        tavo::FramePacerSleep(&pacing->pacer, cycle.fps, static_cast<uint32_t>(cycle.frameInterval));
        return;
    }
    ConvertToWorkFrame(obj, back);
    Tavo_D3DDeviceReleaseBackData(device, back.pixels);
    tavo::FramePacerSleep(&pacing->pacer, cycle.fps, static_cast<uint32_t>(cycle.frameInterval));
    YuvFrame *frame = FillOutFrame(obj, cycle.now);
    tavo::NoteOutFrame(frame != nullptr, stalled);
    if (frame != nullptr) {
        tavo::DeliverOutFrame(obj, frame, cycle.outTs);
    }
}

}  // namespace

int Tavo_D3DVideoProc_Run(void *arg) {
    VideoObj *obj = static_cast<VideoObj *>(arg);
    Rilo_MutexLock(&obj->mutex);
    const int32_t width = obj->param.width;
    const int32_t height = obj->param.height;
    Rilo_MutexUnLock(&obj->mutex);
    const uintptr_t device = Tavo_D3DCreateDevice(width, height);
    Rilo_MutexLock(&obj->mutex);
    obj->gpu.device = device;
    obj->syncBase = 0;
    Rilo_MutexUnLock(&obj->mutex);
    Rilo_SemPost(&obj->gpu.readySem);  // the creator reads gpu.device from here on
    if (device == 0) {
        TAVO_LOG(TAVO_VPLS, RILO_LOG_ERROR, "Create D3D device failed, exit thread.");
        return 1;
    }
    tavo::Worker *worker = &obj->worker;
    tavo::LoopPacing pacing;
    bool stalled = false;  // no output frame could be had since the last one
    while (tavo::WorkerShouldRun(worker)) {
        // Before Start and after Stop (runState not 1, the worker paused): idle.
        const tavo::CycleStart start =
            obj->runState.load() == VIDEO_RUN_RUNNING ? tavo::WorkerBeginCycle(worker) : tavo::CycleStart::Paused;
        if (start == tavo::CycleStart::Paused) {
            tavo::WorkerWaitMs(worker, kIdleWaitMs);  // a Start ends it at once
            continue;
        }
        if (start == tavo::CycleStart::Resumed) {
            tavo::RestartLoopPacing(&pacing, obj->pstPacing);  // a Stop and a Start are no late cycle
        }
        const SceneCycle cycle = RenderScene(obj, device);
        const tavo::LateCycle late =
            tavo::CheckLateCycle(&pacing, cycle.outTs, 0, cycle.frameInterval);  // no child timestamps
        if (late.late) {
            TAVO_LOG_LATE_CYCLE(TAVO_VPLS, late);
        }
        DeliverScene(obj, device, cycle, &pacing, &stalled);
        tavo::WorkerEndCycle(worker);  // a Stop waiting for this cycle goes on
    }
    Tavo_D3DDeleteDevice(device);
    Rilo_MutexLock(&obj->mutex);
    obj->gpu.device = 0;
    Rilo_MutexUnLock(&obj->mutex);
    TAVO_LOG(TAVO_VPLS, RILO_LOG_INFO, "exit thread");
    return 0;
}
