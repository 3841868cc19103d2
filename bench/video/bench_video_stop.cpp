// How long Tavo_VideoProc_Stop takes at 1 fps, in software and in GPU mode: a 640x360
// compositor without sources is started, and stopped right after its second frame, when its
// worker has just begun a pacing sleep of about a second; ten rounds per mode. Reports the
// median and the largest Stop in ms (goal: within 5 ms plus the cycle in flight, never the
// rest of the period).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "tavo/tavo_video.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRounds = 10;

int OnFrame(void *user, YuvFrame *, int, uint64_t) {
    static_cast<std::atomic<int> *>(user)->fetch_add(1);
    return 1;
}

void BM_StopAtOneFps(benchmark::State &state) {
    const int32_t gpu = static_cast<int32_t>(state.range(0));
    for (auto _ : state) {
        VideoProcParam param = {640, 360, TAVO_FORMAT_I420, 1, 0, gpu};
        VideoObj *obj = Tavo_VideoProc_CreateObj(&param);
        if (obj == nullptr || param.d3dMode != gpu) {
            Tavo_VideoProc_DelObj(obj);
            state.SkipWithError(obj == nullptr ? "no compositor" : "no GPU device");
            return;
        }
        std::atomic<int> frames{0};
        Tavo_VideoProc_SetFrameOutCB(obj, &frames, OnFrame);
        std::vector<double> stopMs;
        for (int round = 0; round < kRounds; ++round) {
            const int before = frames.load();
            Tavo_VideoProc_Start(obj);
            while (frames.load() < before + 2) {  // the first call's 10 ms, then a whole period
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            const Clock::time_point begin = Clock::now();
            Tavo_VideoProc_Stop(obj);
            stopMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
        }
        Tavo_VideoProc_DelObj(obj);
        std::sort(stopMs.begin(), stopMs.end());
        state.counters["gpu"] = gpu;
        state.counters["stop_median_ms"] = stopMs[stopMs.size() / 2];
        state.counters["stop_max_ms"] = stopMs.back();
    }
}

BENCHMARK(BM_StopAtOneFps)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
