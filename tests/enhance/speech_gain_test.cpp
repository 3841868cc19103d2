// LSA gain with the decision-directed a-priori SNR.
#include "enhance/speech_gain.h"

#include <boost/math/special_functions/expint.hpp>
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <vector>

using tavo::kSpeechGainExpintVanishes;
using tavo::SpeechGain;

namespace {

const int32_t kBins = 513;
const float kHopSeconds = 0.011609977f;

TEST(SpeechGainConstants, DecisionDirectedWeights) {
    SpeechGain gain(kBins, kHopSeconds);
    EXPECT_FLOAT_EQ(gain.ddAlpha, 0.97110748f);
    EXPECT_FLOAT_EQ(gain.ddBeta, 0.028892517f);
    EXPECT_EQ(gain.prevSnr, std::vector<float>(kBins, 1.0f));
}

TEST(SpeechGainFirstFrame, CheckValues) {
    struct Case {
        const char *name;
        kiss_fft_cpx bin;
        float noise;
        float gain;
        float prevSnr;  // 0: not checked
    };
    const Case cases[] = {
        {"gamma 1", {1.0f, 0.0f}, 1.0f, 0.65473f, 0.0f},
        {"gamma 4", {0.0f, -2.0f}, 1.0f, 0.52580f, 0.0f},
        {"gamma above 1000 is clamped", {30.0f, 40.0f}, 1.0f, 0.96757f, 0.0f},
        {"gamma below 0.001 is clamped", {1e-3f, 0.0f}, 1e6f, 16.636f, 0.27675f},
        {"silent bin, gamma 0 clamped", {0.0f, 0.0f}, 1.0f, 16.636f, 0.27675f},
        {"noise floor at 1e-10 counts as none", {1e-3f, 0.0f}, 1e-10f, 0.96757f, 936.19f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SpeechGain gain(kBins, kHopSeconds);
        std::vector<kiss_fft_cpx> frame(kBins, c.bin);
        frame[5] = {0.5f, 0.25f};  // another bin: gains are per bin
        std::vector<float> noise(kBins, c.noise);
        noise[5] = 0.25f;
        const kiss_fft_cpx original = frame[0];
        gain.apply(frame.data(), noise.data(), frame.data());  // in place, as the enhancer does
        const float g = static_cast<float>(c.gain);
        const float tolerance = g * 5e-5f;
        if (original.r != 0.0f || original.i != 0.0f) {
            const float observed = original.r != 0.0f ? frame[0].r / original.r : frame[0].i / original.i;
            EXPECT_NEAR(observed, g, tolerance);
        } else {
            EXPECT_EQ(frame[0].r, 0.0f);
        }
        if (c.prevSnr > 0.0f) {
            EXPECT_NEAR(gain.prevSnr[0], c.prevSnr, c.prevSnr * 5e-5f);
        }
        EXPECT_FLOAT_EQ(frame[5].r / 0.5f, frame[5].i / 0.25f);
        EXPECT_EQ(gain.prevSnr[1], gain.prevSnr[0]);
    }
}

TEST(SpeechGainFirstFrame, GainOfGammaOneStepByStep) {
    // xi = 0.97110748, nu = 0.49267098, v = nu * 1; G = nu * exp(E1(v) / 2).
    EXPECT_FLOAT_EQ(tavo::LsaGain(0.49267098f, 0.49267098f), 0.654730082f);
    EXPECT_FLOAT_EQ(tavo::LsaGain(0.96756905f, 967.569031f), 0.96756905f);  // E1 vanishes: G = nu
}

TEST(SpeechGainLsa, PoleGivesTheLimitZero) {
    EXPECT_EQ(tavo::LsaGain(0.0f, 0.0f), 0.0f);
    EXPECT_EQ(tavo::LsaGain(0.0f, -0.0f), 0.0f);
    // Approaching the pole the gain shrinks towards 0 and stays finite.
    float previous = 1.0f;
    for (float xi = 1e-3f; xi > 0.0f; xi *= 0.01f) {
        const float nu = static_cast<float>(static_cast<double>(xi) / (static_cast<double>(xi) + 1.0));
        const float v = nu * 0.001f;
        const float g = tavo::LsaGain(nu, v);
        ASSERT_TRUE(std::isfinite(g)) << "xi " << xi;
        ASSERT_LE(g, previous) << "xi " << xi;
        previous = g;
    }
    EXPECT_LT(previous, 1e-18f);
    EXPECT_TRUE(std::isfinite(tavo::LsaGain(1e-45f, std::numeric_limits<float>::denorm_min())));
}

TEST(SpeechGainLsa, NonThrowingExpintGivesTheLibraryValues) {
    // Over the whole range v can take, the gain is the one the default evaluation gives.
    for (float v = 1e-30f; v < 1000.0f; v *= 1.37f) {
        const float nu = 0.5f;
        const float ei = boost::math::expint(-v);
        const float expected = static_cast<float>(nu * std::exp(ei * -0.5));
        ASSERT_EQ(tavo::LsaGain(nu, v), expected) << "v " << v;
    }
}

TEST(SpeechGainLsa, ShortcutWhereExpintVanishesIsExact) {
    // Every float v from the shortcut's start to twice that: E1 decreases, so beyond it too.
    const float start = kSpeechGainExpintVanishes;
    for (float v = start; v < 2.0f * start; v = std::nextafter(v, 1e6f)) {
        ASSERT_EQ(boost::math::expint(-v), 0.0f) << "v " << v;
    }
    for (float v = start; v <= 1000.0f; v += 0.37f) {
        const float nu = v / 1000.0f;
        ASSERT_EQ(tavo::LsaGain(nu, v), static_cast<float>(nu * std::exp(boost::math::expint(-v) * -0.5)));
    }
}

TEST(SpeechGainApply, ABinThatDecaysToThePoleStaysFinite) {
    // Weak bins against strong noise drive prevSnr, then xi, to 0: v reaches the pole of E1.
    SpeechGain gain(kBins, kHopSeconds);
    std::vector<float> noise(kBins, 1e6f);
    bool reachedZero = false;
    for (int frame = 0; frame < 400; frame++) {
        std::vector<kiss_fft_cpx> bins(kBins, {1e-3f, -1e-3f});
        gain.apply(bins.data(), noise.data(), bins.data());
        for (const kiss_fft_cpx &b : bins) {
            ASSERT_TRUE(std::isfinite(b.r) && std::isfinite(b.i)) << "frame " << frame;
        }
        ASSERT_TRUE(std::isfinite(gain.prevSnr[0]));
        reachedZero = reachedZero || gain.prevSnr[0] == 0.0f;
    }
    EXPECT_TRUE(reachedZero);
    // A loud frame brings the bin back.
    std::vector<kiss_fft_cpx> loud(kBins, {3000.0f, 0.0f});
    gain.apply(loud.data(), noise.data(), loud.data());
    EXPECT_GT(loud[0].r, 0.0f);
}

}  // namespace
