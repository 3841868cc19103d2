// Colour conversion and scaling: YuvFrame -> ARGB, raw ARGB / packed I420 -> YuvFrame and
// -> ARGB.
//
// libyuv assumes chroma planes of (width + 1) / 2 columns; YuvFrames of odd size may carry
// only width / 2 (base/dovo.h). So frames are converted in their even part by libyuv and the
// odd last column / row separately, reading the neighbouring chroma and writing luma only.

#include <libyuv/convert.h>
#include <libyuv/convert_argb.h>
#include <libyuv/convert_from_argb.h>
#include <libyuv/planar_functions.h>
#include <libyuv/scale.h>

#include "dovo_frame.h"
#include "dovo_scratch.h"

namespace {

constexpr libyuv::FilterMode kScaleFilter = libyuv::kFilterBox;  // bilinear when enlarging
constexpr uint32_t kOpaqueBlack = 0xFF000000u;

// Planes of a picture; chroma holds chromaWidth x chromaHeight samples.
struct I420Planes {
    const uint8_t *y;
    int strideY;
    const uint8_t *u;
    int strideU;
    const uint8_t *v;
    int strideV;
    int chromaWidth;
    int chromaHeight;
};

I420Planes FramePlanes(const YuvFrame *frame, const dovo::Geometry &geo) {
    return {frame->planeY, frame->strideY, frame->planeU,   frame->strideU,
            frame->planeV, frame->strideV, geo.chromaWidth, geo.chromaHeight};
}

// One libyuv conversion of the block at luma (x, y), whose chroma is read from cell (cx, cy).
void BlockToArgb(const I420Planes &p, int x, int y, int cx, int cy, int width, int height, uint8_t *dst,
                 int dstStride) {
    libyuv::I420ToARGB(p.y + (ptrdiff_t)y * p.strideY + x, p.strideY, p.u + (ptrdiff_t)cy * p.strideU + cx, p.strideU,
                       p.v + (ptrdiff_t)cy * p.strideV + cx, p.strideV,
                       dst + (ptrdiff_t)y * dstStride + (ptrdiff_t)x * 4, dstStride, width, height);
}

// Converts the top-left width x height of the picture, never reading chroma beyond
// chromaWidth x chromaHeight.
void I420ToArgbClipped(const I420Planes &p, int width, int height, uint8_t *dst, int dstStride) {
    if (p.chromaWidth == 0 || p.chromaHeight == 0) {
        // One pixel wide or high: no chroma at all, grey it is.
        libyuv::I400ToARGB(p.y, p.strideY, dst, dstStride, width, height);
        return;
    }
    int evenWidth = width & ~1;
    int evenHeight = height & ~1;
    int lastCx = (width - 1) / 2 < p.chromaWidth ? (width - 1) / 2 : p.chromaWidth - 1;
    int lastCy = (height - 1) / 2 < p.chromaHeight ? (height - 1) / 2 : p.chromaHeight - 1;
    if (evenWidth > 0 && evenHeight > 0) {
        BlockToArgb(p, 0, 0, 0, 0, evenWidth, evenHeight, dst, dstStride);
    }
    if (width & 1 && evenHeight > 0) {  // last column: one chroma sample per row pair
        BlockToArgb(p, width - 1, 0, lastCx, 0, 1, evenHeight, dst, dstStride);
    }
    if (height & 1 && evenWidth > 0) {  // last row: one chroma row
        BlockToArgb(p, 0, height - 1, 0, lastCy, evenWidth, 1, dst, dstStride);
    }
    if (width & 1 && height & 1) {
        BlockToArgb(p, width - 1, height - 1, lastCx, lastCy, 1, 1, dst, dstStride);
    }
}

// Converts width x height ARGB pixels into the top left of a frame checked by the caller.
void ArgbToFrameClipped(const uint8_t *argb, int argbStride, YuvFrame *dst, int width, int height) {
    int evenWidth = width & ~1;
    int evenHeight = height & ~1;
    if (evenWidth > 0 && evenHeight > 0) {
        libyuv::ARGBToI420(argb, argbStride, dst->planeY, dst->strideY, dst->planeU, dst->strideU, dst->planeV,
                           dst->strideV, evenWidth, evenHeight);
    }
    if (width & 1) {  // the odd last column has no chroma column of its own
        libyuv::ARGBToI400(argb + (ptrdiff_t)(width - 1) * 4, argbStride, dst->planeY + width - 1, dst->strideY, 1,
                           height);
    }
    if (height & 1) {
        libyuv::ARGBToI400(argb + (ptrdiff_t)(height - 1) * argbStride, argbStride,
                           dst->planeY + (ptrdiff_t)(height - 1) * dst->strideY, dst->strideY, width, 1);
    }
}

// Chroma size of an I420 picture as libyuv lays it out (packed buffers, scratch pictures).
int LibyuvChroma(int n) {
    return (n + 1) / 2;
}

// The bytes a raw picture of the format needs; 0 for a format the engine does not know.
int64_t RawBytesNeeded(int format, int width, int height) {
    if (format == TAVO_FORMAT_ARGB) {
        return (int64_t)width * height * 4;
    }
    if (format == TAVO_FORMAT_I420) {
        return (int64_t)width * height + 2 * (int64_t)LibyuvChroma(width) * LibyuvChroma(height);
    }
    return 0;
}

bool RawUsable(const uint8_t *pixels, int format, int width, int height, int bytes) {
    if (!pixels || !Dovo_SizeUsable(width, height)) {
        return false;
    }
    int64_t needed = RawBytesNeeded(format, width, height);
    return needed > 0 && bytes >= needed;
}

size_t I420Bytes(int width, int height) {
    return (size_t)RawBytesNeeded(TAVO_FORMAT_I420, width, height);
}

// Where libyuv's layout puts the planes of a width x height picture in `buffer`.
struct I420Buffer {
    uint8_t *y;
    uint8_t *u;
    uint8_t *v;
    int strideY;
    int strideChroma;
};

I420Buffer LayI420(uint8_t *buffer, int width, int height) {
    int cw = LibyuvChroma(width);
    uint8_t *u = buffer + (ptrdiff_t)width * height;
    return {buffer, u, u + (ptrdiff_t)cw * LibyuvChroma(height), width, cw};
}

I420Planes PackedPlanes(const uint8_t *pixels, int width, int height) {
    I420Buffer b = LayI420(const_cast<uint8_t *>(pixels), width, height);
    return {b.y, b.strideY, b.u, b.strideChroma, b.v, b.strideChroma, b.strideChroma, LibyuvChroma(height)};
}

// Scales an I420 picture into a buffer of libyuv's layout.
bool ScaleToBuffer(const I420Planes &src, int width, int height, uint8_t *buffer, int dstWidth, int dstHeight) {
    I420Buffer to = LayI420(buffer, dstWidth, dstHeight);
    return libyuv::I420Scale(src.y, src.strideY, src.u, src.strideU, src.v, src.strideV, width, height, to.y,
                             to.strideY, to.u, to.strideChroma, to.v, to.strideChroma, dstWidth, dstHeight,
                             kScaleFilter) == 0;
}

// Copies the top-left width x height of a picture into a checked frame (chroma as the
// frame holds it).
void CopyToFrame(const I420Planes &src, YuvFrame *dst, int width, int height) {
    libyuv::CopyPlane(src.y, src.strideY, dst->planeY, dst->strideY, width, height);
    if (width / 2 > 0 && height / 2 > 0) {
        libyuv::CopyPlane(src.u, src.strideU, dst->planeU, dst->strideU, width / 2, height / 2);
        libyuv::CopyPlane(src.v, src.strideV, dst->planeV, dst->strideV, width / 2, height / 2);
    }
}

// Scales an I420 picture to another size, into the top-left dstWidth x dstHeight of a checked
// frame. An odd target goes through `spare` (I420Bytes(dstWidth, dstHeight)), since libyuv
// would write one chroma column / row more than such a frame holds.
bool ScaleToFrame(const I420Planes &src, int width, int height, YuvFrame *dst, int dstWidth, int dstHeight,
                  uint8_t *spare) {
    if (!(dstWidth & 1) && !(dstHeight & 1)) {
        return libyuv::I420Scale(src.y, src.strideY, src.u, src.strideU, src.v, src.strideV, width, height, dst->planeY,
                                 dst->strideY, dst->planeU, dst->strideU, dst->planeV, dst->strideV, dstWidth,
                                 dstHeight, kScaleFilter) == 0;
    }
    if (!ScaleToBuffer(src, width, height, spare, dstWidth, dstHeight)) {
        return false;
    }
    CopyToFrame(PackedPlanes(spare, dstWidth, dstHeight), dst, dstWidth, dstHeight);
    return true;
}

// ARGB scaled plane by plane: libyuv's ARGB filters (this build) lose 1/128 of every channel,
// alpha included (opaque becomes 253), while its plane filters stay within one step.
bool ScaleArgb(const uint8_t *src, int width, int height, uint8_t *dst, int dstWidth, int dstHeight) {
    size_t srcPlane = (size_t)width * height, dstPlane = (size_t)dstWidth * dstHeight;
    uint8_t *from = dovo::Scratch(4 * (srcPlane + dstPlane));
    if (!from) {
        return false;
    }
    uint8_t *to = from + 4 * srcPlane;
    libyuv::SplitARGBPlane(src, width * 4, from, width, from + srcPlane, width, from + 2 * srcPlane, width,
                           from + 3 * srcPlane, width, width, height);
    for (int i = 0; i < 4; ++i) {
        libyuv::ScalePlane(from + i * srcPlane, width, width, height, to + i * dstPlane, dstWidth, dstWidth, dstHeight,
                           kScaleFilter);
    }
    libyuv::MergeARGBPlane(to, dstWidth, to + dstPlane, dstWidth, to + 2 * dstPlane, dstWidth, to + 3 * dstPlane,
                           dstWidth, dst, dstWidth * 4, dstWidth, dstHeight);
    return true;
}

}  // namespace

extern "C" {

int Dovo_CovertYuv420toARGB(const YuvFrame *frame, int width, int height, uint8_t *dst) {
    dovo::Geometry geo;
    if (!dovo::FrameGeometry(frame, &geo) || !dst || !Dovo_SizeUsable(width, height)) {
        return 1;
    }
    int dstStride = width * 4;
    int picWidth = geo.lumaWidth < width ? geo.lumaWidth : width;
    int picHeight = geo.lumaHeight < height ? geo.lumaHeight : height;
    I420ToArgbClipped(FramePlanes(frame, geo), picWidth, picHeight, dst, dstStride);
    if (picWidth < width) {
        libyuv::ARGBRect(dst, dstStride, picWidth, 0, width - picWidth, picHeight, kOpaqueBlack);
    }
    if (picHeight < height) {
        libyuv::ARGBRect(dst, dstStride, 0, picHeight, width, height - picHeight, kOpaqueBlack);
    }
    return 0;
}

int Dovo_CovertRawToYuv420(const uint8_t *pixels, int format, int width, int height, int bytes, int dstWidth,
                           int dstHeight, YuvFrame *dst) {
    dovo::Geometry geo;
    if (!RawUsable(pixels, format, width, height, bytes) || !dovo::FrameGeometry(dst, &geo) ||
        !Dovo_SizeUsable(dstWidth, dstHeight) || dstWidth > geo.lumaWidth || dstHeight > geo.lumaHeight) {
        return 1;
    }
    I420Planes src = PackedPlanes(pixels, width, height);
    if (width == dstWidth && height == dstHeight) {
        if (format == TAVO_FORMAT_ARGB) {
            ArgbToFrameClipped(pixels, width * 4, dst, width, height);
        } else {
            CopyToFrame(src, dst, width, height);
        }
        return 0;
    }
    // Scaling works on planes: ARGB is made I420 at its own size first.
    size_t converted = format == TAVO_FORMAT_ARGB ? I420Bytes(width, height) : 0;
    size_t spare = (dstWidth | dstHeight) & 1 ? I420Bytes(dstWidth, dstHeight) : 0;
    uint8_t *scratch = converted + spare > 0 ? dovo::Scratch(converted + spare) : nullptr;
    if (converted + spare > 0 && !scratch) {
        return 1;
    }
    if (format == TAVO_FORMAT_ARGB) {
        I420Buffer buf = LayI420(scratch, width, height);
        libyuv::ARGBToI420(pixels, width * 4, buf.y, buf.strideY, buf.u, buf.strideChroma, buf.v, buf.strideChroma,
                           width, height);
        src = PackedPlanes(scratch, width, height);
    }
    return ScaleToFrame(src, width, height, dst, dstWidth, dstHeight, spare ? scratch + converted : nullptr) ? 0 : 1;
}

int Dovo_CovertRawToARGB(const uint8_t *pixels, int format, int width, int height, int bytes, int dstWidth,
                         int dstHeight, uint8_t *dst) {
    if (!RawUsable(pixels, format, width, height, bytes) || !dst || !Dovo_SizeUsable(dstWidth, dstHeight)) {
        return 1;
    }
    const bool sameSize = width == dstWidth && height == dstHeight;
    if (format == TAVO_FORMAT_ARGB) {
        if (sameSize) {
            return libyuv::ARGBCopy(pixels, width * 4, dst, width * 4, width, height) == 0 ? 0 : 1;
        }
        return ScaleArgb(pixels, width, height, dst, dstWidth, dstHeight) ? 0 : 1;
    }
    I420Planes src = PackedPlanes(pixels, width, height);
    if (!sameSize) {
        uint8_t *scaled = dovo::Scratch(I420Bytes(dstWidth, dstHeight));
        if (!scaled || !ScaleToBuffer(src, width, height, scaled, dstWidth, dstHeight)) {
            return 1;
        }
        src = PackedPlanes(scaled, dstWidth, dstHeight);
    }
    I420ToArgbClipped(src, dstWidth, dstHeight, dst, dstWidth * 4);
    return 0;
}

}  // extern "C"
