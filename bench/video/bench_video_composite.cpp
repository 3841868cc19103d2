// One composite cycle at 1920x1080 (a full-frame background and four 960x540 children, no
// pacing, no callback) beside plain libyuv I420Copy calls of the same five layers into one
// frame. The cycle should cost little more than those copies, and make no heap allocation:
// a counting malloc tells (counter allocs_per_cycle, where heap_count.h counts).

#include <benchmark/benchmark.h>
#include <libyuv/convert.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench_frames.h"
#include "heap_count.h"
#include "video/video_child.h"
#include "video/video_loop.h"
#include "video/video_obj.h"

namespace {

constexpr int32_t kOutWidth = 1920;
constexpr int32_t kOutHeight = 1080;
constexpr int32_t kChildWidth = 960;
constexpr int32_t kChildHeight = 540;

struct Layer {
    int32_t x, y, width, height;
};
const Layer kLayers[] = {
    {0, 0, kOutWidth, kOutHeight},
    {0, 0, kChildWidth, kChildHeight},
    {kChildWidth, 0, kChildWidth, kChildHeight},
    {0, kChildHeight, kChildWidth, kChildHeight},
    {kChildWidth, kChildHeight, kChildWidth, kChildHeight},
};

void BM_CompositeCycle(benchmark::State &state) {
    const uint64_t setupBefore = HeapAllocations();
    VideoProcParam p = {kOutWidth, kOutHeight, TAVO_FORMAT_I420, 25, 0, 0};
    VideoObj *obj = Tavo_VideoProc_CreateObj(&p);
    obj->runState.store(VIDEO_RUN_RUNNING);  // accepts frames; no worker: the benchmark composes
    for (const Layer &layer : kLayers) {
        ChildVideoObj *child = Tavo_VideoChildProc_CreateObj(obj);
        const int32_t rect[4] = {layer.x, layer.y, layer.width, layer.height};
        Tavo_VideoChildProc_SetPos(child, rect);
        // Two frames activate the child; after the first cycle the newest stays queued and is
        // drawn again every cycle.
        Tavo_VideoChildProcFrame(child, BenchFrame(layer.width, layer.height, 60, 100, 150), 0);
        Tavo_VideoChildProcFrame(child, BenchFrame(layer.width, layer.height, 60, 100, 150), 0);
    }
    tavo::ComposeCycle cycle;
    tavo::ComposePlan plan{};  // kept across cycles, as the worker keeps it
    for (int warm = 0; warm < 3; ++warm) {
        Tavo_VideoProc_FreeOutFrame(tavo::ComposeFrame(obj, &plan, &cycle));
    }
    const uint64_t allocationsBefore = HeapAllocations();
    for (auto _ : state) {
        YuvFrame *frame = tavo::ComposeFrame(obj, &plan, &cycle);
        benchmark::DoNotOptimize(frame->planeY[0]);
        Tavo_VideoProc_FreeOutFrame(frame);
    }
    if (kHeapCounted) {
        // allocs_setup shows the counting hook is live: the set-up allocates.
        state.counters["allocs_setup"] = static_cast<double>(allocationsBefore - setupBefore);
        const uint64_t allocations = HeapAllocations() - allocationsBefore;
        state.counters["allocs_per_cycle"] = static_cast<double>(allocations) / static_cast<double>(state.iterations());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kOutWidth * kOutHeight * 3 / 2);
    tavo::FreeComposePlan(&plan);
    Tavo_VideoProc_DelObj(obj);
}
BENCHMARK(BM_CompositeCycle)->Unit(benchmark::kMicrosecond);

void BM_I420CopyFiveLayers(benchmark::State &state) {
    std::vector<YuvFrame *> sources;
    for (const Layer &layer : kLayers) {
        sources.push_back(BenchFrame(layer.width, layer.height, 60, 100, 150));
    }
    YuvFrame *out = BenchFrame(kOutWidth, kOutHeight, 0, 100, 150);
    for (auto _ : state) {
        for (size_t i = 0; i < sources.size(); ++i) {
            const Layer &layer = kLayers[i];
            const YuvFrame *src = sources[i];
            libyuv::I420Copy(src->planeY, src->strideY, src->planeU, src->strideU, src->planeV, src->strideV,
                             out->planeY + layer.y * out->strideY + layer.x, out->strideY,
                             out->planeU + (layer.y / 2) * out->strideU + layer.x / 2, out->strideU,
                             out->planeV + (layer.y / 2) * out->strideV + layer.x / 2, out->strideV, layer.width,
                             layer.height);
        }
        benchmark::DoNotOptimize(out->planeY[0]);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kOutWidth * kOutHeight * 3 / 2);
    for (YuvFrame *src : sources) {
        BenchFrameFree(src);
    }
    BenchFrameFree(out);
}
BENCHMARK(BM_I420CopyFiveLayers)->Unit(benchmark::kMicrosecond);

// One 1080p frame's worth of memcpy, the unit the goal is stated in.
void BM_MemcpyOneFrame(benchmark::State &state) {
    const size_t bytes = static_cast<size_t>(kOutWidth) * kOutHeight * 3 / 2;
    std::vector<uint8_t> src(bytes, 1), dst(bytes);
    for (auto _ : state) {
        memcpy(dst.data(), src.data(), bytes);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_MemcpyOneFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
