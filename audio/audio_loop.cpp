/*
 * The mixer loop: compute the ideal time, mix, sleep to the end of the period, deliver.
 *
 * Threads: runs on the mixer's worker (base/worker.h) from Start to Stop. It alone touches startTime,
 * frameCount and the cycle's local list, and alone writes currentAudioTs (atomic).
 * Locks: the mixer's mutex while the sources are walked and pulled, and each non-first
 * source's mutex inside it, one source at a time; the mixer's mutex again, briefly, to read
 * the callback pair. No lock is held while mixing, sleeping or running the callback, so
 * hosts can add, delete and feed sources meanwhile.
 */
#include "audio/audio_loop.h"

#include "audio/audio_frame.h"
#include "audio/audio_mix.h"
#include "audio/child_audio.h"
#include "base/tavo_log.h"
#include "base/worker.h"

/* ---- Clock ---- */

namespace tavo {

uint64_t AudioClockFrameTs(uint64_t startTime, uint64_t frameCount, double frameDuration) {
    return static_cast<uint64_t>(static_cast<double>(frameCount) * frameDuration + static_cast<double>(startTime));
}

uint32_t AudioClockNominalPeriod(uint64_t frameCount, double frameDuration) {
    const uint64_t next = static_cast<uint64_t>(static_cast<double>(frameCount + 1) * frameDuration);
    const uint64_t current = static_cast<uint64_t>(static_cast<double>(frameCount) * frameDuration);
    return static_cast<uint32_t>(next) - static_cast<uint32_t>(current);
}

int64_t AudioClockLead(uint64_t frameCount, uint64_t startTime, uint64_t now, double frameDuration) {
    const uint64_t elapsed = now > startTime ? now - startTime : 0;
    const uint64_t due = static_cast<uint64_t>(static_cast<double>(elapsed) / frameDuration);
    return static_cast<int64_t>(frameCount - due);
}

uint32_t AudioClockCorrectPeriod(uint32_t nominal, int64_t lead) {
    if (lead > AUDIO_CLOCK_MAX_LEAD) {
        lead = AUDIO_CLOCK_MAX_LEAD;
    } else if (lead < -AUDIO_CLOCK_MAX_LEAD) {
        lead = -AUDIO_CLOCK_MAX_LEAD;
    }
    // A short nominal period minus the correction can go below zero: no wait at all then,
    // rather than a huge unsigned one.
    const int64_t period = static_cast<int64_t>(nominal) + AUDIO_CLOCK_STEP_MS * lead;
    return period > 0 ? static_cast<uint32_t>(period) : 0;
}

uint32_t AudioClockPeriod(uint64_t frameCount, uint64_t startTime, uint64_t now, double frameDuration) {
    return AudioClockCorrectPeriod(AudioClockNominalPeriod(frameCount, frameDuration),
                                   AudioClockLead(frameCount, startTime, now, frameDuration));
}

/* ---- One cycle ---- */

AudioFrame *ProduceAudioFrame(AudioObj *obj, uint64_t now) {
    if (obj->startTime == 0) {
        obj->startTime = now;
        obj->frameCount = 0;
    }
    RiloList pulled = {};  // this cycle's frames of the non-first sources

    AudioFrame *base = nullptr;
    Rilo_MutexLock(&obj->mutex);
    RiloListIter iter;
    void *owner = TAVO_AUDIO_OBJ_VALID(obj) ? Rilo_ListLoopHead(&obj->childList, &iter) : nullptr;
    if (owner != nullptr) {
        ChildAudioObj *first = static_cast<ChildAudioObj *>(owner);
        if (first->state.load() == AUDIO_CHILD_ACTIVE) {
            base = Tavo_AudioChildProc_GetBuf(first);  // the pull takes the source's mutex
        }
        // The first source only ever gives the base, whether or not it gave one now.
        for (owner = Rilo_ListLoopNext(&obj->childList, &iter); owner != nullptr;
             owner = Rilo_ListLoopNext(&obj->childList, &iter)) {
            ChildAudioObj *child = static_cast<ChildAudioObj *>(owner);
            if (child->state.load() != AUDIO_CHILD_ACTIVE) {
                continue;
            }
            Rilo_MutexLock(&child->mutex);
            AudioFrame *frame = Tavo_AudioChildProc_GetBuf(child);
            if (frame != nullptr) {
                Rilo_list_NodeInit(&frame->node, frame);
                Rilo_List_NodeAddTail(&pulled, &frame->node);
            }
            Rilo_MutexUnLock(&child->mutex);
        }
    }
    Rilo_MutexUnLock(&obj->mutex);

    if (base == nullptr) {
        base = Tavo_AudioProc_GetMuteBuf(obj);
    }
    if (base != nullptr) {
        base->ts = AudioClockFrameTs(obj->startTime, obj->frameCount, obj->frameDuration);
        Tavo_AudioProc_Mix(&pulled, base->data, obj->param.frameBytes);
    }
    Tavo_AudioChild_BufListClear(&pulled);
    return base;
}

}  // namespace tavo

/* Hands the frame to the host's callback, or releases it when there is none. */
static void Deliver(AudioObj *obj, AudioFrame *frame, uint32_t period) {
    Rilo_MutexLock(&obj->mutex);
    const TavoAudioFrameOutCb callback = obj->frameOutCb;
    void *const user = obj->frameOutUser;
    Rilo_MutexUnLock(&obj->mutex);

    if (callback == nullptr) {
        tavo::FreeAudioFrame(frame);
        return;
    }
    Quen_StatsLogPrint(obj->pstStats, period, obj->currentAudioTs.load(), frame->ts);
    obj->currentAudioTs.store(frame->ts);
    // A result of 0 hands the frame to the host, which releases it itself.
    if (callback(user, frame) != 0) {
        tavo::FreeAudioFrame(frame);
    }
}

/* One cycle: mix, pace, deliver. False when the pool had no frame and the cycle's frame was
 * skipped. */
static bool RunCycle(AudioObj *obj) {
    const uint64_t now = Rilo_GetPreciseMsTime();
    AudioFrame *frame = tavo::ProduceAudioFrame(obj, now);
    const uint32_t period = tavo::AudioClockPeriod(obj->frameCount, obj->startTime, now, obj->frameDuration);
    Quen_ScheduleSleep(obj->pstPacing, period);  // on the worker: a Stop ends the sleep at once
    if (frame != nullptr) {
        Deliver(obj, frame, period);
    }
    obj->frameCount += 1;
    return frame != nullptr;
}

int Tavo_AudioProc_Run(void *arg) {
    AudioObj *obj = static_cast<AudioObj *>(arg);
    if (!TAVO_AUDIO_OBJ_VALID(obj)) {
        return 1;
    }
    TAVO_LOG(TAVO_AUDIO_TAG, RILO_LOG_INFO, "enterthread");
    while (tavo::WorkerShouldRun(&obj->worker)) {
        const int32_t state = obj->runState.load();
        if (state == AUDIO_RUN_RUNNING) {
            const uint64_t index = obj->frameCount;
            if (!RunCycle(obj)) {
                TAVO_LOG(TAVO_AUDIO_TAG, RILO_LOG_WARNING | RILO_LOG_RATE_LIMITED,
                         "audio frame pool exhausted, frame %llu skipped", static_cast<unsigned long long>(index));
            }
        } else if (state == AUDIO_RUN_STOPPED) {
            break;
        } else {
            tavo::WorkerWaitMs(&obj->worker, 10);  // created, not started yet
        }
    }
    // A later Start begins a new clock.
    obj->startTime = 0;
    obj->frameCount = 0;
    TAVO_LOG(TAVO_AUDIO_TAG, RILO_LOG_INFO, "exit thread");
    return 0;
}
