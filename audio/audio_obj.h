/*
 * The mixer record. Fields keep their documented order; the ones that threads share
 * without the lock are atomics (see audio_obj.cpp for which thread touches what).
 */
#ifndef TAVO_AUDIO_AUDIO_OBJ_H
#define TAVO_AUDIO_AUDIO_OBJ_H

#include <atomic>
#include <stdint.h>
#include <type_traits>

#include "audio/audio_tag.h"
#include "base/handle_registry.h"
#include "base/pacing.h"
#include "base/rilo.h"
#include "base/tavo_mutex.h"
#include "base/worker.h"
#include "tavo/tavo_audio.h"

enum {
    AUDIO_RUN_CREATED = 0,
    AUDIO_RUN_RUNNING = 1,
    AUDIO_RUN_STOPPED = 2,
};

struct AudioObj {
    std::atomic<int32_t> runState; /* AUDIO_RUN_*; the worker tests it at every turn */
    uint32_t magic;                /* TAVO_OBJ_MAGIC */
    AudioProcParam param;
    double frameDuration;                      /* ms per frame */
    tavo::Mutex mutex;                         /* recursive; see audio_obj.cpp */
    std::atomic<uint64_t> currentAudioTs;      /* ts of the last delivered frame; worker writes */
    uint64_t startTime;                        /* worker only: ms of the first running cycle, 0 = clock not started */
    uint64_t frameCount;                       /* worker only: index of the frame being produced */
    RiloList childList TAVO_GUARDED_BY(mutex); /* ChildAudioObj, in creation order */
    tavo::Worker worker;                       /* the mixing loop's thread (base/worker.h) */
    uintptr_t pool;                            /* AudioFrame records and sample blocks */
    void *frameOutUser TAVO_GUARDED_BY(mutex); /* with frameOutCb */
    TavoAudioFrameOutCb frameOutCb TAVO_GUARDED_BY(mutex);
    StatsLogCtx *pstStats;
    ScheduleSleepCtx *pstPacing;
    tavo::CallGate gate; /* exported calls in flight, which DelObj waits for */
};

/* Allocated zero-filled with Rilo_MallocClr and released with free: no constructors run. */
static_assert(std::is_trivially_default_constructible<AudioObj>::value, "AudioObj is a plain record");
static_assert(std::is_trivially_destructible<AudioObj>::value, "AudioObj is a plain record");

/* A live mixer (registered, so its memory is read only then) and tagged. A non-null handle
 * that is not live gets a rate-limited warning under the caller's name. */
#define TAVO_AUDIO_OBJ_VALID(obj) ::tavo::IsValidAudioObjAt((obj), __func__, __LINE__)
namespace tavo {
inline bool IsValidAudioObjAt(const AudioObj *obj, const char *function, int line) {
    return CheckHandleAt(HandleKind::kMixer, obj, function, line) && obj->magic == TAVO_OBJ_MAGIC;
}

/* An exported call's hold on a live, tagged mixer, for the whole call: DelObj waits for it
 * before it frees anything (base/handle_registry.h). Refused as a stale handle is: null
 * silently, anything else not live with a rate-limited warning under the caller's name.
 *     tavo::MixerCall call = TAVO_MIXER_CALL(obj);
 *     if (!call) { return <failure value>; } */
using MixerCall = TaggedCall<AudioObj, HandleKind::kMixer, TAVO_OBJ_MAGIC>;
}  // namespace tavo
#define TAVO_MIXER_CALL(obj) ::tavo::MixerCall((obj), __func__, __LINE__)

/* Thread entry of the mixer's worker (the loop is audio_loop.cpp's), arg the AudioObj; 1 at
 * once for a null or foreign object. */
int Tavo_AudioProc_Run(void *arg);

#endif /* TAVO_AUDIO_AUDIO_OBJ_H */
