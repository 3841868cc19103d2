// tavo-soak [--seconds N] [--out DIR]: runs the demo's scene with churn (soak_churn.h) for N
// seconds (default 600) in cycles of 10 s, samples resident memory, open pool blocks and
// threads at the end of every cycle, prints the series, and fails (exit 1) when any of them
// has grown after the first minute (runs shorter than three minutes: after the first third, but
// never before the second cycle, which still warms up pools and caches). At least 40 s.
//
// Growth: the smallest of the last three samples (or of all after the baseline, if fewer)
// above the baseline sample by more than the allowance: 0 threads, 32 pool blocks (the jitter
// buffers hold 8 to 15 frames per source), 4 MB of memory (allocator noise).
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "soak_churn.h"
#include "soak_probe.h"
#include "tavo/tavo.h"

namespace {

constexpr double kCycleSeconds = 10.0;

struct Growth {
    const char *what;
    double baseline, last, allowance;
    bool grew() const { return last > baseline + allowance; }
};

std::vector<Growth> judge(const std::vector<SoakSample> &samples, size_t baselineIndex) {
    const SoakSample &base = samples[baselineIndex];
    const size_t from = std::max(baselineIndex + 1, samples.size() >= 3 ? samples.size() - 3 : 0);
    SoakSample low = samples.back();
    for (size_t i = from; i < samples.size(); ++i) {
        low.rssMb = std::min(low.rssMb, samples[i].rssMb);
        low.poolBlocks = std::min(low.poolBlocks, samples[i].poolBlocks);
        low.threads = std::min(low.threads, samples[i].threads);
    }
    return {{"resident memory (MB)", base.rssMb, low.rssMb, 4.0},
            {"open pool blocks", static_cast<double>(base.poolBlocks), static_cast<double>(low.poolBlocks), 32},
            {"threads", static_cast<double>(base.threads), static_cast<double>(low.threads), 0}};
}

}  // namespace

int main(int argc, char **argv) {
    int seconds = 600;
    std::string out = "build/soak";
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            seconds = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc) {
            out = argv[++i];
        } else {
            std::fprintf(stderr, "usage: tavo-soak [--seconds N] [--out DIR]\n");
            return 2;
        }
    }
    if (seconds < 4 * kCycleSeconds) {
        std::fprintf(stderr, "tavo-soak: --seconds wants at least %d\n", static_cast<int>(4 * kCycleSeconds));
        return 2;
    }
    mkdir(out.c_str(), 0755);
    if (Quen_SysInit(out.c_str(), out.c_str()) != 0) {
        return 1;
    }
    SoakScene scene(out);
    if (!scene.Start()) {
        std::fprintf(stderr, "tavo-soak: the scene did not start\n");
        return 1;
    }
    const double baselineAt = std::min(60.0, std::max(2 * kCycleSeconds, seconds / 3.0));
    const int cycles = static_cast<int>(seconds / kCycleSeconds);
    std::vector<SoakSample> samples;
    size_t baselineIndex = 0;
    const auto start = std::chrono::steady_clock::now();
    std::printf("%8s %10s %12s %8s %10s\n", "time s", "RSS MB", "pool blocks", "threads", "frames");
    for (int c = 0; c < cycles; ++c) {
        scene.RunCycle(c, kCycleSeconds);
        const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        samples.push_back(Probe_Take(t));
        const SoakSample &s = samples.back();
        std::printf("%8.1f %10.1f %12zu %8zu %10zu\n", s.seconds, s.rssMb, s.poolBlocks, s.threads,
                    scene.videoFrames());
        std::fflush(stdout);
        if (samples.size() > 1 && samples[baselineIndex].seconds < baselineAt) {
            baselineIndex = samples.size() - 1;
        }
    }
    scene.Finish();
    Quen_SysDestroy();

    bool failed = false;
    std::printf("\nbaseline at %.0f s; growth after it:\n", samples[baselineIndex].seconds);
    for (const Growth &g : judge(samples, baselineIndex)) {
        std::printf("  %-22s %10.1f -> %10.1f (allowed +%.0f): %s\n", g.what, g.baseline, g.last, g.allowance,
                    g.grew() ? "GREW" : "flat");
        failed |= g.grew();
    }
    std::printf("soak: %s\n", failed ? "FAILED" : "passed");
    return failed ? 1 : 0;
}
