/*
 * Noise power tracking of the speech enhancer. The output is defined to the last float rounding:
 * each expression below is evaluated in the precision and order it is written in.
 */
#include "enhance/noise_tracker.h"

#include <algorithm>
#include <cmath>

namespace tavo {

NoiseTrackerConstants ComputeNoiseTrackerConstants(float hopSeconds) {
    NoiseTrackerConstants c;
    c.hopSeconds = hopSeconds;
    // Quotient in float, exponential in double.
    c.alphaN = static_cast<float>(std::exp(static_cast<double>(-hopSeconds / 0.0717f)));
    c.betaN = static_cast<float>(1.0 - c.alphaN);
    c.alphaP = static_cast<float>(std::exp(static_cast<double>(-hopSeconds / 0.152f)));
    c.betaP = static_cast<float>(1.0 - c.alphaP);
    const double xi1 = std::pow(10.0, 1.5);
    c.xi1 = static_cast<float>(xi1);
    c.kappa = static_cast<float>(1.0 / (xi1 + 1.0) - 1.0);
    c.lambda = static_cast<float>(xi1 + 1.0);
    return c;
}

const NoiseTrackerConstants &SharedNoiseTrackerConstants(float hopSeconds) {
    // A function-local static: its one-time initialisation is thread-safe.
    static const NoiseTrackerConstants shared = ComputeNoiseTrackerConstants(hopSeconds);
    return shared;
}

NoiseTracker::NoiseTracker(int32_t binCount_, float hopSeconds_)
    : initSeconds(0.064f), initScale(0.5f), initFrames(static_cast<int32_t>(initSeconds / hopSeconds_ + 1.0f)),
      framesSeen(0), hopSeconds(hopSeconds_), binCount(binCount_), noisePower(binCount_, 0.0f),
      presence(binCount_, initScale), powerOf(binCount_), expOf(binCount_) {}

bool NoiseTracker::addInitialFrame(const kiss_fft_cpx *frame) {
    if (framesSeen >= initFrames) {
        return true;
    }
    for (int32_t k = 0; k < binCount; k++) {
        noisePower[k] += BinPower(frame[k]);
    }
    framesSeen++;
    if (framesSeen < initFrames) {
        return false;
    }
    const float scale = initScale / static_cast<float>(initFrames);
    for (float &power : noisePower) {
        power *= scale;
    }
    return true;
}

// Several passes over the bins instead of one: the arithmetic passes have no branches and the
// compiler vectorises them; the exponential pass lets the processor overlap neighbouring bins.
// Each bin still sees exactly the operations of the formula.
void NoiseTracker::track(const kiss_fft_cpx *frame, float *noisePowerOut) {
    if (!constants) {
        constants = &SharedNoiseTrackerConstants(hopSeconds);
        if (constants->hopSeconds != hopSeconds) {
            ownConstants = ComputeNoiseTrackerConstants(hopSeconds);
            constants = &ownConstants;
        }
    }
    const NoiseTrackerConstants c = *constants;
    float *powers = powerOf.data();
    float *exps = expOf.data();
    float *noise = noisePower.data();
    float *present = presence.data();
    for (int32_t k = 0; k < binCount; k++) {
        powers[k] = BinPower(frame[k]);
    }
    for (int32_t k = 0; k < binCount; k++) {
        const float sigma2 = noise[k];
        // The divisor only differs where the quotient is not used: keep it finite there.
        exps[k] = c.kappa * powers[k] / (sigma2 >= 1e-10f ? sigma2 : 1.0f);
    }
    for (int32_t k = 0; k < binCount; k++) {
        // Below the threshold expf is 0 and p = 1 / (1 + lambda * 0) = 1 anyway.
        exps[k] = exps[k] >= kNoiseTrackerExpfVanishes ? std::exp(exps[k]) : 0.0f;
    }
    float *probabilities = exps;  // p replaces the exponential it is made from
    for (int32_t k = 0; k < binCount; k++) {
        const float posterior = static_cast<float>(1.0 / (1.0 + c.lambda * exps[k]));
        float p = noise[k] >= 1e-10f ? posterior : 1.0f;  // no noise estimate: the bin counts as speech
        const float smoothed = c.alphaP * present[k] + c.betaP * p;
        present[k] = smoothed;
        // Never stop tracking a bin that seems to hold speech for ever.
        const float capped = p < 0.99f ? p : 0.99f;
        probabilities[k] = smoothed > 0.99f ? capped : p;
    }
    for (int32_t k = 0; k < binCount; k++) {
        const float p = probabilities[k];
        const float sigma2 = noise[k];
        noise[k] = c.betaN * ((1.0f - p) * powers[k] + p * sigma2) + c.alphaN * sigma2;
        noisePowerOut[k] = noise[k];
    }
}

}  // namespace tavo
