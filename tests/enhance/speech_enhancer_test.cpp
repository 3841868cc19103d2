// The enhance calls: arguments, framing and hold-back, dropped buffers, sample conversion and
// an end-to-end noise reduction.
#include "tavo/tavo_enhance.h"

#include "enhance/speech_enhancer.h"
#include "enhance_signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

namespace {

using enhance_signals::bytesOf;

// Lets a unique_ptr own the handle, so it is closed on any way out of a test, including the early
// return of a failed ASSERT.
struct CloseEnhancer {
    void operator()(SpeechEnhancer *enhancer) const { Tavo_Audio_CloseEnhance(enhancer); }
};
using Enhancer = std::unique_ptr<SpeechEnhancer, CloseEnhancer>;

// Uses EXPECT because a fatal ASSERT needs a function returning void; a null handle is reported
// here and still returned to the caller.
Enhancer openEnhancer() {
    Enhancer enhancer(Tavo_Audio_OpenEnhance());
    EXPECT_NE(enhancer, nullptr);
    return enhancer;
}

// Any 16-bit pattern could be real output, so a match means "untouched" only when the whole buffer
// still holds it.
const int16_t kSentinel = 0x5A5A;
// Negative and not a multiple of 1024, so no successful call can report this length.
const int32_t kUntouchedBytes = -7;

// One call with an output buffer of the documented worst-case size, pre-filled with a sentinel.
// A refused call (1) must leave buffer and length alone.
struct Call {
    int rc = 1;
    std::vector<int16_t> out;
};

// Checks the contract of the call for each buffer a test pushes, whichever way the call ends. A
// result of 1 covers both refused arguments and accepted samples that gave no output yet, so tests
// that must tell these apart also look at stft.pending.
Call push(SpeechEnhancer *enhancer, const uint8_t *bytes, int32_t count) {
    // The macro counts bytes and the vector counts samples, hence the halving.
    std::vector<int16_t> buffer(TAVO_ENHANCE_MAX_OUT_BYTES(count) / 2, kSentinel);
    int32_t outBytes = kUntouchedBytes;
    Call call;
    call.rc = Tavo_Audio_EnhanceSpeech(enhancer, bytes, count, bytesOf(buffer.data()), &outBytes);
    if (call.rc != 0) {
        EXPECT_EQ(outBytes, kUntouchedBytes);
        EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](int16_t s) { return s == kSentinel; }));
        // out stays empty here, so callers can append it to their result without looking at rc.
        return call;
    }
    EXPECT_GT(outBytes, 0);
    // Output leaves in whole hops of 512 samples, which is 1024 bytes.
    EXPECT_EQ(outBytes % 1024, 0);
    EXPECT_LE(static_cast<size_t>(outBytes), buffer.size() * 2);
    call.out.assign(buffer.begin(), buffer.begin() + outBytes / 2);
    return call;
}

Call push(SpeechEnhancer *enhancer, const int16_t *pcm, size_t samples) {
    return push(enhancer, bytesOf(pcm), static_cast<int32_t>(samples * 2));
}

// Pushes the stream in buffers of the given sizes (cycled) and returns all output joined.
std::vector<int16_t> enhanceInBuffers(const std::vector<int16_t> &stream, const std::vector<size_t> &sizes) {
    // Nothing is flushed at the end, so samples still pending in the enhancer are missing from the
    // result, which is therefore shorter than the stream. sizes must not be empty, since it is a
    // divisor below, and needs a non-zero entry for the loop to advance.
    Enhancer enhancer = openEnhancer();
    std::vector<int16_t> out;
    size_t at = 0;
    for (size_t i = 0; at < stream.size(); i++) {
        // The last buffer is cut to what is left: 44100 samples in buffers of 4096 end with one of
        // 3140.
        const size_t count = std::min(sizes[i % sizes.size()], stream.size() - at);
        const Call call = push(enhancer.get(), stream.data() + at, count);
        out.insert(out.end(), call.out.begin(), call.out.end());
        at += count;
    }
    return out;
}

std::vector<int16_t> testStream(size_t count, uint32_t seed = 7) {
    return enhance_signals::noisyTone(count, 44100.0, 440.0, 0.25, 0.05, seed);
}

// Frames cut from a stream of `samples` samples, 512 output samples each.
size_t outputOfStream(size_t samples) {
    // For 44100 samples, 43076 / 512 gives 84, plus the first frame makes 85 frames or 43520
    // samples. The test against 1024 comes first because the unsigned subtraction would wrap.
    // Warm-up is not modelled: below 3584 samples (six frames) the enhancer still holds everything
    // back, so use this for longer streams.
    return samples < 1024 ? 0 : ((samples - 1024) / 512 + 1) * 512;
}

TEST(EnhanceSpeech, RefusedArgumentsTouchNothing) {
    Enhancer enhancer = openEnhancer();
    const std::vector<int16_t> primer = testStream(700);
    // 700 samples are less than a frame, so they are accepted and stay pending although the call
    // returns 1. They are the state the refused calls below must preserve.
    ASSERT_EQ(push(enhancer.get(), primer.data(), primer.size()).rc, 1);
    const std::vector<int16_t> pcm = testStream(2000, 9);
    std::vector<int16_t> out(8192, kSentinel);
    int32_t outBytes = kUntouchedBytes;
    struct Case {
        const char *name;
        SpeechEnhancer *enhancer;
        const uint8_t *in;
        int32_t inBytes;
        uint8_t *out;
        int32_t *outBytes;
    };
    const Case cases[] = {
        {"null enhancer", nullptr, bytesOf(pcm.data()), 4000, bytesOf(out.data()), &outBytes},
        {"null input", enhancer.get(), nullptr, 4000, bytesOf(out.data()), &outBytes},
        {"null output", enhancer.get(), bytesOf(pcm.data()), 4000, nullptr, &outBytes},
        {"null length", enhancer.get(), bytesOf(pcm.data()), 4000, bytesOf(out.data()), nullptr},
        {"zero length", enhancer.get(), bytesOf(pcm.data()), 0, bytesOf(out.data()), &outBytes},
        {"negative length", enhancer.get(), bytesOf(pcm.data()), -4000, bytesOf(out.data()), &outBytes},
    };
    // The return value alone would prove little: 2000 samples accepted on top of the 700 would cut
    // four frames, still inside the warm-up, and also return 1. They would leave 2700 - 4 * 512 =
    // 652 pending, which the size check catches.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Tavo_Audio_EnhanceSpeech(c.enhancer, c.in, c.inBytes, c.out, c.outBytes), 1);
        EXPECT_EQ(outBytes, kUntouchedBytes);
        EXPECT_EQ(enhancer->stft.pending.size(), 700u);  // nothing consumed
    }
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](int16_t s) { return s == kSentinel; }));
    // Closing null has to be a harmless no-op.
    Tavo_Audio_CloseEnhance(nullptr);
}

TEST(EnhanceSpeech, FirstFrameStillWarmsUp) {
    Enhancer enhancer = openEnhancer();
    const std::vector<int16_t> pcm = testStream(1024);
    EXPECT_EQ(push(enhancer.get(), pcm.data(), 1023).rc, 1);
    EXPECT_EQ(enhancer->stft.pending.size(), 1023u);
    EXPECT_TRUE(enhancer->heldBlocks.empty());
    EXPECT_EQ(push(enhancer.get(), pcm.data() + 1023, 1).rc, 1);  // frame 0 cut, estimate needs 6
    // A cut frame consumes one hop, not its whole length: 1024 - 512 = 512 samples stay as the
    // first half of the next frame.
    EXPECT_EQ(enhancer->stft.pending.size(), 512u);
    EXPECT_EQ(enhancer->noise.framesSeen, 1);
    EXPECT_EQ(enhancer->heldBlocks.size(), 1u);
    EXPECT_FALSE(enhancer->noiseReady);
}

// Buffers smaller than a hop, so calls and frames drift against each other. Six frames need 1024 +
// 5 * 512 = 3584 samples; eight calls bring 3528 and the ninth brings 3969.
TEST(EnhanceSpeech, FourHundredFortyOneSamplesPerCall) {
    Enhancer enhancer = openEnhancer();
    const std::vector<int16_t> stream = testStream(441 * 120);
    for (int call = 1; call <= 120; call++) {
        SCOPED_TRACE(call);
        const Call result = push(enhancer.get(), stream.data() + 441 * (call - 1), 441);
        if (call <= 8) {
            EXPECT_EQ(result.rc, 1);
        } else if (call == 9) {  // stream at 3969 samples: all six frames at once
            ASSERT_EQ(result.rc, 0);
            EXPECT_EQ(result.out.size(), 3072u);
            EXPECT_TRUE(enhancer->noiseReady);
            EXPECT_TRUE(enhancer->heldBlocks.empty());  // released once output
        } else if (result.rc == 0) {
            EXPECT_EQ(result.out.size(), 512u);
        }
    }
}

// The result must depend on the stream alone, so the comparison is exact, sample for sample. The
// splits aim at the edges: 1023 then 1 completes the first frame with a single sample, 3583 then 1
// does the same for the sixth frame that ends the warm-up.
TEST(EnhanceSpeech, OutputDoesNotDependOnBufferSizes) {
    const std::vector<int16_t> stream = testStream(44100);
    const std::vector<int16_t> whole = enhanceInBuffers(stream, {stream.size()});
    ASSERT_EQ(whole.size(), outputOfStream(stream.size()));
    const std::vector<std::vector<size_t>> splits = {
        {1}, {441}, {512}, {1023, 1, 2048}, {4096}, {3583, 1, 7000}, {17, 5000, 333, 1500},
    };
    for (const std::vector<size_t> &sizes : splits) {
        SCOPED_TRACE(::testing::Message() << "first size " << sizes[0]);
        EXPECT_EQ(enhanceInBuffers(stream, sizes), whole);
    }
}

// Runs two enhancers over the same stream and slips buffers that must be dropped into one of them
// before each real buffer. Had any of these reached the pending samples or the noise estimate, the
// two outputs would differ.
TEST(EnhanceSpeech, DroppedBuffersLeaveTheStreamAsIfNeverGiven) {
    const std::vector<int16_t> stream = testStream(20000);
    std::vector<int16_t> zeroHead(2000, 0);  // first 1024 bytes zero, then signal
    for (size_t i = 512; i < zeroHead.size(); i++) {
        zeroHead[i] = static_cast<int16_t>(1000 + i);
    }
    const std::vector<int16_t> shortSilence(100, 0);
    std::vector<int16_t> lateByte(600, 0);  // byte 1023 is not zero: accepted
    // Sample 511 occupies bytes 1022 and 1023, and on a little-endian machine 0x0100 puts its
    // non-zero byte last. The buffer thus differs from silence in the final byte of the 1024 that
    // are looked at.
    lateByte[511] = 0x0100;

    Enhancer plain = openEnhancer();
    Enhancer interrupted = openEnhancer();
    std::vector<int16_t> expected, got;
    for (size_t at = 0; at < stream.size(); at += 1000) {
        const size_t count = std::min<size_t>(1000, stream.size() - at);
        const Call a = push(plain.get(), stream.data() + at, count);
        expected.insert(expected.end(), a.out.begin(), a.out.end());

        const size_t pendingBefore = interrupted->stft.pending.size();
        EXPECT_EQ(push(interrupted.get(), zeroHead.data(), zeroHead.size()).rc, 1);
        // 200 bytes are fewer than the 1024 examined, so here the silence check has to stop at the
        // end of the buffer.
        EXPECT_EQ(push(interrupted.get(), shortSilence.data(), shortSilence.size()).rc, 1);
        const uint8_t oneByte = 0x7F;
        EXPECT_EQ(push(interrupted.get(), &oneByte, 1).rc, 1);  // no whole sample
        // Needed besides the return codes, because during warm-up an accepted buffer would return
        // 1 as well.
        EXPECT_EQ(interrupted->stft.pending.size(), pendingBefore);

        const Call b = push(interrupted.get(), stream.data() + at, count);
        got.insert(got.end(), b.out.begin(), b.out.end());
    }
    EXPECT_EQ(got, expected);

    Enhancer fresh = openEnhancer();
    push(fresh.get(), lateByte.data(), lateByte.size());
    EXPECT_EQ(fresh->stft.pending.size(), 600u);
}

// The announced extra byte lies past the 8000 samples of the vector, so the call must neither use
// nor read it.
TEST(EnhanceSpeech, OddByteCountIgnoresTheLastByte) {
    const std::vector<int16_t> stream = testStream(8000);
    Enhancer even = openEnhancer();
    Enhancer odd = openEnhancer();
    const Call a = push(even.get(), bytesOf(stream.data()), 8000 * 2);
    const Call b = push(odd.get(), bytesOf(stream.data()), 8000 * 2 + 1);
    EXPECT_EQ(a.rc, 0);
    EXPECT_EQ(b.out, a.out);
    // Equal pending sizes show that the odd byte was not kept for the next call either.
    EXPECT_EQ(odd->stft.pending.size(), even->stft.pending.size());
}

TEST(EnhanceSpeech, OutputTooLargeForItsLengthIsRefused) {
    Enhancer enhancer = openEnhancer();
    // 4607 samples cut seven frames, which consume 3584 and leave 1023, the most that can be
    // pending. That matters below: 2^30 - 1 new samples plus 1023 make 2^21 frames, one byte more
    // than int32_t can express, while the new samples alone would still fit.
    const std::vector<int16_t> stream = testStream(4607);  // past the warm-up, 1023 pending
    ASSERT_EQ(push(enhancer.get(), stream.data(), stream.size()).rc, 0);
    ASSERT_EQ(enhancer->stft.pending.size(), 1023u);
    // 2^31 - 1 bytes would make 2^30 output samples, 2^31 bytes. Only the head is ever read.
    const std::vector<int16_t> head(512, 1000);
    // Sixteen samples suffice because the refusal has to come before anything is written. The head
    // is non-zero so that the call is not dropped as silence, which would return 1 too.
    std::vector<int16_t> out(16, kSentinel);
    int32_t outBytes = kUntouchedBytes;
    EXPECT_EQ(Tavo_Audio_EnhanceSpeech(enhancer.get(), bytesOf(head.data()), std::numeric_limits<int32_t>::max(),
                                       bytesOf(out.data()), &outBytes),
              1);
    EXPECT_EQ(outBytes, kUntouchedBytes);
    EXPECT_EQ(enhancer->stft.pending.size(), 1023u);
}

// The two directions are not exact inverses. Both scale by 32767, but the way back limits the
// value and cuts towards zero: 0.5 gives 16383.5 and so 16383, -0.00004 gives -1.31 and so -1. A
// full-scale 32767 therefore returns as 32763.
TEST(EnhanceSamples, Conversion) {
    EXPECT_FLOAT_EQ(tavo::SampleToFloat(-32768), -1.00003052f);
    EXPECT_EQ(tavo::SampleToFloat(32767), 1.0f);
    struct Case {
        float value;
        int16_t sample;
    };
    const Case cases[] = {
        {2.0f, 32763},
        {-2.0f, -32763},
        {1.0f, 32763},
        {0.9999f, 32763},
        {0.5f, 16383},
        {-0.5f, -16383},
        {0.00003f, 0},
        {-0.00004f, -1},
        {0.0f, 0},
        {std::numeric_limits<float>::quiet_NaN(), 0},
        {std::numeric_limits<float>::infinity(), 32763},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(tavo::FloatToSample(c.value), c.sample) << c.value;
    }
}

TEST(EnhanceSpeech, FullScaleInputStaysInRange) {
    // Quiet noise, then a full-scale square wave the noise estimate has not seen.
    std::vector<int16_t> square = testStream(20000);
    for (size_t i = 8000; i < square.size(); i++) {
        // Flips sign every 50 samples, a period of 100 samples that uses both extremes of the
        // 16-bit range.
        square[i] = (i / 50) % 2 ? -32768 : 32767;
    }
    const std::vector<int16_t> out = enhanceInBuffers(square, {4410});
    ASSERT_EQ(out.size(), outputOfStream(square.size()));
    const auto [lo, hi] = std::minmax_element(out.begin(), out.end());
    // These are the limits FloatToSample keeps, so a value outside them would mean a wrapped or
    // unclamped conversion.
    EXPECT_GE(*lo, -32763);
    EXPECT_LE(*hi, 32763);
    EXPECT_GT(*hi, 25000);  // the square wave came through
}

TEST(EnhanceSpeech, ClosingWhileWarmingReleasesHeldBlocks) {
    Enhancer enhancer = openEnhancer();
    const std::vector<int16_t> stream = testStream(3000);
    EXPECT_EQ(push(enhancer.get(), stream.data(), stream.size()).rc, 1);
    // Blocks are held per call, not per frame: one push of 3000 samples cuts (3000 - 1024) / 512 +
    // 1 = 4 frames into a single block.
    EXPECT_EQ(enhancer->heldBlocks.size(), 1u);
    EXPECT_EQ(enhancer->heldBlocks.front().frameCount, 4);
    enhancer.reset();  // the leak checker of the address-sanitizer build watches this
}

// Each thread opens its own enhancer and writes its own slot, and the stream is only read, so the
// test needs no lock. Different buffer sizes make the threads interleave differently; equal
// results then show that no state is shared between enhancers.
TEST(EnhanceSpeech, EnhancersOnTwoThreadsAgree) {
    const std::vector<int16_t> stream = testStream(30000, 3);
    std::vector<int16_t> results[2];
    std::thread a([&] { results[0] = enhanceInBuffers(stream, {441}); });
    std::thread b([&] { results[1] = enhanceInBuffers(stream, {1000}); });
    a.join();
    b.join();
    EXPECT_EQ(results[0], results[1]);
    EXPECT_EQ(results[0].size(), outputOfStream(stream.size()));
}

// Power per bin of a Hann-windowed 4096-point DFT of x[start ...], by plain summation for the
// few bins asked for.
double bandPower(const std::vector<int16_t> &x, size_t start, double rate, double loHz, double hiHz) {
    // x must hold 4096 samples from start on. Both band edges round down to a bin: at 44100 Hz a
    // bin is 10.77 Hz wide, so 980 to 1020 Hz covers bins 91 to 94. The sum is not normalised, so
    // only ratios between equal bands mean anything.
    const size_t n = 4096;
    double total = 0.0;
    for (size_t k = static_cast<size_t>(loHz * n / rate); k <= static_cast<size_t>(hiHz * n / rate); k++) {
        std::complex<double> sum = 0.0;
        for (size_t i = 0; i < n; i++) {
            // The Hann window keeps the strong tone from leaking into the distant bands used to
            // measure noise.
            const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * i / n);
            sum += w * x[start + i] * std::polar(1.0, -2.0 * M_PI * k * i / n);
        }
        total += std::norm(sum);
    }
    return total;
}

TEST(EnhanceSpeech, NoisyToneLosesNoiseAndKeepsTheTone) {
    const double rate = 44100.0;
    // Tone bursts of 250 ms over steady noise: the noise is tracked, the bursts are kept.
    const size_t burst = 11025;
    const std::vector<int16_t> input = enhance_signals::noisyTone(3 * 44100, rate, 1000.0, 0.3, 0.03, 11, burst);
    const std::vector<int16_t> output = enhanceInBuffers(input, {1024});
    ASSERT_GT(output.size(), 2u * 44100);
    // Compare aligned stretches after the estimator has settled.
    for (size_t start : {3 * burst + 3000, 7 * burst + 3000, 11 * burst + 3000}) {  // tone on
        SCOPED_TRACE(start);
        // The 4096 samples end 7096 after the burst begins, well inside its 11025, so no window
        // touches a pause.
        const double toneIn = bandPower(input, start, rate, 980.0, 1020.0);
        const double toneOut = bandPower(output, start, rate, 980.0, 1020.0);
        const double noiseIn =
            bandPower(input, start, rate, 3000.0, 3300.0) + bandPower(input, start, rate, 200.0, 500.0);
        const double noiseOut =
            bandPower(output, start, rate, 3000.0, 3300.0) + bandPower(output, start, rate, 200.0, 500.0);
        EXPECT_LT(noiseOut, noiseIn * 0.1);  // at least 10 dB less noise
        // An amplitude gain of 1 / 1.1 is 0.826 in power, which lies between the two bounds.
        EXPECT_GT(toneOut, toneIn * 0.5);    // the tone passes (the chain's gain is 1 / 1.1)
        EXPECT_LT(toneOut, toneIn * 1.1);
    }
    // Aligned sample for sample: the output correlates best with the input at lag 0.
    auto correlation = [&](int lag) {
        double sum = 0.0;
        // Keeping away from both ends leaves room for lags of up to 512 either way.
        for (size_t i = 40000; i < 80000; i++) {
            sum += static_cast<double>(output[i]) * input[i + lag];
        }
        return sum;
    };
    const double atZero = correlation(0);
    // 22 samples are about half a period of the 1000 Hz tone, where it is inverted, and 512 is one
    // hop, the shift a framing mistake would produce.
    for (int lag : {-3, -1, 1, 3, 22, -22, 512, -512}) {
        EXPECT_GT(atZero, correlation(lag)) << "lag " << lag;
    }
}

}  // namespace
