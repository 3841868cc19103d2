// PNG exports: the engine's PNG frame rehomed in a YuvFrame record of the library's
// allocator, and the engine's size query.

#include <stdlib.h>

#include "base/dovo.h"
#include "base/rilo.h"
#include "tavo/tavo_convert.h"

extern "C" {

// The caller owns the returned record and its planes (heap blocks, released with free).
YuvFrame *Tavo_GetPngFrame(const char *imagePath) {
    YuvFrame *frame = (YuvFrame *)Rilo_MallocClr(sizeof(YuvFrame));
    if (!frame) {
        return nullptr;
    }
    DovoPngFrame *png = Dovo_GetPngFrame(imagePath);
    if (!png) {
        free(frame);
        return nullptr;
    }
    frame->width = png->width;
    frame->height = png->height;
    frame->planeY = png->planeY;  // the planes change hands: they belong to `frame` now
    frame->planeU = png->planeU;
    frame->planeV = png->planeV;
    frame->strideY = png->strideY;
    frame->strideU = png->strideU;
    frame->strideV = png->strideV;
    free(png);
    return frame;
}

int Tavo_GetPngParam(const char *imagePath, int *width, int *height) {
    return Dovo_GetPngParam(imagePath, width, height);
}

}  // extern "C"
