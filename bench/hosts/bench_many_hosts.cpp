// Many hosts on two cores: N copies of tavo_bench_host (a 720p25 compositor with four 720p
// cameras and a mixer with two sources, bench_host_main.cpp), all pinned to the first two CPUs
// this process may use, run for kSeconds. A host is clean when it delivered at least 98% of the
// frames its rate asks for after its first second and no two frames lay more than 80 ms (two
// periods) apart. Rows BM_ManyHosts/<heap|pooled>/<N>: the hosts' camera frames from the heap
// (today's contract) or from Tavo_VideoChildProc_AllocFrame. Counters: clean hosts, the worst
// host's share of its frames, its longest gap, and the CPU the hosts used (cores).
//
// The machine's other load lands on the same two cores unless they are kept free: compare the
// two modes within one run.

#include <benchmark/benchmark.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char **environ;

namespace {

constexpr int kSeconds = 8;
constexpr double kCleanShare = 0.98;
constexpr long kCleanGapMs = 80;

struct HostResult {
    bool ran = false;
    int frames = 0, expected = 0;
    long gap = 0;
};

// The first two CPUs of this process's mask; false when it has fewer.
bool TwoCpus(cpu_set_t *two) {
    cpu_set_t mine;
    CPU_ZERO(&mine);
    CPU_ZERO(two);
    if (sched_getaffinity(0, sizeof mine, &mine) != 0) {
        return false;
    }
    int taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
        if (CPU_ISSET(cpu, &mine)) {
            CPU_SET(cpu, two);
            ++taken;
        }
    }
    return taken == 2;
}

double ChildrenCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Starts `count` hosts on the two CPUs, waits for them, and reads each one's line.
std::vector<HostResult> RunHosts(int count, const char *mode, double *cpuSeconds) {
    cpu_set_t two, before;
    CPU_ZERO(&before);
    sched_getaffinity(0, sizeof before, &before);
    std::vector<HostResult> results(static_cast<size_t>(count));
    if (!TwoCpus(&two) || sched_setaffinity(0, sizeof two, &two) != 0) {
        return results;
    }
    char folder[] = "/tmp/tavo_many_hosts_XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        sched_setaffinity(0, sizeof before, &before);
        return results;
    }
    const double cpuBefore = ChildrenCpuSeconds();
    std::vector<pid_t> pids;
    const std::string seconds = std::to_string(kSeconds);
    for (int i = 0; i < count; ++i) {
        const std::string out = std::string(folder) + "/" + std::to_string(i);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        char *argv[] = {const_cast<char *>(TAVO_BENCH_HOST), const_cast<char *>(seconds.c_str()),
                        const_cast<char *>(mode), nullptr};
        pid_t pid = 0;
        if (posix_spawn(&pid, TAVO_BENCH_HOST, &actions, nullptr, argv, environ) == 0) {
            pids.push_back(pid);
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    sched_setaffinity(0, sizeof before, &before);  // the driver itself waits on any CPU
    for (pid_t pid : pids) {
        int status = 0;
        waitpid(pid, &status, 0);
    }
    *cpuSeconds = ChildrenCpuSeconds() - cpuBefore;
    for (int i = 0; i < count; ++i) {
        const std::string out = std::string(folder) + "/" + std::to_string(i);
        if (FILE *file = fopen(out.c_str(), "r")) {
            HostResult &r = results[static_cast<size_t>(i)];
            int audio = 0;
            r.ran = fscanf(file, "frames=%d expected=%d longest_gap_ms=%ld audio=%d", &r.frames, &r.expected, &r.gap,
                           &audio) == 4;
            fclose(file);
        }
        remove(out.c_str());
    }
    rmdir(folder);
    return results;
}

void BM_ManyHosts(benchmark::State &state, const char *mode) {
    const int count = static_cast<int>(state.range(0));
    double cpuSeconds = 0;
    std::vector<HostResult> results;
    for (auto _ : state) {
        results = RunHosts(count, mode, &cpuSeconds);
    }
    int clean = 0;
    double worstShare = 1.0;
    long worstGap = 0;
    for (const HostResult &r : results) {
        const double share = r.ran && r.expected > 0 ? static_cast<double>(r.frames) / r.expected : 0.0;
        clean += share >= kCleanShare && r.gap <= kCleanGapMs ? 1 : 0;
        worstShare = std::min(worstShare, share);
        worstGap = std::max(worstGap, r.gap);
    }
    state.counters["hosts"] = count;
    state.counters["clean"] = clean;
    state.counters["worst_share"] = worstShare;
    state.counters["worst_gap_ms"] = static_cast<double>(worstGap);
    state.counters["cores_used"] = cpuSeconds / kSeconds;
}

}  // namespace

BENCHMARK_CAPTURE(BM_ManyHosts, heap, "heap")
    ->DenseRange(100, 225, 25)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_ManyHosts, pooled, "pooled")
    ->DenseRange(100, 225, 25)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
