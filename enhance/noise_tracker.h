/*
 * NoiseTracker: per-bin noise power of the enhancer's spectra. The first initFrames frames build
 * an initial estimate (half their mean power); afterwards every frame updates it with the
 * speech-presence-probability MMSE estimator of Gerkmann and Hendriks (2012): fixed a-priori SNR
 * of 15 dB under speech presence, equal priors, a smoothed presence that guards against
 * stagnation, recursive smoothing of the expected noise power.
 *
 * A tracker belongs to one enhancer and is used from its calls only. The smoothing constants are
 * shared by the whole process (computed once, thread-safely, at the first tracking step).
 */
#ifndef TAVO_ENHANCE_NOISE_TRACKER_H
#define TAVO_ENHANCE_NOISE_TRACKER_H

#include <kiss_fftr.h>

#include <cstdint>
#include <vector>

namespace tavo {

struct NoiseTrackerConstants {
    float hopSeconds;  // the hop they were made for
    float alphaN;      // noise-power smoothing: exp(-hop / 0.0717 s)
    float betaN;       // 1 - alphaN
    float alphaP;      // presence smoothing: exp(-hop / 0.152 s)
    float betaP;       // 1 - alphaP
    float xi1;         // a-priori SNR under speech presence, 15 dB
    float kappa;       // -xi1 / (1 + xi1)
    float lambda;      // 1 + xi1
};

NoiseTrackerConstants ComputeNoiseTrackerConstants(float hopSeconds);
// The process-wide set, made on the first call from the hop given then.
const NoiseTrackerConstants &SharedNoiseTrackerConstants(float hopSeconds);

// Below this argument expf is exactly 0 (its last non-zero result is at -103.97), so the
// presence probability is exactly 1 without evaluating it.
const float kNoiseTrackerExpfVanishes = -110.0f;

// |Y|^2 of one bin, in float.
inline float BinPower(const kiss_fft_cpx &bin) {
    return bin.r * bin.r + bin.i * bin.i;
}

class NoiseTracker {
  public:
    NoiseTracker(int32_t binCount, float hopSeconds);  // std::bad_alloc when memory cannot be had

    // Adds one frame to the initial estimate; true once the estimate is complete (and from then
    // on without touching anything).
    bool addInitialFrame(const kiss_fft_cpx *frame);
    // Frames still missing from the initial estimate.
    int32_t initialFramesMissing() const { return initFrames - framesSeen; }
    // Updates the noise power with one frame and copies it to `noisePowerOut` (binCount floats).
    void track(const kiss_fft_cpx *frame, float *noisePowerOut);

    float initSeconds;
    float initScale;
    int32_t initFrames;
    int32_t framesSeen;
    float hopSeconds;
    int32_t binCount;
    std::vector<float> noisePower;
    std::vector<float> presence;

  private:
    const NoiseTrackerConstants *constants = nullptr;  // set at the first tracking step
    NoiseTrackerConstants ownConstants{};              // only for a hop other than the shared one
    // Per-bin intermediates of one frame, allocated once.
    std::vector<float> powerOf;
    std::vector<float> expOf;
};

}  // namespace tavo

#endif  // TAVO_ENHANCE_NOISE_TRACKER_H
