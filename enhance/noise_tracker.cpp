/*
 * Noise power tracking of the speech enhancer. The output is defined to the last float rounding:
 * each expression below is evaluated in the precision and order it is written in.
 */
#include "enhance/noise_tracker.h"

#include <algorithm>
#include <cmath>

NoiseTrackerConstants NoiseTracker_ComputeConstants(float hopSeconds) {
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

const NoiseTrackerConstants &NoiseTracker_SharedConstants(float hopSeconds) {
    // A function-local static: its one-time initialisation is thread-safe.
    static const NoiseTrackerConstants shared = NoiseTracker_ComputeConstants(hopSeconds);
    return shared;
}

NoiseTracker::NoiseTracker(int32_t binCount_, float hopSeconds_)
    : initSeconds(0.064f), initScale(0.5f), initFrames(static_cast<int32_t>(initSeconds / hopSeconds_ + 1.0f)),
      framesSeen(0), hopSeconds(hopSeconds_), binCount(binCount_), noisePower(binCount_, 0.0f),
      presence(binCount_, initScale) {}

bool NoiseTracker::addInitialFrame(const kiss_fft_cpx *frame) {
    if (framesSeen >= initFrames) {
        return true;
    }
    for (int32_t k = 0; k < binCount; k++) {
        noisePower[k] += Spectrum_Power(frame[k]);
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

void NoiseTracker::track(const kiss_fft_cpx *frame, float *noisePowerOut) {
    if (!constants) {
        constants = &NoiseTracker_SharedConstants(hopSeconds);
        if (constants->hopSeconds != hopSeconds) {
            ownConstants = NoiseTracker_ComputeConstants(hopSeconds);
            constants = &ownConstants;
        }
    }
    const NoiseTrackerConstants c = *constants;
    for (int32_t k = 0; k < binCount; k++) {
        const float power = Spectrum_Power(frame[k]);
        const float sigma2 = noisePower[k];
        float p = 1.0f; // without a noise estimate every bin counts as speech
        if (sigma2 >= 1e-10f) {
            const float arg = c.kappa * power / sigma2;
            p = static_cast<float>(1.0 / (1.0 + c.lambda * std::exp(arg)));
        }
        presence[k] = c.alphaP * presence[k] + c.betaP * p;
        if (presence[k] > 0.99f) {
            p = std::min(p, 0.99f); // never stop tracking a bin that seems to hold speech forever
        }
        noisePower[k] = c.betaN * ((1.0f - p) * power + p * sigma2) + c.alphaN * sigma2;
        noisePowerOut[k] = noisePower[k];
    }
}
