// Frame input of child sources: the host's frames are queued without copying and stamped with
// their arrival time; the queue is kept short by slimming (video_child.cpp).
//
// Threads: any number of host threads push while the compositing worker consumes the queues.
// Locks: the child's mutex guards state and frameList; a push takes it for the state check,
// the activation and the slimming, releases it while the record is allocated and the clock
// read, and takes it again for the append. The parent's runState is an atomic and read
// without its mutex.

#include <cstdlib>

#include "base/dovo.h"
#include "base/tavo_d3d.h"
#include "base/tavo_log.h"
#include "video/video_obj.h"

namespace {

// The part of a push before its record exists: the state check, the activation and the
// slimming. False when the child is deleted. Must be called with the child's mutex held.
bool AdmitPush(ChildVideoObj *child) TAVO_REQUIRES(child->mutex) {
    if (child->state == CHILD_VIDEO_DELETED) {
        return false;
    }
    // A child becomes active with its second frame, so that selection has two to choose from.
    if (child->state == CHILD_VIDEO_NEW && child->frameList.count >= 1) {
        child->state = CHILD_VIDEO_ACTIVE;
    }
    // Judges the frames waiting before this push.
    Tavo_VideoChild_BufListSlim(&child->frameList);
    return true;
}

// Appends the record; false (nothing appended) when the child was deleted meanwhile.
// Must be called with the child's mutex held.
bool AppendRecord(ChildVideoObj *child, ChildVideoRaw *raw) TAVO_REQUIRES(child->mutex) {
    if (child->state == CHILD_VIDEO_DELETED) {
        return false;
    }
    Rilo_list_NodeInit(&raw->node, raw);
    Rilo_List_NodeAddTail(&child->frameList, &raw->node);
    return true;
}

}  // namespace

namespace tavo {

// On 0 the frame (record, planes, alpha, custom data) belongs to the library; on 1 it stays the
// host's.
int QueueChildFrame(ChildVideoObj *child, YuvFrame *frame, const FrameAlpha &alpha, int32_t userValue) {
    if (child->pstParent->runState.load() != VIDEO_RUN_RUNNING) {
        return 1;
    }
    // A frame the engine could not draw is caught here rather than queued.
    if (!Dovo_FrameUsable(frame)) {
        TAVO_LOG(TAVO_VPLS, RILO_LOG_WARNING | RILO_LOG_RATE_LIMITED,
                 "frame refused: %dx%d, strides %d/%d/%d, planes or strides unusable", frame->width, frame->height,
                 frame->strideY, frame->strideU, frame->strideV);
        return 1;
    }
    Rilo_MutexLock(&child->mutex);
    bool open = AdmitPush(child);
    Rilo_MutexUnLock(&child->mutex);
    if (!open) {
        TAVO_LOG(TAVO_VPLS, RILO_LOG_WARNING, "videochild has stoped");
        return 1;
    }
    // Allocated and stamped without the lock, so a push holds the child's mutex only for list
    // work and its arrival time is read after any wait for that mutex.
    ChildVideoRaw *raw = static_cast<ChildVideoRaw *>(Rilo_MallocClr(sizeof(ChildVideoRaw)));
    if (raw == nullptr) {
        return 1;  // the frame stays the host's; the slimming and the activation have run
    }
    raw->pstFrame = frame;
    raw->recvTime = Rilo_GetPreciseMsTime();
    raw->userValue = userValue;
    raw->alpha = alpha;
    Rilo_MutexLock(&child->mutex);
    open = AppendRecord(child, raw);
    Rilo_MutexUnLock(&child->mutex);
    if (!open) {
        free(raw);  // the frame stays the host's
        TAVO_LOG(TAVO_VPLS, RILO_LOG_WARNING, "videochild has stoped");
        return 1;
    }
    return 0;
}

D3DPush AdmitD3DFrame(ChildVideoObj *child, uintptr_t *device, uintptr_t *source) {
    VideoObj *parent = child->pstParent;
    if (parent->runState.load() != VIDEO_RUN_RUNNING) {
        return D3DPush::Refused;
    }
    Rilo_MutexLock(&child->mutex);
    if (child->state == CHILD_VIDEO_DELETED) {
        TAVO_LOG(TAVO_VPLS, RILO_LOG_WARNING, "videochild has stoped");
        Rilo_MutexUnLock(&child->mutex);
        return D3DPush::Refused;
    }
    // A child of a software-mode compositor has no GPU source: refused before it changes state.
    *source = child->d3dSource;
    if (*source == 0) {
        Rilo_MutexUnLock(&child->mutex);
        return D3DPush::Refused;
    }
    if (child->state == CHILD_VIDEO_NEW) {
        child->state = CHILD_VIDEO_ACTIVE;  // in GPU mode the first frame makes the child drawn
    }
    const bool hidden = child->hidden.load(std::memory_order_relaxed) != 0;
    Rilo_MutexUnLock(&child->mutex);
    // The device is set before the compositor's creation returns and cleared only after its
    // children are gone, so it is read here without the main mutex.
    *device = parent->gpu.device;
    return hidden ? D3DPush::Taken : D3DPush::HandOn;
}

}  // namespace tavo

extern "C" TAVO_API int Tavo_VideoChildProcFrame(ChildVideoObj *child, YuvFrame *frame, int32_t userValue) {
    if (frame == nullptr || !TAVO_HANDLE_LIVE(tavo::HandleKind::kVideoSource, child)) {
        return 1;
    }
    const tavo::VideoCall call = TAVO_VIDEO_CALL(child->pstParent);  // the compositor's deletion waits for the push
    if (!call) {
        return 1;
    }
    return tavo::QueueChildFrame(child, frame, tavo::FrameAlpha{}, userValue);
}

// GPU mode: the frame goes straight to the child's GPU source, which copies it; nothing is
// queued and the host keeps its buffer whatever the result.
extern "C" TAVO_API int Tavo_D3DVideoChildProcFrame(ChildVideoObj *child, intptr_t pixels, intptr_t width,
                                                    intptr_t height, intptr_t stride, intptr_t format, int flag) {
    if (!TAVO_HANDLE_LIVE(tavo::HandleKind::kVideoSource, child)) {
        return 1;
    }
    const tavo::VideoCall call = TAVO_VIDEO_CALL(child->pstParent);  // the compositor's deletion waits for the push
    if (!call) {
        return 1;
    }
    uintptr_t device = 0, source = 0;
    const tavo::D3DPush admitted = tavo::AdmitD3DFrame(child, &device, &source);
    if (admitted != tavo::D3DPush::HandOn) {
        return admitted == tavo::D3DPush::Taken ? 0 : 1;  // a hidden child takes it without handing it on
    }
    const int updated =
        Tavo_D3DUpdateVideoSource(device, source, pixels, width, height, stride, format, flag == 1 ? 1 : 0);
    return updated != 0 ? 0 : 1;
}
