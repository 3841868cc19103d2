/*
 * SpeechEnhancer: the noise-suppression filter behind Tavo_Audio_OpenEnhance,
 * Tavo_Audio_EnhanceSpeech and Tavo_Audio_CloseEnhance. It cuts the stream into frames
 * (Stft), tracks the noise of every bin (NoiseTracker), applies the spectral gain (SpeechGain)
 * and overlap-adds the frames back. While the first noise estimate is being built, the analysed
 * blocks wait in heldBlocks.
 *
 * No lock: calls on one enhancer must not overlap; different enhancers may run on different
 * threads.
 */
#ifndef TAVO_ENHANCE_SPEECH_ENHANCER_H
#define TAVO_ENHANCE_SPEECH_ENHANCER_H

#include "enhance/fft_block.h"
#include "enhance/noise_tracker.h"
#include "enhance/speech_gain.h"
#include "enhance/stft.h"

#include <cstddef>
#include <cstdint>
#include <list>
#include <vector>

namespace tavo {

// True when the enhancer drops this buffer unread: its first min(bytes, 1024) bytes are zero.
bool IsDroppedBuffer(const uint8_t *pcm, int32_t bytes);

// 16-bit sample to the enhancer's float, and back (the float limited to [-0.9999, 0.9999]).
float SampleToFloat(int16_t sample);
int16_t FloatToSample(float value);

}  // namespace tavo

struct SpeechEnhancer {
    SpeechEnhancer();  // std::bad_alloc when memory cannot be had
    SpeechEnhancer(const SpeechEnhancer &) = delete;
    SpeechEnhancer &operator=(const SpeechEnhancer &) = delete;

    // Output samples the next stream step of `count` samples will yield.
    size_t outputSamplesFor(size_t count) const;
    // Runs `count` 16-bit little-endian samples through the filter and writes the output
    // samples, outputSamplesFor(count) of them, to `out` (same format). Every allocation comes
    // before the stream is touched: std::bad_alloc leaves the enhancer as it was.
    size_t process(const uint8_t *pcm, size_t count, uint8_t *out);

    int32_t frameLength;
    int32_t hopLength;
    float hopSeconds;
    int32_t binCount;
    bool noiseReady;
    std::vector<float> noisePower;
    std::list<tavo::SpectrumBlock> heldBlocks;  // analysed while warming, oldest first; owned copies
    tavo::NoiseTracker noise;
    tavo::SpeechGain gain;
    tavo::Stft stft;

  private:
    // Tracks, gains and synthesises one block; writes frameCount * hopLength limited floats.
    void enhanceBlock(tavo::SpectrumBlock &block, float *out);
};

#endif  // TAVO_ENHANCE_SPEECH_ENHANCER_H
