// The band pool of a compositor: helpers that sleep on a semaphore each, take bands of rows
// from the run word and count the bands they finish. Which thread touches what is in
// compose_bands.h.

#include "video/compose_bands.h"
#include "video/usable_cpus.h"

#include <cstdlib>
#include <thread>

#include "base/rilo.h"
#include "base/tavo_log.h"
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
constexpr uint64_t kFieldMask = 0xFFFF;

int32_t ClampThreads(long threads) {
    if (threads < 1) {
        return 1;
    }
    return threads > tavo::kMaxBandThreads ? tavo::kMaxBandThreads : static_cast<int32_t>(threads);
}

// The run word: run number, band count, next band (both below 2^16: a band holds at least
// two rows and a side at most DOVO_MAX_SIDE).
uint64_t RunWord(uint64_t number, int32_t bandCount) {
    return number << 32 | static_cast<uint64_t>(bandCount) << 16;
}

bool BandsOpen(uint64_t word) {
    return (word & kFieldMask) < (word >> 16 & kFieldMask);
}

// Takes the next band of the run in flight; false when none is left. The job's fields may be
// read once a band is taken, not before.
bool TakeBand(tavo::BandPool *pool, int32_t *band) {
    uint64_t word = pool->run.load(std::memory_order_seq_cst);
    while (BandsOpen(word)) {
        if (pool->run.compare_exchange_weak(word, word + 1, std::memory_order_seq_cst)) {
            *band = static_cast<int32_t>(word & kFieldMask);
            return true;
        }
    }
    return false;
}

// Takes and merges bands until none is left.
void RunBands(tavo::BandPool *pool) {
    int32_t band = 0;
    while (TakeBand(pool, &band)) {
        const int32_t first = band * pool->bandRows;
        const int32_t end = first + pool->bandRows < pool->rows ? first + pool->bandRows : pool->rows;
        pool->fn(pool->ctx, first, end);
        pool->bandsDone.fetch_add(1, std::memory_order_release);
    }
}

int HelperMain(void *arg) {
    tavo::BandHelper *self = static_cast<tavo::BandHelper *>(arg);
    tavo::BandPool *pool = self->pool;
    while (!pool->quit.load(std::memory_order_acquire)) {
        RunBands(pool);
        self->asleep.store(true, std::memory_order_seq_cst);
        // A run published before the flag was set found this helper awake and did not post.
        if (BandsOpen(pool->run.load(std::memory_order_seq_cst)) &&
            self->asleep.exchange(false, std::memory_order_seq_cst)) {
            continue;
        }
        if (Rilo_SemWait(&self->wakeSem, -1) != 0) {
            break;
        }
    }
    return 0;
}

// Starts helpers until `wanted` run; the number running afterwards.
int32_t StartHelpers(tavo::BandPool *pool, int32_t wanted) {
    while (pool->started < wanted && !pool->startFailed) {
        tavo::BandHelper *helper = &pool->helpers[pool->started];
        helper->pool = pool;
        helper->asleep.store(false, std::memory_order_relaxed);
        if (Rilo_SemCreate(&helper->wakeSem) != 0 || Rilo_ThreadCreate(kThreadName, kHelperPriority, kHelperStack,
                                                                       HelperMain, helper, 0, &helper->thread) != 0) {
            if (helper->wakeSem != 0) {
                Rilo_SemDelete(&helper->wakeSem);
            }
            pool->startFailed = true;
            TAVO_LOG(TAVO_VPLS, RILO_LOG_WARNING, "a compose band thread could not start: merging on %d threads",
                     pool->started + 1);
            break;
        }
        ++pool->started;
    }
    return pool->started < wanted ? pool->started : wanted;
}

// Posts the helpers that sleep; an awake one finds the run by itself.
void WakeHelpers(tavo::BandPool *pool, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        if (pool->helpers[i].asleep.exchange(false, std::memory_order_seq_cst)) {
            Rilo_SemPost(&pool->helpers[i].wakeSem);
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

void BandPoolInit(BandPool *pool, int32_t threads) {
    pool->threadCount = ClampThreads(threads);
    pool->started = 0;
    pool->startFailed = false;
    pool->quit.store(false, std::memory_order_relaxed);
    pool->fn = nullptr;
    pool->ctx = nullptr;
    pool->rows = 0;
    pool->bandRows = 0;
    pool->run.store(0, std::memory_order_relaxed);
    pool->bandsDone.store(0, std::memory_order_relaxed);
    for (BandHelper &helper : pool->helpers) {
        helper.pool = pool;
        helper.thread = 0;
        helper.wakeSem = 0;
        helper.asleep.store(false, std::memory_order_relaxed);
    }
}

void BandPoolFree(BandPool *pool) {
    pool->quit.store(true, std::memory_order_seq_cst);
    for (int32_t i = 0; i < pool->started; ++i) {
        Rilo_SemPost(&pool->helpers[i].wakeSem);
    }
    for (int32_t i = 0; i < pool->started; ++i) {
        Rilo_ThreadDelete(pool->helpers[i].thread);
        pool->helpers[i].thread = 0;
        Rilo_SemDelete(&pool->helpers[i].wakeSem);
    }
    pool->started = 0;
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
    // Every band of the previous run is done, so no thread reads the job while it is written.
    pool->fn = fn;
    pool->ctx = ctx;
    pool->rows = rows;
    pool->bandRows = bandRows;
    pool->bandsDone.store(0, std::memory_order_relaxed);
    const uint64_t number = (pool->run.load(std::memory_order_relaxed) >> 32) + 1;
    pool->run.store(RunWord(number, bandCount), std::memory_order_seq_cst);
    WakeHelpers(pool, helpers);
    RunBands(pool);
    // What is left are bands other threads are merging now.
    while (pool->bandsDone.load(std::memory_order_acquire) < bandCount) {
        std::this_thread::yield();
    }
}

}  // namespace tavo
