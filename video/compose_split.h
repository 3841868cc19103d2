// When a composition cycle is split into bands: the cycle's own measured times decide.
//
// Whether bands pay depends on more than the plan: the same 1080p cycle of 64 children takes
// 68 µs on one thread with its frames in the caches and 308 µs with them out of memory, where
// two to four threads gain; helpers woken for a cycle that one thread streams from the caches
// only add their wake-ups. So a compositor tries its cycles on 1, 2, 4, ... threads (up to its
// most) for a few cycles each, keeps the median of each count's times, and uses more threads than one only
// when that saves at least a tenth of the one-thread time and costs at most 1.2 times its CPU
// (the threads' CPU time, BandRunTimes). The trial starts again when the cycle's cost moves by
// more than a quarter from the one it was made for, and every kSplitRetrialCycles cycles, since the host's frames and the machine's load change. A
// cycle that writes and reads less than kSplitFloor never leaves its thread: four threads do
// not break even below about 1 MB (bench_video_compose_visible, BM_BandsCrossover).
//
// Threads: a chooser belongs to its compositor's composing thread; no locks.
#ifndef TAVO_VIDEO_COMPOSE_SPLIT_H
#define TAVO_VIDEO_COMPOSE_SPLIT_H

#include <cstdint>

namespace tavo {

constexpr uint64_t kSplitFloor = 1u << 20;     // cycle cost below which a cycle is never split
constexpr int32_t kSplitTrialCycles = 5;       // cycles per thread count in a trial
constexpr uint32_t kSplitRetrialCycles = 750;  // cycles between trials (30 s at 25 fps)
constexpr int32_t kSplitMaxCandidates = 8;     // 1, 2, 4, ..., 32 and the most

struct SplitChooser {
    int32_t candidates[kSplitMaxCandidates];  // thread counts to try, ascending, from 1
    int32_t candidateCount;
    int32_t chosen;     // threads of a cycle outside trials
    int32_t trial;      // candidate on trial; candidateCount: no trial running
    int32_t trialRuns;  // cycles of that candidate so far
    uint32_t cyclesSinceTrial;
    uint64_t trialCost;                    // the cycle cost the last trial was made for
    int64_t runWallNs[kSplitTrialCycles];  // the cycles of the candidate on trial
    int64_t runBusyNs[kSplitTrialCycles];
    int64_t wallNs[kSplitMaxCandidates];  // median time of a cycle per candidate tried
    int64_t busyNs[kSplitMaxCandidates];  // median busy time
};

// A chooser for cycles of at most `maxThreads` threads (1: never split) that starts with a
// trial.
void SplitChooserInit(SplitChooser *split, int32_t maxThreads);
// Threads for the next cycle of cost `cycleCost`.
int32_t SplitThreads(SplitChooser *split, uint64_t cycleCost);
// Records what a cycle on `threads` threads took.
void SplitRecord(SplitChooser *split, int32_t threads, int64_t wallNs, int64_t busyNs);

}  // namespace tavo

#endif  // TAVO_VIDEO_COMPOSE_SPLIT_H
