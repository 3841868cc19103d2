/*
 * SpectrumBlock: the spectra of the frames one analysis call cut, one row of binCount complex
 * bins per frame, in stream order. The block owns its storage.
 */
#ifndef TAVO_ENHANCE_FFT_BLOCK_H
#define TAVO_ENHANCE_FFT_BLOCK_H

#include <kiss_fftr.h>

#include <boost/multi_array.hpp>
#include <cstdint>

namespace tavo {

class SpectrumBlock {
  public:
    // Zero-filled; throws std::bad_alloc when the storage cannot be had.
    SpectrumBlock(int32_t frames, int32_t binsPerFrame)
        : bins(boost::extents[frames][binsPerFrame]), frameCount(frames) {}
    SpectrumBlock(const SpectrumBlock &) = default;
    // multi_array only assigns between equal shapes: take the other's shape first.
    SpectrumBlock &operator=(const SpectrumBlock &other) {
        if (this != &other) {
            bins.resize(boost::extents[other.bins.shape()[0]][other.bins.shape()[1]]);
            bins = other.bins;
            frameCount = other.frameCount;
        }
        return *this;
    }

    int32_t binCount() const { return static_cast<int32_t>(bins.shape()[1]); }
    kiss_fft_cpx *row(int32_t frame) { return bins.data() + static_cast<size_t>(frame) * bins.shape()[1]; }
    const kiss_fft_cpx *row(int32_t frame) const { return bins.data() + static_cast<size_t>(frame) * bins.shape()[1]; }

    boost::multi_array<kiss_fft_cpx, 2> bins;  // row-major: [frame][bin]
    int32_t frameCount;
};

}  // namespace tavo

#endif  // TAVO_ENHANCE_FFT_BLOCK_H
