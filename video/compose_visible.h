// Visible-region composition: each output sample written once, by the layer that shows there.
//
// The picture is the one the draw-everything merge makes (black, then every layer in draw
// order with Dovo_MergeYuv420, or Dovo_MergeYuv420Alpha for a layer with alpha), bit for bit:
// a sample shows the topmost opaque layer whose clipped rectangle holds it, or black, and over
// that, in draw order, the layers with alpha above it that hold it, blended. A layer with alpha
// covers nothing below it. Luma and chroma are planned apart,
// each plane from the rectangles the merge clips against it (chroma at floor(x / 2),
// floor(y / 2), width / 2 x height / 2), so odd positions and sizes round as the merge rounds.
//
// The plan (per plane: bands of rows that share one list of spans, each span a run of one
// layer or of black) is made when the layer list differs from the previous cycle's in count,
// frame sizes, positions or sources, and kept otherwise; a cycle with an unchanged list
// allocates nothing. A layer nothing of shows has no span and costs nothing.
//
// Threads: a compositor is used by one thread at a time (the loop's worker: Init at create,
// Compose per cycle, Free at delete). A large cycle is merged in bands of rows on the process's
// band pool (compose_bands.h) when its measured times say that pays (compose_split.h); Compose
// returns when every band is done.
#ifndef TAVO_VIDEO_COMPOSE_VISIBLE_H
#define TAVO_VIDEO_COMPOSE_VISIBLE_H

#include <cstddef>
#include <cstdint>

#include "tavo/tavo_types.h"
#include "video/compose_bands.h"
#include "video/compose_layer.h"
#include "video/compose_split.h"

namespace tavo {

constexpr int32_t kBlackSpan = -1;

// `length` samples of a plane row from column `srcX` of layer `layer` land at column `dstX`
// (blend 0: copied; 1: blended with the layer's alpha over what the row holds); source row =
// output row - srcTop. Layer kBlackSpan paints black.
struct VisibleSpan {
    int32_t layer;
    int32_t dstX;
    int32_t srcX;
    int32_t length;
    int32_t srcTop;
    int32_t blend;
};

// Rows [top, end) of a plane share the spans firstSpan .. firstSpan + spanCount - 1: first the
// copies, in column order, which cover the row exactly once, then the last blendCount spans,
// the blends, in draw order.
struct VisibleBand {
    int32_t top;
    int32_t end;
    uint32_t firstSpan;
    uint32_t spanCount;
    uint32_t blendCount;
};

struct PlanePlan {
    VisibleBand *bands;
    size_t bandCount, bandCapacity;
    VisibleSpan *spans;
    size_t spanCount, spanCapacity;
};

// What the plan depends on of one layer; a frame the merge would refuse counts as 0 x 0.
struct LayerKey {
    int32_t width, height;
    int32_t x, y;
    const void *source;
    bool alpha;  // blended over what lies below, covering nothing
};

// One layer's planes for the cycle in flight (frames change every cycle, the plan does not);
// alpha[0] weighs luma, alpha[1] both chroma planes (null for an opaque layer).
struct LayerPlanes {
    const uint8_t *plane[3];
    int32_t stride[3];
    const uint8_t *alpha[2];
    int32_t alphaStride[2];
};

// Scratch of the planning step, kept for the next plan.
struct PlanScratch {
    struct Rect {
        int32_t layer;
        int32_t left, right, top, bottom;
        int32_t posX, posY;
        bool alpha;
    };
    struct Interval {
        int32_t begin, end;
    };
    Rect *rects;
    size_t rectCapacity;
    int32_t *edges;
    size_t edgeCapacity;
    Interval *covered;  // what the layers above cover of the rows being planned
    size_t coveredCapacity;
    Interval *merged;  // where the next `covered` is built; the two swap
    size_t mergedCapacity;
};

struct VisibleCompositor {
    PlanePlan luma, chroma;
    LayerKey *keys;  // the layer list the plan was made for
    size_t keyCount, keyCapacity;
    int32_t outWidth, outHeight;
    bool planned;          // keys, outWidth, outHeight and the plans agree
    uint64_t cycleCost;    // bytes a cycle of the plan writes, plus a charge per span row
    int32_t fixedThreads;  // 0: the chooser decides; else cycles of at least bandsFrom use these
    uint64_t bandsFrom;
    SplitChooser split;
    int32_t lastThreads;  // threads of the last cycle
    LayerPlanes *planes;  // one per key
    size_t planesCapacity;
    PlanScratch scratch;
    BandPoolUse poolUse;
    YuvFrame *out;  // the frame of the cycle in flight, for the bands
};

// Sets a compositor up whose cycles the chooser splits on up to BandThreadsFromEnvironment()
// threads; starts no thread and allocates nothing (the first Compose does).
void VisibleCompositorInit(VisibleCompositor *vc);
// A compositor whose cycles of cost `bandsFrom` or more always use `threads` threads (1: never
// split), for tests and benchmarks that compare thread counts.
void VisibleCompositorInitWith(VisibleCompositor *vc, int32_t threads, uint64_t bandsFrom);
// Frees the plan and lets the process's band pool go (the last compositor to hold it joins
// its threads). A zero-filled or half-made compositor is accepted.
void VisibleCompositorFree(VisibleCompositor *vc);

// Composes `count` layers (draw order, lowest first) into `out`, copying every sample of it
// once and blending the layers with alpha that show over it. Reads the layers' frames, never keeps them: they need to live until it returns.
// false, nothing written, when `out` is not a usable frame or a new plan could not be
// allocated; the caller then merges with the draw-everything merge.
bool VisibleCompositorCompose(VisibleCompositor *vc, const ComposeLayer *layers, size_t count, YuvFrame *out);

}  // namespace tavo

#endif  // TAVO_VIDEO_COMPOSE_VISIBLE_H
