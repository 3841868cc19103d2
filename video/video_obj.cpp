// The compositor object: creation, parameters, callbacks, start, stop and deletion.
//
// Threads: host threads call every function here; the software worker (video_loop.cpp) runs
// from Start to Stop, the GPU worker (video_d3d_loop.cpp) from creation to deletion.
// Locks (order: the worker's control mutex, main mutex, a child's mutex, the mission queue's
// mutex):
//   The control mutex (base/worker.h) serialises Start, Stop, UpdateParam and DelObj, so that
//     one worker at most exists and one caller at a time joins or pauses it. It is held while
//     the worker is joined or paused; the worker never takes it. So these four calls are refused on the worker's
//     own thread (from the frame-out callback), where they would wait for themselves.
//   The main mutex guards the fields the worker reads while composing (see video_obj.h). It is
//     never held while a worker is joined or paused.

#include <cinttypes>
#include <cstdlib>

#include "base/dovo.h"
#include "base/pacing.h"
#include "base/tavo_list.h"
#include "base/tavo_log.h"
#include "video/video_obj.h"

namespace {

constexpr int32_t kMaxFps = 1000;  // above it the interval would be 0 ms
constexpr size_t kPoolFramesOfLuma = 400;

bool IsUsableParam(const VideoProcParam *p) {
    return p->width > 0 && p->height > 0 && p->width <= TAVO_VIDEO_MAX_SIDE && p->height <= TAVO_VIDEO_MAX_SIDE &&
           p->fps > 0 && p->fps <= kMaxFps && p->syncTsType >= 0 && p->syncTsType <= 2;
}

void LogRefusedParam(const char *function, int line, const VideoProcParam *p) {
    Rilo_LogPrintf(function, line, TAVO_VPLS, RILO_LOG_ERROR,
                   "invalid param: width %d, height %d, fps %d, syncTsType %d", p->width, p->height, p->fps,
                   p->syncTsType);
}

// A pool for output frames of width x height, with the record and plane sizes kept ready.
uintptr_t CreatePool(int32_t width, int32_t height) {
    const uintptr_t pool = Rilo_MemOwnerCreate(0, TAVO_VPLS, tavo::FrameLumaBytes(width, height) * kPoolFramesOfLuma);
    if (pool != 0) {
        Rilo_MemOwnerSetPriorSea(pool, sizeof(YuvFrame));
        Rilo_MemOwnerSetPriorSea(pool, tavo::FrameLumaBytes(width, height));
        Rilo_MemOwnerSetPriorSea(pool, tavo::FrameChromaBytes(width, height));
    }
    return pool;
}

// A call that would stop, restart or free the compositor from its own worker (the frame-out
// callback) would wait for itself or free the object under it: refused with a warning.
bool RefusedOnWorkerThread(VideoObj *obj, const char *function) {
    if (!tavo::WorkerIsCurrentThread(&obj->worker) && !tavo::OnPreviewThread(obj)) {
        return false;
    }
    TAVO_LOG(TAVO_VPLS, RILO_LOG_WARNING, "%s refused on the compositor's own thread", function);
    return true;
}

// Marks the object running and starts its worker: in software mode a new thread unless one
// runs; in GPU mode the worker, running since creation, is let out of its idle wait at once.
// false when the thread could not be created; the state is then as it was. Must be called with
// the control mutex held.
bool StartWorker(VideoObj *obj) TAVO_REQUIRES(obj->worker.controlMutex) TAVO_EXCLUDES(obj->mutex) {
    Rilo_MutexLock(&obj->mutex);
    const int32_t previousState = obj->runState.exchange(VIDEO_RUN_RUNNING);
    const bool software = obj->param.d3dMode == 0;
    Rilo_MutexUnLock(&obj->mutex);
    if (software && tavo::WorkerStart_unlocked(&obj->worker) != 0) {
        obj->runState.store(previousState);  // not running: the children keep refusing frames
        return false;
    }
    tavo::WorkerResume_unlocked(&obj->worker);
    return true;
}

// Stop's line, then the object marked stopped and its worker ended (software mode: joined) or
// paused (GPU mode: its cycle in flight ends at once, callback included, and it idles). Every
// export that stops a compositor stops it here, and the line is Tavo_VideoProc_Stop's whichever
// export it is. Must be called with the control mutex held, without the main mutex, which the
// worker needs to finish its cycle.
void StopWorker(VideoObj *obj) TAVO_REQUIRES(obj->worker.controlMutex) TAVO_EXCLUDES(obj->mutex) {
    TAVO_LOG_AS("Tavo_VideoProc_Stop", TAVO_VPLS, RILO_LOG_INFO, "pstVideoObj:0x%" PRIxPTR " stop",
                reinterpret_cast<uintptr_t>(obj));  // the whole 64-bit address, as the list lines print it
    Rilo_MutexLock(&obj->mutex);
    obj->runState.store(VIDEO_RUN_STOPPED);
    const bool software = obj->param.d3dMode == 0;
    Rilo_MutexUnLock(&obj->mutex);
    if (software) {
        tavo::WorkerStop_unlocked(&obj->worker);
    } else {
        tavo::WorkerPause_unlocked(&obj->worker);
    }
}

// Frees what creation made; also used by a creation that failed half way.
// No lock: no other thread reaches the record any more (or yet).
void FreeObject(VideoObj *obj) TAVO_NO_THREAD_SAFETY_ANALYSIS {
    if (obj->pstWorkFrame != nullptr) {
        tavo::FreeHeapFrame(obj->pstWorkFrame);
    }
    tavo::FreeWaterMarkSlot(&obj->waterMark);
    tavo::CloseMissionQueue_unlocked(&obj->missions);  // the object is no longer shared
    if (obj->pool != 0) {
        Rilo_MemOwnerDel(obj->pool);  // kept output frames keep the pool alive until released
    }
    Quen_ScheduleSleepCtxFree(obj->pstPacing);
    tavo::WorkerRelease(&obj->worker);
    if (obj->mutex.handle != 0) {
        Rilo_MutexDelete(&obj->mutex);
    }
    obj->magic = 0;
    tavo::TakeHandle(tavo::HandleKind::kCompositor, obj);  // a deletion has taken it already
    if (tavo::CloseGate(&obj->gate)) {
        free(obj);  // otherwise the last abandoned watermark decode frees the record
    }
}

}  // namespace

// No lock while the record is set up: no other thread reaches it before it is returned.
extern "C" TAVO_API VideoObj *Tavo_VideoProc_CreateObj(VideoProcParam *param) TAVO_NO_THREAD_SAFETY_ANALYSIS {
    if (param == nullptr) {
        return nullptr;
    }
    if (!IsUsableParam(param)) {
        LogRefusedParam(__func__, __LINE__, param);
        return nullptr;
    }
    VideoObj *obj = static_cast<VideoObj *>(Rilo_MallocClr(sizeof(VideoObj)));
    if (obj == nullptr || !tavo::RegisterHandle(tavo::HandleKind::kCompositor, obj)) {
        free(obj);
        return nullptr;
    }
    obj->param = *param;
    obj->param.format = TAVO_FORMAT_I420;
    obj->clock.frameInterval = 1000 / param->fps;
    obj->runState.store(VIDEO_RUN_CREATED);
    // GPU mode's worker runs the GPU loop from creation on; a fallback gives it the software loop.
    const RiloThreadEntry loop = param->d3dMode == 1 ? Tavo_D3DVideoProc_Run : Tavo_VideoProc_Run;
    bool ok = Rilo_MutexCreate(&obj->mutex) == 0 && tavo::OpenWaterMarkSlot(&obj->waterMark) &&
              tavo::WorkerInit(&obj->worker, TAVO_VPLS, loop, obj) == 0;
    if (ok) {
        obj->pstWorkFrame = static_cast<YuvFrame *>(Rilo_MallocClr(sizeof(YuvFrame)));
        ok = obj->pstWorkFrame != nullptr && tavo::AllocHeapPlanes(obj->pstWorkFrame, param->width, param->height);
    }
    if (ok) {
        obj->pool = CreatePool(param->width, param->height);
        obj->pstPacing = Quen_ScheduleSleepCtxCreate(TAVO_VPLS);
        ok = obj->pool != 0 && obj->pstPacing != nullptr;
    }
    TAVO_LIST_INIT(&obj->childList);
    if (ok && param->syncTsType != 0) {
        TAVO_LIST_INIT(&obj->missions.list);
        ok = tavo::OpenMissionQueue_unlocked(&obj->missions);
    }
    if (!ok) {
        FreeObject(obj);
        return nullptr;
    }
    obj->magic = TAVO_OBJ_MAGIC;
    // GPU mode starts its worker here and waits for its device; without one the object
    // composites in software, and the caller's record says so.
    const tavo::D3DStart start = param->d3dMode == 1 ? tavo::StartD3DWorker(obj) : tavo::D3DStart::NoThread;
    if (param->d3dMode == 1 && start == tavo::D3DStart::NoThread) {
        TAVO_LOG(TAVO_VPLS, RILO_LOG_ERROR, "Rilo_ThreadCreate failed");
    } else if (start == tavo::D3DStart::NoDevice) {
        TAVO_LOG(TAVO_VPLS, RILO_LOG_ERROR, "Create D3D device error, switch to non-d3d mode.");
    }
    if (start != tavo::D3DStart::Started) {
        Rilo_MutexLock(&obj->mutex);
        obj->param.d3dMode = 0;
        Rilo_MutexUnLock(&obj->mutex);
        param->d3dMode = 0;
    }
    return obj;
}

extern "C" TAVO_API void Tavo_VideoProc_DelObj(VideoObj *obj) {
    tavo::VideoCall call = TAVO_VIDEO_CALL(obj);
    if (!call || RefusedOnWorkerThread(obj, __func__)) {
        return;
    }
    if (!call.Close()) {
        return;  // another DelObj has it
    }
    // From here no call enters, and those that had entered have left: a watermark decode still
    // under way was abandoned and releases its image itself.
    tavo::WorkerLockControl(&obj->worker);
    Rilo_MutexLock(&obj->mutex);
    const bool gpu = obj->param.d3dMode != 0;
    Rilo_MutexUnLock(&obj->mutex);
    // Stopped whenever its worker runs: a running software worker, and a GPU worker always.
    if (obj->runState.load() == VIDEO_RUN_RUNNING || gpu) {
        StopWorker(obj);  // a GPU worker idles from here and ends below
    }
    tavo::ClosePreview(obj);

    // Each child is deleted without the main mutex held: its deletion takes it itself.
    for (;;) {
        Rilo_MutexLock(&obj->mutex);
        RiloListNode *first = obj->childList.first;
        ChildVideoObj *child = first != nullptr ? static_cast<ChildVideoObj *>(first->owner) : nullptr;
        Rilo_MutexUnLock(&obj->mutex);
        if (child == nullptr) {
            break;
        }
        tavo::DeleteChild(obj, child);
    }

    Rilo_MutexLock(&obj->mutex);
    tavo::CloseWaterMark(obj);
    Rilo_MutexUnLock(&obj->mutex);
    tavo::EndD3DWorker(obj);  // GPU mode's worker runs from creation to here
    tavo::WorkerUnlockControl(&obj->worker);
    FreeObject(obj);
}

extern "C" TAVO_API void Tavo_VideoProc_SetFrameOutCB(VideoObj *obj, void *user, TavoVideoFrameOutCb cb) {
    const tavo::VideoCall call = TAVO_VIDEO_CALL(obj);
    if (!call) {
        return;
    }
    // Under the main mutex so that the worker always reads a matching pair.
    Rilo_MutexLock(&obj->mutex);
    obj->frameOutUser = user;
    obj->frameOutCb = cb;
    Rilo_MutexUnLock(&obj->mutex);
}

extern "C" TAVO_API void Tavo_VideoProc_SetPreviewCB(VideoObj *obj, void *user, TavoVideoPreviewCb cb) {
    const tavo::VideoCall call = TAVO_VIDEO_CALL(obj);
    if (!call) {
        return;
    }
    Rilo_MutexLock(&obj->mutex);
    obj->preview.user = user;
    obj->preview.cb = cb;
    Rilo_MutexUnLock(&obj->mutex);
}

extern "C" TAVO_API int Tavo_VideoProc_D3DEnabled(VideoObj *obj) {
    const tavo::VideoCall call = TAVO_VIDEO_CALL(obj);
    if (!call) {
        return 0;
    }
    Rilo_MutexLock(&obj->mutex);
    const int enabled = obj->param.d3dMode != 0 && obj->gpu.device != 0;
    Rilo_MutexUnLock(&obj->mutex);
    return enabled;
}

extern "C" TAVO_API int Tavo_VideoProc_Start(VideoObj *obj) {
    const tavo::VideoCall call = TAVO_VIDEO_CALL(obj);
    if (!call || RefusedOnWorkerThread(obj, __func__)) {
        return 1;
    }
    tavo::WorkerLockControl(&obj->worker);
    const bool started = StartWorker(obj);
    tavo::WorkerUnlockControl(&obj->worker);
    if (!started) {
        TAVO_LOG(TAVO_VPLS, RILO_LOG_ERROR, "Rilo_ThreadCreate failed");
        return 1;
    }
    return 0;
}

extern "C" TAVO_API void Tavo_VideoProc_Stop(VideoObj *obj) {
    const tavo::VideoCall call = TAVO_VIDEO_CALL(obj);
    if (!call || RefusedOnWorkerThread(obj, __func__)) {
        return;
    }
    tavo::WorkerLockControl(&obj->worker);
    StopWorker(obj);
    tavo::WorkerUnlockControl(&obj->worker);
}

namespace {

// A new rate at the same size: only the interval changes. Must be called with the control
// mutex held.
void UpdateRate(VideoObj *obj, int32_t fps) TAVO_REQUIRES(obj->worker.controlMutex) TAVO_EXCLUDES(obj->mutex) {
    Rilo_MutexLock(&obj->mutex);
    obj->param.fps = fps;
    obj->clock.frameInterval = 1000 / fps;
    tavo::SetPreviewSlotRate_unlocked(&obj->preview, fps);
    Rilo_MutexUnLock(&obj->mutex);
}

// What a size change came to.
enum class Rebuild {
    Done,           // rebuilt, and running again when it ran
    RestartFailed,  // rebuilt, but the worker could not be started again
    Refused,        // nothing could be had for the new size; nothing changed
};

// A rebuild's result, and what it closed that the caller brings back once the control mutex is
// released (the watermark's decode must not hold it: DelObj waits for no decode).
struct Rebuilt {
    Rebuild result;
    bool waterMark;
    tavo::PreviewSuspension preview;
};

// A new size: everything for it is made first, so that a failure changes nothing; then the
// worker is stopped, the pool and the work frame exchanged, and the worker restarted. Must be
// called with the control mutex held.
Rebuilt RebuildForSize(VideoObj *obj, const VideoProcParam *param) TAVO_REQUIRES(obj->worker.controlMutex)
    TAVO_EXCLUDES(obj->mutex) {
    YuvFrame newWork = {};
    const uintptr_t newPool = CreatePool(param->width, param->height);
    if (newPool == 0 || !tavo::AllocHeapPlanes(&newWork, param->width, param->height)) {
        if (newPool != 0) {
            Rilo_MemOwnerDel(newPool);
        }
        return Rebuilt{Rebuild::Refused, false, {}};
    }
    Rebuilt rebuilt{Rebuild::Done, false, tavo::SuspendPreview(obj)};
    rebuilt.waterMark = tavo::SuspendWaterMark(obj);
    const bool wasRunning = obj->runState.load() == VIDEO_RUN_RUNNING;
    if (wasRunning) {
        StopWorker(obj);
        Rilo_MutexLock(&obj->mutex);
        const bool gpu = tavo::InD3DMode(obj);
        const int32_t oldFps = obj->param.fps;
        Rilo_MutexUnLock(&obj->mutex);
        if (gpu) {
            // One and a half old intervals for the GPU loop to settle (it keeps running).
            Rilo_Sleep(static_cast<uint32_t>(1500 / oldFps));
        }
    }

    Rilo_MutexLock(&obj->mutex);
    tavo::FreeHeapPlanes(obj->pstWorkFrame);
    newWork.pstCustomData = obj->pstWorkFrame->pstCustomData;
    *obj->pstWorkFrame = newWork;
    Rilo_MemOwnerDel(obj->pool);  // output frames the host kept stay valid until released
    obj->pool = newPool;
    // syncTsType and d3dMode stay: changing them needs their own set-up and tear-down.
    obj->param.width = param->width;
    obj->param.height = param->height;
    obj->param.fps = param->fps;
    obj->clock.frameInterval = 1000 / param->fps;
    Rilo_MutexUnLock(&obj->mutex);

    if (wasRunning && !StartWorker(obj)) {
        rebuilt.result = Rebuild::RestartFailed;
    }
    return rebuilt;
}

}  // namespace

extern "C" TAVO_API int Tavo_VideoProc_UpdateParam(VideoObj *obj, const VideoProcParam *param) {
    tavo::VideoCall call = TAVO_VIDEO_CALL(obj);
    if (!call || param == nullptr || RefusedOnWorkerThread(obj, __func__)) {
        return 0;
    }
    tavo::WorkerLockControl(&obj->worker);
    Rilo_MutexLock(&obj->mutex);
    const bool callbackRegistered = obj->frameOutCb != nullptr;
    const bool sameSize = param->width == obj->param.width && param->height == obj->param.height;
    const bool sameFps = param->fps == obj->param.fps;
    Rilo_MutexUnLock(&obj->mutex);
    int result = 0;
    Rebuilt rebuilt{Rebuild::Refused, false, {}};
    if (callbackRegistered) {
        result = 0;  // a running host would get frames of two sizes
    } else if (sameSize && sameFps) {
        result = 1;  // nothing else of the record is read
    } else if (sameSize ? param->fps <= 0 || param->fps > kMaxFps : !IsUsableParam(param)) {
        LogRefusedParam(__func__, __LINE__, param);  // a new rate alone is all a same-size record is checked for
    } else if (sameSize) {
        UpdateRate(obj, param->fps);
        result = 1;
    } else {
        rebuilt = RebuildForSize(obj, param);
        result = rebuilt.result != Rebuild::Refused ? 1 : 0;
    }
    tavo::WorkerUnlockControl(&obj->worker);
    if (rebuilt.result == Rebuild::RestartFailed) {
        TAVO_LOG(TAVO_VPLS, RILO_LOG_ERROR, "Rilo_ThreadCreate failed");
    }
    // The same image and position, for the new frame size; false when the compositor was
    // deleted while the image was decoded (nothing of it may be touched then).
    if (rebuilt.waterMark && !tavo::RestoreWaterMark(obj, &call)) {
        return result;
    }
    tavo::RestorePreview(obj, rebuilt.preview);
    return result;
}
