/*
 * Deterministic test signals for the speech enhancer's tests and benchmark: white noise, tones
 * and the enhancer's sample conversion.
 */
#ifndef TAVO_TESTS_ENHANCE_SIGNALS_H
#define TAVO_TESTS_ENHANCE_SIGNALS_H

#include "enhance/speech_enhancer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace enhance_signals {

// amplitude * sin(2 pi f n / rate) + gaussian noise of the given deviation, both in full-scale
// units (1.0 = 32767), clipped to 16 bits. With burstSamples > 0 the tone sounds only in every
// other burst, from the second on, as speech comes and goes over steady noise. No sample is
// exactly 0, so even one-sample buffers are never dropped as silence.
inline std::vector<int16_t> noisyTone(size_t count, double rate, double toneHz, double toneAmplitude, double noiseSigma,
                                      uint32_t seed, size_t burstSamples = 0) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, noiseSigma);
    std::vector<int16_t> pcm(count);
    for (size_t n = 0; n < count; n++) {
        const bool toneOn = burstSamples == 0 || (n / burstSamples) % 2 == 1;
        double x = noise(rng);
        if (toneOn) {
            x += toneAmplitude * std::sin(2.0 * M_PI * toneHz * static_cast<double>(n) / rate);
        }
        x = std::max(-1.0, std::min(1.0, x));
        pcm[n] = static_cast<int16_t>(std::lround(x * 32767.0));
        pcm[n] = pcm[n] == 0 ? 1 : pcm[n];
    }
    return pcm;
}

// The enhancer's own conversion of each sample.
inline std::vector<float> toFloats(const std::vector<int16_t> &pcm) {
    std::vector<float> out(pcm.size());
    for (size_t i = 0; i < pcm.size(); i++) {
        out[i] = tavo::SampleToFloat(pcm[i]);
    }
    return out;
}

// The PCM of the library's calls is little-endian 16-bit, as the host's samples are.
inline const uint8_t *bytesOf(const int16_t *pcm) {
    return reinterpret_cast<const uint8_t *>(pcm);
}
inline uint8_t *bytesOf(int16_t *pcm) {
    return reinterpret_cast<uint8_t *>(pcm);
}

}  // namespace enhance_signals

#endif  // TAVO_TESTS_ENHANCE_SIGNALS_H
