// Test helper: sine signals as 16-bit PCM and the measures that tell whether a resampled
// signal kept its frequency and its smoothness.
#ifndef TAVO_TESTS_DOVO_SIGNAL_H
#define TAVO_TESTS_DOVO_SIGNAL_H

#include <math.h>
#include <stdint.h>
#include <string.h>

#include <vector>

namespace pcmsig {

// `frames` frames of `channels` interleaved sines, channel c at freqs[c] Hz, as bytes.
inline std::vector<uint8_t> Sine(int rate, int frames, const std::vector<double> &freqs, double amplitude = 12000) {
    std::vector<int16_t> samples((size_t)frames * freqs.size());
    for (int i = 0; i < frames; ++i) {
        for (size_t c = 0; c < freqs.size(); ++c) {
            samples[(size_t)i * freqs.size() + c] = (int16_t)lround(amplitude * sin(2 * M_PI * freqs[c] * i / rate));
        }
    }
    std::vector<uint8_t> bytes(samples.size() * 2);
    memcpy(bytes.data(), samples.data(), bytes.size());
    return bytes;
}

// One channel of interleaved 16-bit bytes as doubles.
inline std::vector<double> Channel(const std::vector<uint8_t> &bytes, int channels, int channel) {
    std::vector<double> out;
    for (size_t i = (size_t)channel * 2; i + 1 < bytes.size(); i += 2 * channels) {
        int16_t s;
        memcpy(&s, &bytes[i], 2);
        out.push_back(s);
    }
    return out;
}

// Sign changes in [begin, end): 2 * f * seconds for a sine of f Hz.
inline int ZeroCrossings(const std::vector<double> &x, size_t begin, size_t end) {
    int count = 0;
    for (size_t i = begin + 1; i < end; ++i) {
        count += (x[i - 1] < 0) != (x[i] < 0);
    }
    return count;
}

// Power at `freq` (Goertzel) over [begin, end), normalised so that a sine of amplitude A at
// exactly that frequency gives about A * A / 4.
inline double PowerAt(const std::vector<double> &x, size_t begin, size_t end, double freq, int rate) {
    double coeff = 2 * cos(2 * M_PI * freq / rate);
    double s1 = 0, s2 = 0;
    for (size_t i = begin; i < end; ++i) {
        double s0 = x[i] + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    double n = (double)(end - begin);
    return (s1 * s1 + s2 * s2 - coeff * s1 * s2) / (n * n);
}

// The largest step between neighbouring samples in [begin, end): a click shows as a jump
// far beyond what the sine's slope allows.
inline double LargestStep(const std::vector<double> &x, size_t begin, size_t end) {
    double largest = 0;
    for (size_t i = begin + 1; i < end; ++i) {
        largest = fmax(largest, fabs(x[i] - x[i - 1]));
    }
    return largest;
}

// Uneven chunk sizes in bytes (odd ones included), cycling through a fixed pattern.
inline std::vector<int> UnevenChunks(size_t total) {
    static const int pattern[] = {441, 1, 2, 883, 1920, 37, 4410, 3, 960, 2047, 5, 1280, 7, 1763};
    std::vector<int> chunks;
    size_t used = 0;
    for (size_t i = 0; used < total; ++i) {
        int n = pattern[i % (sizeof pattern / sizeof pattern[0])];
        if (used + n > total) {
            n = (int)(total - used);
        }
        chunks.push_back(n);
        used += n;
    }
    return chunks;
}

}  // namespace pcmsig

#endif  // TAVO_TESTS_DOVO_SIGNAL_H
