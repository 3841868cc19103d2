// The software compositing loop: once per frame interval, stamp, plan, merge, pace, deliver.
//
// Threads: runs on the compositor's worker (base/worker.h: started by Tavo_VideoProc_Start,
// woken and joined by Tavo_VideoProc_Stop). Host threads meanwhile change children, the
// watermark and the run state, and push frames.
// Locks: a cycle takes what it draws under the locks and draws it with none. The main mutex is
// held from the timestamp step to the end of the planning step, so the child list, positions
// and layer order cannot change under the plan; each child's mutex is taken inside it, one
// child at a time, while that child's frame is chosen and held. The merge then runs with no
// lock held: the plan holds a reference on every frame it draws, so a push, a slimming or a
// deletion meanwhile frees nothing under it. The watermark is drawn under its own mutex (a
// watermark being replaced is never drawn while closed). The preview push holds a reference
// on the preview instead of the main mutex; pacing and the callback run with no lock held.
// Pacing sleeps to deadlines on the exact period 1000 / fps ms; the timestamps keep their rule
// (previous cycle's clock plus the whole-ms interval).

#include "video/video_loop.h"

#include "base/dovo.h"
#include "base/pacing.h"
#include "base/tavo_log.h"
#include "base/worker.h"
#include "video/video_loop_steps.h"

namespace {

constexpr uint32_t kIdleWaitMs = 20;   // runState 0: nothing to compose yet
constexpr uint32_t kPoolRetryMs = 10;  // the pool had no frame

// The planning step for one child: chooses its frame for outTs and adds it to the plan. A
// selected frame that cannot be drawn is counted in cycle->undrawable and released. A child the
// plan has no room for (its memory could not be had) is counted in cycle->unplanned and its
// queue left as it is, so that no frame leaves it undrawn. Caller holds the main mutex.
void PlanChild(VideoObj *obj, ChildVideoObj *child, tavo::ComposePlan *plan, tavo::ComposeCycle *cycle)
    TAVO_REQUIRES(obj->mutex) {
    int release = 0;
    Rilo_MutexLock(&child->mutex);
    const bool active = child->state == CHILD_VIDEO_ACTIVE;
    if (active && plan->count >= plan->capacity) {
        cycle->unplanned += 1;
        Rilo_MutexUnLock(&child->mutex);
        return;
    }
    ChildVideoRaw *raw = active ? Tavo_VideoChild_GetFrameByTs(child, &release, obj->clock.outTs) : nullptr;
    if (raw != nullptr) {
        cycle->childTs = raw->recvTime;
        const bool drawable = Dovo_FrameUsable(raw->pstFrame) != 0;
        if (!drawable) {
            cycle->undrawable += 1;
        }
        if (!drawable && release != 0) {
            Tavo_VideoChild_RawFree(raw);  // not drawn, and out of the queue
        } else if (drawable) {
            tavo::AddComposeLayer(plan, child, raw, release != 0);  // room was made above
        }
    }
    Rilo_MutexUnLock(&child->mutex);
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
            ChildVideoRaw *raw = Tavo_VideoChild_GetFrameByTs(child, &release, obj->clock.outTs);
            if (raw != nullptr && release) {
                Tavo_VideoChild_RawFree(raw);
            }
        }
        Rilo_MutexUnLock(&child->mutex);
    }
}

namespace tavo {

YuvFrame *ComposeFrame(VideoObj *obj, ComposePlan *plan, ComposeCycle *cycle) {
    Rilo_MutexLock(&obj->mutex);
    const uint64_t now = Rilo_GetPreciseMsTime();
    StepOutputClock(&obj->clock, now);
    cycle->outTs = obj->clock.outTs;
    cycle->childTs = 0;
    cycle->frameInterval = obj->clock.frameInterval;
    cycle->fps = obj->param.fps;
    cycle->undrawable = 0;
    cycle->unplanned = 0;
    YuvFrame *frame = Tavo_VideoProc_AllocOutFrame(obj);
    if (frame == nullptr) {
        Tavo_VideoProc_DropStaleFrames(obj);  // the queues must not grow while no frame can be had
        Rilo_MutexUnLock(&obj->mutex);
        return nullptr;
    }
    SyncFrame(obj, frame, now, &obj->syncBase);  // the batch goes with the frame
    // Room for every child, made under the hold that fills it, so that the count cannot change
    // in between. It grows only when children were added: a cycle allocates nothing otherwise.
    ReserveComposePlan(plan, obj->childList.count);
    RiloListIter iter;
    for (void *owner = Rilo_ListLoopHead(&obj->childList, &iter); owner != nullptr;
         owner = Rilo_ListLoopNext(&obj->childList, &iter)) {
        PlanChild(obj, static_cast<ChildVideoObj *>(owner), plan, cycle);
    }
    Rilo_MutexUnLock(&obj->mutex);

    MergeComposePlan(plan, frame);
    ReleaseComposeLayers(plan);
    DrawWaterMark(obj, frame);
    return frame;
}

YuvFrame *ComposeFrameOnce(VideoObj *obj, ComposeCycle *cycle) {
    ComposePlan plan{};
    YuvFrame *frame = ComposeFrame(obj, &plan, cycle);
    FreeComposePlan(&plan);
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
    tavo::ComposePlan plan;
    tavo::InitComposePlan(&plan);
    Rilo_MutexLock(&obj->mutex);
    obj->syncBase = 0;  // each worker starts a new relative time line
    Rilo_MutexUnLock(&obj->mutex);
    bool stalled = false;  // no output frame could be had since the last one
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
        YuvFrame *frame = tavo::ComposeFrame(obj, &plan, &cycle);
        tavo::NoteOutFrame(frame != nullptr, &stalled);
        if (frame == nullptr) {
            tavo::WorkerWaitMs(worker, kPoolRetryMs);
            continue;
        }
        if (cycle.unplanned > 0) {
            TAVO_LOG(TAVO_VPLS, RILO_LOG_WARNING | RILO_LOG_RATE_LIMITED,
                     "no memory to plan %d sources: their frames stay queued", cycle.unplanned);
        }
        if (cycle.undrawable > 0) {
            // The newest frame of a source stays queued: rate-limited, or it repeats every cycle.
            TAVO_LOG(TAVO_VPLS, RILO_LOG_WARNING | RILO_LOG_RATE_LIMITED, "pstChildVideoRaw->pstFrame->width == 0");
        }
        const tavo::LateCycle late = tavo::CheckLateCycle(&pacing, cycle.outTs, cycle.childTs, cycle.frameInterval);
        if (late.late) {
            TAVO_LOG_LATE_CYCLE(TAVO_VPLS, late);
        }
        tavo::PushToPreview(obj, frame);
        tavo::FramePacerSleep(&pacing.pacer, cycle.fps, static_cast<uint32_t>(cycle.frameInterval));
        tavo::DeliverOutFrame(obj, frame, cycle.outTs);
    }
    tavo::FreeComposePlan(&plan);
    TAVO_LOG(TAVO_VPLS, RILO_LOG_INFO, "exit thread");
    return 0;
}
