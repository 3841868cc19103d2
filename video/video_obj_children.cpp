// Child sources: creation, deletion, layer order, display switch and placement.
//
// Threads: host threads call these while the compositing worker walks childList.
// Locks: the compositor's main mutex guards childList and is taken for every change of it;
// the child's mutex guards state, frameList and rect. The two are taken one after the other
// here, never nested, so these functions cannot deadlock against the worker, which nests them
// main first. hidden is an atomic.

#include <cstdlib>

#include "base/tavo_d3d.h"
#include "base/tavo_list.h"
#include "base/tavo_log.h"
#include "video/video_obj.h"

namespace {

// A hold on the compositor of a live child, for a call on the child; a refused handle is logged
// under the caller's name. The child itself is the host's to keep alive during the call.
#define TAVO_PARENT_CALL(child)                                                                                        \
    ::tavo::VideoCall(TAVO_HANDLE_LIVE(::tavo::HandleKind::kVideoSource, (child)) ? (child)->pstParent : nullptr,      \
                      __func__, __LINE__)

// In GPU mode every child draws from a video source of the compositor's device, made from
// creation on (the device exists since the compositor's creation). True in software mode.
bool OpenGpuSource(VideoObj *obj, ChildVideoObj *child) {
    Rilo_MutexLock(&obj->mutex);
    bool ok = true;
    if (obj->param.d3dMode != 0) {
        child->d3dSource = Tavo_D3DCreateVideoSource(obj->gpu.device, 0, 0, TAVO_D3D_OPACITY_FULL);
        ok = child->d3dSource != 0;
    }
    Rilo_MutexUnLock(&obj->mutex);
    return ok;
}

void CloseGpuSource(VideoObj *obj, ChildVideoObj *child) {
    Rilo_MutexLock(&obj->mutex);
    if (obj->param.d3dMode != 0 && child->d3dSource != 0) {
        Tavo_D3DDeleteVideoSource(child->d3dSource);  // its GPU objects go at the worker's next scene
        child->d3dSource = 0;
    }
    Rilo_MutexUnLock(&obj->mutex);
}

// Unlinks the child's node so that it can be inserted elsewhere. Caller holds the main mutex.
void Unlink(VideoObj *obj, ChildVideoObj *child) {
    Rilo_list_NodeRmv(&obj->childList, &child->node);
    Rilo_list_NodeInit(&child->node, child);
}

}  // namespace

extern "C" TAVO_API ChildVideoObj *Tavo_VideoChildProc_CreateObj(VideoObj *obj) {
    const tavo::VideoCall call = TAVO_VIDEO_CALL(obj);
    if (!call) {
        return nullptr;
    }
    ChildVideoObj *child = static_cast<ChildVideoObj *>(Rilo_MallocClr(sizeof(ChildVideoObj)));
    if (child == nullptr) {
        return nullptr;
    }
    child->pstParent = obj;
    if (!OpenGpuSource(obj, child)) {
        TAVO_LOG(TAVO_VPLS, RILO_LOG_ERROR,
                 "In D3D mode, Pelo_ChildVideoOpen should be called after Pelo_Start called.");
        free(child);
        return nullptr;
    }
    if (Rilo_MutexCreate(&child->mutex) != 0 || !tavo::RegisterHandle(tavo::HandleKind::kVideoSource, child)) {
        Rilo_MutexDelete(&child->mutex);
        CloseGpuSource(obj, child);
        free(child);
        return nullptr;
    }
    Rilo_MutexLock(&child->mutex);
    child->state = CHILD_VIDEO_NEW;
    TAVO_LIST_INIT(&child->frameList);
    Rilo_MutexUnLock(&child->mutex);

    Rilo_MutexLock(&obj->mutex);
    Rilo_list_NodeInit(&child->node, child);
    Rilo_List_NodeAddTail(&obj->childList, &child->node);  // on top of the existing children
    Rilo_MutexUnLock(&obj->mutex);
    return child;
}

namespace tavo {

void DeleteChild(VideoObj *obj, ChildVideoObj *child) {
    TakeHandle(HandleKind::kVideoSource, child);  // Tavo_VideoChildProc_DelObj has taken it already
    // Once unlinked no compositing loop reaches the child any more.
    Rilo_MutexLock(&obj->mutex);
    Rilo_list_NodeRmv(&obj->childList, &child->node);
    Rilo_MutexUnLock(&obj->mutex);

    Rilo_MutexLock(&child->mutex);
    child->state = CHILD_VIDEO_DELETED;
    Tavo_VideoChild_BufListClear(&child->frameList);
    const uintptr_t framePool = child->framePool;
    Rilo_MutexUnLock(&child->mutex);

    CloseGpuSource(obj, child);
    if (framePool != 0) {
        Rilo_MemOwnerDel(framePool);  // lives on until the frames in flight come back
    }
    Rilo_MutexDelete(&child->mutex);
    free(child);
}

}  // namespace tavo

// The child's queued frames are released here; the host must not touch the child afterwards.
// The take comes first: of two deletions of one child at once, the other reads nothing of it.
extern "C" TAVO_API void Tavo_VideoChildProc_DelObj(ChildVideoObj *child) {
    if (!TAVO_HANDLE_TAKE(tavo::HandleKind::kVideoSource, child)) {
        return;
    }
    const tavo::VideoCall call = TAVO_VIDEO_CALL(child->pstParent);
    if (call) {
        tavo::DeleteChild(child->pstParent, child);
    }  // otherwise its compositor is being deleted, and deletes the child with it
}

extern "C" TAVO_API void Tavo_VideoChildProc_SetMain(ChildVideoObj *child) {
    const tavo::VideoCall call = TAVO_PARENT_CALL(child);
    if (!call) {
        return;
    }
    VideoObj *obj = child->pstParent;
    Rilo_MutexLock(&obj->mutex);
    Unlink(obj, child);
    Rilo_List_NodeAddHead(&obj->childList, &child->node);
    Rilo_MutexUnLock(&obj->mutex);
}

extern "C" TAVO_API void Tavo_VideoChildProc_AdustLayer(ChildVideoObj *child, int direction) {
    const tavo::VideoCall call = TAVO_PARENT_CALL(child);
    if (!call) {
        return;
    }
    VideoObj *obj = child->pstParent;
    Rilo_MutexLock(&obj->mutex);
    if (direction == 1) {
        // One layer down: swap with the child below; the lowest stays where it is.
        ChildVideoObj *below = static_cast<ChildVideoObj *>(Rilo_list_GetPrv(&obj->childList, &child->node));
        Unlink(obj, child);
        if (below != nullptr) {
            Rilo_List_NodeInsertPre(&obj->childList, &below->node, &child->node);
        } else {
            Rilo_List_NodeAddHead(&obj->childList, &child->node);
        }
    } else {
        // One layer up: swap with the child above; the topmost stays where it is.
        ChildVideoObj *above = static_cast<ChildVideoObj *>(Rilo_list_GetNext(&obj->childList, &child->node));
        Unlink(obj, child);
        if (above != nullptr) {
            Rilo_List_NodeInsertNext(&obj->childList, &above->node, &child->node);
        } else {
            Rilo_List_NodeAddTail(&obj->childList, &child->node);
        }
    }
    Rilo_MutexUnLock(&obj->mutex);
}

extern "C" TAVO_API void Tavo_VideoChildProc_SwitchDisplay(ChildVideoObj *child, int value) {
    if (!TAVO_HANDLE_LIVE(tavo::HandleKind::kVideoSource, child)) {
        return;
    }
    child->hidden.store(value, std::memory_order_relaxed);  // seen by the next cycle
}

extern "C" TAVO_API void Tavo_VideoChildProc_SetPos(ChildVideoObj *child, const int32_t *rect) {
    if (rect == nullptr || !TAVO_HANDLE_LIVE(tavo::HandleKind::kVideoSource, child)) {
        return;
    }
    Rilo_MutexLock(&child->mutex);
    child->rect.x = rect[0];
    child->rect.y = rect[1];
    child->rect.width = rect[2];
    child->rect.height = rect[3];
    Rilo_MutexUnLock(&child->mutex);
}
