/* libtavo: PCM utilities: volume, resampling contexts, mono conversion. */
#ifndef TAVO_AUDIO_UTILS_H
#define TAVO_AUDIO_UTILS_H

#include "tavo/tavo_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A streaming resampling context over the media engine's resampler. */
typedef struct ResampleCtx ResampleCtx;

/* Scales whole 16-bit samples in place by volume percent, saturating; 1 for a null buffer or len <= 0. */
TAVO_API int Tavo_Audio_SetVolume(uint8_t *samples, int32_t len, int32_t volume);
/* Null when the rates are equal or the engine cannot resample the pair. */
TAVO_API ResampleCtx *Tavo_Audio_OpenResampleCtx(int32_t inRate, int32_t outRate, int32_t channels);
/* Note the order: channels before the rates. On failure returns 1 and sets *outBytes to 0. */
TAVO_API int Tavo_Audio_ProcResample(ResampleCtx *ctx, int32_t channels, int32_t inRate, int32_t outRate,
                                     const uint8_t *in, int32_t inBytes, uint8_t *out, int32_t *outBytes);
TAVO_API void Tavo_Audio_CloseResampleCtx(ResampleCtx *ctx); /* null is allowed */
/* Down-mixes interleaved PCM to mono; the mono byte count goes to *outBytes. */
TAVO_API int Tavo_Audio_ConvertPcmtoSingle(const uint8_t *in, int32_t channels, int32_t inBytes, uint8_t *out,
                                           int32_t *outBytes);

#ifdef __cplusplus
}
#endif

#endif /* TAVO_AUDIO_UTILS_H */
