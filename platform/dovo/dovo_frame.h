// Frame geometry of the media engine: which planes of a YuvFrame it trusts, and how a
// rectangle placed at a position clips against a plane. Pure functions, so that tests can
// drive the clipping with tables.
#ifndef TAVO_PLATFORM_DOVO_FRAME_H
#define TAVO_PLATFORM_DOVO_FRAME_H

#include <stdint.h>

#include "base/dovo.h"

namespace dovo {

// The extent of a frame's planes as the engine uses them.
struct Geometry {
    int lumaWidth;
    int lumaHeight;
    int chromaWidth;   // width / 2: what even the smallest chroma plane of an odd frame holds
    int chromaHeight;  // height / 2
};

// True when `frame` follows the frame rule of base/dovo.h (Dovo_FrameUsable); fills `geo` then.
bool FrameGeometry(const YuvFrame *frame, Geometry *geo);

// One axis of a clipped copy: `length` samples from `srcStart` land at `dstStart`.
struct Span {
    int srcStart;
    int dstStart;
    int length;
};

// Places a run of srcLength samples at `pos` (any value) over a plane of dstLength samples;
// false when nothing of it lies inside. 64-bit arithmetic: pos + srcLength cannot overflow.
inline bool ClipSpan(int64_t pos, int64_t srcLength, int64_t dstLength, Span *span) {
    int64_t start = pos > 0 ? pos : 0;
    int64_t end = pos + srcLength < dstLength ? pos + srcLength : dstLength;
    if (srcLength <= 0 || dstLength <= 0 || end <= start) {
        return false;
    }
    span->srcStart = (int)(start - pos);
    span->dstStart = (int)start;
    span->length = (int)(end - start);
    return true;
}

// floor(v / 2), also for negative v: the chroma cell that holds luma position v.
inline int64_t ChromaPos(int64_t v) {
    return v >= 0 ? v / 2 : -((1 - v) / 2);
}

}  // namespace dovo

#endif  // TAVO_PLATFORM_DOVO_FRAME_H
