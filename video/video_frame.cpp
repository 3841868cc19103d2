// Frame geometry and the release of heap frames and pushed frames (output frames are the
// compositor's: video_obj_frames.cpp). No lock here: the heap and the pools are thread-safe.

#include "video/video_frame.h"

#include <cstdlib>
#include <cstring>

#include "base/dovo.h"
#include "base/rilo.h"
#include "video/video_custom_data.h"

namespace {

constexpr uint8_t kBlackLuma = 16;
constexpr uint8_t kNeutralChroma = 128;

}  // namespace

namespace tavo {

void SetFramePlanes(YuvFrame *frame, int32_t width, int32_t height, uint8_t *y, uint8_t *u, uint8_t *v) {
    frame->width = width;
    frame->height = height;
    frame->planeY = y;
    frame->planeU = u;
    frame->planeV = v;
    frame->strideY = width;
    frame->strideU = width / 2;
    frame->strideV = width / 2;
    frame->pstCustomData = nullptr;
}

size_t FrameLumaBytes(int32_t width, int32_t height) {
    if (width <= 0 || height <= 0) {
        return 1;
    }
    return static_cast<size_t>(width) * static_cast<size_t>(height);
}

size_t FrameChromaBytes(int32_t width, int32_t height) {
    const size_t bytes = FrameLumaBytes(width, height) / 4;
    return bytes > 0 ? bytes : 1;
}

bool FrameCovers(const YuvFrame *src, int32_t x, int32_t y, const YuvFrame *dst) {
    // Only even offsets put the chroma planes exactly at x / 2, y / 2. For those, covering the
    // luma covers the chroma too: with x = -2k and w = W + 2k + e, w / 2 + x / 2 = (W + e) / 2,
    // which is at least W / 2.
    if (x > 0 || y > 0 || x % 2 != 0 || y % 2 != 0) {
        return false;
    }
    const int64_t right = static_cast<int64_t>(x) + src->width;
    const int64_t bottom = static_cast<int64_t>(y) + src->height;
    return right >= dst->width && bottom >= dst->height;
}

void PaintFrameBlack(YuvFrame *frame) {
    memset(frame->planeY, kBlackLuma, FrameLumaBytes(frame->width, frame->height));
    const size_t chroma = FrameChromaBytes(frame->width, frame->height);
    memset(frame->planeU, kNeutralChroma, chroma);
    memset(frame->planeV, kNeutralChroma, chroma);
}

bool AllocHeapPlanes(YuvFrame *frame, int32_t width, int32_t height) {
    const size_t chroma = FrameChromaBytes(width, height);
    uint8_t *y = static_cast<uint8_t *>(Rilo_MallocClr(FrameLumaBytes(width, height)));
    uint8_t *u = static_cast<uint8_t *>(Rilo_MallocClr(chroma));
    uint8_t *v = static_cast<uint8_t *>(Rilo_MallocClr(chroma));
    if (y == nullptr || u == nullptr || v == nullptr) {
        free(y);
        free(u);
        free(v);
        return false;
    }
    SetFramePlanes(frame, width, height, y, u, v);
    return true;
}

void FreeHeapPlanes(YuvFrame *frame) {
    uint8_t **planes[] = {&frame->planeY, &frame->planeU, &frame->planeV};
    for (uint8_t **plane : planes) {
        if (*plane != nullptr) {
            free(*plane);
            *plane = nullptr;
        }
    }
}

void FreeHeapFrame(YuvFrame *frame) {
    if (frame == nullptr) {
        return;
    }
    FreeHeapPlanes(frame);
    Tavo_VideoProc_FreeCustomData(frame->pstCustomData);
    frame->pstCustomData = nullptr;
    free(frame);
}

void FreePushedFrame(YuvFrame *frame) {
    if (frame == nullptr) {
        return;
    }
    Tavo_VideoProc_FreeCustomData(frame->pstCustomData);
    frame->pstCustomData = nullptr;
    // A pool refuses, untouched, a block it did not make: the frame is then the heap's.
    if (Rilo_MemFree(frame) != 0) {
        FreeHeapFrame(frame);
    }
}

}  // namespace tavo
