/*
 * Stft: the enhancer's short-time Fourier transform. Analysis cuts a stream that arrives in
 * buffers of any length into frames of frameLength samples, hopLength apart, windowed with the
 * square root of a periodic Hamming window and transformed into binCount complex bins.
 * Synthesis turns (possibly modified) frames back into hopLength samples each by inverse
 * transform, the same window and overlap-add.
 *
 * The stream samples later frames still need stay in `pending`; the second half of the last
 * synthesised frame waits in `overlapTail`. Both carry the stream across calls. Analysis and
 * synthesis share frameBuffer, so a caller analyses a whole buffer before it synthesises.
 * One thread at a time.
 */
#ifndef TAVO_ENHANCE_STFT_H
#define TAVO_ENHANCE_STFT_H

#include "enhance/fft_block.h"

#include <kiss_fftr.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace tavo {

// The window of a frame: sqrt of a periodic Hamming window, normalised so that the squares of
// the windows of overlapping frames add up to 1 / 1.1.
std::vector<float> BuildStftWindow(int32_t frameLength, int32_t hopLength);

class Stft {
  public:
    // frameLength must be even and hopLength in 1 ... frameLength: std::invalid_argument
    // otherwise, std::bad_alloc when memory cannot be had.
    Stft(int32_t frameLength, int32_t hopLength);
    Stft(const Stft &) = delete;
    Stft &operator=(const Stft &) = delete;

    // Frames an analysis of `count` new samples will cut, from the current pending.
    int32_t framesFor(size_t count) const;

    // Analyses `count` new samples into `block`, which the caller has made with
    // framesFor(count) rows of binCount bins (a mismatching block is left alone and the
    // samples are not taken). Allocates nothing.
    void analyze(const float *samples, size_t count, SpectrumBlock &block);
    // The same, with a block of its own.
    SpectrumBlock analyze(const float *samples, size_t count);

    // Writes block.frameCount * hopLength output samples to `out`. Clears the imaginary part of
    // the Nyquist bin of every row of the block. Allocates nothing.
    void synthesize(SpectrumBlock &block, float *out);

    struct PlanFree {
        void operator()(kiss_fftr_state *plan) const { kiss_fftr_free(plan); }
    };
    using Plan = std::unique_ptr<kiss_fftr_state, PlanFree>;

    Plan pstForward;                           // analysis transform
    Plan pstInverse;                           // synthesis transform
    std::vector<kiss_fft_cpx> pstForwardBins;  // output of the forward transform
    std::vector<kiss_fft_cpx> pstInverseBins;  // input of the inverse transform
    std::vector<float> inverseSamples;         // output of the inverse transform
    int32_t frameLength;
    int32_t hopLength;
    int32_t binCount;
    std::vector<float> window;
    std::vector<float> frameBuffer;  // windowed frame (analysis) or overlap-added frame (synthesis)
    std::vector<float> pending;      // stream from the start of the next frame; capacity frameLength
    std::vector<float> overlapTail;  // frameLength - hopLength samples still to be added
};

}  // namespace tavo

#endif  // TAVO_ENHANCE_STFT_H
