/* libtavo: speech enhancer (noise suppression). */
#ifndef TAVO_ENHANCE_H
#define TAVO_ENHANCE_H

#include "tavo/tavo_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif /* TAVO_ENHANCE_H */
