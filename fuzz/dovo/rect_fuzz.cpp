// libFuzzer entry: frame sizes, strides and a position taken from the input, for the merge
// and the merge with alpha (its alpha plane and cell alphas sized exactly, too).
// Each plane is its own heap block of exactly the size the frame describes, so that ASan
// sees any byte read or written outside it.

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "base/dovo.h"

namespace {

struct Reader {
    const uint8_t *data;
    size_t size;
    int32_t Next() {
        int32_t v = 0;
        size_t n = size < 4 ? size : 4;
        memcpy(&v, data, n);
        data += n;
        size -= n;
        return v;
    }
};

// A frame whose planes hold exactly what its sizes and strides describe.
struct HeapFrame {
    YuvFrame frame = {};
    void Make(int width, int height, int pad) {
        frame.width = width;
        frame.height = height;
        frame.strideY = width + pad;
        frame.strideU = frame.strideV = width / 2 + pad;
        frame.planeY = Plane(frame.strideY, width, height);
        frame.planeU = Plane(frame.strideU, width / 2, height / 2);
        frame.planeV = Plane(frame.strideV, width / 2, height / 2);
    }
    static uint8_t *Plane(int stride, int width, int rows) {
        size_t bytes = rows > 0 ? (size_t)stride * (rows - 1) + width : 0;
        return (uint8_t *)calloc(bytes ? bytes : 1, 1);
    }
    ~HeapFrame() {
        free(frame.planeY);
        free(frame.planeU);
        free(frame.planeV);
    }
};

int Small(int32_t v, int limit) {
    return (int)((uint32_t)v % (uint32_t)limit);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Reader in = {data, size};
    HeapFrame src, dst;
    src.Make(Small(in.Next(), 64) + 1, Small(in.Next(), 64) + 1, Small(in.Next(), 4));
    dst.Make(Small(in.Next(), 96) + 1, Small(in.Next(), 96) + 1, Small(in.Next(), 4));
    int x = in.Next(), y = in.Next();
    Dovo_MergeYuv420(&src.frame, &dst.frame, x, y);

    const int w = src.frame.width, h = src.frame.height, alphaStride = w + Small(in.Next(), 4);
    const int cells = (w + 1) / 2;
    uint8_t *alpha = HeapFrame::Plane(alphaStride, w, h);
    uint8_t *cellAlpha = HeapFrame::Plane(cells, cells, (h + 1) / 2);
    memset(alpha, in.Next() & 0xFF, (size_t)alphaStride * (h - 1) + w);
    Dovo_MakeChromaAlpha(alpha, alphaStride, w, h, cellAlpha, cells);
    Dovo_MergeYuv420Alpha(&src.frame, alpha, alphaStride, cellAlpha, cells, &dst.frame, x, y);
    free(alpha);
    free(cellAlpha);
    return 0;
}
