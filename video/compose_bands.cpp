// The process's band pool: helpers that sleep on a semaphore each, join a job of the list, take
// its bands and count the bands they finish. Which thread touches what is in compose_bands.h.

#include "video/compose_bands.h"

#include <time.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "base/rilo.h"
#include "base/tavo_log.h"
#include "video/usable_cpus.h"
#include "video/video_log_tag.h"

namespace {

constexpr const char *kThreadName = "TAVO_VBND";
constexpr int kHelperPriority = 2;
constexpr size_t kHelperStack = 0x20000;  // 128 KiB: a helper only copies rows
// Bands per thread of a run: enough that a helper the machine wakes late still finds work and
// a thread delayed in a band holds up little, few enough that taking one costs nothing beside
// copying it.
constexpr int32_t kBandsPerThread = 8;
constexpr int32_t kMinBandRows = 16;

// One run: written by its caller before it is linked, read by the helpers that join it.
struct BandJob {
    tavo::BandRowsFn fn;
    void *ctx;
    int32_t rows;
    int32_t bandRows;
    int32_t bandCount;
    int32_t helpersWanted;  // g_jobs
    int32_t helpersJoined;  // g_jobs
    BandJob *nextJob;       // g_jobs
    std::atomic<int32_t> nextBand;
    std::atomic<int32_t> bandsDone;
    std::atomic<int32_t> inside;  // helpers still touching the job
    std::atomic<int64_t> helperBusyNs;
};

struct Helper {
    uintptr_t thread;
    uintptr_t wakeSem;         // posted by a run that finds the helper asleep, and at the end
    std::atomic<bool> asleep;  // set by the helper before it waits on wakeSem
};

std::mutex g_life;                  // the holds, the start and end of helpers
int32_t g_holds;                    // g_life: compositors holding the pool
bool g_startFailed;                 // g_life: a helper could not be started; runs use those there are
std::atomic<int32_t> g_started{0};  // helpers running: g_helpers[0 .. started - 1]; written under g_life
std::atomic<bool> g_quit{false};    // set by the last leave before it wakes the helpers to end
Helper g_helpers[tavo::kMaxBandThreads - 1];

std::mutex g_jobs;   // the list of jobs in flight, and each job's helper count
BandJob *g_jobList;  // g_jobs

int32_t ClampThreads(int32_t threads) {
    if (threads < 1) {
        return 1;
    }
    return threads > tavo::kMaxBandThreads ? tavo::kMaxBandThreads : threads;
}

// CPU time of the calling thread: what a run costs, without the time the machine gave others.
int64_t ThreadCpuNs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Takes and merges bands of `job` until none is left.
void RunBands(BandJob *job) {
    for (;;) {
        const int32_t band = job->nextBand.fetch_add(1, std::memory_order_relaxed);
        if (band >= job->bandCount) {
            return;
        }
        const int32_t first = band * job->bandRows;
        const int32_t end = first + job->bandRows < job->rows ? first + job->bandRows : job->rows;
        job->fn(job->ctx, first, end);
        job->bandsDone.fetch_add(1, std::memory_order_release);
    }
}

bool JobOpen(const BandJob *job) {
    return job->nextBand.load(std::memory_order_relaxed) < job->bandCount && job->helpersJoined < job->helpersWanted;
}

// A job with bands left and room for one more helper, joined; null when there is none.
BandJob *JoinJob() {
    std::lock_guard<std::mutex> lock(g_jobs);
    for (BandJob *job = g_jobList; job != nullptr; job = job->nextJob) {
        if (JobOpen(job)) {
            job->helpersJoined += 1;
            job->inside.fetch_add(1, std::memory_order_relaxed);
            return job;
        }
    }
    return nullptr;
}

bool AnyJobOpen() {
    std::lock_guard<std::mutex> lock(g_jobs);
    for (const BandJob *job = g_jobList; job != nullptr; job = job->nextJob) {
        if (JobOpen(job)) {
            return true;
        }
    }
    return false;
}

int HelperMain(void *arg) {
    Helper *self = static_cast<Helper *>(arg);
    // A job is charged the helper's CPU since the helper last went idle: its wake-up (the return
    // from its wait, which costs about as much as a small band) as well as its bands.
    int64_t idleSince = ThreadCpuNs();
    while (!g_quit.load(std::memory_order_acquire)) {
        if (BandJob *job = JoinJob()) {
            RunBands(job);
            const int64_t cpu = ThreadCpuNs();
            job->helperBusyNs.fetch_add(cpu - idleSince, std::memory_order_relaxed);
            job->inside.fetch_sub(1, std::memory_order_release);  // the job's caller may return now
            idleSince = cpu;
            continue;
        }
        self->asleep.store(true, std::memory_order_seq_cst);
        // A job linked before the flag was set found this helper awake and did not post.
        if (AnyJobOpen() && self->asleep.exchange(false, std::memory_order_seq_cst)) {
            continue;
        }
        if (Rilo_SemWait(&self->wakeSem, -1) != 0) {
            break;
        }
    }
    return 0;
}

// Starts helpers until `wanted` run, unless one could not be started since the pool began.
// Caller holds g_life.
void StartHelpers(int32_t wanted) {
    int32_t started = g_started.load(std::memory_order_relaxed);
    while (started < wanted && !g_startFailed) {
        Helper *helper = &g_helpers[started];
        helper->asleep.store(false, std::memory_order_relaxed);
        if (Rilo_SemCreate(&helper->wakeSem) != 0 || Rilo_ThreadCreate(kThreadName, kHelperPriority, kHelperStack,
                                                                       HelperMain, helper, 0, &helper->thread) != 0) {
            if (helper->wakeSem != 0) {
                Rilo_SemDelete(&helper->wakeSem);
            }
            g_startFailed = true;
            TAVO_LOG(TAVO_VPLS, RILO_LOG_WARNING, "a compose band thread could not start: merging on %d threads",
                     started + 1);
            break;
        }
        started += 1;
        g_started.store(started, std::memory_order_release);
    }
}

// Takes the pool for `use` when it has no hold yet and starts helpers up to `wanted`; the
// helpers there are afterwards.
int32_t HoldPool(tavo::BandPoolUse *use, int32_t wanted) {
    if (use->holding && g_started.load(std::memory_order_acquire) >= wanted) {
        return wanted;
    }
    std::lock_guard<std::mutex> lock(g_life);
    if (!use->holding) {
        use->holding = true;
        g_holds += 1;
    }
    StartHelpers(wanted);
    const int32_t started = g_started.load(std::memory_order_relaxed);
    return started < wanted ? started : wanted;
}

// Posts up to `count` sleeping helpers; an awake one finds the job by itself.
void WakeHelpers(int32_t count) {
    const int32_t started = g_started.load(std::memory_order_acquire);
    for (int32_t i = 0; i < started && count > 0; ++i) {
        if (g_helpers[i].asleep.load(std::memory_order_seq_cst) &&
            g_helpers[i].asleep.exchange(false, std::memory_order_seq_cst)) {
            Rilo_SemPost(&g_helpers[i].wakeSem);
            count -= 1;
        }
    }
}

void Unlink(BandJob *job) {
    std::lock_guard<std::mutex> lock(g_jobs);
    for (BandJob **at = &g_jobList; *at != nullptr; at = &(*at)->nextJob) {
        if (*at == job) {
            *at = job->nextJob;
            return;
        }
    }
}

}  // namespace

namespace tavo {

int32_t BandThreadsFromEnvironment() {
    const char *text = getenv("TAVO_COMPOSE_THREADS");
    if (text != nullptr && *text != '\0') {
        char *end = nullptr;
        const long threads = strtol(text, &end, 10);
        if (*end == '\0' && threads >= 1 && threads <= kMaxBandThreads) {
            return static_cast<int32_t>(threads);
        }
        TAVO_LOG(TAVO_VPLS, RILO_LOG_WARNING, "TAVO_COMPOSE_THREADS=%s is not a count from 1 to %d, ignored", text,
                 kMaxBandThreads);
    }
    const int32_t cpus = UsableCpus();
    return cpus < kDefaultBandThreads ? cpus : kDefaultBandThreads;
}

BandRunTimes BandPoolRun(BandPoolUse *use, int32_t threads, int32_t rows, BandRowsFn fn, void *ctx) {
    const int64_t begin = Rilo_GetPreciseNsTime();
    const int64_t cpu = ThreadCpuNs();
    if (rows <= 0) {
        return BandRunTimes{0, 0};
    }
    threads = ClampThreads(threads);
    // Bands of whole row pairs, so that no chroma row is shared by two.
    const int32_t wantedBands = threads * kBandsPerThread;
    int32_t bandRows = (rows + wantedBands - 1) / wantedBands;
    bandRows = bandRows < kMinBandRows ? kMinBandRows : (bandRows + 1) / 2 * 2;
    const int32_t bandCount = (rows + bandRows - 1) / bandRows;
    const int32_t wantedHelpers = bandCount - 1 < threads - 1 ? bandCount - 1 : threads - 1;
    const int32_t helpers = wantedHelpers > 0 ? HoldPool(use, wantedHelpers) : 0;
    if (helpers == 0) {
        fn(ctx, 0, rows);
        return BandRunTimes{Rilo_GetPreciseNsTime() - begin, ThreadCpuNs() - cpu};
    }
    BandJob job;
    job.fn = fn;
    job.ctx = ctx;
    job.rows = rows;
    job.bandRows = bandRows;
    job.bandCount = bandCount;
    job.helpersWanted = helpers;
    job.helpersJoined = 0;
    job.nextBand.store(0, std::memory_order_relaxed);
    job.bandsDone.store(0, std::memory_order_relaxed);
    job.inside.store(0, std::memory_order_relaxed);
    job.helperBusyNs.store(0, std::memory_order_relaxed);
    {
        std::lock_guard<std::mutex> lock(g_jobs);
        job.nextJob = g_jobList;
        g_jobList = &job;
    }
    WakeHelpers(helpers);
    RunBands(&job);
    // What is left are bands this run's helpers are merging now.
    while (job.bandsDone.load(std::memory_order_acquire) < bandCount) {
        std::this_thread::yield();
    }
    Unlink(&job);  // no helper joins it any more
    while (job.inside.load(std::memory_order_acquire) > 0) {
        std::this_thread::yield();
    }
    return BandRunTimes{Rilo_GetPreciseNsTime() - begin,
                        ThreadCpuNs() - cpu + job.helperBusyNs.load(std::memory_order_relaxed)};
}

void BandPoolLeave(BandPoolUse *use) {
    if (!use->holding) {
        return;
    }
    std::lock_guard<std::mutex> lock(g_life);
    use->holding = false;
    g_holds -= 1;
    if (g_holds > 0) {
        return;
    }
    // No run is in flight: every run is a holder's, and the last holder is here.
    const int32_t started = g_started.load(std::memory_order_relaxed);
    g_quit.store(true, std::memory_order_seq_cst);
    for (int32_t i = 0; i < started; ++i) {
        Rilo_SemPost(&g_helpers[i].wakeSem);
    }
    for (int32_t i = 0; i < started; ++i) {
        Rilo_ThreadDelete(g_helpers[i].thread);
        g_helpers[i].thread = 0;
        Rilo_SemDelete(&g_helpers[i].wakeSem);
    }
    g_started.store(0, std::memory_order_release);
    g_startFailed = false;
    g_quit.store(false, std::memory_order_seq_cst);
}

int32_t BandPoolHelpers() {
    return g_started.load(std::memory_order_acquire);
}

}  // namespace tavo
