// Delivered frame rate of a running compositor at rates that do and do not divide 1000 and
// at one above 125 fps, in software and in GPU mode: a 640x360 compositor without sources,
// 10 s per rate, one rate after another. Reports the rate between the second and the last frame-out callback (the first
// period is the pacer's fixed 10 ms start-up sleep, not a period of the rate), its error
// against the nominal rate, and the CPU time of the compositing worker over that span
// (goal: within 0.1% of nominal; worker CPU under 5% at 200 fps).

#include <benchmark/benchmark.h>

#include <time.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tavo/tavo_video.h"

namespace {

int64_t NowNs(clockid_t clock) {
    struct timespec ts;
    clock_gettime(clock, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Written by the worker inside the callback; read after the compositor has stopped.
struct Delivery {
    int64_t frames = 0;
    int64_t firstNs = 0, lastNs = 0;        // monotonic time of the second and last callback
    int64_t firstCpuNs = 0, lastCpuNs = 0;  // the worker thread's CPU time at those callbacks
    // Set before Stop: Stop ends the pacing sleep at once and the frame of that cycle comes
    // early, so it does not count.
    std::atomic<bool> stopping{false};
};

int OnFrame(void *user, YuvFrame *, int, uint64_t) {
    Delivery *d = static_cast<Delivery *>(user);
    if (d->stopping.load()) {
        return 1;
    }
    const int64_t now = NowNs(CLOCK_MONOTONIC);
    const int64_t cpu = NowNs(CLOCK_THREAD_CPUTIME_ID);
    if (d->frames == 1) {
        d->firstNs = now;
        d->firstCpuNs = cpu;
    }
    d->lastNs = now;
    d->lastCpuNs = cpu;
    d->frames += 1;
    return 1;
}

void BM_Video_DeliveredRate(benchmark::State &state) {
    const int32_t fps = static_cast<int32_t>(state.range(0));
    const int32_t gpu = static_cast<int32_t>(state.range(1));
    for (auto _ : state) {
        Delivery d;
        VideoProcParam param = {640, 360, TAVO_FORMAT_I420, fps, 0, gpu};
        VideoObj *obj = Tavo_VideoProc_CreateObj(&param);
        if (obj == nullptr || param.d3dMode != gpu) {
            Tavo_VideoProc_DelObj(obj);
            state.SkipWithError(obj == nullptr ? "no compositor" : "no GPU device");
            return;
        }
        Tavo_VideoProc_SetFrameOutCB(obj, &d, OnFrame);
        Tavo_VideoProc_Start(obj);
        std::this_thread::sleep_for(std::chrono::seconds(10));
        d.stopping.store(true);
        Tavo_VideoProc_Stop(obj);
        Tavo_VideoProc_DelObj(obj);

        const double spanS = static_cast<double>(d.lastNs - d.firstNs) / 1e9;
        const double rate = spanS > 0 ? static_cast<double>(d.frames - 2) / spanS : 0;
        state.SetIterationTime(spanS);
        state.counters["nominal_fps"] = fps;
        state.counters["gpu"] = gpu;
        state.counters["delivered_fps"] = rate;
        state.counters["error_pct"] = (rate - fps) / fps * 100.0;
        state.counters["worker_cpu_pct"] =
            spanS > 0 ? static_cast<double>(d.lastCpuNs - d.firstCpuNs) / 1e9 / spanS * 100.0 : 0;
    }
}

BENCHMARK(BM_Video_DeliveredRate)
    ->ArgsProduct({{24, 25, 30, 50, 60, 200}, {0, 1}})  // rate, then 0 software / 1 GPU mode
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
