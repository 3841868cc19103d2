// The GPU module alone, on the scene of the GPU-mode cycle: four 960x540 I420 sources scaled
// into the quadrants of a 1920x1080 scene, read back and converted to I420. Beside the whole
// cycle, its parts measured alone (host updates, uploads, draws, a bare clear + read-back, the
// ARGB-to-I420 conversion) and the software compositor's share of the same scene (four merges).
// The context lines give the renderer and the core count.
#include <benchmark/benchmark.h>

#include <string>
#include <thread>
#include <vector>

#include "base/dovo.h"
#include "base/tavo_d3d.h"
#include "gpu_context.h"

namespace {

constexpr int kSceneWidth = 1920;
constexpr int kSceneHeight = 1080;
constexpr int kSourceWidth = 960;
constexpr int kSourceHeight = 540;
constexpr int kSources = 4;

// A packed I420 picture with a ramp, so that uploads move real data.
std::vector<uint8_t> SourcePicture(int index) {
    const size_t luma = (size_t)kSourceWidth * kSourceHeight;
    std::vector<uint8_t> bytes(luma + luma / 2);
    for (size_t i = 0; i < luma; ++i) {
        bytes[i] = (uint8_t)(16 + (i * 7 + index * 50) % 220);
    }
    std::fill(bytes.begin() + luma, bytes.end(), (uint8_t)(90 + index * 30));
    return bytes;
}

struct Scene {
    uintptr_t device = 0;
    uintptr_t sources[kSources] = {};
    std::vector<uint8_t> pictures[kSources];
    TavoD3DRect quadrants[kSources] = {
        {0, 0, 960, 540}, {960, 0, 1920, 540}, {0, 540, 960, 1080}, {960, 540, 1920, 1080}};

    explicit Scene(int width = kSceneWidth, int height = kSceneHeight) {
        device = Tavo_D3DCreateDevice(width, height);
        for (int i = 0; i < kSources; ++i) {
            sources[i] = Tavo_D3DCreateVideoSource(device, 0, 0, 10);
            pictures[i] = SourcePicture(i);
        }
    }
    ~Scene() {
        for (uintptr_t s : sources) {
            Tavo_D3DDeleteVideoSource(s);
        }
        Tavo_D3DDeleteDevice(device);
    }
    void UpdateAll() {
        for (int i = 0; i < kSources; ++i) {
            Tavo_D3DUpdateVideoSource(device, sources[i], (intptr_t)pictures[i].data(), kSourceWidth, kSourceHeight, 0,
                                      TAVO_FORMAT_I420, 0);
        }
    }
    void DrawAll(const TavoD3DRect *rects) {
        for (int i = 0; i < kSources; ++i) {
            Tavo_D3DRender(device, sources[i], &rects[i], 0);
        }
    }
    // Reads the finished scene back, hands the pixels to `use`, releases them.
    template <typename Use> bool ReadBack(Use use) {
        uint8_t *pixels = nullptr;
        int width = 0, height = 0, bytes = 0, value = 10;  // as the compositor passes it
        if (!Tavo_D3DDeviceGetBackData(device, &pixels, &width, &height, &bytes, &value)) {
            return false;
        }
        use(pixels, width, height, bytes);
        Tavo_D3DDeviceReleaseBackData(device, pixels);
        return true;
    }
};

struct I420Frame {
    std::vector<uint8_t> y, u, v;
    YuvFrame frame{};
    I420Frame(int width, int height)
        : y((size_t)width * height), u((size_t)width * height / 4), v((size_t)width * height / 4) {
        frame = YuvFrame{width, height, y.data(), u.data(), v.data(), width, width / 2, width / 2, nullptr};
    }
};

// Lost reads (the module's wait limit passed) are counted, not hidden.
void CountLost(benchmark::State &state, int lost) {
    state.counters["lost_reads"] = benchmark::Counter(lost, benchmark::Counter::kAvgIterations);
}

void BM_GpuCycle(benchmark::State &state) {
    Scene scene;
    I420Frame out(kSceneWidth, kSceneHeight);
    int lost = 0;
    for (auto _ : state) {
        scene.UpdateAll();
        Tavo_D3DDeviceBeginScene(scene.device, kSceneWidth, kSceneHeight);
        scene.DrawAll(scene.quadrants);
        Tavo_D3DDeviceEndScene(scene.device);
        lost += !scene.ReadBack([&](const uint8_t *pixels, int width, int height, int bytes) {
            Dovo_CovertRawToYuv420(pixels, TAVO_FORMAT_ARGB, width, height, bytes, kSceneWidth, kSceneHeight,
                                   &out.frame);
        });
    }
    CountLost(state, lost);
}
BENCHMARK(BM_GpuCycle)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PartHostUpdates(benchmark::State &state) {
    Scene scene;
    for (auto _ : state) {
        scene.UpdateAll();
    }
}
BENCHMARK(BM_PartHostUpdates)->Unit(benchmark::kMillisecond)->UseRealTime();

// The four uploads without the host copies: each source is drawn into a 16x16 scene, so the
// draws and the read-back cost next to nothing. The updates are made outside the timing.
void BM_PartUploads(benchmark::State &state) {
    Scene scene(16, 16);
    const TavoD3DRect tiny[kSources] = {{0, 0, 8, 8}, {8, 0, 16, 8}, {0, 8, 8, 16}, {8, 8, 16, 16}};
    int lost = 0;
    for (auto _ : state) {
        state.PauseTiming();
        scene.UpdateAll();
        state.ResumeTiming();
        Tavo_D3DDeviceBeginScene(scene.device, 16, 16);
        scene.DrawAll(tiny);
        Tavo_D3DDeviceEndScene(scene.device);
        lost += !scene.ReadBack([](const uint8_t *, int, int, int) {});
    }
    CountLost(state, lost);
}
BENCHMARK(BM_PartUploads)->Unit(benchmark::kMillisecond)->UseRealTime();

// The four scaled draws of pictures already on the GPU, with the clear and the read-back that
// make their cost visible (subtract BM_PartClearReadBack for the draws alone).
void BM_PartDrawsWithReadBack(benchmark::State &state) {
    Scene scene;
    scene.UpdateAll();
    int lost = 0;
    for (auto _ : state) {
        Tavo_D3DDeviceBeginScene(scene.device, kSceneWidth, kSceneHeight);
        scene.DrawAll(scene.quadrants);
        Tavo_D3DDeviceEndScene(scene.device);
        lost += !scene.ReadBack([](const uint8_t *, int, int, int) {});
    }
    CountLost(state, lost);
}
BENCHMARK(BM_PartDrawsWithReadBack)->Unit(benchmark::kMillisecond)->UseRealTime();

// The GPU's share of the cycle: new pictures uploaded and drawn, then read back (the host
// updates made outside the timing).
void BM_UploadsDrawsReadBack(benchmark::State &state) {
    Scene scene;
    int lost = 0;
    for (auto _ : state) {
        state.PauseTiming();
        scene.UpdateAll();
        state.ResumeTiming();
        Tavo_D3DDeviceBeginScene(scene.device, kSceneWidth, kSceneHeight);
        scene.DrawAll(scene.quadrants);
        Tavo_D3DDeviceEndScene(scene.device);
        lost += !scene.ReadBack([](const uint8_t *, int, int, int) {});
    }
    CountLost(state, lost);
}
BENCHMARK(BM_UploadsDrawsReadBack)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PartClearReadBack(benchmark::State &state) {
    Scene scene;
    int lost = 0;
    for (auto _ : state) {
        Tavo_D3DDeviceBeginScene(scene.device, kSceneWidth, kSceneHeight);
        Tavo_D3DDeviceEndScene(scene.device);
        lost += !scene.ReadBack([](const uint8_t *, int, int, int) {});
    }
    CountLost(state, lost);
}
BENCHMARK(BM_PartClearReadBack)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PartArgbToI420(benchmark::State &state) {
    std::vector<uint8_t> argb((size_t)kSceneWidth * kSceneHeight * 4, 0x80);
    I420Frame out(kSceneWidth, kSceneHeight);
    for (auto _ : state) {
        Dovo_CovertRawToYuv420(argb.data(), TAVO_FORMAT_ARGB, kSceneWidth, kSceneHeight, (int)argb.size(), kSceneWidth,
                               kSceneHeight, &out.frame);
        benchmark::DoNotOptimize(out.y.data());
    }
}
BENCHMARK(BM_PartArgbToI420)->Unit(benchmark::kMillisecond)->UseRealTime();

// Software compositing of the same scene: the four sources merged at their own size into the
// quadrants (the software mode does not scale).
void BM_SoftwareMerges(benchmark::State &state) {
    I420Frame out(kSceneWidth, kSceneHeight);
    std::vector<I420Frame> sources;
    for (int i = 0; i < kSources; ++i) {
        sources.emplace_back(kSourceWidth, kSourceHeight);
        std::vector<uint8_t> picture = SourcePicture(i);
        std::copy(picture.begin(), picture.begin() + sources[i].y.size(), sources[i].y.begin());
    }
    const int at[kSources][2] = {{0, 0}, {960, 0}, {0, 540}, {960, 540}};
    for (auto _ : state) {
        for (int i = 0; i < kSources; ++i) {
            Dovo_MergeYuv420(&sources[i].frame, &out.frame, at[i][0], at[i][1]);
        }
        benchmark::DoNotOptimize(out.y.data());
    }
}
BENCHMARK(BM_SoftwareMerges)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
    const bool gpu = AddGpuContext("none: no EGL device");
    benchmark::Initialize(&argc, argv);
    if (!gpu) {
        fprintf(stderr, "bench_d3d_module: no EGL device, nothing to measure\n");
        return 0;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
