// The compositor in GPU mode as a host sees it, beside software mode on the same scene: four
// 960x540 sources in the quadrants of a 1920x1080 output (scaled 1:1 into their rectangles in
// GPU mode, merged at their own size in software mode).
//   BM_Cycle/gpu, BM_Cycle/software: one whole cycle, run flat out (a 1000 fps compositor whose
//     frame-out callback feeds the four sources their next frames): scene, uploads, read-back,
//     conversion, pool copy and delivery in GPU mode; merges and delivery in software mode.
//   BM_Gpu1080p25: a 1080p25 GPU-mode compositor fed at 30 fps by four host threads for 10 s:
//     delivered frame rate and p50 / p99 spacing of the frame-out callbacks.
// The context lines give the renderer and the core count.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/tavo_d3d.h"
#include "bench/bench_stats.h"
#include "gpu_context.h"
#include "tavo/tavo_video.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSources = 4;
constexpr int kSourceWidth = 960;
constexpr int kSourceHeight = 540;

// A packed I420 picture of one source.
std::vector<uint8_t> Picture(int index) {
    const size_t luma = (size_t)kSourceWidth * kSourceHeight;
    std::vector<uint8_t> bytes(luma * 3 / 2);
    for (size_t i = 0; i < luma; ++i) {
        bytes[i] = (uint8_t)(16 + (i * 7 + index * 50) % 220);
    }
    std::fill(bytes.begin() + luma, bytes.end(), (uint8_t)(90 + index * 30));
    return bytes;
}

// The same picture as a heap frame that a software-mode source takes over.
YuvFrame *HeapFrame(const std::vector<uint8_t> &picture) {
    const size_t luma = (size_t)kSourceWidth * kSourceHeight;
    YuvFrame *frame = (YuvFrame *)calloc(1, sizeof(YuvFrame));
    *frame = YuvFrame{kSourceWidth,
                      kSourceHeight,
                      (uint8_t *)malloc(luma),
                      (uint8_t *)malloc(luma / 4),
                      (uint8_t *)malloc(luma / 4),
                      kSourceWidth,
                      kSourceWidth / 2,
                      kSourceWidth / 2,
                      nullptr};
    memcpy(frame->planeY, picture.data(), luma);
    memcpy(frame->planeU, picture.data() + luma, luma / 4);
    memcpy(frame->planeV, picture.data() + luma * 5 / 4, luma / 4);
    return frame;
}

void FreeHeapFrame(YuvFrame *frame) {
    free(frame->planeY);
    free(frame->planeU);
    free(frame->planeV);
    free(frame);
}

struct Scene {
    bool gpu;
    VideoObj *obj = nullptr;
    ChildVideoObj *children[kSources] = {};
    std::vector<uint8_t> pictures[kSources];

    Scene(bool gpuMode, int fps) : gpu(gpuMode) {
        VideoProcParam p = {1920, 1080, TAVO_FORMAT_I420, fps, 0, gpuMode ? 1 : 0};
        obj = Tavo_VideoProc_CreateObj(&p);
        gpu = p.d3dMode == 1;
        for (int i = 0; i < kSources; ++i) {
            children[i] = Tavo_VideoChildProc_CreateObj(obj);
            const int32_t rect[4] = {(i % 2) * 960, (i / 2) * 540, 960, 540};
            Tavo_VideoChildProc_SetPos(children[i], rect);
            pictures[i] = Picture(i);
        }
    }
    ~Scene() { Tavo_VideoProc_DelObj(obj); }
    void Push(int i) {
        if (gpu) {
            Tavo_D3DVideoChildProcFrame(children[i], (intptr_t)pictures[i].data(), kSourceWidth, kSourceHeight, 0,
                                        TAVO_FORMAT_I420, 0);
            return;
        }
        YuvFrame *frame = HeapFrame(pictures[i]);
        if (Tavo_VideoChildProcFrame(children[i], frame, i) != 0) {
            FreeHeapFrame(frame);
        }
    }
    void PushAll() {
        for (int i = 0; i < kSources; ++i) {
            Push(i);
        }
    }
};

// Counts deliveries and feeds the sources from the callback, so that every cycle has four new
// frames to upload or merge.
struct CycleFeeder {
    Scene *scene = nullptr;
    std::mutex mutex;
    std::condition_variable cv;
    uint64_t frames = 0;
    static int OnFrame(void *user, YuvFrame *, int, uint64_t) {
        auto *self = static_cast<CycleFeeder *>(user);
        self->scene->PushAll();
        std::lock_guard<std::mutex> lock(self->mutex);
        ++self->frames;
        self->cv.notify_all();
        return 1;
    }
    void WaitBeyond(uint64_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait(lock, [&] { return frames > count; });
    }
};

void BM_Cycle(benchmark::State &state) {
    Scene scene(state.range(0) == 1, 1000);
    if (state.range(0) == 1 && !scene.gpu) {
        state.SkipWithError("no EGL device");
        return;
    }
    CycleFeeder feeder;
    feeder.scene = &scene;
    Tavo_VideoProc_SetFrameOutCB(scene.obj, &feeder, CycleFeeder::OnFrame);
    Tavo_VideoProc_Start(scene.obj);
    for (int i = 0; i < 3; ++i) {
        scene.PushAll();  // software sources become active with their second frame
    }
    feeder.WaitBeyond(10);  // warmed up: shaders built, pool primed
    uint64_t seen = feeder.frames;
    for (auto _ : state) {
        feeder.WaitBeyond(seen);
        ++seen;
    }
    Tavo_VideoProc_SetFrameOutCB(scene.obj, nullptr, nullptr);
    Tavo_VideoProc_Stop(scene.obj);
}
BENCHMARK(BM_Cycle)->ArgName("gpu")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

struct Spacing {
    std::mutex mutex;
    std::vector<Clock::time_point> times;
    static int OnFrame(void *user, YuvFrame *, int, uint64_t) {
        auto *self = static_cast<Spacing *>(user);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->times.push_back(Clock::now());
        return 1;
    }
};

void BM_Gpu1080p25(benchmark::State &state) {
    for (auto _ : state) {
        Scene scene(true, 25);
        if (!scene.gpu) {
            state.SkipWithError("no EGL device");
            return;
        }
        Spacing spacing;
        Tavo_VideoProc_SetFrameOutCB(scene.obj, &spacing, Spacing::OnFrame);
        Tavo_VideoProc_Start(scene.obj);
        std::atomic<bool> stop{false};
        std::vector<std::thread> feeders;
        for (int i = 0; i < kSources; ++i) {
            feeders.emplace_back([&, i] {
                Clock::time_point next = Clock::now();
                while (!stop.load()) {
                    scene.Push(i);
                    next += std::chrono::microseconds(1000000 / 30);
                    std::this_thread::sleep_until(next);
                }
            });
        }
        std::this_thread::sleep_for(std::chrono::seconds(10));
        stop.store(true);
        for (std::thread &t : feeders) {
            t.join();
        }
        Tavo_VideoProc_Stop(scene.obj);
        std::lock_guard<std::mutex> lock(spacing.mutex);
        std::vector<double> intervals;
        for (size_t i = 1; i < spacing.times.size(); ++i) {
            intervals.push_back(
                std::chrono::duration<double, std::milli>(spacing.times[i] - spacing.times[i - 1]).count());
        }
        const double span = spacing.times.size() > 1
                                ? std::chrono::duration<double>(spacing.times.back() - spacing.times.front()).count()
                                : 0;
        state.counters["frames"] = (double)spacing.times.size();
        state.counters["delivered_fps"] = span > 0 ? (double)intervals.size() / span : 0;
        state.counters["interval_p50_ms"] = Percentile(intervals, 0.50);
        state.counters["interval_p99_ms"] = Percentile(intervals, 0.99);
    }
}
BENCHMARK(BM_Gpu1080p25)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
    AddGpuContext("none: no EGL device, GPU mode falls back to software");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
