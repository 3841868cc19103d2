// Delivered rate of a paced loop: 250 periods of 40 ms with 5 ms of work each, paced by
// Quen_ScheduleSleep, by absolute deadlines (clock_nanosleep TIMER_ABSTIME, the physical
// limit) and, for comparison, by a rest of whole milliseconds measured from the previous
// return. The three loops run one after another, each alone on the machine's cores: run side
// by side, the busy window of one loop crosses the others' deadlines and its wake-ups queue
// behind them. Each benchmark row reports one of them (time column: mean period). The
// compositor's delivered rate at 24 to 200 fps is measured in bench/video/bench_video_rate.

#include <benchmark/benchmark.h>

#include <errno.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

#include "base/pacing.h"
#include "base/rilo.h"

namespace {

constexpr int kPeriods = 250;
constexpr int64_t kNsPerMs = 1000000;
constexpr int64_t kPeriodNs = 40 * kNsPerMs;
constexpr int64_t kWorkNs = 5 * kNsPerMs;

int64_t NowNs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void Work() {  // busy, like a compositing cycle
    int64_t until = NowNs() + kWorkNs;
    while (NowNs() < until) {
    }
}

void SleepUntilNs(int64_t deadline) {
    struct timespec ts {
        static_cast<time_t>(deadline / 1000000000), static_cast<long>(deadline % 1000000000)
    };
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

// Start of every period: kPeriods + 1 stamps.
using Stamps = std::vector<int64_t>;

Stamps PacedByScheduleSleep() {
    ScheduleSleepCtx *ctx = Quen_ScheduleSleepCtxCreate("BENCH");
    Stamps t;
    Quen_ScheduleSleep(ctx, 40);  // the first call only starts the schedule
    t.push_back(NowNs());
    for (int i = 0; i < kPeriods; ++i) {
        Work();
        Quen_ScheduleSleep(ctx, 40);
        t.push_back(NowNs());
    }
    Quen_ScheduleSleepCtxFree(ctx);
    return t;
}

Stamps PacedByAbsoluteDeadlines() {
    Stamps t;
    int64_t next = NowNs();
    t.push_back(next);
    for (int i = 0; i < kPeriods; ++i) {
        Work();
        next += kPeriodNs;
        SleepUntilNs(next);
        t.push_back(NowNs());
    }
    return t;
}

Stamps PacedByWholeMsRest() {
    Stamps t;
    int64_t last = NowNs();
    t.push_back(last);
    for (int i = 0; i < kPeriods; ++i) {
        Work();
        int64_t elapsedMs = (NowNs() - last) / kNsPerMs;
        if (40 - elapsedMs > 6) {
            Rilo_Sleep(static_cast<uint32_t>(40 - elapsedMs));
        }
        last = NowNs();
        t.push_back(last);
    }
    return t;
}

struct Results {
    Stamps schedule, absolute, wholeMs;
};

const Results &RunOnce() {
    static Results results;
    static std::once_flag once;
    std::call_once(once, [] {
        results.schedule = PacedByScheduleSleep();
        results.absolute = PacedByAbsoluteDeadlines();
        results.wholeMs = PacedByWholeMsRest();
    });
    return results;
}

double Percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    size_t i = static_cast<size_t>(std::ceil(p * static_cast<double>(v.size()))) - 1;
    return v[std::min(i, v.size() - 1)];
}

void Report(benchmark::State &state, const Stamps &t) {
    for (auto _ : state) {
        double meanMs = static_cast<double>(t.back() - t.front()) / kPeriods / kNsPerMs;
        std::vector<double> deviationUs;
        for (size_t i = 1; i < t.size(); ++i) {
            deviationUs.push_back(std::fabs(static_cast<double>(t[i] - t[i - 1] - kPeriodNs)) / 1000.0);
        }
        state.SetIterationTime(meanMs / 1000.0);
        state.counters["mean_period_ms"] = meanMs;
        state.counters["mean_error_ppm"] = (meanMs - 40.0) / 40.0 * 1e6;
        state.counters["fps"] = 1000.0 / meanMs;
        state.counters["p50_dev_us"] = Percentile(deviationUs, 0.50);
        state.counters["p99_dev_us"] = Percentile(deviationUs, 0.99);
    }
}

void BM_Pacing_ScheduleSleep(benchmark::State &state) {
    Report(state, RunOnce().schedule);
}
void BM_Pacing_AbsoluteDeadline(benchmark::State &state) {
    Report(state, RunOnce().absolute);
}
void BM_Pacing_WholeMsRest(benchmark::State &state) {
    Report(state, RunOnce().wholeMs);
}

BENCHMARK(BM_Pacing_ScheduleSleep)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pacing_AbsoluteDeadline)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pacing_WholeMsRest)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
