/* libtavo: audio mixer and its sources. */
#ifndef TAVO_AUDIO_H
#define TAVO_AUDIO_H

#include "tavo/tavo_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif /* TAVO_AUDIO_H */
