// Conversion and merge exports, forwarded to the media engine unchanged.

#include "base/dovo.h"
#include "tavo/tavo_convert.h"

extern "C" {

// Arguments go to the engine unchecked and its result comes back as is, so the engine alone
// decides which formats and sizes are accepted.
int Tavo_CovertRawToYuv420(const uint8_t *pixels, int format, int width, int height, int bytes, int dstWidth,
                           int dstHeight, YuvFrame *dst) {
    return Dovo_CovertRawToYuv420(pixels, format, width, height, bytes, dstWidth, dstHeight, dst);
}

int Tavo_CovertRawToARGB(const uint8_t *pixels, int format, int width, int height, int bytes, int dstWidth,
                         int dstHeight, uint8_t *dst) {
    return Dovo_CovertRawToARGB(pixels, format, width, height, bytes, dstWidth, dstHeight, dst);
}

// No stride is passed for dst, so the row layout is whatever the engine writes.
int Tavo_CovertYuv420toARGB(const YuvFrame *frame, int width, int height, uint8_t *dst) {
    return Dovo_CovertYuv420toARGB(frame, width, height, dst);
}

// The position is not clipped or aligned here before the engine sees it.
int Tavo_MergeYuv420(const YuvFrame *src, YuvFrame *dst, int x, int y) {
    return Dovo_MergeYuv420(src, dst, x, y);
}

}  // extern "C"
