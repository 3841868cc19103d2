/* libtavo: SDK start and stop, version and build time. */
#ifndef TAVO_BASE_H
#define TAVO_BASE_H

#include "tavo/tavo_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif /* TAVO_BASE_H */
