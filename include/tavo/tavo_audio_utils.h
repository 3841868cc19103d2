/* libtavo: PCM utilities: volume, resampling contexts, mono conversion. */
#ifndef TAVO_AUDIO_UTILS_H
#define TAVO_AUDIO_UTILS_H

#include "tavo/tavo_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif /* TAVO_AUDIO_UTILS_H */
