// Watermarks: a PNG alpha-blended into frames at a fixed position.
//
// Everything that depends only on the image and its position is made at open: the luma and
// alpha planes, and chroma and chroma-alpha planes laid on the frame's chroma grid. A cell
// of that grid covers 2 x 2 luma pixels; its chroma is the alpha-weighted mean of the image
// pixels inside it and its alpha their coverage. An image at an odd position thus blends
// its chroma correctly, and a frame costs only three plane blends, clipped to the frame.

#include <libyuv/convert_from_argb.h>
#include <libyuv/planar_functions.h>
#include <stdlib.h>

#include "dovo_alpha.h"
#include "dovo_frame.h"
#include "dovo_png.h"

struct DovoWaterMark {
    // Luma and alpha planes (lumaWidth per row), placed at (lumaX, lumaY) in the frame.
    int64_t lumaX;
    int64_t lumaY;
    int lumaWidth;
    int lumaHeight;
    uint8_t *y;
    uint8_t *alpha;
    // Chroma planes on the frame's chroma grid (chromaWidth per row), at (chromaX, chromaY).
    int64_t chromaX;
    int64_t chromaY;
    int chromaWidth;
    int chromaHeight;
    uint8_t *u;
    uint8_t *v;
    uint8_t *chromaAlpha;
    uint8_t *block;  // the one heap block all planes live in
};

namespace {

// The part of the image to keep: source offset, size and frame position.
struct VisiblePart {
    int srcX;
    int srcY;
    int width;
    int height;
    int64_t x;
    int64_t y;
};

// Crops the image to a frame of frameWidth x frameHeight when both are positive; false when
// nothing of it can be seen there.
bool FindVisiblePart(int imageWidth, int imageHeight, const WaterMarkParam *p, VisiblePart *part) {
    if (p->frameWidth <= 0 || p->frameHeight <= 0) {
        *part = {0, 0, imageWidth, imageHeight, p->x, p->y};
        return true;
    }
    dovo::Span cols, rows;
    if (!dovo::ClipSpan(p->x, imageWidth, p->frameWidth, &cols) ||
        !dovo::ClipSpan(p->y, imageHeight, p->frameHeight, &rows)) {
        return false;
    }
    *part = {cols.srcStart, rows.srcStart, cols.length, rows.length, cols.dstStart, rows.dstStart};
    return true;
}

// Builds the blend planes of the visible part; null when memory runs out.
DovoWaterMark *BuildWaterMark(const dovo::ArgbImage &image, const VisiblePart &part) {
    DovoWaterMark *mark = (DovoWaterMark *)calloc(1, sizeof(DovoWaterMark));
    if (!mark) {
        return nullptr;
    }
    mark->lumaX = part.x;
    mark->lumaY = part.y;
    mark->lumaWidth = part.width;
    mark->lumaHeight = part.height;
    mark->chromaX = dovo::ChromaPos(part.x);
    mark->chromaY = dovo::ChromaPos(part.y);
    mark->chromaWidth = (int)(dovo::ChromaPos(part.x + part.width - 1) - mark->chromaX + 1);
    mark->chromaHeight = (int)(dovo::ChromaPos(part.y + part.height - 1) - mark->chromaY + 1);

    size_t lumaBytes = (size_t)part.width * part.height;
    size_t chromaBytes = (size_t)mark->chromaWidth * mark->chromaHeight;
    mark->block = (uint8_t *)malloc(2 * lumaBytes + 3 * chromaBytes);  // y, alpha, u, v, chroma alpha
    uint8_t *u444 = (uint8_t *)malloc(2 * lumaBytes);                  // full-resolution u and v, for now
    if (!mark->block || !u444) {
        free(u444);
        free(mark->block);
        free(mark);
        return nullptr;
    }
    mark->y = mark->block;
    mark->alpha = mark->y + lumaBytes;
    mark->u = mark->alpha + lumaBytes;
    mark->v = mark->u + chromaBytes;
    mark->chromaAlpha = mark->v + chromaBytes;
    uint8_t *v444 = u444 + lumaBytes;

    int stride = image.width * 4;
    const uint8_t *argb = image.pixels + (ptrdiff_t)part.srcY * stride + (ptrdiff_t)part.srcX * 4;
    libyuv::ARGBToI444(argb, stride, mark->y, part.width, u444, part.width, v444, part.width, part.width, part.height);
    libyuv::ARGBExtractAlpha(argb, stride, mark->alpha, part.width, part.width, part.height);
    for (int j = 0; j < mark->chromaHeight; ++j) {
        for (int i = 0; i < mark->chromaWidth; ++i) {
            int64_t col = 2 * (mark->chromaX + i) - part.x;
            int64_t row = 2 * (mark->chromaY + j) - part.y;
            size_t k = (size_t)j * mark->chromaWidth + i;
            dovo::BlendCell(u444, v444, mark->alpha, part.width, part.width, part.height, col, row, &mark->u[k],
                            &mark->v[k], &mark->chromaAlpha[k]);
        }
    }
    free(u444);
    return mark;
}

}  // namespace

extern "C" {

// The caller owns the handle until Dovo_Video_WaterMark_Close.
DovoWaterMark *Dovo_Video_WaterMark_Open(const WaterMarkParam *param) {
    if (!param || !param->imagePath) {
        return nullptr;
    }
    dovo::ArgbImage image;
    if (!dovo::DecodePngFile(param->imagePath, &image)) {
        return nullptr;
    }
    VisiblePart part;
    DovoWaterMark *mark;
    if (FindVisiblePart(image.width, image.height, param, &part)) {
        mark = BuildWaterMark(image, part);
    } else {
        mark = (DovoWaterMark *)calloc(1, sizeof(DovoWaterMark));  // a valid image that shows nowhere
    }
    free(image.pixels);
    return mark;
}

// The caller owns picture->pixels.
int Dovo_Video_WaterMark_GetArgb(const WaterMarkParam *param, DovoArgbPicture *picture) {
    if (!picture) {
        return 1;
    }
    *picture = DovoArgbPicture{};
    dovo::ArgbImage image;
    if (!param || !param->imagePath || !dovo::DecodePngFile(param->imagePath, &image)) {
        return 1;
    }
    VisiblePart part;
    if (!FindVisiblePart(image.width, image.height, param, &part)) {
        free(image.pixels);
        return 0;  // a valid image that shows nowhere
    }
    uint8_t *pixels = image.pixels;
    if (part.width != image.width || part.height != image.height) {
        pixels = (uint8_t *)malloc((size_t)part.width * part.height * 4);
        if (pixels) {
            int stride = image.width * 4;
            libyuv::ARGBCopy(image.pixels + (ptrdiff_t)part.srcY * stride + (ptrdiff_t)part.srcX * 4, stride, pixels,
                             part.width * 4, part.width, part.height);
        }
        free(image.pixels);
        if (!pixels) {
            return 1;
        }
    }
    // Within a frame of positive size the part starts inside it; without one it starts at (x, y).
    *picture = {pixels, part.width, part.height, (int32_t)part.x, (int32_t)part.y};
    return 0;
}

int Dovo_Video_WaterMark_ProFrame(DovoWaterMark *mark, YuvFrame *frame) {
    if (!mark) {
        return 0;
    }
    dovo::Geometry geo;
    if (!dovo::FrameGeometry(frame, &geo)) {
        return 1;
    }
    if (mark->lumaWidth == 0) {
        return 0;
    }
    dovo::BlendPlaneAt(mark->y, mark->lumaWidth, mark->alpha, mark->lumaWidth, mark->lumaWidth, mark->lumaHeight,
                       mark->lumaX, mark->lumaY, frame->planeY, frame->strideY, geo.lumaWidth, geo.lumaHeight);
    dovo::BlendPlaneAt(mark->u, mark->chromaWidth, mark->chromaAlpha, mark->chromaWidth, mark->chromaWidth,
                       mark->chromaHeight, mark->chromaX, mark->chromaY, frame->planeU, frame->strideU, geo.chromaWidth,
                       geo.chromaHeight);
    dovo::BlendPlaneAt(mark->v, mark->chromaWidth, mark->chromaAlpha, mark->chromaWidth, mark->chromaWidth,
                       mark->chromaHeight, mark->chromaX, mark->chromaY, frame->planeV, frame->strideV, geo.chromaWidth,
                       geo.chromaHeight);
    return 0;
}

int Dovo_Video_WaterMark_Close(DovoWaterMark *mark) {
    if (!mark) {
        return 1;
    }
    free(mark->block);
    free(mark);
    return 0;
}

}  // extern "C"
