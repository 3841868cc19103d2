// The band pool of a compositor: helpers that wait on one semaphore, take bands of rows from a
// shared counter and report on another. Which thread touches what is in compose_bands.h.

#include "video/compose_bands.h"

#include <sched.h>

#include <cstdlib>

#include "base/rilo.h"
#include "base/tavo_log.h"

namespace {

constexpr const char *kLogTag = "TAVO_VPLS";  // the compositor's module tag
constexpr const char *kThreadName = "TAVO_VBND";
constexpr int kHelperPriority = 2;
constexpr size_t kHelperStack = 0x20000;  // 128 KiB: a helper only copies rows
// Bands per thread of a run: enough that a helper the machine delays leaves its share to the
// others, few enough that taking a band costs nothing beside copying it.
constexpr int32_t kBandsPerThread = 4;
constexpr int32_t kMinBandRows = 16;

int32_t ClampThreads(long threads) {
    if (threads < 1) {
        return 1;
    }
    return threads > tavo::kMaxBandThreads ? tavo::kMaxBandThreads : static_cast<int32_t>(threads);
}

// The CPUs this process may run on (its affinity mask), at least 1.
int32_t UsableCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) {
        return 1;
    }
    const int count = CPU_COUNT(&set);
    return count > 0 ? count : 1;
}

// Takes bands from the run's counter until none is left.
void RunBands(tavo::BandPool *pool) {
    for (;;) {
        const int32_t band = pool->nextBand.fetch_add(1, std::memory_order_relaxed);
        if (band >= pool->bandCount) {
            return;
        }
        const int32_t first = band * pool->bandRows;
        const int32_t end = first + pool->bandRows < pool->rows ? first + pool->bandRows : pool->rows;
        pool->fn(pool->ctx, first, end);
    }
}

int HelperMain(void *arg) {
    tavo::BandPool *pool = static_cast<tavo::BandPool *>(arg);
    while (Rilo_SemWait(&pool->goSem, -1) == 0) {
        if (pool->quit.load(std::memory_order_acquire)) {
            break;
        }
        RunBands(pool);
        Rilo_SemPost(&pool->doneSem);
    }
    return 0;
}

// Starts helpers until `wanted` run; the number running afterwards.
int32_t StartHelpers(tavo::BandPool *pool, int32_t wanted) {
    while (pool->started < wanted && !pool->startFailed) {
        uintptr_t thread = 0;
        if (Rilo_ThreadCreate(kThreadName, kHelperPriority, kHelperStack, HelperMain, pool, 0, &thread) != 0) {
            pool->startFailed = true;
            TAVO_LOG(kLogTag, RILO_LOG_WARNING, "a compose band thread could not start: merging on %d threads",
                     pool->started + 1);
            break;
        }
        pool->threads[pool->started++] = thread;
    }
    return pool->started < wanted ? pool->started : wanted;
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
        TAVO_LOG(kLogTag, RILO_LOG_WARNING, "TAVO_COMPOSE_THREADS=%s is not a count from 1 to %d, ignored", text,
                 kMaxBandThreads);
    }
    const int32_t cpus = UsableCpus();
    return cpus < kDefaultBandThreads ? cpus : kDefaultBandThreads;
}

bool BandPoolInit(BandPool *pool, int32_t threads) {
    pool->threadCount = ClampThreads(threads);
    pool->started = 0;
    pool->goSem = 0;
    pool->doneSem = 0;
    pool->quit.store(false, std::memory_order_relaxed);
    pool->startFailed = false;
    pool->fn = nullptr;
    pool->ctx = nullptr;
    pool->rows = 0;
    pool->bandRows = 0;
    pool->bandCount = 0;
    pool->nextBand.store(0, std::memory_order_relaxed);
    if (pool->threadCount == 1) {
        return true;
    }
    return Rilo_SemCreate(&pool->goSem) == 0 && Rilo_SemCreate(&pool->doneSem) == 0;
}

void BandPoolFree(BandPool *pool) {
    pool->quit.store(true, std::memory_order_release);
    for (int32_t i = 0; i < pool->started; ++i) {
        Rilo_SemPost(&pool->goSem);
    }
    for (int32_t i = 0; i < pool->started; ++i) {
        Rilo_ThreadDelete(pool->threads[i]);
        pool->threads[i] = 0;
    }
    pool->started = 0;
    if (pool->goSem != 0) {
        Rilo_SemDelete(&pool->goSem);
    }
    if (pool->doneSem != 0) {
        Rilo_SemDelete(&pool->doneSem);
    }
}

void BandPoolRun(BandPool *pool, int32_t rows, BandRowsFn fn, void *ctx) {
    if (rows <= 0) {
        return;
    }
    // Bands of whole row pairs, so that no chroma row is shared by two.
    const int32_t wantedBands = pool->threadCount * kBandsPerThread;
    int32_t bandRows = (rows + wantedBands - 1) / wantedBands;
    bandRows = bandRows < kMinBandRows ? kMinBandRows : (bandRows + 1) / 2 * 2;
    const int32_t bandCount = (rows + bandRows - 1) / bandRows;
    const int32_t wantedHelpers = bandCount - 1 < pool->threadCount - 1 ? bandCount - 1 : pool->threadCount - 1;
    const int32_t helpers = wantedHelpers > 0 ? StartHelpers(pool, wantedHelpers) : 0;
    if (helpers == 0) {
        fn(ctx, 0, rows);
        return;
    }
    pool->fn = fn;
    pool->ctx = ctx;
    pool->rows = rows;
    pool->bandRows = bandRows;
    pool->bandCount = bandCount;
    pool->nextBand.store(0, std::memory_order_relaxed);
    for (int32_t i = 0; i < helpers; ++i) {
        Rilo_SemPost(&pool->goSem);
    }
    RunBands(pool);
    for (int32_t i = 0; i < helpers; ++i) {
        Rilo_SemWait(&pool->doneSem, -1);
    }
}

}  // namespace tavo
