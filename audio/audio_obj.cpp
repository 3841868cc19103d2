/*
 * The mixer object: creation, deletion, callback registration, start and stop.
 *
 * Threads: host threads call every function here; the worker (audio_loop.cpp) runs from
 * Start to Stop and reads runState and the worker's run flag at each turn without the lock (atomics).
 * currentAudioTs is written by the worker alone and read here as one atomic 64-bit unit.
 *
 * Locks: the worker's control mutex (base/worker.h) serialises Start and the stop of Stop
 * and DelObj, and is held across the join, so a Start that came while a Stop waits for the
 * worker never leaves the old loop running beside a new one. The worker never takes it; it
 * is taken before `mutex`. So Start, Stop and DelObj are refused on the worker's own thread
 * (from the frame-out callback), where they would wait for themselves or free the mixer
 * under it. `mutex` guards childList, the callback pair (frameOutUser, frameOutCb: read
 * together so a host never gets its callback with another user value) and the runState
 * transitions of Start and Stop. It is taken before any source's mutex, and never held while
 * joining the worker (the worker takes it in every cycle).
 */
#include <stdlib.h>

#include "audio/audio_frame.h"
#include "audio/audio_obj.h"
#include "audio/child_audio.h"
#include "base/dovo.h"
#include "base/tavo_list.h"
#include "base/tavo_log.h"

/* Room for this many frames of records and sample blocks in the mixer's pool. Every source
 * holds at most its share of it, so queued input alone can never exhaust it: what the
 * shares leave serves the worker (one pulled frame per source and a silent one per cycle)
 * and the frames that a host keeps for a while. */
#define AUDIO_POOL_FRAMES 1000
#define AUDIO_OUTPUT_RESERVE_FRAMES (AUDIO_POOL_FRAMES - TAVO_AUDIO_MAX_SOURCES * AUDIO_JITTER_SHARE_FRAMES)
static_assert(AUDIO_OUTPUT_RESERVE_FRAMES >= TAVO_AUDIO_MAX_SOURCES + 1 + 128,
              "the pool keeps room for a cycle's frames and for frames a host keeps");
static_assert(TAVO_AUDIO_MAX_RATE == DOVO_MAX_RATE, "the mixer's rates are the engine's");
static_assert(AUDIO_JITTER_SHARE_FRAMES == 23, "tavo_audio.h gives a source's share as 23 frames");

/* Shortest and longest frame a mixer makes, in ms of audio: shorter periods cannot be
 * paced, longer ones hold Stop and every source back by as much. */
#define AUDIO_MIN_FRAME_MS 1
#define AUDIO_MAX_FRAME_MS 1000

/* Whether the mixer can serve the rate and the frame size: the rate within the engine's
 * range, the frame whole samples lasting 1 ms to 1 s. Logs why not. */
static bool RateAndFrameUsable(int32_t sampleRate, int32_t frameBytes) {
    // Both are divisors of the clock and the framing.
    if (sampleRate <= 0 || sampleRate > TAVO_AUDIO_MAX_RATE || frameBytes <= 0) {
        TAVO_LOG(TAVO_AUDIO_TAG, RILO_LOG_WARNING, "Invalid sampleRate %d or frameBytes %d.", sampleRate, frameBytes);
        return false;
    }
    // Half a sample would shift every later frame by one byte.
    if (frameBytes % 2 != 0) {
        TAVO_LOG(TAVO_AUDIO_TAG, RILO_LOG_WARNING, "frameBytes %d is not a whole number of samples.", frameBytes);
        return false;
    }
    const int64_t bytesPerSecond = static_cast<int64_t>(sampleRate) * 2;
    const int64_t bytesTimes1000 = static_cast<int64_t>(frameBytes) * 1000;  // over bytesPerSecond: length in ms
    if (bytesTimes1000 < bytesPerSecond * AUDIO_MIN_FRAME_MS || bytesTimes1000 > bytesPerSecond * AUDIO_MAX_FRAME_MS) {
        TAVO_LOG(TAVO_AUDIO_TAG, RILO_LOG_WARNING, "frameBytes %d at %d Hz is not between %d ms and %d ms of audio.",
                 frameBytes, sampleRate, AUDIO_MIN_FRAME_MS, AUDIO_MAX_FRAME_MS);
        return false;
    }
    return true;
}

/* Releases whatever a (possibly half-made) mixer holds; the sources and worker are gone. */
static void ReleaseObj(AudioObj *obj) {
    if (obj->mutex.handle != 0) {
        Rilo_MutexDelete(&obj->mutex);
    }
    tavo::WorkerRelease(&obj->worker);
    // Frames a host kept still hold blocks: the pool lives on until they come back.
    if (obj->pool != 0) {
        Rilo_MemOwnerDel(obj->pool);
    }
    Quen_ScheduleSleepCtxFree(obj->pstPacing);
    Quen_StatsLogCtxFree(obj->pstStats);
    obj->magic = 0;
    tavo::TakeHandle(tavo::HandleKind::kMixer, obj);  // a deletion has taken it already
    if (tavo::CloseGate(&obj->gate)) {
        free(obj);
    }
}

/* Ends the worker if there is one and leaves the mixer stopped. */
static void StopWorker(AudioObj *obj) {
    tavo::WorkerLockControl(&obj->worker);
    Rilo_MutexLock(&obj->mutex);
    obj->runState.store(AUDIO_RUN_STOPPED);
    Rilo_MutexUnLock(&obj->mutex);
    tavo::WorkerStop_unlocked(&obj->worker);  // wakes the pacing sleep; returns once the loop has left
    tavo::WorkerUnlockControl(&obj->worker);
}

/* Start, Stop and DelObj from the worker's own thread (its frame-out callback) would wait for
 * themselves or free the mixer under it: refused with a warning. */
static bool RefusedOnWorkerThread(const AudioObj *obj, const char *function) {
    if (!tavo::WorkerIsCurrentThread(&obj->worker)) {
        return false;
    }
    TAVO_LOG(TAVO_AUDIO_TAG, RILO_LOG_WARNING, "%s refused on the mixer's own thread", function);
    return true;
}

AudioObj *Tavo_AudioProc_CreateObj(const AudioProcParam *param) {
    if (param == nullptr) {
        return nullptr;
    }
    if (param->channels != 1) {
        TAVO_LOG(TAVO_AUDIO_TAG, RILO_LOG_WARNING, "Only support single channel.");
        return nullptr;
    }
    if (!RateAndFrameUsable(param->sampleRate, param->frameBytes)) {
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
    bool made = Rilo_MutexCreate(&obj->mutex) == 0 &&
                tavo::WorkerInit(&obj->worker, TAVO_AUDIO_TAG, Tavo_AudioProc_Run, obj) == 0;
    if (made) {
        TAVO_LIST_INIT(&obj->childList);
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
    tavo::MixerCall call = TAVO_MIXER_CALL(obj);
    if (!call || RefusedOnWorkerThread(obj, __func__) || !call.Close()) {
        return;  // Close: false when another DelObj has it
    }
    // From here no call enters, and those that had entered have left.
    // The worker goes first so that nothing pulls from the sources while they are deleted.
    StopWorker(obj);

    Rilo_MutexLock(&obj->mutex);
    RiloListIter iter;
    for (void *owner = Rilo_ListLoopHead(&obj->childList, &iter); owner != nullptr;
         owner = Rilo_ListLoopNext(&obj->childList, &iter)) {
        ChildAudioObj *child = static_cast<ChildAudioObj *>(owner);
        Rilo_list_NodeRmv(&obj->childList, &child->node);
        tavo::DeleteAudioSource(child);
    }
    Rilo_MutexUnLock(&obj->mutex);

    ReleaseObj(obj);
}

void Tavo_AudioProc_SetFrameOutCB(AudioObj *obj, void *user, TavoAudioFrameOutCb callback) {
    const tavo::MixerCall call = TAVO_MIXER_CALL(obj);
    if (!call) {
        return;
    }
    Rilo_MutexLock(&obj->mutex);
    obj->frameOutUser = user;
    obj->frameOutCb = callback;
    Rilo_MutexUnLock(&obj->mutex);
}

int Tavo_AudioProc_Start(AudioObj *obj) {
    const tavo::MixerCall call = TAVO_MIXER_CALL(obj);
    if (!call || RefusedOnWorkerThread(obj, __func__)) {
        return 1;
    }
    tavo::WorkerLockControl(&obj->worker);
    // The new worker tests runState at its first turn: it must find 1 there, never the 2
    // that an earlier Stop left (on which it would leave at once). One worker per mixer: a
    // Start while it runs changes nothing.
    Rilo_MutexLock(&obj->mutex);
    const int32_t oldState = obj->runState.exchange(AUDIO_RUN_RUNNING);
    Rilo_MutexUnLock(&obj->mutex);
    const int rc = tavo::WorkerStart_unlocked(&obj->worker);
    if (rc != 0) {
        obj->runState.store(oldState);
    }
    tavo::WorkerUnlockControl(&obj->worker);
    if (rc != 0) {
        TAVO_LOG(TAVO_AUDIO_TAG, RILO_LOG_ERROR, "Rilo_ThreadCreate failed");
        return 1;
    }
    return 0;
}

void Tavo_AudioProc_Stop(AudioObj *obj) {
    const tavo::MixerCall call = TAVO_MIXER_CALL(obj);
    if (!call || RefusedOnWorkerThread(obj, __func__) || obj->runState.load() == AUDIO_RUN_STOPPED) {
        return;
    }
    StopWorker(obj);
}

uint64_t Tavo_AudioProc_GetCurrentAudioTs(AudioObj *obj) {
    const tavo::MixerCall call = TAVO_MIXER_CALL(obj);
    if (!call || !tavo::WorkerShouldRun(&obj->worker)) {
        return 0;
    }
    Rilo_MutexLock(&obj->mutex);
    const bool delivering = obj->frameOutCb != nullptr;
    Rilo_MutexUnLock(&obj->mutex);
    return delivering ? obj->currentAudioTs.load() : 0;
}

void Tavo_AudioProc_FreeOutFrame(AudioFrame *frame) {
    tavo::FreeAudioFrameAt(frame, __func__, __LINE__);  // the host gives back a frame it kept
}
