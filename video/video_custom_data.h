// Custom data that travels with frames.
#ifndef TAVO_VIDEO_VIDEO_CUSTOM_DATA_H
#define TAVO_VIDEO_VIDEO_CUSTOM_DATA_H

#include "tavo/tavo_types.h"

/* Releases a batch with all its items (texts and records) and its mutex. Null is accepted.
 * Whoever owns the frame the batch hangs on calls this when it releases the frame. */
void Tavo_VideoProc_FreeCustomData(CustomDataBatch *batch);

#endif  // TAVO_VIDEO_VIDEO_CUSTOM_DATA_H
