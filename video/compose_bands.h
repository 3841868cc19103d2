// Bands of output rows merged by the process's pool of band threads, for a cycle too large for
// one thread.
//
// One pool serves every compositor of the process. Its helpers are started when a run first
// needs them and ended when the last compositor that held the pool lets it go (BandPoolLeave,
// at the compositor's Free), so a process whose cycles stay small never starts one and one
// without compositors keeps none.
//
// A run is a job on its caller's stack: the caller links it into the pool's list, wakes as many
// sleeping helpers as the job may use (threads - 1), takes bands of its own job, and returns
// once every band of it is done. A helper joins one job at a time, only while that job has fewer
// helpers than it asked for, and takes bands of that job alone until none is left. So a caller
// only ever waits for bands of its own job, each merged by its own thread or by a helper it was
// given, never for another compositor's bands.
//
// Threads and locks: g_life (compose_bands.cpp) guards the holds and the starting and joining of
// helpers; g_jobs guards the list of jobs and each job's helper count; neither is held while a
// band is merged, and g_life is never taken under g_jobs. Within a job the next band and the
// bands done are atomics. A helper's `asleep` flag is sequentially consistent with the list's
// mutex, so a helper going to sleep either sees the new job or is posted.
#ifndef TAVO_VIDEO_COMPOSE_BANDS_H
#define TAVO_VIDEO_COMPOSE_BANDS_H

#include <cstdint>

namespace tavo {

// Rows [firstRow, endRow) of the output's luma plane; firstRow is even, and so is endRow
// unless it is the last row of the frame, so the chroma rows firstRow / 2 to endRow / 2 of
// two bands never overlap.
typedef void (*BandRowsFn)(void *ctx, int32_t firstRow, int32_t endRow);

constexpr int32_t kMaxBandThreads = 64;  // the calling thread included

// Threads a run may use by default: TAVO_COMPOSE_THREADS when it holds a count from 1 to
// kMaxBandThreads, otherwise the CPUs the process may run on, at most kDefaultBandThreads
// (beyond eight, threads only share the memory bandwidth the first ones use).
constexpr int32_t kDefaultBandThreads = 8;
int32_t BandThreadsFromEnvironment();

// One compositor's hold on the process's pool; zero-filled: no hold.
struct BandPoolUse {
    bool holding;
};

// What a run cost: its time on the calling thread, and the CPU time the calling thread and the
// helpers spent on it (the caller's whole run; each helper's stay in it and its wake-up).
struct BandRunTimes {
    int64_t wallNs;
    int64_t busyNs;
};

// Runs fn over rows [0, rows) in bands of whole row pairs on the calling thread and at most
// threads - 1 helpers, and returns when every band is done. The first run that needs a helper
// takes a hold on the pool for `use` and starts helpers as needed. With one thread, or no helper
// to be had, the calling thread does it all. A compositor's runs come from one thread at a time.
BandRunTimes BandPoolRun(BandPoolUse *use, int32_t threads, int32_t rows, BandRowsFn fn, void *ctx);

// Drops the hold of `use` (none is fine). The last hold of the process ends and joins the
// helpers; a later run starts them again.
void BandPoolLeave(BandPoolUse *use);

// Helpers running now in the process.
int32_t BandPoolHelpers();

}  // namespace tavo

#endif  // TAVO_VIDEO_COMPOSE_BANDS_H
