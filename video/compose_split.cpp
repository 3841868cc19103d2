// The trial-and-choose rule of band splitting (see compose_split.h).

#include "video/compose_split.h"

#include <algorithm>

#include "video/compose_bands.h"

namespace {

constexpr int32_t kMedian = tavo::kSplitTrialCycles / 2;

// The median of a window's cycles: one cycle the machine delayed, or one that found its frames
// in the caches, does not decide.
int64_t Median(int64_t *values) {
    std::nth_element(values, values + kMedian, values + tavo::kSplitTrialCycles);
    return values[kMedian];
}

void StartTrial(tavo::SplitChooser *split) {
    split->trial = 0;
    split->trialRuns = 0;
    split->bestThreads = 1;
}

void EndTrial(tavo::SplitChooser *split) {
    split->chosen = split->bestThreads;
    split->trial = split->candidateCount;
    split->cyclesSinceTrial = 0;
}

// Judges the window of the candidate on trial, then goes on to the next one or ends.
void JudgeWindow(tavo::SplitChooser *split) {
    const int64_t wall = Median(split->runWallNs);
    const int64_t busy = Median(split->runBusyNs);
    split->trialRuns = 0;
    if (split->trial == 0) {
        split->oneWallNs = wall;
        split->oneBusyNs = busy;
        split->bestWallNs = wall;
        split->trial = 1;
        return;
    }
    // A tenth faster, at most 1.1 times the CPU measured: what the measure misses (the wake-up
    // of an idle core, the caches the threads share) takes the process to about 1.2 times.
    if (wall * 10 <= split->oneWallNs * 9 && busy * 10 <= split->oneBusyNs * 11 && wall < split->bestWallNs) {
        split->bestWallNs = wall;
        split->bestThreads = split->candidates[split->trial];
    }
    if (wall >= split->oneWallNs || split->trial + 1 >= split->candidateCount) {
        EndTrial(split);
        return;
    }
    split->trial += 1;
}
}  // namespace

namespace tavo {

void SplitChooserInit(SplitChooser *split, int32_t maxThreads) {
    maxThreads = std::clamp(maxThreads, 1, kMaxBandThreads);
    split->candidateCount = 0;
    for (int32_t threads = 1; threads < maxThreads && split->candidateCount < kSplitMaxCandidates - 1; threads *= 2) {
        split->candidates[split->candidateCount++] = threads;
    }
    split->candidates[split->candidateCount++] = maxThreads;
    split->chosen = 1;
    split->trial = split->candidateCount;
    split->trialRuns = 0;
    split->cyclesSinceTrial = 0;
    split->trialCost = 0;
    split->bestThreads = 1;
    split->oneWallNs = 0;
    split->oneBusyNs = 0;
    split->bestWallNs = 0;
}

int32_t SplitThreads(SplitChooser *split, uint64_t cycleCost) {
    if (cycleCost < kSplitFloor || split->candidateCount < 2) {
        return 1;
    }
    const bool newCost = cycleCost * 4 < split->trialCost * 3 || cycleCost * 4 > split->trialCost * 5;
    if (newCost) {
        split->trialCost = cycleCost;
    }
    if (split->trial >= split->candidateCount) {
        split->cyclesSinceTrial += 1;
        if (!newCost && split->cyclesSinceTrial < kSplitRetrialCycles) {
            return split->chosen;
        }
        StartTrial(split);
    } else if (newCost) {
        StartTrial(split);
    }
    return split->candidates[split->trial];
}

void SplitRecord(SplitChooser *split, int32_t threads, int64_t wallNs, int64_t busyNs) {
    if (split->trial >= split->candidateCount || threads != split->candidates[split->trial]) {
        return;  // not the cycle the trial asked for
    }
    const int32_t judged = split->trialRuns - kSplitWarmUpCycles;
    if (judged >= 0) {
        split->runWallNs[judged] = wallNs;
        split->runBusyNs[judged] = busyNs;
    }
    split->trialRuns += 1;
    if (judged + 1 == kSplitTrialCycles) {
        JudgeWindow(split);
    }
}

}  // namespace tavo
