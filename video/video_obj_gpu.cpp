// GPU mode's start and end: the handshake with the worker at creation, and its shutdown at
// deletion. The worker is the compositor's Worker (base/worker.h) running the GPU loop
// (video_d3d_loop.cpp) instead of the software one.
//
// Threads: the host thread that creates or deletes the compositor; the GPU worker.
// Locks: the worker's control mutex around the start and the stop (the stop is joined with it
// held, never with the main mutex); the main mutex guards gpu (device and start-up semaphore) and
// param.d3dMode. The start-up semaphore is waited for with no lock held.

#include "base/rilo.h"
#include "video/video_obj.h"

namespace {

constexpr int kWaitForever = -1;

// The start-up semaphore; a null handle is skipped.
void DeleteSyncObjects(VideoObj *obj) TAVO_REQUIRES(obj->mutex) {
    if (obj->gpu.readySem != 0) {
        Rilo_SemDelete(&obj->gpu.readySem);
    }
}

// Back to software mode after a start that did not get a device: the worker, stopped, gets the
// software loop for Tavo_VideoProc_Start. Must be called with the control mutex held.
void FallBack(VideoObj *obj) TAVO_REQUIRES(obj->worker.controlMutex) TAVO_EXCLUDES(obj->mutex) {
    Rilo_MutexLock(&obj->mutex);
    obj->param.d3dMode = 0;
    DeleteSyncObjects(obj);
    Rilo_MutexUnLock(&obj->mutex);
    obj->worker.entry = Tavo_VideoProc_Run;
}

}  // namespace

namespace tavo {

D3DStart StartD3DWorker(VideoObj *obj) {
    WorkerLockControl(&obj->worker);
    D3DStart result = D3DStart::Started;
    if (Rilo_SemCreate(&obj->gpu.readySem) != 0 || WorkerStart_unlocked(&obj->worker) != 0) {
        result = D3DStart::NoThread;
    } else {
        Rilo_SemWait(&obj->gpu.readySem, kWaitForever);  // posted once the device was tried
        Rilo_MutexLock(&obj->mutex);
        const bool device = obj->gpu.device != 0;
        Rilo_MutexUnLock(&obj->mutex);
        if (!device) {
            WorkerStop_unlocked(&obj->worker);  // it has left already, after the failed attempt
            result = D3DStart::NoDevice;
        } else {
            // Idle as after a Stop (runState 0, nothing to render): the first Start's resume then
            // ends the idle wait at once, as every later Start does.
            WorkerPause_unlocked(&obj->worker);
        }
    }
    if (result != D3DStart::Started) {
        FallBack(obj);
    }
    WorkerUnlockControl(&obj->worker);
    return result;
}

void EndD3DWorker(VideoObj *obj) {
    Rilo_MutexLock(&obj->mutex);
    const bool gpu = obj->param.d3dMode != 0;
    Rilo_MutexUnLock(&obj->mutex);
    if (!gpu) {
        return;
    }
    WorkerStop_unlocked(&obj->worker);  // the loop deletes its device before it ends
    Rilo_MutexLock(&obj->mutex);
    DeleteSyncObjects(obj);
    Rilo_MutexUnLock(&obj->mutex);
}

}  // namespace tavo
