/*
 * libtavo: speech enhancer (noise suppression) for one stream of 16-bit mono PCM.
 *
 * Timing, in samples of the stream (counted from the first sample of the first accepted buffer):
 * - Output sample k is the enhanced input sample k: nothing is inserted, dropped or shifted.
 * - Output comes in whole blocks of TAVO_ENHANCE_BLOCK_SAMPLES (512). Block j is released once
 *   the stream holds 512 * j + 1024 samples, so the output lags the input by 512 to 1023
 *   samples (TAVO_ENHANCE_MAX_LAG_SAMPLES).
 * - Warm-up (hold-back): nothing comes out until the stream has reached
 *   TAVO_ENHANCE_WARMUP_SAMPLES (3584) samples, the six frames of the first noise estimate;
 *   the call that gets there returns every block cut so far at once (at least 3072 samples).
 * - The first 512 output samples fade in (one window only); the last 512 to 1023 samples of a
 *   stream stay inside the enhancer: to get them out, push that many more samples.
 * - A buffer whose first min(inBytes, 1024) bytes are all zero is dropped unread (result 1):
 *   the stream goes on with the next buffer as if it had never been given.
 *
 * Output buffer: the enhancer does not know its size. Provide
 * TAVO_ENHANCE_MAX_OUT_BYTES(inBytes) = 2 * (inBytes / 2 + 3071) bytes per call; once the
 * stream is past the warm-up, 2 * (inBytes / 2 + 511) bytes suffice.
 *
 * Output samples lie in [-32763, 32763]. Calls on one enhancer must not overlap; different
 * enhancers may be used from different threads at the same time.
 */
#ifndef TAVO_ENHANCE_H
#define TAVO_ENHANCE_H

#include "tavo/tavo_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TAVO_ENHANCE_BLOCK_SAMPLES 512
#define TAVO_ENHANCE_MAX_LAG_SAMPLES 1023
#define TAVO_ENHANCE_WARMUP_SAMPLES 3584
#define TAVO_ENHANCE_MAX_OUT_BYTES(inBytes) (2 * ((inBytes) / 2 + 3071))

/* One noise-suppression stream of 16-bit mono PCM. */
typedef struct SpeechEnhancer SpeechEnhancer;

/* A new enhancer, or null when memory cannot be had. The caller owns it until Close. */
TAVO_API SpeechEnhancer *Tavo_Audio_OpenEnhance(void);
/*
 * Pushes inBytes of PCM (an odd last byte is ignored). Returns 0 when output was written to out
 * (*outBytes bytes, a multiple of 1024); 1 otherwise, and then out and *outBytes are untouched:
 * - a null argument, inBytes <= 0 or a dropped all-zero buffer: nothing is consumed;
 * - the buffer was consumed but no block is ready yet (too few samples, or warming up);
 * - memory ran out, or the output of this one call would exceed 2^31 - 1 bytes: nothing is
 *   consumed and the enhancer stays usable.
 */
TAVO_API int Tavo_Audio_EnhanceSpeech(SpeechEnhancer *enhancer, const uint8_t *in, int32_t inBytes, uint8_t *out,
                                      int32_t *outBytes);
TAVO_API void Tavo_Audio_CloseEnhance(SpeechEnhancer *enhancer); /* null is ignored */

#ifdef __cplusplus
}
#endif

#endif /* TAVO_ENHANCE_H */
