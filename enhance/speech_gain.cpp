/*
 * Spectral gain of the speech enhancer. The output is defined to the last float rounding: each
 * expression below is evaluated in the precision and order it is written in.
 */
#include "enhance/speech_gain.h"

#include "enhance/noise_tracker.h"

#include <boost/math/policies/policy.hpp>
#include <boost/math/special_functions/expint.hpp>

#include <algorithm>
#include <cmath>

namespace tavo {

namespace {

namespace bmp = boost::math::policies;

// expint must never throw inside an enhance call; float arguments are still promoted to double
// as with the default policy, so the values are the default ones.
using ExpintPolicy =
    bmp::policy<bmp::domain_error<bmp::ignore_error>, bmp::pole_error<bmp::ignore_error>,
                bmp::overflow_error<bmp::ignore_error>, bmp::underflow_error<bmp::ignore_error>,
                bmp::denorm_error<bmp::ignore_error>, bmp::evaluation_error<bmp::ignore_error>,
                bmp::rounding_error<bmp::ignore_error>, bmp::indeterminate_result_error<bmp::ignore_error>>;

}  // namespace

float LsaGain(float nu, float v) {
    if (!(v > 0.0f)) {
        return 0.0f;  // the pole of E1: nu is 0 there too, and the gain tends to 0
    }
    if (v >= kSpeechGainExpintVanishes) {
        return nu;  // Ei(-v) rounds to 0 as a float, exp(0) = 1: skip both evaluations
    }
    const float ei = boost::math::expint(-v, ExpintPolicy());  // Ei(-v) = -E1(v)
    const float gain = static_cast<float>(nu * std::exp(ei * -0.5));
    return std::isfinite(gain) ? gain : 0.0f;
}

SpeechGain::SpeechGain(int32_t binCount_, float hopSeconds_)
    : hopSeconds(hopSeconds_), binCount(binCount_), prevSnr(binCount_, 1.0f), ddSeconds(0.396f),
      ddAlpha(static_cast<float>(std::exp(static_cast<double>(-hopSeconds_ / ddSeconds)))),
      ddBeta(static_cast<float>(1.0 - ddAlpha)), gammaOf(binCount_), nuOf(binCount_), vOf(binCount_),
      gainOf(binCount_) {}

// Several passes over the bins instead of one: the arithmetic passes have no branches and the
// compiler vectorises them; the special-function pass lets the processor overlap the
// evaluations of neighbouring bins. Every bin still sees exactly the operations of the formula.
void SpeechGain::apply(const kiss_fft_cpx *frame, const float *noisePower, kiss_fft_cpx *out) {
    float *gammas = gammaOf.data();
    float *nus = nuOf.data();
    float *vs = vOf.data();
    float *gains = gainOf.data();
    float *snrs = prevSnr.data();
    const float alpha = ddAlpha;
    const float beta = ddBeta;
    for (int32_t k = 0; k < binCount; k++) {
        gammas[k] = BinPower(frame[k]);  // |Y|^2 first, gamma once divided by the noise
    }
    for (int32_t k = 0; k < binCount; k++) {
        // Without noise to speak of the bin counts as clean speech: 1000 / 1.
        const bool hasNoise = noisePower[k] > 1e-10f;
        const float gamma =
            std::clamp((hasNoise ? gammas[k] : 1000.0f) / (hasNoise ? noisePower[k] : 1.0f), 0.001f, 1000.0f);
        float xi = alpha * snrs[k] + beta * std::max(gamma - 1.0f, 0.0f);
        xi = std::max(xi, 0.0f);
        const float nu = static_cast<float>(static_cast<double>(xi) / (static_cast<double>(xi) + 1.0));
        gammas[k] = gamma;
        nus[k] = nu;
        vs[k] = nu * gamma;
    }
    for (int32_t k = 0; k < binCount; k++) {
        gains[k] = LsaGain(nus[k], vs[k]);
    }
    for (int32_t k = 0; k < binCount; k++) {
        const float gain = gains[k];
        out[k].r = frame[k].r * gain;
        out[k].i = frame[k].i * gain;
        snrs[k] = gain * gammas[k] * gain;
    }
}

}  // namespace tavo
