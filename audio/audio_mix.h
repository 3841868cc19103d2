/*
 * The jitter-buffer pull of a source, the silent frame, and the mix under the limiter.
 * The decisions are pure functions so that tests can drive them with tables.
 */
#ifndef TAVO_AUDIO_AUDIO_MIX_H
#define TAVO_AUDIO_AUDIO_MIX_H

#include <stdint.h>

#include "audio/child_audio.h"

namespace tavo {

enum class PullAction {
    kWait = 0,  /* still filling up: give nothing, say nothing */
    kEmpty = 1, /* ran dry: warn once and fill up again */
    kTake = 2,  /* drop `dropCount` oldest frames, then take the oldest */
};

struct PullPlan {
    PullAction action;
    uint32_t dropCount;
    int32_t prebuffering; /* the source's prebuffering flag after the pull */
};

/* What a pull does with `queued` frames waiting and the source's prebuffering flag. */
PullPlan PlanJitterPull(uint32_t queued, int32_t prebuffering);

/* One limiter step: scales `sum` by *gain, clips it to 16 bits, lowers *gain to what
 * brings an overflow exactly to the limit, then lets *gain recover 1/32 of the way to 1. */
int16_t LimiterStep(int32_t sum, double *gain);

}  // namespace tavo

/* The oldest queued frame under the jitter-buffer rules, or null. The caller owns it.
 * Takes the source's mutex itself (the caller may hold it already). */
AudioFrame *Tavo_AudioChildProc_GetBuf(ChildAudioObj *child);
/* A silent frame of the mixer's format with ts 0, owned by the caller; null when the pool
 * is exhausted. */
AudioFrame *Tavo_AudioProc_GetMuteBuf(AudioObj *obj);
/* Adds the frames of `frames` (read, not changed) into the `bytes` bytes of `base` in
 * place, under a limiter whose gain starts at 1.0 for every call. */
void Tavo_AudioProc_Mix(RiloList *frames, uint8_t *base, int32_t bytes);

#endif /* TAVO_AUDIO_AUDIO_MIX_H */
