// Dovo_GetPngFrame and Dovo_GetPngParam: PNG files as I420 frames, and their size.

#include <libyuv/convert_from_argb.h>
#include <libyuv/planar_functions.h>
#include <stdlib.h>

#include "base/dovo.h"
#include "dovo_png.h"

namespace {

void FreePngFrame(DovoPngFrame *frame) {
    if (frame) {
        free(frame->planeY);
        free(frame->planeU);
        free(frame->planeV);
        free(frame);
    }
}

// A frame record with its own planes at libyuv's chroma size; null when memory runs out.
DovoPngFrame *AllocPngFrame(int width, int height) {
    DovoPngFrame *frame = (DovoPngFrame *)calloc(1, sizeof(DovoPngFrame));
    if (!frame) {
        return nullptr;
    }
    int chromaWidth = (width + 1) / 2;
    int chromaHeight = (height + 1) / 2;
    frame->width = width;
    frame->height = height;
    frame->strideY = width;
    frame->strideU = chromaWidth;
    frame->strideV = chromaWidth;
    frame->planeY = (uint8_t *)malloc((size_t)width * height);
    frame->planeU = (uint8_t *)malloc((size_t)chromaWidth * chromaHeight);
    frame->planeV = (uint8_t *)malloc((size_t)chromaWidth * chromaHeight);
    if (!frame->planeY || !frame->planeU || !frame->planeV) {
        FreePngFrame(frame);
        return nullptr;
    }
    return frame;
}

}  // namespace

extern "C" {

// The caller owns the record and its three planes, four heap blocks.
DovoPngFrame *Dovo_GetPngFrame(const char *imagePath) {
    dovo::ArgbImage image;
    if (!dovo::DecodePngFile(imagePath, &image)) {
        return nullptr;
    }
    DovoPngFrame *frame = AllocPngFrame(image.width, image.height);
    if (frame) {
        int stride = image.width * 4;
        // A frame has no alpha: transparent parts are shown over black.
        libyuv::ARGBAttenuate(image.pixels, stride, image.pixels, stride, image.width, image.height);
        libyuv::ARGBToI420(image.pixels, stride, frame->planeY, frame->strideY, frame->planeU, frame->strideU,
                           frame->planeV, frame->strideV, image.width, image.height);
    }
    free(image.pixels);
    return frame;
}

int Dovo_GetPngParam(const char *imagePath, int *width, int *height) {
    int w = 0;
    int h = 0;
    bool ok = dovo::ReadPngSize(imagePath, &w, &h);
    if (width) {
        *width = ok ? w : 0;
    }
    if (height) {
        *height = ok ? h : 0;
    }
    return ok && width && height ? 0 : 1;
}

}  // extern "C"
