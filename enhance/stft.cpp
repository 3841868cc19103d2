/*
 * Short-time Fourier analysis and overlap-add synthesis of the speech enhancer.
 *
 * Evaluation order matters here: the enhancer's output is defined sample for sample, so every
 * product below is the single float operation it reads as, in the order written.
 */
#include "enhance/stft.h"

#include <cmath>
#include <cstring>
#include <new>
#include <stdexcept>

namespace tavo {

std::vector<float> BuildStftWindow(int32_t frameLength, int32_t hopLength) {
    std::vector<float> window(static_cast<size_t>(frameLength));
    const double twoPi = 6.283185307179586;
    for (int32_t n = 0; n < frameLength; n++) {
        window[n] = static_cast<float>(std::sqrt(0.54 - 0.46 * std::cos(twoPi * n / frameLength)));
    }
    // Sum of the squares at one sample position of every overlapping frame; the window is
    // periodic, so position 0 stands for all.
    float overlapSum = 0.0f;
    for (int32_t m = 0; m < frameLength; m += hopLength) {
        overlapSum += window[m] * window[m];
    }
    const float norm = static_cast<float>(std::sqrt(1.1 * overlapSum));
    for (float &w : window) {
        w /= norm;
    }
    return window;
}

static Stft::Plan Stft_MakePlan(int32_t frameLength, bool inverse) {
    Stft::Plan plan(kiss_fftr_alloc(frameLength, inverse ? 1 : 0, nullptr, nullptr));
    if (!plan) {
        throw std::bad_alloc();
    }
    return plan;
}

static int32_t Stft_CheckedFrameLength(int32_t frameLength, int32_t hopLength) {
    if (frameLength <= 0 || frameLength % 2 != 0 || hopLength <= 0 || hopLength > frameLength) {
        throw std::invalid_argument("Stft: frame length must be even and the hop within it");
    }
    return frameLength;
}

Stft::Stft(int32_t frameLength_, int32_t hopLength_)
    : pstForward(Stft_MakePlan(Stft_CheckedFrameLength(frameLength_, hopLength_), false)),
      pstInverse(Stft_MakePlan(frameLength_, true)), pstForwardBins(frameLength_ / 2 + 1),
      pstInverseBins(frameLength_ / 2 + 1), inverseSamples(frameLength_), frameLength(frameLength_),
      hopLength(hopLength_), binCount(frameLength_ / 2 + 1), window(BuildStftWindow(frameLength_, hopLength_)),
      frameBuffer(frameLength_, 0.0f), overlapTail(frameLength_ - hopLength_, 0.0f) {
    // pending never holds more than frameLength - 1 samples: reserving once keeps analysis
    // free of allocations.
    pending.reserve(frameLength);
}

int32_t Stft::framesFor(size_t count) const {
    const size_t available = pending.size() + count;
    if (available < static_cast<size_t>(frameLength)) {
        return 0;
    }
    return static_cast<int32_t>((available - frameLength) / hopLength + 1);
}

void Stft::analyze(const float *samples, size_t count, SpectrumBlock &block) {
    const int32_t frames = framesFor(count);
    if (block.frameCount != frames || (frames > 0 && block.binCount() != binCount)) {
        return;
    }
    const size_t kept = pending.size();
    if (frames == 0) {
        pending.insert(pending.end(), samples, samples + count);
        return;
    }
    for (int32_t j = 0; j < frames; j++) {
        const size_t start = static_cast<size_t>(j) * hopLength;
        if (start < kept) {
            // The frame begins inside pending and continues in the new samples.
            const size_t fromPending = kept - start;
            for (size_t n = 0; n < fromPending; n++) {
                frameBuffer[n] = pending[start + n] * window[n];
            }
            for (size_t n = fromPending; n < static_cast<size_t>(frameLength); n++) {
                frameBuffer[n] = samples[n - fromPending] * window[n];
            }
        } else {
            const float *x = samples + (start - kept);
            for (int32_t n = 0; n < frameLength; n++) {
                frameBuffer[n] = x[n] * window[n];
            }
        }
        kiss_fftr(pstForward.get(), frameBuffer.data(), pstForwardBins.data());
        std::memcpy(block.row(j), pstForwardBins.data(), sizeof(kiss_fft_cpx) * binCount);
    }
    // Keep the stream from the start of the next frame on.
    const size_t consumed = static_cast<size_t>(frames) * hopLength;
    if (consumed < kept) {
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(consumed));
        pending.insert(pending.end(), samples, samples + count);
    } else {
        pending.assign(samples + (consumed - kept), samples + count);
    }
}

SpectrumBlock Stft::analyze(const float *samples, size_t count) {
    SpectrumBlock block(framesFor(count), binCount);
    analyze(samples, count, block);
    return block;
}

void Stft::synthesize(SpectrumBlock &block, float *out) {
    if (block.frameCount > 0 && block.binCount() != binCount) {
        return;
    }
    const int32_t tailLength = frameLength - hopLength;
    const float scale = static_cast<float>(frameLength);
    for (int32_t r = 0; r < block.frameCount; r++) {
        kiss_fft_cpx *bins = block.row(r);
        bins[binCount - 1].i = 0.0f;  // a real signal has no imaginary Nyquist part
        std::memcpy(pstInverseBins.data(), bins, sizeof(kiss_fft_cpx) * binCount);
        kiss_fftri(pstInverse.get(), pstInverseBins.data(), inverseSamples.data());
        for (int32_t n = 0; n < frameLength; n++) {
            inverseSamples[n] /= scale;  // KISS FFT transforms are unscaled
            frameBuffer[n] = window[n] * inverseSamples[n];
        }
        for (int32_t n = 0; n < tailLength; n++) {
            frameBuffer[n] += overlapTail[n];
        }
        std::memcpy(out, frameBuffer.data(), sizeof(float) * hopLength);
        out += hopLength;
        std::memcpy(overlapTail.data(), frameBuffer.data() + hopLength, sizeof(float) * tailLength);
    }
}

}  // namespace tavo
