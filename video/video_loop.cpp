// The software compositing loop: once per frame interval, stamp, compose, pace, deliver.
//
// Threads: runs on the compositor's worker (base/worker.h: started by Tavo_VideoProc_Start,
// woken and joined by Tavo_VideoProc_Stop). Host threads meanwhile change children, the watermark and the run
// state, and push frames.
// Locks: the main mutex is held from the timestamp step to the end of the watermark (with one
// short release after the frame is taken), so child list, positions and watermark cannot change
// under a composition. Each child's mutex is taken inside it, one child at a time, so hosts can
// push into the other children. The preview push holds a reference on the preview instead of
// the main mutex (a host may close the preview meanwhile); pacing and the callback run with no
// lock held. Pacing sleeps to deadlines on the exact period 1000 / fps ms, so every rate is
// delivered at its nominal rate; the timestamps keep their rule (previous cycle's clock plus
// the whole-ms interval).

#include "video/video_loop.h"

#include "base/dovo.h"
#include "base/pacing.h"
#include "base/tavo_log.h"
#include "base/worker.h"
#include "video/video_child.h"
#include "video/video_custom_data.h"
#include "video/video_frame.h"
#include "video/video_loop_pacing.h"
#include "video/video_out_ts.h"
#include "video/video_preview.h"
#include "video/video_watermark.h"

namespace {

constexpr uint32_t kIdleWaitMs = 20;   // runState 0: nothing to compose yet
constexpr uint32_t kPoolRetryMs = 10;  // the pool had no frame

// Draws the child's frame for outTs into frame. The first frame drawn decides whether the
// black background is needed at all: a frame covering the whole output replaces it.
// A selected frame that cannot be drawn is counted in cycle->undrawable.
// Caller holds the main mutex.
void DrawChild(VideoObj *obj, ChildVideoObj *child, YuvFrame *frame, bool *painted, tavo::ComposeCycle *cycle) {
    int release = 0;
    Rilo_MutexLock(&child->mutex);
    if (child->state != CHILD_VIDEO_ACTIVE) {
        Rilo_MutexUnLock(&child->mutex);
        return;
    }
    ChildVideoRaw *raw = Tavo_VideoChild_GetFrameByTs(child, &release, obj->outTs);
    if (raw == nullptr) {
        Rilo_MutexUnLock(&child->mutex);
        return;
    }
    cycle->childTs = raw->recvTime;
    const bool drawable = Dovo_FrameUsable(raw->pstFrame) != 0;
    if (drawable) {
        if (!*painted) {
            if (!tavo::FrameCovers(raw->pstFrame, child->rect.x, child->rect.y, frame)) {
                tavo::PaintFrameBlack(frame);
            }
            *painted = true;
        }
        Dovo_MergeYuv420(raw->pstFrame, frame, child->rect.x, child->rect.y);
    }
    if (release) {
        Tavo_VideoChild_RawFree(raw);  // drawn for the last time
    }
    Rilo_MutexUnLock(&child->mutex);
    if (!drawable) {
        cycle->undrawable += 1;
    }
}

}  // namespace

void Tavo_VideoProc_DropStaleFrames(VideoObj *obj) {
    RiloListIter iter;
    for (void *owner = Rilo_ListLoopHead(&obj->childList, &iter); owner != nullptr;
         owner = Rilo_ListLoopNext(&obj->childList, &iter)) {
        ChildVideoObj *child = static_cast<ChildVideoObj *>(owner);
        int release = 0;
        Rilo_MutexLock(&child->mutex);
        if (child->state == CHILD_VIDEO_ACTIVE) {
            ChildVideoRaw *raw = Tavo_VideoChild_GetFrameByTs(child, &release, obj->outTs);
            if (raw != nullptr && release) {
                Tavo_VideoChild_RawFree(raw);
            }
        }
        Rilo_MutexUnLock(&child->mutex);
    }
}

namespace tavo {

YuvFrame *ComposeFrame(VideoObj *obj, ComposeCycle *cycle) {
    Rilo_MutexLock(&obj->mutex);
    const uint64_t now = Rilo_GetPreciseMsTime();
    StepOutTs(now, obj->frameInterval, &obj->outTs, &obj->lastCycleTs);
    cycle->outTs = obj->outTs;
    cycle->childTs = 0;
    cycle->frameInterval = obj->frameInterval;
    cycle->fps = obj->param.fps;
    cycle->undrawable = 0;
    YuvFrame *frame = Tavo_VideoProc_AllocOutFrame(obj);
    if (frame == nullptr) {
        Tavo_VideoProc_DropStaleFrames(obj);  // the queues must not grow while no frame can be had
        Rilo_MutexUnLock(&obj->mutex);
        return nullptr;
    }
    // A short release, so that host calls queued on the main mutex get their turn.
    Rilo_MutexUnLock(&obj->mutex);
    Rilo_MutexLock(&obj->mutex);

    SyncFrame_unlocked(obj, frame, now, &obj->syncBase);  // the batch goes with the frame

    bool painted = false;
    RiloListIter iter;
    for (void *owner = Rilo_ListLoopHead(&obj->childList, &iter); owner != nullptr;
         owner = Rilo_ListLoopNext(&obj->childList, &iter)) {
        DrawChild(obj, static_cast<ChildVideoObj *>(owner), frame, &painted, cycle);
    }
    if (!painted) {
        PaintFrameBlack(frame);
    }
    // Under the main mutex, so that a watermark being replaced is never drawn while closed.
    DrawWaterMark_unlocked(obj, frame);
    Rilo_MutexUnLock(&obj->mutex);
    return frame;
}

}  // namespace tavo

int Tavo_VideoProc_Run(void *arg) {
    VideoObj *obj = static_cast<VideoObj *>(arg);
    if (!TAVO_VIDEO_OBJ_VALID(obj)) {
        return 0;
    }
    tavo::Worker *worker = &obj->worker;
    tavo::LoopPacing pacing;
    tavo::RestartLoopPacing(&pacing, obj->pstPacing);  // each worker starts its own schedule
    Rilo_MutexLock(&obj->mutex);
    obj->syncBase = 0;  // each worker starts a new relative time line
    Rilo_MutexUnLock(&obj->mutex);
    while (tavo::WorkerShouldRun(worker)) {
        const int32_t runState = obj->runState.load();
        if (runState == VIDEO_RUN_STOPPED) {
            break;
        }
        if (runState == VIDEO_RUN_CREATED) {
            tavo::WorkerWaitMs(worker, kIdleWaitMs);
            continue;
        }

        tavo::ComposeCycle cycle;
        YuvFrame *frame = tavo::ComposeFrame(obj, &cycle);
        if (frame == nullptr) {
            tavo::WorkerWaitMs(worker, kPoolRetryMs);
            continue;
        }
        if (cycle.undrawable > 0) {
            // The newest frame of a source stays queued: rate-limited, or it repeats every cycle.
            TAVO_LOG(TAVO_VPLS, RILO_LOG_WARNING | RILO_LOG_RATE_LIMITED, "pstChildVideoRaw->pstFrame->width == 0");
        }
        const tavo::LateCycle late = tavo::CheckLateCycle(&pacing, cycle.outTs, cycle.childTs);
        if (late.late) {
            TAVO_LOG_LATE_CYCLE(TAVO_VPLS, late);
        }
        tavo::PushToPreview(obj, frame);
        tavo::PaceCycle(&pacing, cycle.fps, cycle.frameInterval);
        tavo::DeliverOutFrame(obj, frame, cycle.outTs);
    }
    TAVO_LOG(TAVO_VPLS, RILO_LOG_INFO, "exit thread");
    return 0;
}
