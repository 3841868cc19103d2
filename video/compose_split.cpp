// The trial-and-choose rule of band splitting (see compose_split.h).

#include "video/compose_split.h"

#include <algorithm>

#include "video/compose_bands.h"

namespace {

constexpr int32_t kMedian = tavo::kSplitTrialCycles / 2;

// Bands must save a tenth of the one-thread time, at most 1.2 times its CPU.
bool Pays(int64_t wall, int64_t busy, int64_t oneWall, int64_t oneBusy) {
    return wall * 10 <= oneWall * 9 && busy * 10 <= oneBusy * 12;
}

void Choose(tavo::SplitChooser *split, int32_t tried) {
    split->chosen = 1;
    int64_t best = split->wallNs[0];
    for (int32_t i = 1; i < tried; ++i) {
        if (Pays(split->wallNs[i], split->busyNs[i], split->wallNs[0], split->busyNs[0]) && split->wallNs[i] < best) {
            best = split->wallNs[i];
            split->chosen = split->candidates[i];
        }
    }
    split->trial = split->candidateCount;
    split->cyclesSinceTrial = 0;
}

// The median of a trial's cycles: one cycle the machine delayed, or one that found its frames
// in the caches, does not decide.
int64_t Median(int64_t *values) {
    std::nth_element(values, values + kMedian, values + tavo::kSplitTrialCycles);
    return values[kMedian];
}

}  // namespace

namespace tavo {

void SplitChooserInit(SplitChooser *split, int32_t maxThreads) {
    if (maxThreads < 1) {
        maxThreads = 1;
    }
    if (maxThreads > kMaxBandThreads) {
        maxThreads = kMaxBandThreads;
    }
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
}

int32_t SplitThreads(SplitChooser *split, uint64_t cycleCost) {
    if (cycleCost < kSplitFloor || split->candidateCount < 2) {
        return 1;
    }
    const bool newCost = cycleCost * 4 < split->trialCost * 3 || cycleCost * 4 > split->trialCost * 5;
    if (newCost) {
        split->trialCost = cycleCost;
    }
    if (split->trial < split->candidateCount && !newCost) {
        return split->candidates[split->trial];
    }
    split->cyclesSinceTrial += 1;
    if (newCost || split->cyclesSinceTrial >= kSplitRetrialCycles) {
        split->trial = 0;
        split->trialRuns = 0;
        return split->candidates[0];
    }
    return split->chosen;
}

void SplitRecord(SplitChooser *split, int32_t threads, int64_t wallNs, int64_t busyNs) {
    const int32_t i = split->trial;
    if (i >= split->candidateCount || split->candidates[i] != threads) {
        return;
    }
    split->runWallNs[split->trialRuns] = wallNs;
    split->runBusyNs[split->trialRuns] = busyNs;
    split->trialRuns += 1;
    if (split->trialRuns < kSplitTrialCycles) {
        return;
    }
    split->trialRuns = 0;
    split->wallNs[i] = Median(split->runWallNs);
    split->busyNs[i] = Median(split->runBusyNs);
    // More threads than a count that gained nothing are not tried: they share what it shared.
    const bool gained = i == 0 || split->wallNs[i] < split->wallNs[0];
    if (!gained || i + 1 == split->candidateCount) {
        Choose(split, i + 1);
        return;
    }
    split->trial = i + 1;
}

}  // namespace tavo
