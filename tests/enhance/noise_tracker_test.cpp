// Initial estimate and speech-presence noise tracking.
#include "enhance/noise_tracker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

using tavo::kNoiseTrackerExpfVanishes;
using tavo::NoiseTracker;
using tavo::NoiseTrackerConstants;

namespace {

const int32_t kBins = 513;
const float kHopSeconds = 0.011609977f;

// A frame whose every bin has power `power`.
std::vector<kiss_fft_cpx> flatFrame(float re, float im = 0.0f) {
    return std::vector<kiss_fft_cpx>(kBins, {re, im});
}

// A tracker whose initial estimate is complete with noise power `power` in every bin.
NoiseTracker readyTracker(float magnitude) {
    NoiseTracker tracker(kBins, kHopSeconds);
    const std::vector<kiss_fft_cpx> frame = flatFrame(magnitude);
    while (!tracker.addInitialFrame(frame.data())) {
    }
    return tracker;
}

TEST(NoiseTrackerConstants, MatchTheFifteenDecibelModel) {
    const NoiseTrackerConstants c = tavo::ComputeNoiseTrackerConstants(kHopSeconds);
    EXPECT_FLOAT_EQ(c.alphaN, 0.85050553f);
    EXPECT_FLOAT_EQ(c.betaN, 0.14949447f);
    EXPECT_FLOAT_EQ(c.alphaP, 0.92646277f);
    EXPECT_FLOAT_EQ(c.betaP, 0.07353723f);
    EXPECT_FLOAT_EQ(c.xi1, 31.622776f);
    EXPECT_FLOAT_EQ(c.kappa, -0.96934658f);
    EXPECT_FLOAT_EQ(c.lambda, 32.622776f);
}

TEST(NoiseTrackerConstants, FirstTrackingStepsOnManyThreadsShareOneSet) {
    // Every tracker's first step in this process happens here, at the same time on all threads.
    const int threads = 4;
    std::vector<std::vector<float>> results(threads, std::vector<float>(kBins));
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; t++) {
        workers.emplace_back([&results, t] {
            NoiseTracker tracker = readyTracker(1.0f);
            const std::vector<kiss_fft_cpx> frame = flatFrame(2.0f);
            tracker.track(frame.data(), results[t].data());
        });
    }
    for (std::thread &w : workers) {
        w.join();
    }
    const NoiseTrackerConstants &shared = tavo::SharedNoiseTrackerConstants(kHopSeconds);
    EXPECT_EQ(&shared, &tavo::SharedNoiseTrackerConstants(0.5f));  // made once, never again
    EXPECT_FLOAT_EQ(shared.alphaN, 0.85050553f);
    for (int t = 1; t < threads; t++) {
        EXPECT_EQ(results[t], results[0]);
    }
}

TEST(NoiseTrackerInitial, SixFramesGiveHalfTheirMeanPower) {
    NoiseTracker tracker(kBins, kHopSeconds);
    EXPECT_EQ(tracker.initFrames, 6);
    const std::vector<kiss_fft_cpx> frame = flatFrame(3.0f, 4.0f);  // power 25
    for (int i = 1; i <= 5; i++) {
        EXPECT_FALSE(tracker.addInitialFrame(frame.data())) << "frame " << i;
        EXPECT_EQ(tracker.initialFramesMissing(), 6 - i);
    }
    EXPECT_TRUE(tracker.addInitialFrame(frame.data()));
    for (float power : tracker.noisePower) {
        ASSERT_FLOAT_EQ(power, 12.5f);
    }
    // Complete: further frames change nothing.
    const std::vector<kiss_fft_cpx> loud = flatFrame(100.0f);
    EXPECT_TRUE(tracker.addInitialFrame(loud.data()));
    EXPECT_FLOAT_EQ(tracker.noisePower[7], 12.5f);
    EXPECT_EQ(tracker.framesSeen, 6);
}

TEST(NoiseTrackerTracking, SilentBinShrinksTheNoiseEachFrame) {
    NoiseTracker tracker = readyTracker(1.0f);  // noise power 0.5
    const std::vector<kiss_fft_cpx> silent = flatFrame(0.0f);
    std::vector<float> out(kBins, -1.0f);
    float expected = 0.5f;
    for (int frame = 0; frame < 20; frame++) {
        tracker.track(silent.data(), out.data());
        expected *= 0.85495174f;  // alphaN + betaN * p with p = 1 / (1 + lambda) = 0.02974
        ASSERT_NEAR(out[0], expected, expected * 1e-5) << "frame " << frame;
        ASSERT_EQ(out[kBins - 1], out[0]);
        ASSERT_EQ(tracker.noisePower[0], out[0]);
    }
    // Presence follows p = 0.02974 down from 0.5.
    EXPECT_LT(tracker.presence[0], 0.2f);
    EXPECT_GT(tracker.presence[0], 0.02974f);
}

TEST(NoiseTrackerTracking, SilentStartCannotGrowUntilPresenceStagnates) {
    NoiseTracker tracker = readyTracker(0.0f);
    ASSERT_EQ(tracker.noisePower[0], 0.0f);
    const std::vector<kiss_fft_cpx> frame = flatFrame(1.0f);  // power 1
    std::vector<float> out(kBins);
    const NoiseTrackerConstants c = tavo::ComputeNoiseTrackerConstants(kHopSeconds);
    for (int n = 1; n <= 51; n++) {
        tracker.track(frame.data(), out.data());
        ASSERT_EQ(out[0], 0.0f) << "frame " << n;  // p = 1: all of the power counts as speech
        ASSERT_LE(tracker.presence[0], 0.99f);
    }
    tracker.track(frame.data(), out.data());  // frame 52: presence passes 0.99, p is capped
    EXPECT_GT(tracker.presence[0], 0.99f);
    EXPECT_EQ(out[0], c.betaN * ((1.0f - 0.99f) * 1.0f + 0.99f * 0.0f) + c.alphaN * 0.0f);  // betaN * 0.01 * |Y|^2
}

TEST(NoiseTrackerTracking, ShortcutWhereExpfVanishesIsExact) {
    const float start = kNoiseTrackerExpfVanishes;
    for (float arg = start; arg > 2.0f * start; arg = std::nextafter(arg, -1e6f)) {
        ASSERT_EQ(std::exp(arg), 0.0f) << "arg " << arg;
    }
    // A bin far above its noise: p = 1 exactly, as the full formula gives.
    NoiseTracker tracker = readyTracker(1.0f);                // noise 0.5
    const std::vector<kiss_fft_cpx> loud = flatFrame(10.0f);  // gamma 200, argument -194
    std::vector<float> out(kBins);
    tracker.track(loud.data(), out.data());
    const NoiseTrackerConstants c = tavo::ComputeNoiseTrackerConstants(kHopSeconds);
    ASSERT_LT(c.kappa * 100.0f / 0.5f, start);
    const float p = static_cast<float>(1.0 / (1.0 + c.lambda * std::exp(c.kappa * 100.0f / 0.5f)));
    EXPECT_EQ(p, 1.0f);
    EXPECT_EQ(tracker.presence[0], c.alphaP * 0.5f + c.betaP * p);
    EXPECT_EQ(out[0], c.betaN * ((1.0f - p) * 100.0f + p * 0.5f) + c.alphaN * 0.5f);
}

TEST(NoiseTrackerTracking, ThresholdOfTheNoiseFloor) {
    struct Case {
        const char *name;
        float sigma2;
        bool estimated;  // p is computed from the posterior, not taken as 1
    };
    const Case cases[] = {{"at 1e-10", 1e-10f, true}, {"below", 0.9e-10f, false}, {"zero", 0.0f, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        NoiseTracker tracker = readyTracker(0.0f);
        std::fill(tracker.noisePower.begin(), tracker.noisePower.end(), c.sigma2);
        const std::vector<kiss_fft_cpx> silent = flatFrame(0.0f);
        std::vector<float> out(kBins);
        tracker.track(silent.data(), out.data());
        // Silence: with p = 1 the noise stays put, with p = 0.02974 it shrinks.
        if (c.estimated) {
            EXPECT_LT(out[0], c.sigma2);
        } else {
            EXPECT_FLOAT_EQ(out[0], c.sigma2);
        }
    }
}

}  // namespace
