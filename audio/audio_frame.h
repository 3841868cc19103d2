/*
 * AudioFrame records taken from a mixer's pool: the record and its sample block are two
 * blocks of the same pool and go back to it together, block first. A frame is live in the
 * handle registry (HandleKind::kAudioFrame) from its allocation to its release, so that a
 * second release is refused without reading the record; the pool hands a released record to a
 * new frame only after 64 later releases of records (oldest first, platform/rilo/rilo_pool.cpp),
 * so a stale second release is caught also after further frames were made.
 */
#ifndef TAVO_AUDIO_AUDIO_FRAME_H
#define TAVO_AUDIO_AUDIO_FRAME_H

#include <stdint.h>

#include "tavo/tavo_types.h"

namespace tavo {

/* A frame of `bytes` bytes (contents undefined) with ts 0 and an unlinked node, or null
 * when the pool is exhausted. The caller owns it. */
AudioFrame *AllocAudioFrame(uintptr_t pool, int32_t bytes, int32_t sampleRate, int32_t channels);
/* Gives the frame back to its pool; it must not be linked into a list. Null, and a frame that
 * is not live (released already, or this moment by another thread), are ignored. */
void FreeAudioFrame(AudioFrame *frame);
/* FreeAudioFrame for the host's release: a non-null frame that is not live is refused with the
 * registry's rate-limited warning under `function` and `line`. */
void FreeAudioFrameAt(AudioFrame *frame, const char *function, int line);

}  // namespace tavo

#endif /* TAVO_AUDIO_AUDIO_FRAME_H */
