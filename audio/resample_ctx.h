// The record behind a ResampleCtx (include/tavo/tavo_audio_utils.h): the rate pair and
// channel count of the media engine's resampler that `handle` holds.
#ifndef TAVO_AUDIO_RESAMPLE_CTX_H
#define TAVO_AUDIO_RESAMPLE_CTX_H

#include <stdint.h>

#include "tavo/tavo_audio_utils.h"

struct ResampleCtx {
    int32_t inRate;
    int32_t outRate;
    int32_t channels;
    uintptr_t handle;  // the engine's resampler, 0 when none; its address goes to the release slot
};

namespace tavo {

// Gives the context a fresh engine resampler for its rate pair and channel count; whatever
// the old one held is gone. The handle is 0 afterwards when the engine refuses.
void RestartResample(ResampleCtx *ctx);

}  // namespace tavo

#endif  // TAVO_AUDIO_RESAMPLE_CTX_H
