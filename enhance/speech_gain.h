/*
 * SpeechGain: the log-spectral amplitude gain of Ephraim and Malah (1985) with the
 * decision-directed a-priori SNR estimate, applied bin by bin to the enhancer's spectra.
 * A gain belongs to one enhancer and is used from its calls only.
 */
#ifndef TAVO_ENHANCE_SPEECH_GAIN_H
#define TAVO_ENHANCE_SPEECH_GAIN_H

#include <kiss_fftr.h>

#include <cstdint>
#include <vector>

namespace tavo {

// From this v on, Ei(-v) evaluated at float precision is 0 (it is below 1e-49 there; the last
// non-zero float result is at v = 99.36).
const float kSpeechGainExpintVanishes = 110.0f;

// The LSA gain nu * exp(E1(v) / 2) for nu = xi / (xi + 1) and v = nu * gamma. At the pole of E1
// (v = 0, reachable only when xi = 0) it is the formula's limit, 0. Always finite.
float LsaGain(float nu, float v);

class SpeechGain {
  public:
    SpeechGain(int32_t binCount, float hopSeconds);  // std::bad_alloc when memory cannot be had

    // Multiplies every bin of `frame` by its gain into `out` (which may be `frame` itself), from
    // the noise power of each bin.
    void apply(const kiss_fft_cpx *frame, const float *noisePower, kiss_fft_cpx *out);

    float hopSeconds;
    int32_t binCount;
    std::vector<float> prevSnr;  // per bin: G^2 * gamma of the previous frame
    float ddSeconds;
    float ddAlpha;  // weight of the previous frame in the a-priori SNR
    float ddBeta;   // weight of the current frame

  private:
    // Per-bin intermediates of one frame, allocated once.
    std::vector<float> gammaOf;
    std::vector<float> nuOf;
    std::vector<float> vOf;
    std::vector<float> gainOf;
};

}  // namespace tavo

#endif  // TAVO_ENHANCE_SPEECH_GAIN_H
