// Visible-region composition beside the draw-everything merge, libyuv's I420Copy of exactly
// the visible pixels (the ceiling: one call per visible rectangle, I420Rect for black) and one
// memcpy of the output frame, per scene. Each scene's pictures are checked equal to the old
// merge's before it is timed. Real time throughout: the band runs use several threads.
//
// Names: BM_Compose/<scene>/<way>, way one of visible_1t (one thread), visible_default (split
// as the cycles' measured times choose, as in the loop), draw_everything, libyuv_visible,
// memcpy_frame. BM_Bands/<scene>/<hot|cold>/<threads>: the same cycle on 1, 2, 4 and 8 threads
// (every cycle split) and the default, with the frames in the caches (one set of frames) or out
// of them, and the process CPU per cycle beside the time.

#include <benchmark/benchmark.h>
#include <libyuv/planar_functions.h>

#include <time.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/dovo.h"
#include "bench_frames.h"
#include "video/compose_bands.h"
#include "video/compose_layer.h"
#include "video/compose_visible.h"
#include "video/video_frame.h"

namespace {

struct Placed {
    int32_t x, y, width, height;
};

struct SceneSpec {
    std::string name;
    int32_t width, height;
    std::vector<Placed> layers;  // draw order, lowest first
    bool bandRows;               // in the BM_Bands table
};

void AddGrid(std::vector<Placed> *layers, int32_t cols, int32_t rows, int32_t x0, int32_t y0, int32_t w, int32_t h) {
    for (int32_t r = 0; r < rows; ++r) {
        for (int32_t c = 0; c < cols; ++c) {
            layers->push_back({x0 + c * w, y0 + r * h, w, h});
        }
    }
}

std::vector<SceneSpec> Scenes() {
    std::vector<SceneSpec> scenes;
    const struct {
        const char *name;
        int32_t width, height;
    } sizes[] = {{"720p", 1280, 720}, {"1080p", 1920, 1080}};
    for (const auto &size : sizes) {
        const int32_t w = size.width, h = size.height;
        const std::string tag = size.name;
        SceneSpec grid2{tag + "_grid2x2", w, h, {}, false};
        AddGrid(&grid2.layers, 2, 2, 0, 0, w / 2, h / 2);
        SceneSpec grid3{tag + "_grid3x3", w, h, {}, false};
        AddGrid(&grid3.layers, 3, 3, 0, 0, w / 3 / 2 * 2, h / 3 / 2 * 2);
        SceneSpec under{tag + "_8tiles_under_full", w, h, {}, false};
        AddGrid(&under.layers, 4, 2, 0, 0, w / 4, h / 2);
        under.layers.push_back({0, 0, w, h});
        // Four 2x2 grids, each smaller and further in than the one below.
        SceneSpec overlap{tag + "_16_in_4_layers", w, h, {}, false};
        for (int32_t layer = 0; layer < 4; ++layer) {
            const int32_t inset = layer * w / 16 / 2 * 2;
            const int32_t insetY = layer * h / 16 / 2 * 2;
            AddGrid(&overlap.layers, 2, 2, inset, insetY, (w / 2 - inset) / 2 * 2, (h / 2 - insetY) / 2 * 2);
        }
        scenes.push_back(grid2);
        scenes.push_back(grid3);
        scenes.push_back(under);
        scenes.push_back(overlap);
    }
    scenes[4].bandRows = true;  // 1080p, 2x2 grid
    SceneSpec many1080{"1080p_64_children", 1920, 1080, {}, true};
    AddGrid(&many1080.layers, 8, 8, 0, 0, 240, 135);
    scenes.push_back(many1080);
    SceneSpec grid4k{"4K_64_children", 3840, 2160, {}, true};
    AddGrid(&grid4k.layers, 8, 8, 0, 0, 480, 270);
    scenes.push_back(grid4k);
    // 256 children of 960x540 on a 16 x 16 lattice of 240 x 135: up to 16 deep.
    SceneSpec deep4k{"4K_256_children_960x540", 3840, 2160, {}, true};
    AddGrid(&deep4k.layers, 16, 16, 0, 0, 240, 135);
    for (Placed &p : deep4k.layers) {
        p.width = 960;
        p.height = 540;
    }
    scenes.push_back(deep4k);
    return scenes;
}

// A scene's source frames and output frame. `Sets` copies of them, used in turn, so that a
// cycle finds its frames out of the caches, as a cycle of a running compositor finds the
// frames the host has just pushed.
struct SceneSet {
    std::vector<YuvFrame *> frames;
    std::vector<tavo::ComposeLayer> layers;
    YuvFrame *out;
};

struct Scene {
    const SceneSpec *spec;
    std::vector<SceneSet> sets;

    // hot: one set, whose frames stay in the caches from cycle to cycle.
    explicit Scene(const SceneSpec &s, bool hot = false) : spec(&s) {
        size_t bytes = static_cast<size_t>(s.width) * s.height * 3 / 2;
        for (const Placed &p : s.layers) {
            bytes += static_cast<size_t>(p.width) * p.height * 3 / 2;
        }
        // Twice the last-level cache of the development machine (32 MiB), at most 8 sets.
        const size_t count = hot ? 1 : std::min<size_t>(8, std::max<size_t>(1, (64u << 20) / bytes + 1));
        sets.resize(count);
        for (SceneSet &set : sets) {
            for (size_t i = 0; i < s.layers.size(); ++i) {
                const Placed &p = s.layers[i];
                set.frames.push_back(BenchFrame(p.width, p.height, static_cast<uint8_t>(20 + i),
                                                static_cast<uint8_t>(90 + i), static_cast<uint8_t>(160 - i)));
                // The same sources every cycle: the plan stays.
                set.layers.push_back({set.frames.back(), p.x, p.y, &s.layers[i], {}});
            }
            set.out = BenchFrame(s.width, s.height, 0, 0, 0);
        }
    }
    ~Scene() {
        for (SceneSet &set : sets) {
            for (YuvFrame *frame : set.frames) {
                BenchFrameFree(frame);
            }
            BenchFrameFree(set.out);
        }
    }
    size_t OutBytes() const { return static_cast<size_t>(spec->width) * spec->height * 3 / 2; }
    const SceneSet &Next(size_t *turn) const { return sets[(*turn)++ % sets.size()]; }
};

// The merge as the loop makes it today.
void DrawEverything(const SceneSet &set) {
    if (set.layers.empty() || !tavo::FrameCovers(set.layers[0].frame, set.layers[0].x, set.layers[0].y, set.out)) {
        tavo::PaintFrameBlack(set.out);
    }
    for (const tavo::ComposeLayer &layer : set.layers) {
        Dovo_MergeYuv420(layer.frame, set.out, layer.x, layer.y);
    }
}

void SetBytes(benchmark::State &state, const Scene &scene) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * scene.OutBytes()));
    state.counters["layers"] = static_cast<double>(scene.spec->layers.size());
    state.counters["sets"] = static_cast<double>(scene.sets.size());
}

bool SamePlanes(const YuvFrame *a, const YuvFrame *b) {
    const size_t luma = static_cast<size_t>(a->width) * a->height;
    const size_t chroma = static_cast<size_t>(a->width / 2) * (a->height / 2);
    return memcmp(a->planeY, b->planeY, luma) == 0 && memcmp(a->planeU, b->planeU, chroma) == 0 &&
           memcmp(a->planeV, b->planeV, chroma) == 0;
}

int64_t ProcessCpuNs() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// threads 0: the default (the chooser); otherwise every cycle on that many threads.
void BM_Visible(benchmark::State &state, const SceneSpec *spec, int32_t threads, bool hot) {
    Scene scene(*spec, hot);
    tavo::VisibleCompositor vc;
    if (threads == 0) {
        tavo::VisibleCompositorInit(&vc);
    } else {
        tavo::VisibleCompositorInitWith(&vc, threads, 0);
    }
    const SceneSet &first = scene.sets[0];
    YuvFrame *expected = BenchFrame(spec->width, spec->height, 0, 0, 0);
    std::swap(const_cast<SceneSet &>(first).out, expected);
    DrawEverything(first);
    std::swap(const_cast<SceneSet &>(first).out, expected);
    if (!tavo::VisibleCompositorCompose(&vc, first.layers.data(), first.layers.size(), first.out) ||
        !SamePlanes(expected, first.out)) {
        state.SkipWithError("picture differs from the draw-everything merge");
    }
    BenchFrameFree(expected);
    size_t turn = 0;
    const int64_t cpuBefore = ProcessCpuNs();
    for (auto _ : state) {
        const SceneSet &set = scene.Next(&turn);
        tavo::VisibleCompositorCompose(&vc, set.layers.data(), set.layers.size(), set.out);
        benchmark::DoNotOptimize(set.out->planeY[0]);
        benchmark::ClobberMemory();
    }
    const double cycles = static_cast<double>(state.iterations());
    state.counters["cpu_us"] = static_cast<double>(ProcessCpuNs() - cpuBefore) / 1000.0 / cycles;
    state.counters["threads"] = vc.lastThreads;  // of the last cycle
    SetBytes(state, scene);
    tavo::VisibleCompositorFree(&vc);
}

void BM_DrawEverything(benchmark::State &state, const SceneSpec *spec) {
    Scene scene(*spec);
    size_t turn = 0;
    for (auto _ : state) {
        const SceneSet &set = scene.Next(&turn);
        DrawEverything(set);
        benchmark::DoNotOptimize(set.out->planeY[0]);
        benchmark::ClobberMemory();
    }
    SetBytes(state, scene);
}

// One I420Copy per visible rectangle (a band of the luma plan by one of its spans), I420Rect
// for each black one: what the visible pixels cost through libyuv.
void BM_LibyuvVisible(benchmark::State &state, const SceneSpec *spec) {
    Scene scene(*spec);
    tavo::VisibleCompositor vc;
    tavo::VisibleCompositorInitWith(&vc, 1, 0);
    tavo::VisibleCompositorCompose(&vc, scene.sets[0].layers.data(), scene.sets[0].layers.size(), scene.sets[0].out);
    struct Copy {
        int32_t layer;  // kBlackSpan: black
        int32_t srcX, srcY, dstX, dstY, width, height;
    };
    std::vector<Copy> copies;
    for (size_t b = 0; b < vc.luma.bandCount; ++b) {
        const tavo::VisibleBand &band = vc.luma.bands[b];
        for (uint32_t s = 0; s < band.spanCount; ++s) {
            const tavo::VisibleSpan &span = vc.luma.spans[band.firstSpan + s];
            copies.push_back(
                {span.layer, span.srcX, band.top - span.srcTop, span.dstX, band.top, span.length, band.end - band.top});
        }
    }
    tavo::VisibleCompositorFree(&vc);
    size_t turn = 0;
    for (auto _ : state) {
        const SceneSet &set = scene.Next(&turn);
        YuvFrame *out = set.out;
        for (const Copy &c : copies) {
            if (c.layer == tavo::kBlackSpan) {
                libyuv::I420Rect(out->planeY, out->strideY, out->planeU, out->strideU, out->planeV, out->strideV,
                                 c.dstX, c.dstY, c.width, c.height, 16, 128, 128);
                continue;
            }
            const YuvFrame *f = set.layers[c.layer].frame;
            libyuv::I420Copy(f->planeY + c.srcY * f->strideY + c.srcX, f->strideY,
                             f->planeU + c.srcY / 2 * f->strideU + c.srcX / 2, f->strideU,
                             f->planeV + c.srcY / 2 * f->strideV + c.srcX / 2, f->strideV,
                             out->planeY + c.dstY * out->strideY + c.dstX, out->strideY,
                             out->planeU + c.dstY / 2 * out->strideU + c.dstX / 2, out->strideU,
                             out->planeV + c.dstY / 2 * out->strideV + c.dstX / 2, out->strideV, c.width, c.height);
        }
        benchmark::DoNotOptimize(out->planeY[0]);
        benchmark::ClobberMemory();
    }
    state.counters["rects"] = static_cast<double>(copies.size());
    SetBytes(state, scene);
}

// One memcpy of the output frame's bytes, from and to buffers rotated as the scene's sets are.
void BM_MemcpyFrame(benchmark::State &state, const SceneSpec *spec) {
    Scene scene(*spec);
    const size_t bytes = scene.OutBytes();
    std::vector<std::vector<uint8_t>> src(scene.sets.size(), std::vector<uint8_t>(bytes, 1));
    std::vector<std::vector<uint8_t>> dst(scene.sets.size(), std::vector<uint8_t>(bytes, 2));
    size_t turn = 0;
    for (auto _ : state) {
        const size_t i = turn++ % src.size();
        memcpy(dst[i].data(), src[i].data(), bytes);
        benchmark::DoNotOptimize(dst[i].data());
        benchmark::ClobberMemory();
    }
    SetBytes(state, scene);
}

// Where bands start to pay: a 2x2 grid at growing sizes on 1 and on 4 threads, bands forced.
void BM_BandsCrossover(benchmark::State &state) {
    const int32_t height = static_cast<int32_t>(state.range(0));
    const int32_t width = height * 16 / 9 / 2 * 2;
    const int32_t threads = static_cast<int32_t>(state.range(1));
    SceneSpec spec{"crossover", width, height, {}, {}};
    AddGrid(&spec.layers, 2, 2, 0, 0, width / 2, height / 2);
    Scene scene(spec);
    tavo::VisibleCompositor vc;
    tavo::VisibleCompositorInitWith(&vc, threads, 0);
    size_t turn = 0;
    for (auto _ : state) {
        const SceneSet &set = scene.Next(&turn);
        tavo::VisibleCompositorCompose(&vc, set.layers.data(), set.layers.size(), set.out);
        benchmark::DoNotOptimize(set.out->planeY[0]);
        benchmark::ClobberMemory();
    }
    state.counters["cost"] = static_cast<double>(vc.cycleCost);
    SetBytes(state, scene);
    tavo::VisibleCompositorFree(&vc);
}
BENCHMARK(BM_BandsCrossover)
    ->ArgsProduct({{180, 270, 360, 480, 540, 720, 1080}, {1, 4}})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv) {
    static const std::vector<SceneSpec> scenes = Scenes();
    for (const SceneSpec &spec : scenes) {
        const std::string base = "BM_Compose/" + spec.name + "/";
        for (int32_t threads : {1, 0}) {
            benchmark::RegisterBenchmark((base + (threads == 1 ? "visible_1t" : "visible_default")).c_str(), BM_Visible,
                                         &spec, threads, false)
                ->UseRealTime()
                ->Unit(benchmark::kMicrosecond);
        }
        benchmark::RegisterBenchmark((base + "draw_everything").c_str(), BM_DrawEverything, &spec)
            ->UseRealTime()
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark((base + "libyuv_visible").c_str(), BM_LibyuvVisible, &spec)
            ->UseRealTime()
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark((base + "memcpy_frame").c_str(), BM_MemcpyFrame, &spec)
            ->UseRealTime()
            ->Unit(benchmark::kMicrosecond);
    }
    for (const SceneSpec &spec : scenes) {
        if (!spec.bandRows) {
            continue;
        }
        for (bool hot : {true, false}) {
            for (int32_t threads : {1, 2, 4, 8, 0}) {
                const std::string name = "BM_Bands/" + spec.name + (hot ? "/hot/" : "/cold/") +
                                         (threads == 0 ? std::string("default") : std::to_string(threads) + "t");
                benchmark::RegisterBenchmark(name.c_str(), BM_Visible, &spec, threads, hot)
                    ->UseRealTime()
                    ->Unit(benchmark::kMicrosecond);
            }
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
