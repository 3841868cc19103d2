// Dovo_MergeYuv420: one frame copied into another at a position, clipped.
//
// Luma and chroma are clipped separately, each against its own plane, so that a source at a
// negative, odd or partly outside position draws exactly the part of each plane that lies
// inside the destination and nothing else.

#include "dovo_frame.h"

#include <string.h>

namespace {

// Copies the clipped part of one plane; nothing when the source lies wholly outside.
void MergePlane(const uint8_t *src, int srcStride, int srcWidth, int srcHeight, uint8_t *dst, int dstStride,
                int dstWidth, int dstHeight, int64_t x, int64_t y) {
    dovo::Span cols, rows;
    if (!dovo::ClipSpan(x, srcWidth, dstWidth, &cols) || !dovo::ClipSpan(y, srcHeight, dstHeight, &rows)) {
        return;
    }
    const uint8_t *from = src + (ptrdiff_t)rows.srcStart * srcStride + cols.srcStart;
    uint8_t *to = dst + (ptrdiff_t)rows.dstStart * dstStride + cols.dstStart;
    // A memcpy per row: on rows of a few hundred bytes glibc's vector copy measures about a
    // fifth faster than libyuv's CopyPlane (rep movsb), and the merge runs for every source of
    // every output frame.
    for (int row = 0; row < rows.length; ++row) {
        memcpy(to + (ptrdiff_t)row * dstStride, from + (ptrdiff_t)row * srcStride, (size_t)cols.length);
    }
}

}  // namespace

extern "C" int Dovo_MergeYuv420(const YuvFrame *src, YuvFrame *dst, int x, int y) {
    dovo::Geometry from, to;
    if (!dovo::FrameGeometry(src, &from) || !dovo::FrameGeometry(dst, &to)) {
        return 1;
    }
    // A copy onto itself would overlap.
    if (src->planeY == dst->planeY || src->planeU == dst->planeU || src->planeV == dst->planeV) {
        return 1;
    }
    MergePlane(src->planeY, src->strideY, from.lumaWidth, from.lumaHeight, dst->planeY, dst->strideY, to.lumaWidth,
               to.lumaHeight, x, y);
    int64_t cx = dovo::ChromaPos(x);
    int64_t cy = dovo::ChromaPos(y);
    MergePlane(src->planeU, src->strideU, from.chromaWidth, from.chromaHeight, dst->planeU, dst->strideU,
               to.chromaWidth, to.chromaHeight, cx, cy);
    MergePlane(src->planeV, src->strideV, from.chromaWidth, from.chromaHeight, dst->planeV, dst->strideV,
               to.chromaWidth, to.chromaHeight, cx, cy);
    return 0;
}
