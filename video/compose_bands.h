// Bands of output rows merged by a small pool of threads, for a cycle too large for one.
//
// The pool belongs to one compositor and serves only the thread that composes (the loop's
// worker): BandPoolRun is never called from two threads at once. Its threads are started on
// the first run that needs them, not at Init, and joined at Free; a compositor whose cycles
// stay small never starts one.
//
// Threads and locks: no mutex of its own. A run hands its job over through `goSem` (one post
// per helper it wakes) and waits for one post of `doneSem` per helper; the semaphores' own
// locks order the job's fields and the rows written before and after. The bands of a run are
// taken from the shared counter `nextBand`, so a helper that the machine delays takes fewer.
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

struct BandPool {
    int32_t threadCount;                 // threads a run may use, the calling one included; 1: none
    int32_t started;                     // helper threads running
    uintptr_t threads[kMaxBandThreads];  // helpers 0 .. started - 1
    uintptr_t goSem;                     // one post per helper woken for a run
    uintptr_t doneSem;                   // one post per helper whose run is over
    std::atomic<bool> quit;              // set by Free before it wakes the helpers to end
    bool startFailed;                    // a helper could not be started: runs use those there are
    // The job of the run in flight: written by the calling thread before it posts goSem.
    BandRowsFn fn;
    void *ctx;
    int32_t rows;
    int32_t bandRows;
    int32_t bandCount;
    std::atomic<int32_t> nextBand;
};

/* Threads a compositor uses by default: TAVO_COMPOSE_THREADS when it holds a count from 1 to
 * kMaxBandThreads, otherwise the CPUs the process may run on, at most kDefaultBandThreads. */
constexpr int32_t kDefaultBandThreads = 8;
int32_t BandThreadsFromEnvironment();

/* Sets a pool of `threads` (clamped to 1 .. kMaxBandThreads) up; starts no thread. false when
 * its semaphores could not be had (BandPoolFree then frees what was made). */
bool BandPoolInit(BandPool *pool, int32_t threads);
/* Ends and joins the helpers, frees the semaphores. A zero-filled or half-made pool is
 * accepted; never called during a run. */
void BandPoolFree(BandPool *pool);

/* Runs fn over rows [0, rows) in bands of whole even row pairs, on the calling thread and the
 * pool's helpers (started here the first time they are needed), and returns when every band
 * is done. With one thread, or no helper to be had, the calling thread does it all. */
void BandPoolRun(BandPool *pool, int32_t rows, BandRowsFn fn, void *ctx);

}  // namespace tavo

#endif  // TAVO_VIDEO_COMPOSE_BANDS_H
