// GPU mode's start and end: the handshake with the worker at creation, and its shutdown at
// deletion. The worker itself is video_d3d_loop.cpp.
//
// Threads: the host thread that creates or deletes the compositor; the GPU worker.
// Locks: the main mutex guards workerRun, workerThread, d3dDevice and d3dReadySem changes. The
// worker is waited for (semaphore, join) with no lock held.

#include "base/rilo.h"
#include "video/video_d3d.h"

namespace {

constexpr int kWorkerPriority = 2;
constexpr size_t kWorkerStack = 0x80000;
constexpr int kWaitForever = -1;

// Back to software mode after a start that did not get a device.
void FallBack(VideoObj *obj) {
    Rilo_MutexLock(&obj->mutex);
    obj->param.d3dMode = 0;
    obj->workerRun.store(0);
    obj->workerThread = 0;
    if (obj->d3dReadySem != 0) {
        Rilo_SemDelete(&obj->d3dReadySem);
    }
    Rilo_MutexUnLock(&obj->mutex);
}

}  // namespace

namespace tavo {

D3DStart StartD3DWorker(VideoObj *obj) {
    if (Rilo_SemCreate(&obj->d3dReadySem) != 0) {
        FallBack(obj);
        return D3DStart::NoThread;
    }
    Rilo_MutexLock(&obj->mutex);
    obj->workerRun.store(1);
    const int created = Rilo_ThreadCreate(TAVO_VPLS, kWorkerPriority, kWorkerStack, Tavo_D3DVideoProc_Run, obj, 0,
                                          &obj->workerThread);
    Rilo_MutexUnLock(&obj->mutex);
    if (created != 0) {
        FallBack(obj);
        return D3DStart::NoThread;
    }
    Rilo_SemWait(&obj->d3dReadySem, kWaitForever);  // posted once the device was tried
    Rilo_MutexLock(&obj->mutex);
    const uintptr_t device = obj->d3dDevice;
    const uintptr_t worker = obj->workerThread;
    Rilo_MutexUnLock(&obj->mutex);
    if (device != 0) {
        return D3DStart::Started;
    }
    Rilo_ThreadDelete(worker);  // it has left already, after its failed device creation
    FallBack(obj);
    return D3DStart::NoDevice;
}

void EndD3DWorker(VideoObj *obj) {
    Rilo_MutexLock(&obj->mutex);
    const bool d3d = obj->param.d3dMode != 0;
    const uintptr_t worker = obj->workerThread;
    if (d3d) {
        if (obj->d3dReadySem != 0) {
            Rilo_SemDelete(&obj->d3dReadySem);
        }
        obj->workerRun.store(0);
    }
    Rilo_MutexUnLock(&obj->mutex);
    if (!d3d || worker == 0) {
        return;
    }
    Rilo_ThreadDelete(worker);  // the worker deletes its device before it ends
    Rilo_MutexLock(&obj->mutex);
    obj->workerThread = 0;
    Rilo_MutexUnLock(&obj->mutex);
}

}  // namespace tavo
