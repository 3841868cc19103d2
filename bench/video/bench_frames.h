// Frames of one colour for the video benchmarks, built as a host builds the frames it pushes:
// record and planes are separate heap blocks.
#ifndef TAVO_BENCH_VIDEO_BENCH_FRAMES_H
#define TAVO_BENCH_VIDEO_BENCH_FRAMES_H

#include <cstdlib>
#include <cstring>

#include "tavo/tavo_types.h"

inline YuvFrame *BenchFrame(int32_t width, int32_t height, uint8_t y, uint8_t u, uint8_t v) {
    YuvFrame *frame = static_cast<YuvFrame *>(calloc(1, sizeof(YuvFrame)));
    frame->width = width;
    frame->height = height;
    frame->strideY = width;
    frame->strideU = width / 2;
    frame->strideV = width / 2;
    const size_t lumaBytes = static_cast<size_t>(width) * height;
    frame->planeY = static_cast<uint8_t *>(malloc(lumaBytes));
    frame->planeU = static_cast<uint8_t *>(malloc(lumaBytes / 4));
    frame->planeV = static_cast<uint8_t *>(malloc(lumaBytes / 4));
    memset(frame->planeY, y, lumaBytes);
    memset(frame->planeU, u, lumaBytes / 4);
    memset(frame->planeV, v, lumaBytes / 4);
    return frame;
}

inline void BenchFrameFree(YuvFrame *frame) {
    free(frame->planeY);
    free(frame->planeU);
    free(frame->planeV);
    free(frame);
}

#endif  // TAVO_BENCH_VIDEO_BENCH_FRAMES_H
