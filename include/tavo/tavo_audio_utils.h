/* libtavo: PCM utilities: volume, resampling contexts, mono conversion. */
#ifndef TAVO_AUDIO_UTILS_H
#define TAVO_AUDIO_UTILS_H

#include "tavo/tavo_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A streaming resampling context over the media engine's resampler. */
typedef struct ResampleCtx ResampleCtx;

/* The most bytes one Tavo_Audio_ProcResample call writes for `inBytes` bytes of input:
 * 1.5 times the proportional length P = inBytes * outRate / inRate, that is P + P / 2, in
 * 64-bit integer arithmetic. The resampler streams: a call may give less than P (it keeps
 * filter history) and later calls make up for it, never beyond this bound. Size the output
 * buffer with it. The rates must be positive; the arguments are evaluated more than once. */
#define TAVO_RESAMPLE_PROPORTIONAL_BYTES(inBytes, inRate, outRate)                                                     \
    ((int64_t)(inBytes) * (int64_t)(outRate) / (int64_t)(inRate))
#define TAVO_RESAMPLE_MAX_OUT_BYTES(inBytes, inRate, outRate)                                                          \
    (TAVO_RESAMPLE_PROPORTIONAL_BYTES(inBytes, inRate, outRate) +                                                      \
     TAVO_RESAMPLE_PROPORTIONAL_BYTES(inBytes, inRate, outRate) / 2)

/* Scales whole 16-bit samples in place by volume percent, saturating; 1 for a null buffer or len <= 0. */
TAVO_API int Tavo_Audio_SetVolume(uint8_t *samples, int32_t len, int32_t volume);
/* Null when the rates are equal or the engine cannot resample the pair. */
TAVO_API ResampleCtx *Tavo_Audio_OpenResampleCtx(int32_t inRate, int32_t outRate, int32_t channels);
/* A context is checked before use: one that was closed, or not opened here, is refused (1 from
 * Tavo_Audio_ProcResample, nothing from Tavo_Audio_CloseResampleCtx) without a log line (these
 * utilities never log), and is not touched. Of two closes of one context at the same moment
 * only one releases it.
 * Note the order: channels before the rates. `out` must hold
 * TAVO_RESAMPLE_MAX_OUT_BYTES(inBytes, inRate, outRate) bytes. The first call with another
 * rate pair or channel count starts a new engine resampler (what the old one held is lost).
 * On failure returns 1 and sets *outBytes to 0, also when the engine reports more than the
 * bound. */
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
