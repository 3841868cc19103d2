// The blend rule of base/dovo.h as the engine's watermark and alpha merges share it: the cell
// alpha and weighted chroma of one chroma cell, and a clipped plane blend.
#ifndef TAVO_PLATFORM_DOVO_ALPHA_H
#define TAVO_PLATFORM_DOVO_ALPHA_H

#include <stdint.h>

namespace dovo {

// One chroma cell from full-resolution planes of width x height (`stride` per row): the cell's
// top-left luma pixel is (col, row), which may lie outside the picture by one; pixels outside
// count with alpha 0. Writes the cell's weighted chroma and its alpha.
void BlendCell(const uint8_t *u444, const uint8_t *v444, const uint8_t *alpha, int stride, int width, int height,
               int64_t col, int64_t row, uint8_t *u, uint8_t *v, uint8_t *cellAlpha);

// Blends a width x height plane with its alpha over dst at (x, y), clipped to dstWidth x
// dstHeight.
void BlendPlaneAt(const uint8_t *src, int srcStride, const uint8_t *alpha, int alphaStride, int width, int height,
                  int64_t x, int64_t y, uint8_t *dst, int dstStride, int dstWidth, int dstHeight);

}  // namespace dovo

#endif  // TAVO_PLATFORM_DOVO_ALPHA_H
