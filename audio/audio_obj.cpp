/*
 * The mixer object: creation, deletion, callback registration, start and stop.
 *
 * Threads: host threads call every function here; the worker (audio_loop.cpp) runs from
 * Start to Stop and reads runState and workerRun at each turn without the lock (atomics).
 * currentAudioTs is written by the worker alone and read here as one atomic 64-bit unit.
 *
 * Locks: `mutex` guards childList, workerThread, the callback pair (frameOutUser,
 * frameOutCb: read together so a host never gets its callback with another user value) and
 * the runState/workerRun transitions of Start and Stop. It is taken before any source's
 * mutex, and never held while joining the worker (the worker takes it in every cycle).
 * `controlMutex` serialises Start and the stop of Stop and DelObj, and is held across the
 * join: a Start that came while a Stop waits for the worker would otherwise set workerRun
 * back to 1 and keep the old worker looping beside the new one. The worker never takes it;
 * it is taken before `mutex`.
 */
#include <stdlib.h>

#include "audio/audio_frame.h"
#include "audio/audio_loop.h"
#include "audio/child_audio.h"
#include "base/tavo_list.h"
#include "base/tavo_log.h"

/* Room for this many frames of records and sample blocks in the mixer's pool. */
#define AUDIO_POOL_FRAMES 1000

/* Releases whatever a (possibly half-made) mixer holds; the sources and worker are gone. */
static void ReleaseObj(AudioObj *obj) {
    if (obj->mutex != 0) {
        Rilo_MutexDelete(&obj->mutex);
    }
    if (obj->controlMutex != 0) {
        Rilo_MutexDelete(&obj->controlMutex);
    }
    // Frames a host kept still hold blocks: the pool lives on until they come back.
    if (obj->pool != 0) {
        Rilo_MemOwnerDel(obj->pool);
    }
    Quen_ScheduleSleepCtxFree(obj->pstPacing);
    Quen_StatsLogCtxFree(obj->pstStats);
    obj->magic = 0;
    tavo::UnregisterHandle(tavo::HandleKind::kMixer, obj);
    free(obj);
}

/* Ends the worker if there is one and leaves the mixer stopped. */
static void StopWorker(AudioObj *obj) {
    Rilo_MutexLock(&obj->controlMutex);
    Rilo_MutexLock(&obj->mutex);
    obj->runState.store(AUDIO_RUN_STOPPED);
    obj->workerRun.store(0);
    const uintptr_t thread = obj->workerThread;
    obj->workerThread = 0;
    Rilo_MutexUnLock(&obj->mutex);
    if (thread != 0) {
        Rilo_ThreadDelete(thread);  // returns once the worker has left its loop
    }
    Rilo_MutexUnLock(&obj->controlMutex);
}

AudioObj *Tavo_AudioProc_CreateObj(const AudioProcParam *param) {
    if (param == nullptr) {
        return nullptr;
    }
    if (param->channels != 1) {
        TAVO_LOG(TAVO_AUDIO_TAG, RILO_LOG_WARNING, "Only support single channel.");
        return nullptr;
    }
    // Both are divisors of the clock and the framing.
    if (param->sampleRate <= 0 || param->frameBytes <= 0) {
        TAVO_LOG(TAVO_AUDIO_TAG, RILO_LOG_WARNING, "Invalid sampleRate %d or frameBytes %d.", param->sampleRate,
                 param->frameBytes);
        return nullptr;
    }

    AudioObj *obj = static_cast<AudioObj *>(Rilo_MallocClr(sizeof(AudioObj)));
    if (obj == nullptr || !tavo::RegisterHandle(tavo::HandleKind::kMixer, obj)) {
        TAVO_LOG(TAVO_AUDIO_TAG, RILO_LOG_ERROR, "audio mixer allocation failed");
        free(obj);
        return nullptr;
    }
    obj->runState.store(AUDIO_RUN_CREATED);
    obj->magic = TAVO_OBJ_MAGIC;
    obj->param = *param;
    obj->frameDuration = static_cast<double>(param->frameBytes) * 1000.0 /
                         (static_cast<double>(param->sampleRate) * param->channels * 16 * 0.125);

    const size_t poolBytes =
        static_cast<size_t>(AUDIO_POOL_FRAMES) * (static_cast<size_t>(param->frameBytes) + sizeof(AudioFrame));
    bool made = Rilo_MutexCreate(&obj->mutex) == 0 && Rilo_MutexCreate(&obj->controlMutex) == 0;
    if (made) {
        Tavo_ListInit(&obj->childList);
        obj->pstPacing = Quen_ScheduleSleepCtxCreate(TAVO_AUDIO_TAG);
        obj->pstStats = Quen_StatsLogCtxCreate(TAVO_AUDIO_TAG);
        obj->pool = Rilo_MemOwnerCreate(0, TAVO_AUDIO_TAG, poolBytes);
        made = obj->pstPacing != nullptr && obj->pstStats != nullptr && obj->pool != 0;
    }
    if (!made) {
        TAVO_LOG(TAVO_AUDIO_TAG, RILO_LOG_ERROR, "audio mixer set-up failed");
        ReleaseObj(obj);
        return nullptr;
    }
    // The only two block sizes the mixer ever takes from its pool.
    Rilo_MemOwnerSetPriorSea(obj->pool, sizeof(AudioFrame));
    Rilo_MemOwnerSetPriorSea(obj->pool, static_cast<size_t>(param->frameBytes));
    return obj;
}

void Tavo_AudioProc_DelObj(AudioObj *obj) {
    if (!Tavo_AudioProc_IsValid(obj)) {
        return;
    }
    // The worker goes first so that nothing pulls from the sources while they are deleted.
    StopWorker(obj);

    Rilo_MutexLock(&obj->mutex);
    RiloListIter iter;
    for (void *owner = Rilo_ListLoopHead(&obj->childList, &iter); owner != nullptr;
         owner = Rilo_ListLoopNext(&obj->childList, &iter)) {
        // Unlinks itself; it takes `mutex` again, which the recursive mutex allows.
        Tavo_AudioChildProc_DelObj(static_cast<ChildAudioObj *>(owner));
    }
    Rilo_MutexUnLock(&obj->mutex);

    ReleaseObj(obj);
}

void Tavo_AudioProc_SetFrameOutCB(AudioObj *obj, void *user, TavoAudioFrameOutCb callback) {
    if (!Tavo_AudioProc_IsValid(obj)) {
        return;
    }
    Rilo_MutexLock(&obj->mutex);
    obj->frameOutUser = user;
    obj->frameOutCb = callback;
    Rilo_MutexUnLock(&obj->mutex);
}

int Tavo_AudioProc_Start(AudioObj *obj) {
    if (!Tavo_AudioProc_IsValid(obj)) {
        return 1;
    }
    Rilo_MutexLock(&obj->controlMutex);
    Rilo_MutexLock(&obj->mutex);
    if (obj->workerThread != 0) {
        Rilo_MutexUnLock(&obj->mutex);  // already running: one worker per mixer
        Rilo_MutexUnLock(&obj->controlMutex);
        return 0;
    }
    // The new worker tests runState at its first turn: it must find 1 there, never the 2
    // that an earlier Stop left (on which it would leave at once).
    const int32_t oldState = obj->runState.exchange(AUDIO_RUN_RUNNING);
    const int32_t oldRun = obj->workerRun.exchange(1);
    uintptr_t thread = 0;
    const int rc = Rilo_ThreadCreate(TAVO_AUDIO_TAG, 2, 0x80000, Tavo_AudioProc_Run, obj, 0, &thread);
    if (rc != 0) {
        obj->runState.store(oldState);
        obj->workerRun.store(oldRun);
        Rilo_MutexUnLock(&obj->mutex);
        Rilo_MutexUnLock(&obj->controlMutex);
        TAVO_LOG(TAVO_AUDIO_TAG, RILO_LOG_ERROR, "Rilo_ThreadCreate failed");
        return 1;
    }
    obj->workerThread = thread;
    Rilo_MutexUnLock(&obj->mutex);
    Rilo_MutexUnLock(&obj->controlMutex);
    return 0;
}

void Tavo_AudioProc_Stop(AudioObj *obj) {
    if (!Tavo_AudioProc_IsValid(obj) || obj->runState.load() == AUDIO_RUN_STOPPED) {
        return;
    }
    StopWorker(obj);
}

uint64_t Tavo_AudioProc_GetCurrentAudioTs(AudioObj *obj) {
    if (!Tavo_AudioProc_IsValid(obj) || obj->workerRun.load() == 0) {
        return 0;
    }
    Rilo_MutexLock(&obj->mutex);
    const bool delivering = obj->frameOutCb != nullptr;
    Rilo_MutexUnLock(&obj->mutex);
    return delivering ? obj->currentAudioTs.load() : 0;
}

void Tavo_AudioProc_FreeOutFrame(AudioFrame *frame) {
    Tavo_AudioFrame_Free(frame);  // the host gives back a frame it kept
}
