// When a composition cycle is split into bands: the cycle's own measured times decide.
//
// Whether bands pay depends on more than the plan: the same 1080p cycle of 64 children takes
// 65 µs on one thread with its frames in the caches and over 200 µs with them out of memory,
// where two to four threads gain; helpers woken for a cycle that one thread streams from the
// caches only add their wake-ups. So a compositor tries its cycles on 1, 2, 4, ... threads (up
// to its most), a window of cycles each: the first kSplitWarmUpCycles of a window settle the
// caches into the new count's pattern (a cycle after one on other threads finds the output
// frame in their caches) and are not judged, the median of the next kSplitTrialCycles is. It
// uses more threads than one only when that saves at least a tenth of the one-thread time and
// costs at most 1.1 times its CPU as measured (the threads' CPU time, BandRunTimes; the process
// then spends at most about 1.2 times the one-thread CPU), and then the fastest
// count that does; a count that gains nothing ends the trial (more threads only share what it
// shared). The trial starts again when the cycle's cost moves by more than a quarter from the
// one it was made for, and every kSplitRetrialCycles cycles, since the host's frames and the
// machine's load change. A cycle that writes and reads less than kSplitFloor never leaves its
// thread: four threads do not break even below about 1 MB (bench_video_compose_visible,
// BM_BandsCrossover).
//
// Threads: a chooser belongs to its compositor's composing thread; no locks.
#ifndef TAVO_VIDEO_COMPOSE_SPLIT_H
#define TAVO_VIDEO_COMPOSE_SPLIT_H

#include <cstdint>

namespace tavo {

constexpr uint64_t kSplitFloor = 1u << 20;     // cycle cost below which a cycle is never split
constexpr int32_t kSplitWarmUpCycles = 2;      // cycles of a window that are not judged
constexpr int32_t kSplitTrialCycles = 5;       // cycles of a window that are
constexpr uint32_t kSplitRetrialCycles = 750;  // cycles between trials (30 s at 25 fps)
constexpr int32_t kSplitMaxCandidates = 8;     // 1, 2, 4, ..., 32 and the most

struct SplitChooser {
    int32_t candidates[kSplitMaxCandidates];  // thread counts to try, ascending, from 1
    int32_t candidateCount;
    int32_t chosen;     // threads of a cycle outside trials
    int32_t trial;      // candidate on trial; candidateCount: no trial running
    int32_t trialRuns;  // cycles of its window so far, warm-up included
    uint32_t cyclesSinceTrial;
    uint64_t trialCost;                    // the cycle cost the last trial was made for
    int64_t runWallNs[kSplitTrialCycles];  // the judged cycles of the window
    int64_t runBusyNs[kSplitTrialCycles];
    int64_t oneWallNs;  // medians of the trial's one-thread window
    int64_t oneBusyNs;
    int32_t bestThreads;  // of the trial so far: the fastest count that pays (1: none)
    int64_t bestWallNs;
};

// A chooser for cycles of at most `maxThreads` threads (1: never split); its first cycle of a
// cost worth splitting starts a trial.
void SplitChooserInit(SplitChooser *split, int32_t maxThreads);
// Threads for the next cycle of cost `cycleCost`.
int32_t SplitThreads(SplitChooser *split, uint64_t cycleCost);
// Records what a cycle on `threads` threads took.
void SplitRecord(SplitChooser *split, int32_t threads, int64_t wallNs, int64_t busyNs);

}  // namespace tavo

#endif  // TAVO_VIDEO_COMPOSE_SPLIT_H
