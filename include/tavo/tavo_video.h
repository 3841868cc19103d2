/* libtavo: video compositor and its child sources. */
#ifndef TAVO_VIDEO_H
#define TAVO_VIDEO_H

#include "tavo/tavo_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif /* TAVO_VIDEO_H */
