// Visible-region composition: the plan (made when the layer list changes) and the row copies
// that carry it out each cycle. Which thread calls what is in compose_visible.h.

#include "video/compose_visible.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/dovo.h"
#include "base/rilo.h"
#include "video/grow_array.h"

namespace {

using tavo::LayerKey;
using tavo::PlanePlan;
using tavo::PlanScratch;
using tavo::VisibleBand;
using tavo::VisibleCompositor;
using tavo::VisibleSpan;

constexpr uint8_t kBlackLuma = 16;
constexpr uint8_t kNeutralChroma = 128;
constexpr int kPlaneY = 0;
constexpr int kPlaneU = 1;
constexpr int kPlaneV = 2;
// What a span costs a row beyond its bytes (the call and the row address), in bytes of copy:
// many narrow children cost more than their bytes alone.
constexpr uint64_t kSpanRowCost = 32;
constexpr uint64_t kBlendCost = 3;

// ---- The layer list the plan is made for ----

LayerKey KeyOf(const tavo::ComposeLayer &layer) {
    // The merge skips a frame it cannot use; so does the plan.
    const bool usable = Dovo_FrameUsable(layer.frame) != 0;
    return LayerKey{usable ? layer.frame->width : 0, usable ? layer.frame->height : 0, layer.x, layer.y, layer.source,
                    layer.alpha.luma != nullptr};
}

bool SameKey(const LayerKey &a, const LayerKey &b) {
    return a.width == b.width && a.height == b.height && a.x == b.x && a.y == b.y && a.source == b.source &&
           a.alpha == b.alpha;
}

bool PlanMatches(const VisibleCompositor *vc, const tavo::ComposeLayer *layers, size_t count, const YuvFrame *out) {
    if (!vc->planned || vc->keyCount != count || vc->outWidth != out->width || vc->outHeight != out->height) {
        return false;
    }
    for (size_t i = 0; i < count; ++i) {
        if (!SameKey(vc->keys[i], KeyOf(layers[i]))) {
            return false;
        }
    }
    return true;
}

// ---- Planning one plane ----

// floor(v / 2), also for negative v: the chroma cell that holds luma position v (the merge's
// rounding).
int64_t ChromaPos(int64_t v) {
    return v >= 0 ? v / 2 : -((1 - v) / 2);
}

// A run of `length` samples at `pos` over a plane of `limit`, clipped as the merge clips it;
// false when nothing of it lies inside.
bool Clip(int64_t pos, int64_t length, int64_t limit, int32_t *begin, int32_t *end) {
    const int64_t from = pos > 0 ? pos : 0;
    const int64_t to = pos + length < limit ? pos + length : limit;
    if (length <= 0 || limit <= 0 || to <= from) {
        return false;
    }
    *begin = static_cast<int32_t>(from);
    *end = static_cast<int32_t>(to);
    return true;
}

// The clipped rectangles of the layers in one plane, in draw order; their count.
size_t PlaneRects(const VisibleCompositor *vc, bool chroma, int32_t planeWidth, int32_t planeHeight) {
    size_t count = 0;
    for (size_t i = 0; i < vc->keyCount; ++i) {
        const LayerKey &key = vc->keys[i];
        const int64_t x = chroma ? ChromaPos(key.x) : key.x;
        const int64_t y = chroma ? ChromaPos(key.y) : key.y;
        const int64_t width = chroma ? key.width / 2 : key.width;
        const int64_t height = chroma ? key.height / 2 : key.height;
        PlanScratch::Rect rect;
        if (!Clip(x, width, planeWidth, &rect.left, &rect.right) ||
            !Clip(y, height, planeHeight, &rect.top, &rect.bottom)) {
            continue;
        }
        rect.layer = static_cast<int32_t>(i);
        rect.posX = static_cast<int32_t>(x);
        rect.posY = static_cast<int32_t>(y);
        rect.alpha = key.alpha;
        vc->scratch.rects[count++] = rect;
    }
    return count;
}

bool PushSpan(PlanePlan *plan, const VisibleSpan &span) {
    if (!tavo::GrowArray(&plan->spans, &plan->spanCapacity, plan->spanCount + 1)) {
        return false;
    }
    plan->spans[plan->spanCount++] = span;
    return true;
}

// The parts of [begin, end) that `covered` (sorted, disjoint) leaves open, as spans of `rect`
// (blends for a layer with alpha, copies otherwise).
bool PushOpenParts(PlanePlan *plan, const PlanScratch::Interval *covered, size_t coveredCount,
                   const PlanScratch::Rect &rect) {
    const int32_t blend = rect.alpha ? 1 : 0;
    int32_t cursor = rect.left;
    for (size_t i = 0; i < coveredCount && cursor < rect.right; ++i) {
        if (covered[i].end <= cursor) {
            continue;
        }
        if (covered[i].begin >= rect.right) {
            break;
        }
        if (covered[i].begin > cursor &&
            !PushSpan(plan, {rect.layer, cursor, cursor - rect.posX, covered[i].begin - cursor, rect.posY, blend})) {
            return false;
        }
        cursor = covered[i].end;
    }
    return cursor >= rect.right ||
           PushSpan(plan, {rect.layer, cursor, cursor - rect.posX, rect.right - cursor, rect.posY, blend});
}

// covered := covered + [begin, end), sorted and disjoint; its new count.
size_t AddCovered(PlanScratch *scratch, size_t coveredCount, int32_t begin, int32_t end) {
    size_t count = 0;
    bool placed = false;
    for (size_t i = 0; i < coveredCount; ++i) {
        const PlanScratch::Interval part = scratch->covered[i];
        if (part.end < begin) {
            scratch->merged[count++] = part;
        } else if (part.begin > end) {
            if (!placed) {
                scratch->merged[count++] = {begin, end};
                placed = true;
            }
            scratch->merged[count++] = part;
        } else {
            begin = std::min(begin, part.begin);
            end = std::max(end, part.end);
        }
    }
    if (!placed) {
        scratch->merged[count++] = {begin, end};
    }
    std::swap(scratch->covered, scratch->merged);
    std::swap(scratch->coveredCapacity, scratch->mergedCapacity);
    return count;
}

// The spans of the rows [top, end), which all lie in the same rectangles: layers top down,
// each showing what the opaque ones above leave open, then black in what no opaque one covers.
// A layer with alpha covers nothing: what lies below it still shows, and it is blended over.
bool PushRowSpans(PlanePlan *plan, PlanScratch *scratch, size_t rectCount, int32_t top, int32_t end,
                  int32_t planeWidth) {
    size_t coveredCount = 0;
    for (size_t i = rectCount; i-- > 0;) {
        const PlanScratch::Rect &rect = scratch->rects[i];
        if (rect.top > top || rect.bottom < end) {
            continue;
        }
        if (!PushOpenParts(plan, scratch->covered, coveredCount, rect)) {
            return false;
        }
        if (rect.alpha) {
            continue;
        }
        coveredCount = AddCovered(scratch, coveredCount, rect.left, rect.right);
        if (coveredCount == 1 && scratch->covered[0].begin == 0 && scratch->covered[0].end == planeWidth) {
            break;  // every layer below is hidden on these rows
        }
    }
    int32_t cursor = 0;
    for (size_t i = 0; i <= coveredCount; ++i) {
        const int32_t openEnd = i < coveredCount ? scratch->covered[i].begin : planeWidth;
        if (openEnd > cursor && !PushSpan(plan, {tavo::kBlackSpan, cursor, 0, openEnd - cursor, 0, 0})) {
            return false;
        }
        if (i < coveredCount) {
            cursor = scratch->covered[i].end;
        }
    }
    return true;
}

bool SameSpans(const VisibleSpan *a, const VisibleSpan *b, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (a[i].layer != b[i].layer || a[i].dstX != b[i].dstX || a[i].srcX != b[i].srcX ||
            a[i].length != b[i].length || a[i].srcTop != b[i].srcTop || a[i].blend != b[i].blend) {
            return false;
        }
    }
    return true;
}

// Appends the band of rows [top, end) whose spans start at `firstSpan`, or lengthens the band
// before it when that one has the same spans.
bool CloseBand(PlanePlan *plan, int32_t top, int32_t end, size_t firstSpan) {
    VisibleSpan *spans = plan->spans + firstSpan;
    const size_t count = plan->spanCount - firstSpan;
    // Copies in column order, then blends in draw order (lowest layer first).
    std::sort(spans, spans + count, [](const VisibleSpan &a, const VisibleSpan &b) {
        if (a.blend != b.blend) {
            return a.blend < b.blend;
        }
        return a.blend ? (a.layer != b.layer ? a.layer < b.layer : a.dstX < b.dstX) : a.dstX < b.dstX;
    });
    uint32_t blends = 0;
    for (size_t i = 0; i < count; ++i) {
        blends += spans[i].blend ? 1 : 0;
    }
    if (plan->bandCount > 0) {
        VisibleBand &last = plan->bands[plan->bandCount - 1];
        if (last.end == top && last.spanCount == count && last.blendCount == blends &&
            SameSpans(plan->spans + last.firstSpan, spans, count)) {
            last.end = end;
            plan->spanCount = firstSpan;
            return true;
        }
    }
    if (!tavo::GrowArray(&plan->bands, &plan->bandCapacity, plan->bandCount + 1)) {
        return false;
    }
    plan->bands[plan->bandCount++] = {top, end, static_cast<uint32_t>(firstSpan), static_cast<uint32_t>(count), blends};
    return true;
}

// Bytes a cycle writes into the plane, plus kSpanRowCost per span and row; a blend, which reads
// three rows to write one, counts kBlendCost times its bytes.
uint64_t PlaneCost(const PlanePlan &plan, int32_t planeWidth) {
    uint64_t cost = 0;
    for (size_t b = 0; b < plan.bandCount; ++b) {
        const VisibleBand &band = plan.bands[b];
        uint64_t rowCost = static_cast<uint64_t>(planeWidth) + band.spanCount * kSpanRowCost;
        for (uint32_t s = band.spanCount - band.blendCount; s < band.spanCount; ++s) {
            rowCost += kBlendCost * static_cast<uint64_t>(plan.spans[band.firstSpan + s].length);
        }
        cost += static_cast<uint64_t>(band.end - band.top) * rowCost;
    }
    return cost;
}

// Plans one plane (planeWidth x planeHeight, at least 1 x 1) from the compositor's keys.
bool PlanPlane(VisibleCompositor *vc, PlanePlan *plan, bool chroma, int32_t planeWidth, int32_t planeHeight) {
    plan->bandCount = 0;
    plan->spanCount = 0;
    PlanScratch *scratch = &vc->scratch;
    const size_t rectCount = PlaneRects(vc, chroma, planeWidth, planeHeight);
    // Rows between two successive edges lie in the same rectangles.
    size_t edgeCount = 0;
    scratch->edges[edgeCount++] = 0;
    scratch->edges[edgeCount++] = planeHeight;
    for (size_t i = 0; i < rectCount; ++i) {
        scratch->edges[edgeCount++] = scratch->rects[i].top;
        scratch->edges[edgeCount++] = scratch->rects[i].bottom;
    }
    std::sort(scratch->edges, scratch->edges + edgeCount);
    edgeCount = static_cast<size_t>(std::unique(scratch->edges, scratch->edges + edgeCount) - scratch->edges);
    for (size_t e = 0; e + 1 < edgeCount; ++e) {
        const int32_t top = scratch->edges[e];
        const int32_t end = scratch->edges[e + 1];
        const size_t firstSpan = plan->spanCount;
        if (!PushRowSpans(plan, scratch, rectCount, top, end, planeWidth) || !CloseBand(plan, top, end, firstSpan)) {
            return false;
        }
    }
    return true;
}

// A new plan for the layers and the output; false when the heap refused (no plan then).
bool Replan(VisibleCompositor *vc, const tavo::ComposeLayer *layers, size_t count, const YuvFrame *out) {
    vc->planned = false;
    const size_t slots = count > 0 ? count : 1;
    PlanScratch *scratch = &vc->scratch;
    if (!tavo::GrowArray(&vc->keys, &vc->keyCapacity, slots) ||
        !tavo::GrowArray(&vc->planes, &vc->planesCapacity, slots) ||
        !tavo::GrowArray(&scratch->rects, &scratch->rectCapacity, slots) ||
        !tavo::GrowArray(&scratch->edges, &scratch->edgeCapacity, 2 * slots + 2) ||
        !tavo::GrowArray(&scratch->covered, &scratch->coveredCapacity, slots + 1) ||
        !tavo::GrowArray(&scratch->merged, &scratch->mergedCapacity, slots + 1)) {
        return false;
    }
    for (size_t i = 0; i < count; ++i) {
        vc->keys[i] = KeyOf(layers[i]);
    }
    vc->keyCount = count;
    vc->outWidth = out->width;
    vc->outHeight = out->height;
    const int32_t chromaWidth = out->width / 2;
    const int32_t chromaHeight = out->height / 2;
    if (!PlanPlane(vc, &vc->luma, false, out->width, out->height)) {
        return false;
    }
    vc->chroma.bandCount = 0;
    vc->chroma.spanCount = 0;
    if (chromaWidth > 0 && chromaHeight > 0 && !PlanPlane(vc, &vc->chroma, true, chromaWidth, chromaHeight)) {
        return false;
    }
    vc->cycleCost = PlaneCost(vc->luma, out->width) + 2 * PlaneCost(vc->chroma, chromaWidth);
    vc->planned = true;
    return true;
}

// ---- Carrying a plan out ----

// The first band of `plan` that ends after `row`.
size_t BandAt(const PlanePlan &plan, int32_t row) {
    const VisibleBand *found = std::upper_bound(plan.bands, plan.bands + plan.bandCount, row,
                                                [](int32_t r, const VisibleBand &band) { return r < band.end; });
    return static_cast<size_t>(found - plan.bands);
}

// Rows [first, end) of a band whose one span is the whole row, as one copy when source and
// output rows are packed (a full-frame child on top): a large memcpy streams where row copies
// do not. false when the rows are not packed.
bool CopyBlock(const VisibleCompositor *vc, const VisibleSpan &span, int planeIndex, uint8_t *dst, int32_t dstStride,
               uint8_t black, int32_t first, int32_t end) {
    if (span.dstX != 0 || span.length != dstStride) {
        return false;
    }
    uint8_t *to = dst + static_cast<ptrdiff_t>(first) * dstStride;
    const size_t bytes = static_cast<size_t>(end - first) * static_cast<size_t>(dstStride);
    if (span.layer == tavo::kBlackSpan) {
        memset(to, black, bytes);
        return true;
    }
    const tavo::LayerPlanes &src = vc->planes[span.layer];
    if (span.srcX != 0 || src.stride[planeIndex] != dstStride) {
        return false;
    }
    memcpy(to, src.plane[planeIndex] + static_cast<ptrdiff_t>(first - span.srcTop) * dstStride, bytes);
    return true;
}

// Rows [first, end) of the copy spans of one band.
void CopyRows(const VisibleCompositor *vc, const VisibleSpan *spans, uint32_t count, int planeIndex, uint8_t *dst,
              int32_t dstStride, uint8_t black, int32_t first, int32_t end) {
    for (int32_t row = first; row < end; ++row) {
        uint8_t *to = dst + static_cast<ptrdiff_t>(row) * dstStride;
        for (uint32_t s = 0; s < count; ++s) {
            const VisibleSpan &span = spans[s];
            if (span.layer == tavo::kBlackSpan) {
                memset(to + span.dstX, black, static_cast<size_t>(span.length));
                continue;
            }
            const tavo::LayerPlanes &src = vc->planes[span.layer];
            const uint8_t *from =
                src.plane[planeIndex] + static_cast<ptrdiff_t>(row - span.srcTop) * src.stride[planeIndex] + span.srcX;
            memcpy(to + span.dstX, from, static_cast<size_t>(span.length));
        }
    }
}

// Rows [first, end) of one blend span, blended over what the rows hold, in one call.
void BlendRows(const VisibleCompositor *vc, const VisibleSpan &span, int planeIndex, uint8_t *dst, int32_t dstStride,
               int32_t first, int32_t end) {
    const tavo::LayerPlanes &src = vc->planes[span.layer];
    const int alphaIndex = planeIndex == kPlaneY ? 0 : 1;
    const ptrdiff_t srcRow = first - span.srcTop;
    const int32_t stride = src.stride[planeIndex];
    const int32_t alphaStride = src.alphaStride[alphaIndex];
    Dovo_BlendPlane(src.plane[planeIndex] + srcRow * stride + span.srcX, stride,
                    src.alpha[alphaIndex] + srcRow * alphaStride + span.srcX, alphaStride,
                    dst + static_cast<ptrdiff_t>(first) * dstStride + span.dstX, dstStride, span.length, end - first);
}

// Rows [first, end) of one plane of the output: each band's copies, then its blends.
void ComposePlaneRows(const VisibleCompositor *vc, const PlanePlan &plan, int planeIndex, uint8_t *dst,
                      int32_t dstStride, uint8_t black, int32_t first, int32_t end) {
    for (size_t b = BandAt(plan, first); b < plan.bandCount && plan.bands[b].top < end; ++b) {
        const VisibleBand &band = plan.bands[b];
        const int32_t rowFirst = std::max(band.top, first);
        const int32_t rowEnd = std::min(band.end, end);
        const VisibleSpan *spans = plan.spans + band.firstSpan;
        const uint32_t copies = band.spanCount - band.blendCount;
        if (copies != 1 || !CopyBlock(vc, spans[0], planeIndex, dst, dstStride, black, rowFirst, rowEnd)) {
            CopyRows(vc, spans, copies, planeIndex, dst, dstStride, black, rowFirst, rowEnd);
        }
        for (uint32_t s = copies; s < band.spanCount; ++s) {
            BlendRows(vc, spans[s], planeIndex, dst, dstStride, rowFirst, rowEnd);
        }
    }
}

// Luma rows [first, end) of the output and the chroma rows under them (first is even).
void ComposeRows(void *ctx, int32_t first, int32_t end) {
    const VisibleCompositor *vc = static_cast<const VisibleCompositor *>(ctx);
    YuvFrame *out = vc->out;
    ComposePlaneRows(vc, vc->luma, kPlaneY, out->planeY, out->strideY, kBlackLuma, first, end);
    ComposePlaneRows(vc, vc->chroma, kPlaneU, out->planeU, out->strideU, kNeutralChroma, first / 2, end / 2);
    ComposePlaneRows(vc, vc->chroma, kPlaneV, out->planeV, out->strideV, kNeutralChroma, first / 2, end / 2);
}

}  // namespace

namespace tavo {

void VisibleCompositorInit(VisibleCompositor *vc) {
    memset(static_cast<void *>(vc), 0, sizeof *vc);
    SplitChooserInit(&vc->split, BandThreadsFromEnvironment());
}

void VisibleCompositorInitWith(VisibleCompositor *vc, int32_t threads, uint64_t bandsFrom) {
    memset(static_cast<void *>(vc), 0, sizeof *vc);
    vc->fixedThreads = threads < 1 ? 1 : threads;
    vc->bandsFrom = bandsFrom;
    SplitChooserInit(&vc->split, 1);
}

void VisibleCompositorFree(VisibleCompositor *vc) {
    BandPoolLeave(&vc->poolUse);
    tavo::FreeArray(&vc->luma.bands, &vc->luma.bandCapacity);
    tavo::FreeArray(&vc->luma.spans, &vc->luma.spanCapacity);
    tavo::FreeArray(&vc->chroma.bands, &vc->chroma.bandCapacity);
    tavo::FreeArray(&vc->chroma.spans, &vc->chroma.spanCapacity);
    tavo::FreeArray(&vc->planes, &vc->planesCapacity);
    tavo::FreeArray(&vc->keys, &vc->keyCapacity);
    tavo::FreeArray(&vc->scratch.rects, &vc->scratch.rectCapacity);
    tavo::FreeArray(&vc->scratch.edges, &vc->scratch.edgeCapacity);
    tavo::FreeArray(&vc->scratch.covered, &vc->scratch.coveredCapacity);
    tavo::FreeArray(&vc->scratch.merged, &vc->scratch.mergedCapacity);
    vc->keyCount = 0;
    vc->planned = false;
}

bool VisibleCompositorCompose(VisibleCompositor *vc, const ComposeLayer *layers, size_t count, YuvFrame *out) {
    if (!Dovo_FrameUsable(out) || (count > 0 && layers == nullptr)) {
        return false;
    }
    if (!PlanMatches(vc, layers, count, out) && !Replan(vc, layers, count, out)) {
        return false;
    }
    for (size_t i = 0; i < count; ++i) {
        if (vc->keys[i].width == 0) {
            continue;  // unusable: the plan has no span of it
        }
        const YuvFrame *frame = layers[i].frame;
        const FrameAlpha &alpha = layers[i].alpha;
        vc->planes[i] = LayerPlanes{{frame->planeY, frame->planeU, frame->planeV},
                                    {frame->strideY, frame->strideU, frame->strideV},
                                    {alpha.luma, alpha.chroma},
                                    {alpha.lumaStride, alpha.chromaStride}};
    }
    vc->out = out;
    int32_t threads = 1;
    if (vc->fixedThreads > 0) {
        threads = vc->cycleCost >= vc->bandsFrom ? vc->fixedThreads : 1;
    } else {
        threads = SplitThreads(&vc->split, vc->cycleCost);
    }
    const BandRunTimes times = BandPoolRun(&vc->poolUse, threads, out->height, ComposeRows, vc);
    if (vc->fixedThreads == 0) {
        SplitRecord(&vc->split, threads, times.wallNs, times.busyNs);
    }
    vc->lastThreads = threads;
    vc->out = nullptr;
    return true;
}

}  // namespace tavo
