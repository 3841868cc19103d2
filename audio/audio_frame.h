/*
 * AudioFrame records taken from a mixer's pool: the record and its sample block are two
 * blocks of the same pool and go back to it together, block first.
 */
#ifndef TAVO_AUDIO_AUDIO_FRAME_H
#define TAVO_AUDIO_AUDIO_FRAME_H

#include <stdint.h>

#include "tavo/tavo_types.h"

namespace tavo {

/* A frame of `bytes` bytes (contents undefined) with ts 0 and an unlinked node, or null
 * when the pool is exhausted. The caller owns it. */
AudioFrame *AllocAudioFrame(uintptr_t pool, int32_t bytes, int32_t sampleRate, int32_t channels);
/* Gives the frame back to its pool; it must not be linked into a list. Null is ignored. */
void FreeAudioFrame(AudioFrame *frame);

}  // namespace tavo

#endif /* TAVO_AUDIO_AUDIO_FRAME_H */
