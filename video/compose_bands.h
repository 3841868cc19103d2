// Bands of output rows merged by a small pool of threads, for a cycle too large for one.
//
// The pool belongs to one compositor and serves only the thread that composes (the loop's
// worker): BandPoolRun is never called from two threads at once. Its threads are started on
// the first run that needs them, not at Init, and joined at Free; a compositor whose cycles
// stay small never starts one.
//
// Threads and locks: no mutex. A run publishes its job with one atomic word (`run`: the run's
// number, its band count and the next band to take) after writing the job's fields; a thread
// takes a band by a compare-and-swap of that word and reads the fields only once it holds one,
// so a helper that wakes late never sees a job half written, and the run's caller, which also
// takes bands, returns once `bandsDone` says every band taken is finished. The caller never
// waits for a helper to wake: a sleeping helper is posted its own semaphore and helps with
// what is left when it runs. Each helper's `asleep` flag and `run` are sequentially
// consistent, so a helper going to sleep either sees the new run or is posted.
#ifndef TAVO_VIDEO_COMPOSE_BANDS_H
#define TAVO_VIDEO_COMPOSE_BANDS_H

#include <atomic>
#include <cstdint>

namespace tavo {

// Rows [firstRow, endRow) of the output's luma plane; firstRow is even, and so is endRow
// unless it is the last row of the frame, so the chroma rows firstRow / 2 to endRow / 2 of
// two bands never overlap.
typedef void (*BandRowsFn)(void *ctx, int32_t firstRow, int32_t endRow);

constexpr int32_t kMaxBandThreads = 64;  // the calling thread included

struct BandPool;

struct BandHelper {
    BandPool *pool;
    uintptr_t thread;
    uintptr_t wakeSem;         // posted by a run that finds the helper asleep, and by Free
    std::atomic<bool> asleep;  // set by the helper before it waits on wakeSem
};

struct BandPool {
    int32_t threadCount;     // threads a run may use, the calling one included; 1: none
    int32_t started;         // helpers running: helpers[0 .. started - 1]
    bool startFailed;        // a helper could not be started: runs use those there are
    std::atomic<bool> quit;  // set by Free before it wakes the helpers to end
    // The job of the run in flight, written by the caller before it publishes `run`.
    BandRowsFn fn;
    void *ctx;
    int32_t rows;
    int32_t bandRows;
    std::atomic<uint64_t> run;       // run number << 32 | band count << 16 | next band
    std::atomic<int32_t> bandsDone;  // bands of the run in flight finished
    BandHelper helpers[kMaxBandThreads - 1];
};

// Threads a compositor uses by default: TAVO_COMPOSE_THREADS when it holds a count from 1 to
// kMaxBandThreads, otherwise the CPUs the process may run on, at most kDefaultBandThreads.
constexpr int32_t kDefaultBandThreads = 8;
int32_t BandThreadsFromEnvironment();

// Sets a pool of `threads` (clamped to 1 .. kMaxBandThreads) up; starts no thread and
// allocates nothing.
void BandPoolInit(BandPool *pool, int32_t threads);
// Ends and joins the helpers, frees their semaphores. A zero-filled pool is accepted; never
// called during a run.
void BandPoolFree(BandPool *pool);

// Runs fn over rows [0, rows) in bands of whole row pairs, on the calling thread and the pool's
// helpers (started here the first time they are needed), and returns when every band is done.
// With one thread, or no helper to be had, the calling thread does it all.
void BandPoolRun(BandPool *pool, int32_t rows, BandRowsFn fn, void *ctx);

}  // namespace tavo

#endif  // TAVO_VIDEO_COMPOSE_BANDS_H
