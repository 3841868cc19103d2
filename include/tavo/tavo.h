/* libtavo: the whole public C interface. */
#ifndef TAVO_H
#define TAVO_H

#include "tavo/tavo_audio.h"
#include "tavo/tavo_audio_utils.h"
#include "tavo/tavo_base.h"
#include "tavo/tavo_convert.h"
#include "tavo/tavo_enhance.h"
#include "tavo/tavo_rilo.h"
#include "tavo/tavo_types.h"
#include "tavo/tavo_video.h"

#endif /* TAVO_H */
