// How long a host call waits while a large composite runs: a 1920x1080 compositor at 25 fps
// with 64 children of 960x540 in an overlapping 8x8 grid (about 33 Mpx merged per cycle),
// while a host thread calls SetPos, SetMain and pushes a frame in turn, one call a millisecond,
// for 5 s. Reports the p50, p99 and largest wait of each call in microseconds, and the
// delivered frame rate. A call that needs the main mutex or a child's mutex waits for the
// cycle's planning step at most, never for a merge.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "bench/bench_stats.h"
#include "bench_frames.h"
#include "tavo/tavo_video.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kGrid = 8;
constexpr int kChildren = kGrid * kGrid;
constexpr int kChildWidth = 960;
constexpr int kChildHeight = 540;
constexpr auto kRunFor = std::chrono::seconds(5);

std::atomic<int> g_delivered{0};

int OnFrame(void *, YuvFrame *, int, uint64_t) {
    g_delivered.fetch_add(1);
    return 1;  // the compositor releases the frame
}

// The call's wait in microseconds.
template <typename Call> double TimeCall(Call call) {
    const Clock::time_point begin = Clock::now();
    call();
    return std::chrono::duration<double, std::micro>(Clock::now() - begin).count();
}

void Report(benchmark::State &state, const char *name, const std::vector<double> &waits) {
    state.counters[std::string(name) + "_p50_us"] = Percentile(waits, 0.5);
    state.counters[std::string(name) + "_p99_us"] = Percentile(waits, 0.99);
    state.counters[std::string(name) + "_max_us"] = waits.empty() ? 0 : *std::max_element(waits.begin(), waits.end());
}

void BM_HostCallWaitUnderALargeComposite(benchmark::State &state) {
    for (auto _ : state) {
        VideoProcParam p = {1920, 1080, TAVO_FORMAT_I420, 25, 0, 0};
        VideoObj *obj = Tavo_VideoProc_CreateObj(&p);
        Tavo_VideoProc_SetFrameOutCB(obj, nullptr, OnFrame);
        Tavo_VideoProc_Start(obj);
        std::vector<ChildVideoObj *> children;
        for (int i = 0; i < kChildren; ++i) {
            ChildVideoObj *child = Tavo_VideoChildProc_CreateObj(obj);
            const int32_t rect[4] = {(i % kGrid) * (1920 - kChildWidth) / (kGrid - 1),
                                     (i / kGrid) * (1080 - kChildHeight) / (kGrid - 1), kChildWidth, kChildHeight};
            Tavo_VideoChildProc_SetPos(child, rect);
            for (int f = 0; f < 2; ++f) {  // active from the second frame; the newest stays shown
                YuvFrame *frame = BenchFrame(kChildWidth, kChildHeight, static_cast<uint8_t>(40 + i), 128, 128);
                if (Tavo_VideoChildProcFrame(child, frame, 0) != 0) {
                    BenchFrameFree(frame);
                }
            }
            children.push_back(child);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // composing all 64
        g_delivered.store(0);

        std::vector<double> setPos, setMain, push;
        const Clock::time_point begin = Clock::now();
        for (int call = 0; Clock::now() - begin < kRunFor; ++call) {
            ChildVideoObj *child = children[static_cast<size_t>(call * 7) % children.size()];
            switch (call % 3) {
            case 0: {
                const int32_t rect[4] = {(call * 13) % (1920 - kChildWidth), (call * 5) % (1080 - kChildHeight),
                                         kChildWidth, kChildHeight};
                setPos.push_back(TimeCall([&] { Tavo_VideoChildProc_SetPos(child, rect); }));
                break;
            }
            case 1:
                setMain.push_back(TimeCall([&] { Tavo_VideoChildProc_SetMain(child); }));
                break;
            default: {
                YuvFrame *frame = BenchFrame(kChildWidth, kChildHeight, 90, 128, 128);  // made before the clock
                int result = 0;
                push.push_back(TimeCall([&] { result = Tavo_VideoChildProcFrame(child, frame, 0); }));
                if (result != 0) {
                    BenchFrameFree(frame);
                }
                break;
            }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
        state.counters["fps"] = g_delivered.load() / seconds;
        Report(state, "setpos", setPos);
        Report(state, "setmain", setMain);
        Report(state, "push", push);
        Tavo_VideoProc_DelObj(obj);  // deletes the children and their queued frames
    }
}

BENCHMARK(BM_HostCallWaitUnderALargeComposite)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
