// Layers with alpha: the blend of one overlay per frame, beside libyuv's BlendPlane on the same
// planes (luma with the overlay's alpha, chroma with its cell alphas), both as the engine's
// merge alone and as a compositor cycle (background copied, overlay blended: libyuv's I420Copy
// plus three BlendPlane); and a 1080p scene with two overlays with alpha beside the same scene
// with the overlays opaque. One thread throughout.
//
// Names: BM_AlphaMerge/<case>/<way>, BM_AlphaCycle/<case>/<way> with way tavo or libyuv;
// BM_AlphaScene/1080p_two_overlays/<alpha|opaque>.

#include <benchmark/benchmark.h>
#include <libyuv/planar_functions.h>

#include <string>
#include <vector>

#include "base/dovo.h"
#include "bench_frames.h"
#include "video/compose_layer.h"
#include "video/compose_visible.h"
#include "video/video_frame.h"

namespace {

struct Case {
    const char *name;
    int32_t outWidth, outHeight;
    int32_t width, height, x, y;  // the overlay
};

const Case kCases[] = {
    {"720p_full_frame", 1280, 720, 1280, 720, 0, 0},
    {"1080p_full_frame", 1920, 1080, 1920, 1080, 0, 0},
    {"720p_lower_third_400x100", 1280, 720, 400, 100, 440, 580},
    {"1080p_lower_third_400x100", 1920, 1080, 400, 100, 760, 900},
};

// An overlay with a soft-edged alpha (every value from 0 to 255 across a row) and its cells.
struct Overlay {
    YuvFrame *frame;
    std::vector<uint8_t> alpha, cells;
    tavo::FrameAlpha planes;

    Overlay(int32_t width, int32_t height) : frame(BenchFrame(width, height, 180, 100, 160)) {
        alpha.resize(static_cast<size_t>(width) * height);
        for (int32_t r = 0; r < height; ++r) {
            for (int32_t c = 0; c < width; ++c) {
                alpha[static_cast<size_t>(r) * width + c] = static_cast<uint8_t>((c + r) * 255 / (width + height));
            }
        }
        const int32_t cellsX = (width + 1) / 2;
        cells.resize(static_cast<size_t>(cellsX) * ((height + 1) / 2));
        Dovo_MakeChromaAlpha(alpha.data(), width, width, height, cells.data(), cellsX);
        planes = tavo::FrameAlpha{alpha.data(), width, cells.data(), cellsX};
    }
    ~Overlay() { BenchFrameFree(frame); }
};

// libyuv's blend of the overlay's three planes into `out` at the case's position.
void LibyuvBlend(const Overlay &o, const Case &c, YuvFrame *out) {
    uint8_t *y = out->planeY + c.y * out->strideY + c.x;
    libyuv::BlendPlane(o.frame->planeY, o.frame->strideY, y, out->strideY, o.alpha.data(), c.width, y, out->strideY,
                       c.width, c.height);
    const int32_t cw = c.width / 2, ch = c.height / 2, cells = (c.width + 1) / 2;
    uint8_t *u = out->planeU + c.y / 2 * out->strideU + c.x / 2;
    uint8_t *v = out->planeV + c.y / 2 * out->strideV + c.x / 2;
    libyuv::BlendPlane(o.frame->planeU, o.frame->strideU, u, out->strideU, o.cells.data(), cells, u, out->strideU, cw,
                       ch);
    libyuv::BlendPlane(o.frame->planeV, o.frame->strideV, v, out->strideV, o.cells.data(), cells, v, out->strideV, cw,
                       ch);
}

void BM_AlphaMerge(benchmark::State &state, Case c, bool ours) {
    Overlay overlay(c.width, c.height);
    YuvFrame *out = BenchFrame(c.outWidth, c.outHeight, 16, 128, 128);
    for (auto _ : state) {
        if (ours) {
            Dovo_MergeYuv420Alpha(overlay.frame, overlay.alpha.data(), c.width, overlay.cells.data(), (c.width + 1) / 2,
                                  out, c.x, c.y);
        } else {
            LibyuvBlend(overlay, c, out);
        }
        benchmark::DoNotOptimize(out->planeY[0]);
    }
    BenchFrameFree(out);
}

void BM_AlphaCycle(benchmark::State &state, Case c, bool ours) {
    Overlay overlay(c.width, c.height);
    YuvFrame *background = BenchFrame(c.outWidth, c.outHeight, 120, 128, 128);
    YuvFrame *out = BenchFrame(c.outWidth, c.outHeight, 16, 128, 128);
    const tavo::ComposeLayer layers[] = {{background, 0, 0, background, {}},
                                         {overlay.frame, c.x, c.y, &overlay, overlay.planes}};
    tavo::VisibleCompositor vc;
    tavo::VisibleCompositorInitWith(&vc, 1, 0);
    for (auto _ : state) {
        if (ours) {
            tavo::VisibleCompositorCompose(&vc, layers, 2, out);
        } else {
            libyuv::I420Copy(background->planeY, background->strideY, background->planeU, background->strideU,
                             background->planeV, background->strideV, out->planeY, out->strideY, out->planeU,
                             out->strideU, out->planeV, out->strideV, c.outWidth, c.outHeight);
            LibyuvBlend(overlay, c, out);
        }
        benchmark::DoNotOptimize(out->planeY[0]);
    }
    tavo::VisibleCompositorFree(&vc);
    BenchFrameFree(out);
    BenchFrameFree(background);
}

// A 1080p background, a 400x100 lower third and a 256x128 logo, with alpha or opaque.
void BM_AlphaScene(benchmark::State &state, bool alpha) {
    YuvFrame *background = BenchFrame(1920, 1080, 120, 128, 128);
    Overlay third(400, 100), logo(256, 128);
    YuvFrame *out = BenchFrame(1920, 1080, 16, 128, 128);
    const tavo::ComposeLayer layers[] = {
        {background, 0, 0, background, {}},
        {third.frame, 760, 900, &third, alpha ? third.planes : tavo::FrameAlpha{}},
        {logo.frame, 1632, 32, &logo, alpha ? logo.planes : tavo::FrameAlpha{}},
    };
    tavo::VisibleCompositor vc;
    tavo::VisibleCompositorInitWith(&vc, 1, 0);
    for (auto _ : state) {
        tavo::VisibleCompositorCompose(&vc, layers, 3, out);
        benchmark::DoNotOptimize(out->planeY[0]);
    }
    tavo::VisibleCompositorFree(&vc);
    BenchFrameFree(out);
    BenchFrameFree(background);
}

int Register() {
    for (const Case &c : kCases) {
        for (bool ours : {true, false}) {
            const std::string way = ours ? "tavo" : "libyuv";
            benchmark::RegisterBenchmark(("BM_AlphaMerge/" + std::string(c.name) + "/" + way).c_str(), BM_AlphaMerge, c,
                                         ours)
                ->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark(("BM_AlphaCycle/" + std::string(c.name) + "/" + way).c_str(), BM_AlphaCycle, c,
                                         ours)
                ->Unit(benchmark::kMicrosecond);
        }
    }
    for (bool alpha : {true, false}) {
        benchmark::RegisterBenchmark(alpha ? "BM_AlphaScene/1080p_two_overlays/alpha"
                                           : "BM_AlphaScene/1080p_two_overlays/opaque",
                                     BM_AlphaScene, alpha)
            ->Unit(benchmark::kMicrosecond);
    }
    return 0;
}

const int kRegistered = Register();

}  // namespace

BENCHMARK_MAIN();
