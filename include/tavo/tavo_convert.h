/* libtavo: colour conversion, merge, PNG and watermark exports. */
#ifndef TAVO_CONVERT_H
#define TAVO_CONVERT_H

#include "tavo/tavo_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif /* TAVO_CONVERT_H */
