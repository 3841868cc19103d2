// Frame input of child sources: the host's frames are queued without copying, stamped with
// their arrival time, and the queue is kept short by slimming.
//
// Threads: any number of host threads push while the compositing worker consumes the queues.
// Locks: the child's mutex guards state and frameList; a push takes it for the state check,
// the activation and the slimming, releases it while the record is allocated and the clock
// read, and takes it again for the append. The parent's runState is an atomic and read
// without its mutex. The slimming counter is one process-wide atomic.

#include <atomic>
#include <cstdlib>

#include "base/dovo.h"
#include "base/tavo_d3d.h"
#include "base/tavo_log.h"
#include "video/video_child.h"
#include "video/video_frame.h"
#include "video/video_obj.h"

namespace {

// Paces the slimming log line across all children of all compositors.
std::atomic<uint32_t> g_slimCount{0};
constexpr uint32_t kSlimLogEvery = 35;
constexpr uintptr_t kSlimThreshold = 4;

// Advances the counter by one step mod kSlimLogEvery; true when the step started from 0.
bool SlimCountStep() {
    uint32_t seen = g_slimCount.load(std::memory_order_relaxed);
    while (!g_slimCount.compare_exchange_weak(seen, (seen + 1) % kSlimLogEvery, std::memory_order_relaxed)) {
    }
    return seen == 0;
}

}  // namespace

// The record's frame goes back to the heap here: the library owned it since the push.
void Tavo_VideoChild_RawFree(ChildVideoRaw *raw) {
    if (raw == nullptr) {
        return;
    }
    int32_t holds = raw->holds.load();
    while (holds > 0) {
        if (raw->holds.compare_exchange_weak(holds, holds - 1)) {
            return;  // another holder releases it last
        }
    }
    tavo::FreeHeapFrame(raw->pstFrame);
    raw->pstFrame = nullptr;
    free(raw);
}

void Tavo_VideoChild_RawHold(ChildVideoRaw *raw) {
    raw->holds.fetch_add(1);
}

void Tavo_VideoChild_BufListSlim(RiloList *frameList) {
    const uintptr_t waiting = frameList->count;
    if (waiting < kSlimThreshold) {
        return;
    }
    if (SlimCountStep()) {
        TAVO_LOG(TAVO_VPLS, RILO_LOG_RATE_LIMITED | RILO_LOG_INFO, "Video frame count in buffer is: %d too many",
                 static_cast<int>(waiting));
    }
    // Dropping every other frame halves the queue and keeps the motion even, rather than
    // losing a whole stretch of the source.
    RiloListIter iter;
    uintptr_t index = 0;
    for (void *owner = Rilo_ListLoopHead(frameList, &iter); owner != nullptr;
         owner = Rilo_ListLoopNext(frameList, &iter), ++index) {
        if (index % 2 == 0) {
            ChildVideoRaw *raw = static_cast<ChildVideoRaw *>(owner);
            Rilo_list_NodeRmv(frameList, &raw->node);
            Tavo_VideoChild_RawFree(raw);
        }
    }
}

void Tavo_VideoChild_BufListClear(RiloList *frameList) {
    while (void *owner = Rilo_list_NodeRmvHead(frameList)) {
        Tavo_VideoChild_RawFree(static_cast<ChildVideoRaw *>(owner));
    }
}

namespace {

// The part of a push before its record exists: the state check, the activation and the
// slimming. False when the child is deleted. Must be called with the child's mutex held.
bool AdmitPush_unlocked(ChildVideoObj *child) {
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
bool AppendRecord_unlocked(ChildVideoObj *child, ChildVideoRaw *raw) {
    if (child->state == CHILD_VIDEO_DELETED) {
        return false;
    }
    Rilo_list_NodeInit(&raw->node, raw);
    Rilo_List_NodeAddTail(&child->frameList, &raw->node);
    return true;
}

}  // namespace

// On 0 the frame (record, planes, custom data) belongs to the library; on 1 it stays the host's.
extern "C" TAVO_API int Tavo_VideoChildProcFrame(ChildVideoObj *child, YuvFrame *frame, int32_t userValue) {
    if (frame == nullptr || !TAVO_HANDLE_LIVE(tavo::HandleKind::kVideoSource, child)) {
        return 1;
    }
    VideoObj *parent = child->pstParent;
    if (!TAVO_VIDEO_OBJ_VALID(parent) || parent->runState.load() != VIDEO_RUN_RUNNING) {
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
    bool open = AdmitPush_unlocked(child);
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
    Rilo_MutexLock(&child->mutex);
    open = AppendRecord_unlocked(child, raw);
    Rilo_MutexUnLock(&child->mutex);
    if (!open) {
        free(raw);  // the frame stays the host's
        TAVO_LOG(TAVO_VPLS, RILO_LOG_WARNING, "videochild has stoped");
        return 1;
    }
    return 0;
}

// GPU mode: the frame goes straight to the child's GPU source, which copies it; nothing is
// queued and the host keeps its buffer whatever the result.
extern "C" TAVO_API int Tavo_D3DVideoChildProcFrame(ChildVideoObj *child, intptr_t pixels, intptr_t width,
                                                    intptr_t height, intptr_t stride, intptr_t format, int flag) {
    if (!TAVO_HANDLE_LIVE(tavo::HandleKind::kVideoSource, child)) {
        return 1;
    }
    VideoObj *parent = child->pstParent;
    if (!TAVO_VIDEO_OBJ_VALID(parent) || parent->runState.load() != VIDEO_RUN_RUNNING) {
        return 1;
    }
    Rilo_MutexLock(&child->mutex);
    if (child->state == CHILD_VIDEO_DELETED) {
        TAVO_LOG(TAVO_VPLS, RILO_LOG_WARNING, "videochild has stoped");
        Rilo_MutexUnLock(&child->mutex);
        return 1;
    }
    // A child of a software-mode compositor has no GPU source: refused before it changes state.
    const uintptr_t source = child->d3dSource;
    if (source == 0) {
        Rilo_MutexUnLock(&child->mutex);
        return 1;
    }
    if (child->state == CHILD_VIDEO_NEW) {
        child->state = CHILD_VIDEO_ACTIVE;  // in GPU mode the first frame makes the child drawn
    }
    const bool hidden = child->hidden.load(std::memory_order_relaxed) != 0;
    Rilo_MutexUnLock(&child->mutex);
    if (hidden) {
        return 0;  // taken, not handed on
    }
    // d3dDevice is set before the compositor's creation returns and cleared only after its
    // children are gone, so it is read here without the main mutex.
    const int updated =
        Tavo_D3DUpdateVideoSource(parent->d3dDevice, source, pixels, width, height, stride, format, flag == 1 ? 1 : 0);
    return updated != 0 ? 0 : 1;
}
