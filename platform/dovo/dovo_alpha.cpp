// Alpha: cell alphas, ARGB to I420 with alpha, and the blends of pictures with alpha, all by
// the one rule of base/dovo.h that the watermark follows too.

#include "dovo_alpha.h"

#include <libyuv/convert_from_argb.h>
#include <libyuv/planar_functions.h>
#include <stdlib.h>

#include "dovo_frame.h"

namespace dovo {

// Reduces full-size alpha to one value per 2x2 chroma cell and uses both sizes to blend one
// picture over another. Dovo_CovertArgbToYuvAlpha splits ARGB into full-size planes and runs
// BlendCell over them; Dovo_MakeChromaAlpha gets the same cell alphas from an alpha plane alone.
// Dovo_MergeYuv420Alpha takes planes of these shapes, weighing luma by the full-size alpha and
// chroma by the cell alphas through BlendPlaneAt. No state is kept between calls, and the caller
// owns every plane passed in.
void BlendCell(const uint8_t *u444, const uint8_t *v444, const uint8_t *alpha, int stride, int width, int height,
               int64_t col, int64_t row, uint8_t *u, uint8_t *v, uint8_t *cellAlpha) {
    uint32_t sumA = 0, sumU = 0, sumV = 0;
    for (int64_t r = row; r < row + 2; ++r) {
        for (int64_t c = col; c < col + 2; ++c) {
            // Samples outside the picture add nothing, so they count as transparent. An opaque
            // cell with two samples past the right edge gets alpha (510 + 2) / 4 = 128.
            if (r < 0 || r >= height || c < 0 || c >= width) {
                continue;
            }
            size_t i = (size_t)r * stride + (size_t)c;
            sumA += alpha[i];
            if (u444 != nullptr) {
                sumU += alpha[i] * u444[i];
                sumV += alpha[i] * v444[i];
            }
        }
    }
    *cellAlpha = (uint8_t)((sumA + 2) / 4);
    // Colour is divided by the alpha sum, not by 4, so transparent samples don't tint the cell.
    // With alphas 255, 85, 0, 0 and U of 100 and 200 in the first two, U is (42500 + 170) / 340 =
    // 125. A fully transparent cell has no colour to average and takes neutral 128. With a null
    // u444, u and v are left unwritten.
    if (u444 != nullptr) {
        *u = sumA ? (uint8_t)((sumU + sumA / 2) / sumA) : 128;
        *v = sumA ? (uint8_t)((sumV + sumA / 2) / sumA) : 128;
    }
}

void BlendPlaneAt(const uint8_t *src, int srcStride, const uint8_t *alpha, int alphaStride, int width, int height,
                  int64_t x, int64_t y, uint8_t *dst, int dstStride, int dstWidth, int dstHeight) {
    Span cols, rows;
    if (!ClipSpan(x, width, dstWidth, &cols) || !ClipSpan(y, height, dstHeight, &rows)) {
        return;
    }
    // Source and alpha start at the same clipped offset, each with its own stride, so every sample
    // keeps its weight. The ptrdiff_t cast widens the product before it can overflow int.
    const uint8_t *from = src + (ptrdiff_t)rows.srcStart * srcStride + cols.srcStart;
    const uint8_t *weight = alpha + (ptrdiff_t)rows.srcStart * alphaStride + cols.srcStart;
    uint8_t *to = dst + (ptrdiff_t)rows.dstStart * dstStride + cols.dstStart;
    // The destination is both background and output: weight 255 takes the source, 0 keeps what was
    // there.
    libyuv::BlendPlane(from, srcStride, to, dstStride, weight, alphaStride, to, dstStride, cols.length, rows.length);
}

}  // namespace dovo

namespace {

// What the alpha samples seen so far hold, from their bitwise AND and OR.
int Coverage(uint8_t all, uint8_t any) {
    // Callers start with all = 255 and any = 0. OR stays 0 only if every sample is 0, and AND
    // stays 255 only if every sample is 255; samples 255 and 0 give all = 0, any = 255, hence
    // partial.
    if (any == 0) {
        return DOVO_ALPHA_TRANSPARENT;
    }
    return all == 255 ? DOVO_ALPHA_OPAQUE : DOVO_ALPHA_PARTIAL;
}

bool PlaneArgs(const void *plane, int stride, int rowBytes) {
    return plane != nullptr && stride >= rowBytes;
}

}  // namespace

extern "C" {

int Dovo_MakeChromaAlpha(const uint8_t *alpha, int alphaStride, int width, int height, uint8_t *chromaAlpha,
                         int chromaAlphaStride) {
    // Rounded up so an odd last column or row still gets a cell: 5x3 luma has 3x2 cells.
    const int cellsX = (width + 1) / 2;
    const int cellsY = (height + 1) / 2;
    if (!Dovo_SizeUsable(width, height) || !PlaneArgs(alpha, alphaStride, width) ||
        !PlaneArgs(chromaAlpha, chromaAlphaStride, cellsX)) {
        return -1;
    }
    uint8_t all = 255, any = 0;
    for (int j = 0; j < cellsY; ++j) {
        const uint8_t *top = alpha + (ptrdiff_t)(2 * j) * alphaStride;
        const bool pair = 2 * j + 1 < height;
        const uint8_t *bottom = pair ? top + alphaStride : nullptr;
        uint8_t *out = chromaAlpha + (ptrdiff_t)j * chromaAlphaStride;
        for (int i = 0; i < cellsX; ++i) {
            const int c = 2 * i;
            uint32_t sum = top[c];
            all &= top[c];
            any |= top[c];
            if (c + 1 < width) {
                sum += top[c + 1];
                all &= top[c + 1];
                any |= top[c + 1];
            }
            if (pair) {
                sum += bottom[c];
                all &= bottom[c];
                any |= bottom[c];
                if (c + 1 < width) {
                    sum += bottom[c + 1];
                    all &= bottom[c + 1];
                    any |= bottom[c + 1];
                }
            }
            // Divides by 4 even where the cell is cut by an edge, matching BlendCell: a lone
            // opaque corner sample gives (255 + 2) / 4 = 64.
            out[i] = (uint8_t)((sum + 2) / 4);
        }
    }
    // Judged from the full-size samples, so an opaque picture of odd size is still reported opaque
    // although its edge cells are below 255.
    return Coverage(all, any);
}

int Dovo_CovertArgbToYuvAlpha(const uint8_t *argb, int argbStride, int width, int height, YuvFrame *dst, uint8_t *alpha,
                              int alphaStride, uint8_t *chromaAlpha, int chromaAlphaStride) {
    const int cellsX = (width + 1) / 2;
    const int cellsY = (height + 1) / 2;
    if (!Dovo_SizeUsable(width, height) || !PlaneArgs(argb, argbStride, width * 4) || dst == nullptr ||
        dst->width != width || dst->height != height || !PlaneArgs(dst->planeY, dst->strideY, width) ||
        !PlaneArgs(dst->planeU, dst->strideU, cellsX) || !PlaneArgs(dst->planeV, dst->strideV, cellsX) ||
        !PlaneArgs(alpha, alphaStride, width) || !PlaneArgs(chromaAlpha, chromaAlphaStride, cellsX)) {
        return -1;
    }
    const size_t pixels = (size_t)width * height;
    // One block holds both full-size chroma planes, V right after U, so freeing u444 releases
    // both.
    uint8_t *u444 = (uint8_t *)malloc(2 * pixels);
    if (u444 == nullptr) {
        return -1;
    }
    uint8_t *v444 = u444 + pixels;
    // Luma goes straight to its final place; chroma stays at full size because each sample must be
    // weighted by its own alpha before the cells are averaged.
    libyuv::ARGBToI444(argb, argbStride, dst->planeY, dst->strideY, u444, width, v444, width, width, height);
    libyuv::ARGBExtractAlpha(argb, argbStride, alpha, alphaStride, width, height);
    uint8_t all = 255, any = 0;
    for (int r = 0; r < height; ++r) {
        const uint8_t *row = alpha + (ptrdiff_t)r * alphaStride;
        for (int c = 0; c < width; ++c) {
            all &= row[c];
            any |= row[c];
        }
    }
    // The cells read u444 and v444 with a stride of width and alpha with its own: copy alpha to
    // the same pitch first when it differs.
    const uint8_t *cellAlpha = alpha;
    uint8_t *packed = nullptr;
    if (alphaStride != width) {
        packed = (uint8_t *)malloc(pixels);
        if (packed == nullptr) {
            free(u444);
            return -1;
        }
        libyuv::CopyPlane(alpha, alphaStride, packed, width, width, height);
        cellAlpha = packed;
    }
    for (int j = 0; j < cellsY; ++j) {
        for (int i = 0; i < cellsX; ++i) {
            dovo::BlendCell(u444, v444, cellAlpha, width, width, height, 2 * i, 2 * j,
                            &dst->planeU[(ptrdiff_t)j * dst->strideU + i],
                            &dst->planeV[(ptrdiff_t)j * dst->strideV + i],
                            &chromaAlpha[(ptrdiff_t)j * chromaAlphaStride + i]);
        }
    }
    // Still null when alpha was already packed, which free accepts.
    free(packed);
    free(u444);
    return Coverage(all, any);
}

int Dovo_BlendPlane(const uint8_t *src, int srcStride, const uint8_t *alpha, int alphaStride, uint8_t *dst,
                    int dstStride, int width, int height) {
    if (width <= 0 || height <= 0 || !PlaneArgs(src, srcStride, width) || !PlaneArgs(alpha, alphaStride, width) ||
        !PlaneArgs(dst, dstStride, width)) {
        return 1;
    }
    libyuv::BlendPlane(src, srcStride, dst, dstStride, alpha, alphaStride, dst, dstStride, width, height);
    return 0;
}

int Dovo_MergeYuv420Alpha(const YuvFrame *src, const uint8_t *alpha, int alphaStride, const uint8_t *chromaAlpha,
                          int chromaAlphaStride, YuvFrame *dst, int x, int y) {
    dovo::Geometry from, to;
    if (!dovo::FrameGeometry(src, &from) || !dovo::FrameGeometry(dst, &to) ||
        !PlaneArgs(alpha, alphaStride, from.lumaWidth) ||
        !PlaneArgs(chromaAlpha, chromaAlphaStride, from.chromaWidth)) {
        return 1;
    }
    // Blending writes in place, so a shared plane would be changed while it is still being read as
    // the source.
    if (src->planeY == dst->planeY || src->planeU == dst->planeU || src->planeV == dst->planeV) {
        return 1;
    }
    dovo::BlendPlaneAt(src->planeY, src->strideY, alpha, alphaStride, from.lumaWidth, from.lumaHeight, x, y,
                       dst->planeY, dst->strideY, to.lumaWidth, to.lumaHeight);
    const int64_t cx = dovo::ChromaPos(x);
    const int64_t cy = dovo::ChromaPos(y);
    dovo::BlendPlaneAt(src->planeU, src->strideU, chromaAlpha, chromaAlphaStride, from.chromaWidth, from.chromaHeight,
                       cx, cy, dst->planeU, dst->strideU, to.chromaWidth, to.chromaHeight);
    dovo::BlendPlaneAt(src->planeV, src->strideV, chromaAlpha, chromaAlphaStride, from.chromaWidth, from.chromaHeight,
                       cx, cy, dst->planeV, dst->strideV, to.chromaWidth, to.chromaHeight);
    // Also 0 when the placement leaves nothing to draw, since BlendPlaneAt then returns without
    // writing.
    return 0;
}

}  // extern "C"
