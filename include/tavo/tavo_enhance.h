/* libtavo: speech enhancer (noise suppression). */
#ifndef TAVO_ENHANCE_H
#define TAVO_ENHANCE_H

#include "tavo/tavo_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One noise-suppression stream of 16-bit mono PCM. */
typedef struct SpeechEnhancer SpeechEnhancer;

/* A new enhancer, or null when memory cannot be had. The caller owns it until Close. */
TAVO_API SpeechEnhancer *Tavo_Audio_OpenEnhance(void);
/* Pushes inBytes of PCM; 0 when output was written to out (*outBytes bytes), 1 otherwise. */
TAVO_API int Tavo_Audio_EnhanceSpeech(SpeechEnhancer *enhancer, const uint8_t *in, int32_t inBytes, uint8_t *out,
                                      int32_t *outBytes);
TAVO_API void Tavo_Audio_CloseEnhance(SpeechEnhancer *enhancer); /* null is ignored */

#ifdef __cplusplus
}
#endif

#endif /* TAVO_ENHANCE_H */
