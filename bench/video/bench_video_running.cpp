// A running compositor as a host sees it: a 1920x1080 25 fps compositor fed by four 960x540
// sources pushing at 30 fps from their own threads, for 10 s. Reports the delivered frame rate,
// the p50 and p99 spacing of the frame-out callbacks, and the resident memory of the process
// while it runs (goal: under 64 MB).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/bench_stats.h"
#include "bench_frames.h"
#include "tavo/tavo_video.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSources = 4;
constexpr auto kRunFor = std::chrono::seconds(10);

// Resident and peak resident set of the process, in MB.
void ReadRss(double *rssMb, double *peakMb) {
    *rssMb = *peakMb = 0;
    // Both outputs are already zero here, so where this file cannot be opened the caller gets 0 MB
    // rather than a stale reading.
    FILE *status = fopen("/proc/self/status", "r");
    if (status == nullptr) {
        return;
    }
    char line[256];
    while (fgets(line, sizeof line, status) != nullptr) {
        long kb = 0;
        // The space in the format matches the tab and padding after the colon. A line with another
        // label converts nothing, so sscanf does not return 1 and the line is passed over. A value
        // of 51200 kB becomes 50.0 MB.
        if (sscanf(line, "VmRSS: %ld kB", &kb) == 1) {
            *rssMb = kb / 1024.0;
        } else if (sscanf(line, "VmHWM: %ld kB", &kb) == 1) {
            *peakMb = kb / 1024.0;
        }
    }
    fclose(status);
}

// One compositor thread appends while the benchmark thread later reads, so every access to times
// holds the mutex.
struct Delivery {
    std::mutex mutex;
    std::vector<Clock::time_point> times;
};

int OnFrame(void *user, YuvFrame *, int, uint64_t) {
    Delivery *delivery = static_cast<Delivery *>(user);
    std::lock_guard<std::mutex> lock(delivery->mutex);
    delivery->times.push_back(Clock::now());
    return 1;  // the compositor releases the frame
}

void BM_RunningCompositor(benchmark::State &state) {
    for (auto _ : state) {
        VideoProcParam p = {1920, 1080, TAVO_FORMAT_I420, 25, 0, 0};
        VideoObj *obj = Tavo_VideoProc_CreateObj(&p);
        // The callback keeps a raw pointer to this record, so it has to live until the compositor
        // is deleted at the end of the iteration.
        Delivery delivery;
        Tavo_VideoProc_SetFrameOutCB(obj, &delivery, OnFrame);
        Tavo_VideoProc_Start(obj);

        ChildVideoObj *children[kSources];
        for (int i = 0; i < kSources; ++i) {
            children[i] = Tavo_VideoChildProc_CreateObj(obj);
            // Places the sources in a 2x2 grid that exactly fills the output: i = 3 gives column
            // 1, row 1, so its corner is (960, 540).
            const int32_t rect[4] = {(i % 2) * 960, (i / 2) * 540, 960, 540};
            Tavo_VideoChildProc_SetPos(children[i], rect);
        }
        std::atomic<bool> stop{false};
        std::vector<std::thread> sources;
        for (int i = 0; i < kSources; ++i) {
            sources.emplace_back([&, i] {
                const auto period = std::chrono::microseconds(1000000 / 30);
                Clock::time_point next = Clock::now();
                uint8_t luma = 16;
                while (!stop.load()) {
                    // The luma grows by 3 before each frame, so successive pictures differ. It
                    // wraps as a uint8_t: the first frame has 19, the 80th has 0.
                    YuvFrame *frame = BenchFrame(960, 540, luma += 3, 110, 140);
                    if (Tavo_VideoChildProcFrame(children[i], frame, i) != 0) {
                        BenchFrameFree(frame);
                    }
                    // Advancing an absolute deadline keeps the time spent building and pushing a
                    // frame from stretching the period of 33333 us.
                    next += period;
                    std::this_thread::sleep_until(next);
                }
            });
        }

        const Clock::time_point start = Clock::now();
        double rssMb = 0;
        double peakMb = 0;
        while (Clock::now() - start < kRunFor) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            double rss = 0;
            ReadRss(&rss, &peakMb);
            // The largest sample is kept by hand, whereas the peak is a high-water mark kept by
            // the kernel, so its latest reading is enough.
            rssMb = std::max(rssMb, rss);
        }
        // The sources push into the children, so they must be joined before the compositor is
        // stopped and deleted.
        stop.store(true);
        for (std::thread &t : sources) {
            t.join();
        }
        Tavo_VideoProc_Stop(obj);

        std::vector<double> intervals;
        {
            std::lock_guard<std::mutex> lock(delivery.mutex);
            for (size_t i = 1; i < delivery.times.size(); ++i) {
                intervals.push_back(
                    std::chrono::duration<double, std::milli>(delivery.times[i] - delivery.times[i - 1]).count());
            }
            const double span = std::chrono::duration<double>(delivery.times.back() - delivery.times.front()).count();
            state.counters["frames"] = static_cast<double>(delivery.times.size());
            // Divides by intervals, not callbacks: 251 callbacks spanning 10 s are 250 periods,
            // hence 25 fps.
            state.counters["delivered_fps"] = span > 0 ? static_cast<double>(intervals.size()) / span : 0;
        }
        state.counters["interval_p50_ms"] = Percentile(intervals, 0.50);
        state.counters["interval_p99_ms"] = Percentile(intervals, 0.99);
        state.counters["rss_max_MB"] = rssMb;
        state.counters["rss_peak_MB"] = peakMb;
        Tavo_VideoProc_DelObj(obj);
    }
}
// The benchmark thread mostly sleeps, so wall time is reported instead of its CPU time.
BENCHMARK(BM_RunningCompositor)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
