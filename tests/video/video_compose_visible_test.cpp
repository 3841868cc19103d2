// The visible-region compositor against a plain draw-everything merge of the test's own (black,
// then Dovo_MergeYuv420 per layer in draw order): whole planes, padding included, compared byte
// for byte over a table of layouts, on one thread and in bands on several; sequences of cycles
// that change order, geometry and the layer list; and the band threads' lifecycle.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/dovo.h"
#include "platform/rilo/rilo_testing.h"
#include "video/compose_bands.h"
#include "video/compose_layer.h"
#include "video/compose_plan.h"
#include "video/compose_split.h"
#include "video/compose_visible.h"
#include "video/usable_cpus.h"
#include "video/video_frame.h"
#include "video_test_support.h"

namespace {

using videotest::ThreadCount;
using videotest::ThreadCountOnceItIs;

constexpr uint8_t kCanary = 0xA5;  // bytes no merge may write: stride padding

// An I420 frame whose planes are exactly as large as their strides and rows need.
struct TestFrame {
    std::vector<uint8_t> y, u, v;
    YuvFrame frame{};

    TestFrame(int32_t width, int32_t height, int32_t pad, uint32_t seed) {
        frame.width = width;
        frame.height = height;
        frame.strideY = width + pad;
        frame.strideU = width / 2 + pad;
        frame.strideV = width / 2 + pad;
        // A chroma plane of no rows still needs a block for the frame to be usable.
        y.resize(static_cast<size_t>(frame.strideY) * height);
        u.resize(std::max<size_t>(1, static_cast<size_t>(frame.strideU) * (height / 2)));
        v.resize(u.size());
        Fill(seed);
        frame.planeY = y.data();
        frame.planeU = u.data();
        frame.planeV = v.data();
    }
    // Distinct bytes per frame and per plane, so that a sample from the wrong layer, row or
    // column shows.
    void Fill(uint32_t seed) {
        uint32_t state = seed * 2654435761u + 1;
        for (std::vector<uint8_t> *plane : {&y, &u, &v}) {
            for (uint8_t &byte : *plane) {
                state = state * 1664525u + 1013904223u;
                byte = static_cast<uint8_t>(state >> 24);
            }
        }
    }
    void Canary() {
        memset(y.data(), kCanary, y.size());
        memset(u.data(), kCanary, u.size());
        memset(v.data(), kCanary, v.size());
    }
};

void FillRows(uint8_t *plane, int32_t stride, int32_t width, int32_t rows, uint8_t value) {
    for (int32_t row = 0; row < rows; ++row) {
        memset(plane + static_cast<ptrdiff_t>(row) * stride, value, static_cast<size_t>(width));
    }
}

// The blend rule, written out: s with alpha a over d.
uint8_t Blend(uint8_t s, uint8_t a, uint8_t d) {
    return static_cast<uint8_t>((s * a + d * (255 - a) + 255) >> 8);
}

// The alpha of the chroma cell (cx, cy) of a width x height alpha plane: the rounded mean of its
// 2 x 2 samples, those outside the picture counting 0.
uint8_t CellAlpha(const tavo::FrameAlpha &alpha, int32_t width, int32_t height, int32_t cx, int32_t cy) {
    uint32_t sum = 0;
    for (int32_t r = 2 * cy; r < 2 * cy + 2; ++r) {
        for (int32_t c = 2 * cx; c < 2 * cx + 2; ++c) {
            if (r < height && c < width) {
                sum += alpha.luma[static_cast<ptrdiff_t>(r) * alpha.lumaStride + c];
            }
        }
    }
    return static_cast<uint8_t>((sum + 2) / 4);
}

int64_t Floor2(int64_t v) {
    return v >= 0 ? v / 2 : -((1 - v) / 2);
}

// One layer with alpha blended sample by sample where the merge would copy it: luma at (x, y),
// chroma (width / 2 x height / 2 of it) at (floor(x / 2), floor(y / 2)), clipped to the output.
void ReferenceBlend(const tavo::ComposeLayer &layer, YuvFrame *out) {
    const YuvFrame *f = layer.frame;
    for (int32_t r = 0; r < f->height; ++r) {
        for (int32_t c = 0; c < f->width; ++c) {
            const int64_t x = layer.x + static_cast<int64_t>(c), y = layer.y + static_cast<int64_t>(r);
            if (x >= 0 && y >= 0 && x < out->width && y < out->height) {
                uint8_t &d = out->planeY[y * out->strideY + x];
                d = Blend(f->planeY[r * f->strideY + c], layer.alpha.luma[r * layer.alpha.lumaStride + c], d);
            }
        }
    }
    for (int32_t r = 0; r < f->height / 2; ++r) {
        for (int32_t c = 0; c < f->width / 2; ++c) {
            const int64_t x = Floor2(layer.x) + c, y = Floor2(layer.y) + r;
            if (x >= 0 && y >= 0 && x < out->width / 2 && y < out->height / 2) {
                const uint8_t a = CellAlpha(layer.alpha, f->width, f->height, c, r);
                uint8_t &u = out->planeU[y * out->strideU + x];
                uint8_t &v = out->planeV[y * out->strideV + x];
                u = Blend(f->planeU[r * f->strideU + c], a, u);
                v = Blend(f->planeV[r * f->strideV + c], a, v);
            }
        }
    }
}

// The picture as the draw-everything merge makes it, with the blend rule for layers with alpha.
void ReferenceMerge(const std::vector<tavo::ComposeLayer> &layers, YuvFrame *out) {
    FillRows(out->planeY, out->strideY, out->width, out->height, 16);
    FillRows(out->planeU, out->strideU, out->width / 2, out->height / 2, 128);
    FillRows(out->planeV, out->strideV, out->width / 2, out->height / 2, 128);
    for (const tavo::ComposeLayer &layer : layers) {
        if (layer.alpha.luma != nullptr && Dovo_FrameUsable(layer.frame)) {
            ReferenceBlend(layer, out);
        } else {
            Dovo_MergeYuv420(layer.frame, out, layer.x, layer.y);
        }
    }
}

// An alpha plane for a frame, exactly as large as its stride and rows need: random samples, a
// quarter of them 0 and a quarter 255; its cell alphas made by the engine, as a push makes them.
struct TestAlpha {
    std::vector<uint8_t> luma, chroma;
    tavo::FrameAlpha planes{};

    TestAlpha(int32_t width, int32_t height, int32_t pad, uint32_t seed) {
        const int32_t stride = width + pad;
        const int32_t cellsX = (width + 1) / 2;
        luma.resize(static_cast<size_t>(stride) * height);
        chroma.resize(static_cast<size_t>(cellsX) * ((height + 1) / 2));
        uint32_t state = seed * 2246822519u + 7;
        for (uint8_t &a : luma) {
            state = state * 1664525u + 1013904223u;
            const uint8_t r = static_cast<uint8_t>(state >> 24);
            a = r < 64 ? 0 : r < 128 ? 255 : r;
        }
        planes = tavo::FrameAlpha{luma.data(), stride, chroma.data(), cellsX};
        EXPECT_GE(Dovo_MakeChromaAlpha(luma.data(), stride, width, height, chroma.data(), cellsX), 0);
    }
};

struct Placed {
    int32_t x, y, width, height;
    int32_t pad = -1;  // spare bytes per row of the frame; -1: 3 on every other layer
};

struct Layout {
    const char *name;
    int32_t outWidth, outHeight, outPad;
    std::vector<Placed> layers;  // draw order, lowest first
};

// Layers of `cols` x `rows` tiles of w x h from (x0, y0).
std::vector<Placed> Grid(int32_t cols, int32_t rows, int32_t x0, int32_t y0, int32_t w, int32_t h) {
    std::vector<Placed> tiles;
    for (int32_t r = 0; r < rows; ++r) {
        for (int32_t c = 0; c < cols; ++c) {
            tiles.push_back({x0 + c * w, y0 + r * h, w, h});
        }
    }
    return tiles;
}

std::vector<Placed> Concat(std::vector<Placed> a, const std::vector<Placed> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Many children of many sizes, odd and even, in and out of the frame.
std::vector<Placed> Scatter(uint32_t seed, int count, int32_t outWidth, int32_t outHeight) {
    std::vector<Placed> layers;
    uint32_t state = seed;
    auto next = [&state](int32_t range) {
        state = state * 1664525u + 1013904223u;
        return static_cast<int32_t>((state >> 8) % static_cast<uint32_t>(range));
    };
    for (int i = 0; i < count; ++i) {
        const int32_t width = 1 + next(outWidth / 2);
        const int32_t height = 1 + next(outHeight / 2);
        layers.push_back(
            {next(outWidth + width) - width / 2 - 3, next(outHeight + height) - height / 2 - 3, width, height});
    }
    return layers;
}

std::vector<Layout> Layouts() {
    return {
        {"empty list", 64, 48, 0, {}},
        {"empty list, odd output", 33, 17, 3, {}},
        {"2x2 grid", 640, 360, 0, Grid(2, 2, 0, 0, 320, 180)},
        {"3x3 grid, odd tiles and output", 643, 363, 5, Grid(3, 3, 0, 0, 215, 121)},
        {"3x3 grid with gaps at odd positions", 640, 360, 0, Grid(3, 3, 7, 5, 201, 111)},
        {"overlapping children",
         320,
         240,
         0,
         {{0, 0, 200, 150}, {100, 75, 200, 150}, {51, 33, 101, 77}, {150, 0, 170, 240}}},
        {"partly outside on every side",
         160,
         120,
         2,
         {{-40, -30, 100, 80},
          {-3, 50, 41, 31},
          {130, -7, 61, 45},
          {90, 100, 101, 33},
          {-5, -5, 171, 131},
          {70, 50, 21, 19}}},
        {"wholly outside",
         96,
         64,
         0,
         {{-50, 0, 50, 64}, {96, 0, 40, 40}, {0, 64, 20, 20}, {-30, -31, 30, 31}, {10, 10, 20, 20}}},
        {"odd positions and sizes",
         67,
         45,
         1,
         {{1, 1, 3, 3},
          {5, 7, 1, 1},
          {2, 9, 1, 7},
          {9, 2, 7, 1},
          {11, 13, 17, 9},
          {-1, -1, 5, 5},
          {13, 11, 2, 2},
          {-3, 20, 9, 2}}},
        {"child fully hidden", 320, 180, 0, {{10, 10, 100, 60}, {0, 0, 320, 180}}},
        {"child hidden under a larger one", 320, 180, 0, {{50, 50, 30, 30}, {40, 40, 60, 60}, {0, 0, 100, 60}}},
        {"full-frame child over tiles", 640, 360, 0, Concat(Grid(4, 2, 0, 0, 160, 180), {{0, 0, 640, 360}})},
        {"odd full-frame child over tiles", 641, 361, 0, Concat(Grid(4, 2, 0, 0, 160, 180), {{-1, -1, 643, 363}})},
        {"tiles over a full-frame background", 640, 360, 0, Concat({{0, 0, 640, 360}}, Grid(2, 2, 0, 0, 320, 180))},
        {"16 children in 4 layers", 640, 360, 0,
         Concat(Concat(Grid(2, 2, 0, 0, 320, 180), Grid(2, 2, 80, 45, 240, 135)),
                Concat(Grid(2, 2, 161, 91, 160, 90), Grid(2, 2, 241, 137, 79, 45)))},
        {"scattered, 40 children", 200, 150, 4, Scatter(7, 40, 200, 150)},
        {"scattered, 120 children", 321, 241, 0, Scatter(11, 120, 321, 241)},
        // Children as wide as the output whose rows are packed as the output's are: whole bands
        // are copied as one block from the child's row at the band's offset.
        {"full-width children stacked, packed rows",
         640,
         360,
         0,
         {{0, 0, 640, 120, 0}, {0, 120, 640, 120, 0}, {0, 240, 640, 120, 0}}},
        {"full-width children stacked at odd rows, overlapping, one padded",
         640,
         361,
         0,
         {{0, -7, 640, 100, 0}, {0, 61, 640, 121, 0}, {0, 90, 640, 40, 3}, {0, 151, 640, 300, 0}}},
        {"full-width children over a narrower one",
         320,
         240,
         0,
         {{0, 0, 320, 240, 0}, {0, 33, 320, 64, 0}, {40, 100, 200, 50, 0}, {0, 201, 320, 39, 0}}},
        {"full-width children in a padded output",
         320,
         240,
         4,
         {{0, 0, 320, 120, 4}, {0, 120, 320, 120, 4}, {0, 60, 320, 30, 0}}},
        {"one-pixel output", 1, 1, 0, {{0, 0, 1, 1}}},
        {"two-row output", 9, 2, 0, {{-1, 0, 5, 2}, {3, 1, 4, 1}}},
    };
}

// True when the two frames' samples (width x height luma, width / 2 x height / 2 chroma) agree.
bool SameSamples(const YuvFrame &a, const YuvFrame &b) {
    for (int32_t r = 0; r < a.height; ++r) {
        if (memcmp(a.planeY + r * a.strideY, b.planeY + r * b.strideY, static_cast<size_t>(a.width)) != 0) {
            return false;
        }
    }
    for (int32_t r = 0; r < a.height / 2; ++r) {
        if (memcmp(a.planeU + r * a.strideU, b.planeU + r * b.strideU, static_cast<size_t>(a.width / 2)) != 0 ||
            memcmp(a.planeV + r * a.strideV, b.planeV + r * b.strideV, static_cast<size_t>(a.width / 2)) != 0) {
            return false;
        }
    }
    return true;
}

// One set of source frames for a layout, with its layers.
// With alphaEvery n > 0, every n-th layer (the n-th, 2n-th, ...) has alpha.
struct Scene {
    std::vector<std::unique_ptr<TestFrame>> frames;
    std::vector<std::unique_ptr<TestAlpha>> alphas;
    std::vector<tavo::ComposeLayer> layers;

    Scene(const std::vector<Placed> &placed, uint32_t seed, size_t alphaEvery = 0) {
        for (size_t i = 0; i < placed.size(); ++i) {
            const Placed &p = placed[i];
            // Padded strides on every other frame: rows are read at their stride.
            const int32_t pad = p.pad >= 0 ? p.pad : static_cast<int32_t>(i % 2) * 3;
            frames.push_back(std::make_unique<TestFrame>(p.width, p.height, pad, seed + static_cast<uint32_t>(i)));
            tavo::FrameAlpha alpha{};
            if (alphaEvery > 0 && (i + 1) % alphaEvery == 0) {
                alphas.push_back(std::make_unique<TestAlpha>(p.width, p.height, 2 - (i % 2), seed + 5 * i));
                alpha = alphas.back()->planes;
            }
            layers.push_back({&frames.back()->frame, p.x, p.y, frames.back().get(), alpha});
        }
    }
};

// Composes the scene with `vc` and with the reference; true when every byte agrees.
::testing::AssertionResult SamePicture(tavo::VisibleCompositor *vc, const Scene &scene, int32_t outWidth,
                                       int32_t outHeight, int32_t outPad) {
    TestFrame expected(outWidth, outHeight, outPad, 0);
    TestFrame actual(outWidth, outHeight, outPad, 0);
    expected.Canary();
    actual.Canary();
    ReferenceMerge(scene.layers, &expected.frame);
    if (!tavo::VisibleCompositorCompose(vc, scene.layers.data(), scene.layers.size(), &actual.frame)) {
        return ::testing::AssertionFailure() << "Compose refused";
    }
    const char *names[] = {"Y", "U", "V"};
    const std::vector<uint8_t> *want[] = {&expected.y, &expected.u, &expected.v};
    const std::vector<uint8_t> *got[] = {&actual.y, &actual.u, &actual.v};
    for (int p = 0; p < 3; ++p) {
        for (size_t i = 0; i < want[p]->size(); ++i) {
            if ((*want[p])[i] != (*got[p])[i]) {
                return ::testing::AssertionFailure() << "plane " << names[p] << " byte " << i << ": expected "
                                                     << int((*want[p])[i]) << ", got " << int((*got[p])[i]);
            }
        }
    }
    return ::testing::AssertionSuccess();
}

// How a compositor runs its cycles: one thread, bands on several (forced by a threshold of 0),
// or as its measured times choose (threads 0).
struct Mode {
    const char *name;
    int32_t threads;
    uint64_t bandsFrom;
};
const Mode kModes[] = {
    {"one thread", 1, 0},
    {"bands on 4 threads", 4, 0},
    {"bands on 3 threads", 3, 0},
    {"chosen by the cycles' times", 0, 0},
};

void InitMode(tavo::VisibleCompositor *vc, const Mode &mode) {
    if (mode.threads == 0) {
        tavo::VisibleCompositorInit(vc);
    } else {
        tavo::VisibleCompositorInitWith(vc, mode.threads, mode.bandsFrom);
    }
}

class VisibleCompositorTest : public ::testing::TestWithParam<Mode> {
  protected:
    void SetUp() override { InitMode(&vc_, GetParam()); }
    void TearDown() override { tavo::VisibleCompositorFree(&vc_); }
    tavo::VisibleCompositor vc_;
};

TEST_P(VisibleCompositorTest, EveryLayoutMatchesTheDrawEverythingMerge) {
    uint32_t seed = 100;
    for (const Layout &layout : Layouts()) {
        SCOPED_TRACE(layout.name);
        Scene scene(layout.layers, seed += 1000);
        EXPECT_TRUE(SamePicture(&vc_, scene, layout.outWidth, layout.outHeight, layout.outPad));
        // The plan is kept for the next cycle: new pictures in the same frames.
        for (auto &frame : scene.frames) {
            frame->Fill(seed += 7);
        }
        EXPECT_TRUE(SamePicture(&vc_, scene, layout.outWidth, layout.outHeight, layout.outPad));
    }
}

// Layers with alpha cover nothing below them and are blended over what shows there, by the
// rule: every layout with alpha on every other layer and on every layer, and layouts made for
// it; the draw-everything merge (MergeLayers) makes the same picture.
TEST_P(VisibleCompositorTest, LayersWithAlphaAreBlendedOverWhatShowsBelowThem) {
    std::vector<Layout> layouts = Layouts();
    const std::vector<Layout> made = {
        {"alpha over a child it partly covers", 64, 48, 0, {{0, 0, 64, 48}, {10, 10, 20, 20}, {16, 12, 30, 24}}},
        {"alpha under a child that covers it", 64, 48, 2, {{0, 0, 64, 48}, {8, 8, 20, 20}, {4, 4, 40, 40}}},
        {"alpha under a child that covers half of it", 64, 48, 0, {{0, 0, 64, 48}, {8, 8, 20, 20}, {18, 0, 40, 48}}},
        {"alpha alone over black, odd place and size", 65, 47, 1, {{3, 5, 31, 21}}},
        {"alpha over alpha at odd places", 64, 48, 0, {{0, 0, 64, 48}, {7, 9, 33, 25}, {13, 3, 29, 37}}},
        {"alpha partly outside", 64, 48, 0, {{0, 0, 64, 48}, {-9, -7, 30, 20}, {50, 40, 30, 20}}},
        {"full-frame alpha over tiles", 640, 360, 0, Concat(Grid(4, 2, 0, 0, 160, 180), {{0, 0, 640, 360}})},
    };
    layouts.insert(layouts.end(), made.begin(), made.end());
    uint32_t seed = 300;
    for (size_t every : {2u, 1u}) {
        for (const Layout &layout : layouts) {
            SCOPED_TRACE(std::string(layout.name) + (every == 1 ? ", alpha on every layer" : ", alpha on every other"));
            Scene scene(layout.layers, seed += 1000, every);
            EXPECT_TRUE(SamePicture(&vc_, scene, layout.outWidth, layout.outHeight, layout.outPad));
            for (auto &frame : scene.frames) {
                frame->Fill(seed += 7);  // new pictures, the same plan
            }
            EXPECT_TRUE(SamePicture(&vc_, scene, layout.outWidth, layout.outHeight, layout.outPad));

            TestFrame expected(layout.outWidth, layout.outHeight, 0, 0);
            ReferenceMerge(scene.layers, &expected.frame);
            YuvFrame drawn{};  // planes as the compositor's output frames have them
            ASSERT_TRUE(tavo::AllocHeapPlanes(&drawn, layout.outWidth, layout.outHeight));
            tavo::MergeLayers(scene.layers.data(), scene.layers.size(), &drawn);
            EXPECT_TRUE(SameSamples(expected.frame, drawn)) << "the draw-everything merge";
            tavo::FreeHeapPlanes(&drawn);
        }
    }
}

// A layer that gains or loses its alpha between cycles gets a new plan.
TEST_P(VisibleCompositorTest, ALayerThatGainsOrLosesAlphaIsPlannedAgain) {
    Scene scene({{0, 0, 64, 48}, {8, 8, 32, 24}, {20, 10, 30, 30}}, 77, 2);
    EXPECT_TRUE(SamePicture(&vc_, scene, 64, 48, 0));
    const tavo::FrameAlpha alpha = scene.layers[1].alpha;
    scene.layers[1].alpha = tavo::FrameAlpha{};
    EXPECT_TRUE(SamePicture(&vc_, scene, 64, 48, 0));
    scene.layers[1].alpha = alpha;
    EXPECT_TRUE(SamePicture(&vc_, scene, 64, 48, 0));
}

// Cycles of one compositor whose layer list changes between them in one way each.
TEST_P(VisibleCompositorTest, ChangesBetweenCyclesShowInTheNextCycle) {
    std::vector<Placed> placed = Concat(Grid(3, 3, 0, 0, 214, 120), {{100, 60, 320, 180}});
    Scene scene(placed, 1);
    struct Step {
        const char *name;
        void (*change)(Scene *scene);
    };
    const Step steps[] = {
        {"first cycle", [](Scene *) {}},
        {"same list again", [](Scene *) {}},
        {"top child moves", [](Scene *s) { s->layers.back().x += 1; }},
        {"top child moves to an odd row", [](Scene *s) { s->layers.back().y = 33; }},
        {"order changes: top child to the bottom",
         [](Scene *s) { std::rotate(s->layers.begin(), s->layers.end() - 1, s->layers.end()); }},
        {"two tiles swap places", [](Scene *s) { std::swap(s->layers[2], s->layers[5]); }},
        {"a tile gets a frame of another size",
         [](Scene *s) {
             s->frames.push_back(std::make_unique<TestFrame>(101, 57, 1, 99));
             s->layers[3].frame = &s->frames.back()->frame;
         }},
        {"a child is deleted", [](Scene *s) { s->layers.erase(s->layers.begin() + 4); }},
        {"a child becomes the main one (full frame, on top)",
         [](Scene *s) {
             s->frames.push_back(std::make_unique<TestFrame>(642, 360, 0, 98));
             s->layers.push_back({&s->frames.back()->frame, 0, 0, s->frames.back().get(), {}});
         }},
        {"the main child moves away", [](Scene *s) { s->layers.back().x = 640; }},
        {"a child with the same geometry from another source", [](Scene *s) { s->layers[0].source = &s->layers; }},
        {"every child gone", [](Scene *s) { s->layers.clear(); }},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        step.change(&scene);
        EXPECT_TRUE(SamePicture(&vc_, scene, 640, 360, 0));
    }
}

// The output may change size between cycles (a size change of the compositor), also in one
// dimension only, or only in its stride (the plan stays; the rows are written at the stride).
TEST_P(VisibleCompositorTest, OutputSizeChangeMakesANewPlan) {
    Scene scene(Concat(Grid(2, 2, 0, 0, 160, 90), {{0, 61, 320, 40, 0}}), 5);
    const struct {
        const char *name;
        int32_t width, height, pad;
    } outputs[] = {
        {"first", 320, 180, 0},
        {"height only, shorter", 320, 120, 0},
        {"width only, narrower", 200, 120, 0},
        {"height only, taller", 200, 180, 0},
        {"width only, wider", 321, 180, 0},
        {"stride only", 321, 180, 3},
        {"both", 320, 181, 2},
    };
    for (const auto &output : outputs) {
        SCOPED_TRACE(output.name);
        EXPECT_TRUE(SamePicture(&vc_, scene, output.width, output.height, output.pad));
    }
}

// A frame the merge refuses (here: a luma stride shorter than a row) is skipped as the merge
// skips it; an unusable output is refused untouched.
TEST_P(VisibleCompositorTest, UnusableFramesAreSkippedOrRefused) {
    Scene scene({{0, 0, 64, 48}, {16, 16, 32, 16}, {8, 8, 16, 16}}, 9);
    scene.frames[1]->frame.strideY = 31;
    EXPECT_TRUE(SamePicture(&vc_, scene, 64, 48, 0));
    scene.frames[1]->frame.strideY = 32;  // usable again: a new plan
    EXPECT_TRUE(SamePicture(&vc_, scene, 64, 48, 0));

    TestFrame out(64, 48, 0, 0);
    out.Canary();
    out.frame.planeU = nullptr;
    EXPECT_FALSE(tavo::VisibleCompositorCompose(&vc_, scene.layers.data(), scene.layers.size(), &out.frame));
    EXPECT_EQ(out.y[0], kCanary);
}

// A cycle whose layer list is the previous one's (new pictures in frames of the same sizes)
// needs no allocation: it composes with every allocation failing.
TEST_P(VisibleCompositorTest, AnUnchangedListComposesWithoutTheHeap) {
    Scene scene(Concat(Grid(3, 3, 1, 1, 101, 57), {{40, 30, 200, 100}}), 31);
    EXPECT_TRUE(SamePicture(&vc_, scene, 320, 180, 0));
    Scene again(Concat(Grid(3, 3, 1, 1, 101, 57), {{40, 30, 200, 100}}), 32);
    for (size_t i = 0; i < again.layers.size(); ++i) {
        again.layers[i].source = scene.layers[i].source;  // the same children, new frames
    }
    TestFrame expected(320, 180, 0, 0);
    ReferenceMerge(again.layers, &expected.frame);
    TestFrame actual(320, 180, 0, 0);
    RiloTest_FailAfter(RILO_FAIL_MALLOC, 0, -1);
    const bool composed = tavo::VisibleCompositorCompose(&vc_, again.layers.data(), again.layers.size(), &actual.frame);
    RiloTest_FailReset();
    EXPECT_TRUE(composed);
    EXPECT_EQ(actual.y, expected.y);
    EXPECT_EQ(actual.u, expected.u);
    EXPECT_EQ(actual.v, expected.v);
}

// A plan that cannot be allocated: Compose refuses and writes nothing, and the next cycle
// plans again instead of using what was half made.
TEST_P(VisibleCompositorTest, AHeapFailureWhilePlanningIsRefusedAndPlannedAgain) {
    Scene small(Grid(2, 2, 0, 0, 160, 90), 21);
    Scene large(Grid(6, 6, -7, -3, 57, 33), 22);
    // The first allocation of the new plan fails, or one after the layer list has been taken.
    for (int skip : {0, 6}) {
        SCOPED_TRACE(skip);
        EXPECT_TRUE(SamePicture(&vc_, small, 320, 180, 0));
        TestFrame out(320, 180, 0, 0);
        out.Canary();
        RiloTest_FailAfter(RILO_FAIL_MALLOC, skip, -1);
        EXPECT_FALSE(tavo::VisibleCompositorCompose(&vc_, large.layers.data(), large.layers.size(), &out.frame));
        RiloTest_FailReset();
        EXPECT_EQ(std::count(out.y.begin(), out.y.end(), kCanary), static_cast<long>(out.y.size()));
        EXPECT_EQ(std::count(out.u.begin(), out.u.end(), kCanary), static_cast<long>(out.u.size()));
        EXPECT_TRUE(SamePicture(&vc_, large, 320, 180, 0));
        tavo::VisibleCompositorFree(&vc_);
        InitMode(&vc_, GetParam());
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, VisibleCompositorTest, ::testing::ValuesIn(kModes),
                         [](const ::testing::TestParamInfo<Mode> &info) {
                             std::string name = info.param.name;
                             for (char &c : name) {
                                 if (!isalnum(static_cast<unsigned char>(c))) {
                                     c = '_';
                                 }
                             }
                             return name;
                         });

// No band thread before a cycle needs one; as many as the pool has once one does; none after
// Free.
TEST(VisibleCompositorThreads, StartOnlyWhenNeededAndJoinAtFree) {
    Scene large(Grid(2, 2, 0, 0, 640, 360), 4);
    int withWarm = 0;
    {
        // A first pool started and joined, so that a thread a runtime starts beside the first
        // one of the process (TSan's) is there before counting.
        tavo::VisibleCompositor warm;
        tavo::VisibleCompositorInitWith(&warm, 2, 0);
        EXPECT_TRUE(SamePicture(&warm, large, 1280, 720, 0));
        withWarm = ThreadCount();  // its one helper included
        tavo::VisibleCompositorFree(&warm);
    }
    const int before = ThreadCountOnceItIs(withWarm - 1);
    ASSERT_GT(before, 0);
    tavo::VisibleCompositor vc;
    tavo::VisibleCompositorInitWith(&vc, 4, 1u << 20);
    Scene small(Grid(2, 2, 0, 0, 160, 90), 3);
    for (int cycle = 0; cycle < 5; ++cycle) {
        EXPECT_TRUE(SamePicture(&vc, small, 320, 180, 0));
    }
    EXPECT_EQ(ThreadCount(), before) << "a small scene started band threads";
    for (int cycle = 0; cycle < 5; ++cycle) {
        EXPECT_TRUE(SamePicture(&vc, large, 1280, 720, 0));
    }
    EXPECT_EQ(ThreadCount(), before + 3);
    tavo::VisibleCompositorFree(&vc);
    EXPECT_EQ(ThreadCountOnceItIs(before), before);
}

// A helper that cannot be started leaves its bands to the threads there are: the second of
// three fails, so one helper and the calling thread merge, and the picture stays right.
TEST(VisibleCompositorThreads, AHelperThatCannotStartLeavesItsBandsToTheOthers) {
    Scene large(Grid(2, 2, 0, 0, 640, 360), 4);
    int withWarm = 0;
    {
        tavo::VisibleCompositor warm;  // the runtime's own threads first, as above
        tavo::VisibleCompositorInitWith(&warm, 2, 0);
        EXPECT_TRUE(SamePicture(&warm, large, 1280, 720, 0));
        withWarm = ThreadCount();  // its one helper included
        tavo::VisibleCompositorFree(&warm);
    }
    const int before = ThreadCountOnceItIs(withWarm - 1);
    tavo::VisibleCompositor vc;
    tavo::VisibleCompositorInitWith(&vc, 4, 0);
    RiloTest_FailAfter(RILO_FAIL_THREAD_CREATE, 1, 1);
    for (int cycle = 0; cycle < 3; ++cycle) {
        EXPECT_TRUE(SamePicture(&vc, large, 1280, 720, 0));
    }
    RiloTest_FailReset();
    EXPECT_EQ(ThreadCount(), before + 1);
    tavo::VisibleCompositorFree(&vc);
    EXPECT_EQ(ThreadCountOnceItIs(before), before);
}

// A compositor that never composed, and one freed twice, free cleanly.
TEST(VisibleCompositorThreads, FreeWithoutCycles) {
    tavo::VisibleCompositor vc;
    tavo::VisibleCompositorInitWith(&vc, 8, 0);
    tavo::VisibleCompositorFree(&vc);
    tavo::VisibleCompositorFree(&vc);
}

TEST(VisibleCompositorThreads, CountFromTheEnvironment) {
    struct Case {
        const char *value;
        int32_t expected;  // 0: the default from the CPUs
    };
    const Case cases[] = {{"1", 1}, {"3", 3}, {"64", 64}, {"0", 0}, {"65", 0}, {"four", 0}, {"2x", 0}, {"", 0}};
    const int32_t fromCpus = std::min<int32_t>(UsableCpus(), tavo::kDefaultBandThreads);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        testos::SetEnv("TAVO_COMPOSE_THREADS", c.value);
        EXPECT_EQ(tavo::BandThreadsFromEnvironment(), c.expected != 0 ? c.expected : fromCpus);
    }
    testos::UnsetEnv("TAVO_COMPOSE_THREADS");
    EXPECT_EQ(tavo::BandThreadsFromEnvironment(), fromCpus);
}

// With TAVO_COMPOSE_THREADS=1 the default compositor never starts a thread, however large
// the scene.
TEST(VisibleCompositorThreads, OneThreadFromTheEnvironmentTurnsBandsOff) {
    testos::SetEnv("TAVO_COMPOSE_THREADS", "1");
    const int before = ThreadCount();
    tavo::VisibleCompositor vc;
    tavo::VisibleCompositorInit(&vc);
    testos::UnsetEnv("TAVO_COMPOSE_THREADS");
    Scene large(Grid(2, 2, 0, 0, 960, 540), 4);
    EXPECT_TRUE(SamePicture(&vc, large, 1920, 1080, 0));
    EXPECT_EQ(ThreadCount(), before);
    tavo::VisibleCompositorFree(&vc);
}

// Sixteen compositors composing at once from sixteen threads, each wanting 8 threads a cycle,
// share the process's one pool: at most 7 helpers run, every picture is byte for byte the one
// thread's, and the helpers end with the last compositor.
TEST(VisibleCompositorThreads, SixteenCompositorsShareOnePool) {
    constexpr int kCompositors = 16;
    constexpr int kCycles = 6;
    Scene scene(Concat(Grid(3, 3, 0, 0, 214, 120), {{100, 60, 320, 180}}), 41);
    TestFrame one(640, 360, 0, 0);
    {
        tavo::VisibleCompositor single;
        tavo::VisibleCompositorInitWith(&single, 1, 0);
        ASSERT_TRUE(tavo::VisibleCompositorCompose(&single, scene.layers.data(), scene.layers.size(), &one.frame));
        tavo::VisibleCompositorFree(&single);
    }
    ASSERT_EQ(tavo::BandPoolHelpers(), 0);
    // A sanitizer may start a thread of its own at the process's first thread start: have that
    // happen before counting.
    std::thread([] {}).join();
    const int before = ThreadCount();
    std::atomic<int> ready{0};
    std::atomic<int> mostHelpers{0};
    std::atomic<int> mostThreads{0};
    std::atomic<int> differing{0};
    std::vector<tavo::VisibleCompositor> compositors(kCompositors);
    for (tavo::VisibleCompositor &vc : compositors) {
        tavo::VisibleCompositorInitWith(&vc, 8, 0);
    }
    std::vector<std::thread> threads;
    for (int i = 0; i < kCompositors; ++i) {
        threads.emplace_back([&, i] {
            TestFrame out(640, 360, 0, 0);
            ready.fetch_add(1);
            while (ready.load() < kCompositors) {
                std::this_thread::yield();
            }
            for (int cycle = 0; cycle < kCycles; ++cycle) {
                out.Canary();
                if (!tavo::VisibleCompositorCompose(&compositors[i], scene.layers.data(), scene.layers.size(),
                                                    &out.frame) ||
                    out.y != one.y || out.u != one.u || out.v != one.v) {
                    differing.fetch_add(1);
                }
                int helpers = tavo::BandPoolHelpers();
                int seen = mostHelpers.load();
                while (helpers > seen && !mostHelpers.compare_exchange_weak(seen, helpers)) {
                }
                int count = ThreadCount();
                seen = mostThreads.load();
                while (count > seen && !mostThreads.compare_exchange_weak(seen, count)) {
                }
            }
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    EXPECT_EQ(differing.load(), 0);
    EXPECT_GT(mostHelpers.load(), 0) << "no cycle was split";
    EXPECT_LE(mostHelpers.load(), 7);
    EXPECT_LE(mostThreads.load(), before + kCompositors + 7);
    for (size_t i = 0; i + 1 < compositors.size(); ++i) {
        tavo::VisibleCompositorFree(&compositors[i]);
    }
    EXPECT_EQ(tavo::BandPoolHelpers(), mostHelpers.load()) << "the pool ended while a compositor held it";
    tavo::VisibleCompositorFree(&compositors.back());
    EXPECT_EQ(tavo::BandPoolHelpers(), 0);
    EXPECT_EQ(ThreadCountOnceItIs(before), before);
}

// A compositor whose bands are quick does not wait for another's slow ones: while one run's 32
// bands of 40 ms each keep its helpers busy, a second run of small bands is done by its own
// thread long before the first one ends.
TEST(VisibleCompositorThreads, ARunWaitsOnlyForItsOwnBands) {
    struct Slow {
        static void Rows(void *, int32_t, int32_t) { std::this_thread::sleep_for(std::chrono::milliseconds(40)); }
    };
    struct Quick {
        static void Rows(void *ctx, int32_t first, int32_t end) {
            static_cast<std::atomic<int32_t> *>(ctx)->fetch_add(end - first);
        }
    };
    tavo::BandPoolUse slowUse{};
    tavo::BandPoolUse quickUse{};
    std::atomic<bool> slowDone{false};
    std::atomic<bool> slowStarted{false};
    std::thread slow([&] {
        slowStarted.store(true);
        tavo::BandPoolRun(&slowUse, 4, 64 * 16, Slow::Rows, nullptr);
        slowDone.store(true);
    });
    while (!slowStarted.load()) {
        std::this_thread::yield();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // the slow run's helpers are in its bands
    std::atomic<int32_t> rows{0};
    const auto begin = std::chrono::steady_clock::now();
    tavo::BandPoolRun(&quickUse, 4, 64, Quick::Rows, &rows);
    const auto took = std::chrono::steady_clock::now() - begin;
    const bool slowStillRunning = !slowDone.load();
    slow.join();
    EXPECT_EQ(rows.load(), 64);
    EXPECT_TRUE(slowStillRunning) << "the slow run ended first: the comparison says nothing";
    // The slow run takes 32 * 40 ms / 4 = 320 ms; a wait for its bands would take most of it.
    EXPECT_LT(took, std::chrono::milliseconds(150));
    tavo::BandPoolLeave(&slowUse);
    tavo::BandPoolLeave(&quickUse);
    EXPECT_EQ(tavo::BandPoolHelpers(), 0);
}

constexpr int kWindow = tavo::kSplitWarmUpCycles + tavo::kSplitTrialCycles;

// The chooser's rule over measured cycles: each case gives the median time and CPU a cycle
// takes on 1, 2, 4 and 8 threads, and the count chosen after the trial.
TEST(SplitChooser, ChoosesTheFastestCountThatPaysAndCostsLittleCpu) {
    struct Case {
        const char *name;
        uint64_t cost;
        int64_t wall[4];  // µs on 1, 2, 4, 8 threads
        int64_t busy[4];
        int32_t chosen;
        int32_t tried;  // thread counts the trial ran, 1 first
    };
    const Case cases[] = {
        {"cache-hot 1080p: no gain", 3u << 20, {68, 76, 74, 79}, {68, 150, 290, 600}, 1, 2},
        {"gains, at too much CPU", 3u << 20, {308, 178, 150, 140}, {308, 400, 600, 1100}, 1, 4},
        {"two threads pay, four cost too much", 3u << 20, {300, 160, 100, 90}, {300, 330, 400, 700}, 2, 4},
        {"1.15 times the measured CPU is too much", 3u << 20, {300, 150, 140, 130}, {300, 345, 345, 345}, 1, 4},
        {"large scene: eight pay", 12u << 20, {3300, 1700, 850, 440}, {3300, 3400, 3450, 3520}, 8, 4},
        {"a gain below a tenth is none", 3u << 20, {100, 95, 96, 97}, {100, 105, 110, 120}, 1, 4},
        {"small cycle: never split", tavo::kSplitFloor - 1, {100, 10, 10, 10}, {100, 10, 10, 10}, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        tavo::SplitChooser split;
        tavo::SplitChooserInit(&split, 8);
        int tried[9] = {};
        // Four windows at most (1, 2, 4 and 8 threads).
        for (int cycle = 0; cycle < 4 * kWindow + 5; ++cycle) {
            const int32_t threads = tavo::SplitThreads(&split, c.cost);
            const int index = threads == 1 ? 0 : threads == 2 ? 1 : threads == 4 ? 2 : 3;
            ASSERT_TRUE(threads == 1 || threads == 2 || threads == 4 || threads == 8) << threads;
            tried[threads] += 1;
            // Every fifth cycle is disturbed (a preempted thread): the median does not follow it.
            const int64_t disturb = cycle % 5 == 2 ? 10 : 1;
            tavo::SplitRecord(&split, threads, c.wall[index] * 1000 * disturb, c.busy[index] * 1000 * disturb);
        }
        int triedCounts = 0;
        for (int32_t count : {1, 2, 4, 8}) {
            triedCounts += tried[count] > 0 ? 1 : 0;
        }
        EXPECT_EQ(tavo::SplitThreads(&split, c.cost), c.chosen);
        EXPECT_EQ(triedCounts, c.tried);
    }
}

// The first cycles of a window (the caches still in the previous count's pattern) are not
// judged: here the first three of each window make every count look ten times faster than it
// is (the median of a window judged from its first cycle would follow them), and bands gain
// nothing.
TEST(SplitChooser, TheWarmUpCyclesOfAWindowAreNotJudged) {
    tavo::SplitChooser split;
    tavo::SplitChooserInit(&split, 8);
    int sinceSwitch = 0;
    int32_t last = 0;
    for (int cycle = 0; cycle < 4 * kWindow + 5; ++cycle) {
        const int32_t threads = tavo::SplitThreads(&split, 3u << 20);
        sinceSwitch = threads == last ? sinceSwitch + 1 : 0;
        last = threads;
        const int64_t wall = sinceSwitch <= tavo::kSplitWarmUpCycles && threads > 1 ? 10000 : 100000;
        tavo::SplitRecord(&split, threads, wall, wall * threads);
    }
    EXPECT_EQ(tavo::SplitThreads(&split, 3u << 20), 1);
}

// A trial runs again after kSplitRetrialCycles cycles, and at once when the cycle's cost moves
// by more than a quarter; a cost moving less keeps the choice.
TEST(SplitChooser, TriesAgainLaterAndOnANewCost) {
    const uint64_t cost = 4u << 20;
    tavo::SplitChooser split;
    tavo::SplitChooserInit(&split, 4);
    // Bands pay: 4 threads are chosen after the windows of 2 and 4 threads.
    auto feed = [&split](uint64_t cycleCost, bool bandsPay) {
        const int32_t threads = tavo::SplitThreads(&split, cycleCost);
        const int64_t wall = threads == 1 || !bandsPay ? 1000000 : 1000000 / threads;
        tavo::SplitRecord(&split, threads, wall, 1000000);
        return threads;
    };
    constexpr int kFullTrial = 3 * kWindow;  // 1, 2 and 4 threads
    for (int cycle = 0; cycle < kFullTrial; ++cycle) {
        feed(cost, true);
    }
    EXPECT_EQ(feed(cost, true), 4);
    EXPECT_EQ(feed(cost + cost / 5, true), 4) << "a cost 20% higher started a trial";
    // A cost 30% lower: a new trial, on one thread first; bands no longer pay there, so the
    // window of 2 threads ends it.
    EXPECT_EQ(feed(cost * 7 / 10, false), 1);
    for (int cycle = 0; cycle < 2 * kWindow; ++cycle) {
        feed(cost * 7 / 10, false);
    }
    EXPECT_EQ(feed(cost * 7 / 10, false), 1);
    // Conditions change back; the next trial, kSplitRetrialCycles cycles after the last, sees it.
    int splitCycles = 0;
    for (uint32_t cycle = 0; cycle < tavo::kSplitRetrialCycles + kFullTrial + 5; ++cycle) {
        splitCycles += feed(cost * 7 / 10, true) > 1 ? 1 : 0;
    }
    EXPECT_GT(splitCycles, kFullTrial / 2);
    EXPECT_EQ(feed(cost * 7 / 10, true), 4);
}

}  // namespace
