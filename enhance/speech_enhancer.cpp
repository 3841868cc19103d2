/*
 * The speech enhancer object and its three exported calls.
 *
 * Ownership: the caller of Tavo_Audio_OpenEnhance owns the enhancer until
 * Tavo_Audio_CloseEnhance. Blocks analysed while warming are owned by heldBlocks and released
 * as soon as they have been output. Input and output buffers stay the caller's.
 */
#include "enhance/speech_enhancer.h"

#include "base/handle_registry.h"
#include "tavo/tavo_enhance.h"

#include <cstring>
#include <exception>
#include <limits>
#include <new>

namespace {

// The enhancer's time constants are set for 512-sample hops at 44100 Hz, whatever the rate.
const int32_t kFrameLength = 1024;
const int32_t kHopLength = 512;
const float kHopSeconds = 0.011609977f;
// Bytes of a buffer's head that decide whether it carries any signal.
const int32_t kSilenceProbeBytes = 1024;

// The PCM is little-endian, as the host is; the buffers need not be aligned.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "16-bit PCM is read in host byte order");

int16_t SpeechEnhancer_ReadSample(const uint8_t *pcm, size_t index) {
    int16_t sample;
    std::memcpy(&sample, pcm + 2 * index, sizeof sample);
    return sample;
}

void SpeechEnhancer_WriteSample(uint8_t *pcm, size_t index, int16_t sample) {
    std::memcpy(pcm + 2 * index, &sample, sizeof sample);
}

}  // namespace

namespace tavo {

bool IsDroppedBuffer(const uint8_t *pcm, int32_t bytes) {
    const int32_t probe = bytes < kSilenceProbeBytes ? bytes : kSilenceProbeBytes;
    for (int32_t i = 0; i < probe; i++) {
        if (pcm[i] != 0) {
            return false;
        }
    }
    return true;
}

float SampleToFloat(int16_t sample) {
    return static_cast<float>(sample / 32767.0);
}

int16_t FloatToSample(float value) {
    if (!(value == value)) {
        value = 0.0f;  // not a number: only a fault upstream could make one; keep it out of the PCM
    }
    value = value > 0.9999f ? 0.9999f : value;
    value = value < -0.9999f ? -0.9999f : value;
    return static_cast<int16_t>(value * 32767.0);  // truncates towards zero: within +-32763
}

}  // namespace tavo

SpeechEnhancer::SpeechEnhancer()
    : frameLength(kFrameLength), hopLength(kHopLength), hopSeconds(kHopSeconds), binCount(kFrameLength / 2 + 1),
      noiseReady(false), noisePower(binCount, 0.0f), noise(binCount, hopSeconds), gain(binCount, hopSeconds),
      stft(frameLength, hopLength) {}

size_t SpeechEnhancer::outputSamplesFor(size_t count) const {
    const size_t frames = static_cast<size_t>(stft.framesFor(count));
    if (frames == 0) {
        return 0;
    }
    if (noiseReady) {
        return frames * hopLength;
    }
    if (frames < static_cast<size_t>(noise.initialFramesMissing())) {
        return 0;  // still warming after this call
    }
    size_t heldFrames = 0;
    for (const tavo::SpectrumBlock &block : heldBlocks) {
        heldFrames += static_cast<size_t>(block.frameCount);
    }
    return (heldFrames + frames) * hopLength;
}

size_t SpeechEnhancer::process(const uint8_t *pcm, size_t count, uint8_t *out) {
    const int32_t frames = stft.framesFor(count);
    const size_t outCount = outputSamplesFor(count);
    std::vector<float> samples(count);
    std::list<tavo::SpectrumBlock> incoming;  // a list of one, so that holding it is a splice
    incoming.emplace_back(frames, binCount);
    std::vector<float> output(outCount);
    // Nothing below allocates or fails.

    for (size_t i = 0; i < count; i++) {
        samples[i] = tavo::SampleToFloat(SpeechEnhancer_ReadSample(pcm, i));
    }
    tavo::SpectrumBlock &block = incoming.front();
    stft.analyze(samples.data(), count, block);
    if (frames == 0) {
        return 0;
    }
    if (noiseReady) {
        enhanceBlock(block, output.data());
    } else {
        for (int32_t j = 0; j < frames && !noiseReady; j++) {
            noiseReady = noise.addInitialFrame(block.row(j));
        }
        heldBlocks.splice(heldBlocks.end(), incoming);  // heldBlocks owns the block now
        if (!noiseReady) {
            return 0;
        }
        float *dst = output.data();
        for (tavo::SpectrumBlock &held : heldBlocks) {
            enhanceBlock(held, dst);
            dst += static_cast<size_t>(held.frameCount) * hopLength;
        }
        heldBlocks.clear();  // output: no reason to keep them until close
    }
    for (size_t i = 0; i < outCount; i++) {
        SpeechEnhancer_WriteSample(out, i, tavo::FloatToSample(output[i]));
    }
    return outCount;
}

void SpeechEnhancer::enhanceBlock(tavo::SpectrumBlock &block, float *out) {
    for (int32_t j = 0; j < block.frameCount; j++) {
        kiss_fft_cpx *frame = block.row(j);
        noise.track(frame, noisePower.data());
        gain.apply(frame, noisePower.data(), frame);
    }
    stft.synthesize(block, out);
}

/* ---- exported calls ---- */

extern "C" {

TAVO_API SpeechEnhancer *Tavo_Audio_OpenEnhance(void) {
    SpeechEnhancer *enhancer = nullptr;
    try {
        enhancer = new SpeechEnhancer();
    } catch (const std::exception &) {
        return nullptr;
    }
    if (!tavo::RegisterHandle(tavo::HandleKind::kEnhancer, enhancer)) {
        delete enhancer;
        return nullptr;
    }
    return enhancer;
}

TAVO_API int Tavo_Audio_EnhanceSpeech(SpeechEnhancer *enhancer, const uint8_t *in, int32_t inBytes, uint8_t *out,
                                      int32_t *outBytes) {
    if (!in || !out || !outBytes || !TAVO_HANDLE_LIVE(tavo::HandleKind::kEnhancer, enhancer)) {
        return 1;
    }
    if (inBytes <= 0 || tavo::IsDroppedBuffer(in, inBytes)) {
        return 1;  // dropped: the next buffer continues the stream
    }
    const size_t count = static_cast<size_t>(inBytes / 2);
    if (enhancer->outputSamplesFor(count) > static_cast<size_t>(std::numeric_limits<int32_t>::max() / 2)) {
        return 1;  // the output length would not fit its 32-bit count: refuse before consuming
    }
    size_t produced = 0;
    try {
        produced = enhancer->process(in, count, out);
    } catch (const std::bad_alloc &) {
        return 1;  // nothing was consumed; the enhancer carries on as before the call
    }
    if (produced == 0) {
        return 1;
    }
    *outBytes = static_cast<int32_t>(produced * 2);
    return 0;
}

TAVO_API void Tavo_Audio_CloseEnhance(SpeechEnhancer *enhancer) {
    if (!TAVO_HANDLE_TAKE(tavo::HandleKind::kEnhancer, enhancer)) {
        return;  // null, deleted (or this moment by another thread) or foreign
    }
    delete enhancer;
}

}  // extern "C"
