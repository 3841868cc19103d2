// Window, framing and overlap-add of the enhancer's STFT.
#include "enhance/stft.h"

#include "enhance_signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vector>

using tavo::SpectrumBlock;
using tavo::Stft;

namespace {

const int32_t kFrame = 1024;
const int32_t kHop = 512;
// A real transform of 1024 points has 1024 / 2 + 1 bins, from DC up to and including Nyquist.
const int32_t kBins = 513;

// The two periods, 997 and 7, repeat together only after 6979 samples, so a frame cut a hop too
// early or late does not match by accident.
std::vector<float> ramp(size_t count, float start) {
    std::vector<float> x(count);
    for (size_t i = 0; i < count; i++) {
        x[i] = start + 0.001f * static_cast<float>(i % 997) - 0.3f * static_cast<float>(i % 7 == 0);
    }
    return x;
}

// The spectrum of one frame computed straight from the stream, without the Stft's framing.
std::vector<kiss_fft_cpx> referenceFrame(const std::vector<float> &stream, size_t start,
                                         const std::vector<float> &window) {
    std::vector<float> frame(kFrame);
    for (int32_t n = 0; n < kFrame; n++) {
        // The same float product as in the framing under test, since the spectra are compared bit
        // for bit.
        frame[n] = stream[start + n] * window[n];
    }
    // With no memory passed in, the plan is allocated on the heap and has to be freed below.
    kiss_fftr_cfg plan = kiss_fftr_alloc(kFrame, 0, nullptr, nullptr);
    std::vector<kiss_fft_cpx> bins(kBins);
    kiss_fftr(plan, frame.data(), bins.data());
    kiss_fftr_free(plan);
    return bins;
}

// Compares bytes, so even 0.0 against -0.0 counts as a difference.
bool sameBins(const kiss_fft_cpx *a, const kiss_fft_cpx *b) {
    return std::memcmp(a, b, sizeof(kiss_fft_cpx) * kBins) == 0;
}

TEST(StftWindow, EndpointsAndNormalisation) {
    const std::vector<float> w = tavo::BuildStftWindow(kFrame, kHop);
    ASSERT_EQ(w.size(), 1024u);
    EXPECT_FLOAT_EQ(w[0], 0.2594997f);
    EXPECT_FLOAT_EQ(w[512], 0.9174698f);
    // The normalisation c = sqrt(1.1 * S), S = 0.08 + 1.0.
    EXPECT_FLOAT_EQ(static_cast<float>(std::sqrt(0.08)) / w[0], 1.0899541f);
    EXPECT_FLOAT_EQ(1.0f / w[512], 1.0899541f);
    // Periodic and symmetric about the middle; overlapping squares add up to 1 / 1.1.
    for (int32_t n = 0; n < kHop; n++) {
        // The window is applied once in analysis and once in synthesis, so the sum of the squares
        // is the gain of the whole chain. Here it is (0.08 + 1.0) / (1.1 * 1.08) = 1 / 1.1 at each
        // position.
        EXPECT_NEAR(w[n] * w[n] + w[n + kHop] * w[n + kHop], 1.0 / 1.1, 2e-7) << "n = " << n;
        // The mirror of n = 0 would be w[1024], one past the end.
        if (n > 0) {
            EXPECT_FLOAT_EQ(w[n], w[kFrame - n]) << "n = " << n;
        }
    }
}

// The refused shapes are an odd frame length, an empty frame, a hop of zero, which would never
// advance, and a hop longer than the frame.
TEST(StftConstruction, RejectsFramesThatCannotBePlanned) {
    EXPECT_THROW(Stft(1023, 512), std::invalid_argument);
    EXPECT_THROW(Stft(0, 512), std::invalid_argument);
    EXPECT_THROW(Stft(1024, 0), std::invalid_argument);
    EXPECT_THROW(Stft(1024, 2048), std::invalid_argument);
    Stft stft(kFrame, kHop);
    EXPECT_EQ(stft.binCount, 513);
    // The tail holds what a frame leaves for later output: 1024 - 512 samples.
    EXPECT_EQ(stft.overlapTail.size(), 512u);
}

// The expected numbers follow from the total alone. For 600 kept and 2000 new samples, (2600 -
// 1024) / 512 gives 3, plus the first frame makes 4, and 2600 - 4 * 512 = 552 stay pending.
struct FramingCase {
    const char *name;
    size_t pendingBefore;  // samples pushed first, fewer than a frame
    size_t fresh;          // samples of the call under test
    int32_t frames;        // frames the call cuts
    size_t pendingAfter;
};

const FramingCase kFramingCases[] = {
    {"one short of a frame", 0, 1023, 0, 1023},   {"the sample that completes it", 1023, 1, 1, 512},
    {"exactly one frame", 0, 1024, 1, 512},       {"nothing new", 0, 0, 0, 0},
    {"600 kept and 2000 new", 600, 2000, 4, 552}, {"a hop onto a full pending", 512, 512, 1, 512},
    {"many frames at once", 0, 5000, 8, 904},     {"kept samples only just short", 1000, 23, 0, 1023},
};

// Splits one stream into two calls and demands the frames an unsplit buffer would give, so a frame
// spanning the kept and the new samples must come out the same.
TEST(StftAnalysis, FramingCasesCutTheStreamLikeOneBuffer) {
    for (const FramingCase &c : kFramingCases) {
        SCOPED_TRACE(c.name);
        const std::vector<float> stream = ramp(c.pendingBefore + c.fresh, 0.1f);
        Stft stft(kFrame, kHop);
        ASSERT_EQ(stft.analyze(stream.data(), c.pendingBefore).frameCount, 0);
        ASSERT_EQ(stft.pending.size(), c.pendingBefore);

        // Has to be asked before analyze, because the answer counts the samples pending at that
        // moment.
        EXPECT_EQ(stft.framesFor(c.fresh), c.frames);
        SpectrumBlock block = stft.analyze(stream.data() + c.pendingBefore, c.fresh);
        ASSERT_EQ(block.frameCount, c.frames);
        EXPECT_EQ(stft.pending.size(), c.pendingAfter);
        // pending is the tail of the stream from the next frame on.
        const size_t next = static_cast<size_t>(c.frames) * kHop;
        for (size_t i = 0; i < stft.pending.size(); i++) {
            ASSERT_EQ(stft.pending[i], stream[next + i]) << "pending " << i;
        }
        for (int32_t j = 0; j < c.frames; j++) {
            const std::vector<kiss_fft_cpx> expected =
                referenceFrame(stream, static_cast<size_t>(j) * kHop, stft.window);
            EXPECT_TRUE(sameBins(block.row(j), expected.data())) << "frame " << j;
        }
    }
}

TEST(StftAnalysis, MismatchingBlockIsRefusedAndTakesNothing) {
    Stft stft(kFrame, kHop);
    const std::vector<float> x = ramp(2000, 0.2f);
    SpectrumBlock wrong(1, kBins);  // 2000 samples make 2 frames
    // This overload fills a block supplied by the caller, who must size it to framesFor
    // beforehand; a block with another frame count is left unused.
    stft.analyze(x.data(), x.size(), wrong);
    EXPECT_TRUE(stft.pending.empty());
    // Still two frames, so the caller can retry with the same samples.
    EXPECT_EQ(stft.framesFor(x.size()), 2);
}

TEST(StftAnalysis, PendingNeverReallocates) {
    Stft stft(kFrame, kHop);
    // Taken before the first push, so the room for pending must already be reserved by the
    // constructor.
    const float *storage = stft.pending.data();
    const std::vector<float> x = ramp(50000, -0.1f);
    // Runs through scattered steps between 1 and 1500: 1, 8, 57, 400, 1301, 108 and so on. The
    // position advances by the old step before the next one is computed.
    for (size_t at = 0, step = 1; at < x.size(); at += step, step = step * 7 % 1500 + 1) {
        const size_t count = std::min(step, x.size() - at);
        stft.analyze(x.data() + at, count);
        // 1024 samples would be a full frame and would have been cut.
        ASSERT_LE(stft.pending.size(), 1023u);
        ASSERT_EQ(stft.pending.data(), storage);
    }
}

TEST(StftSynthesis, AllZeroSpectraFlushTheTailThenSilence) {
    Stft stft(kFrame, kHop);
    const std::vector<float> x = ramp(4096, 0.25f);
    SpectrumBlock block = stft.analyze(x.data(), x.size());
    std::vector<float> out(static_cast<size_t>(block.frameCount) * kHop);
    stft.synthesize(block, out.data());
    // A copy, because the next synthesize overwrites the tail.
    const std::vector<float> tail = stft.overlapTail;
    // With a zero tail the comparison below would prove nothing.
    ASSERT_NE(tail[0], 0.0f);

    SpectrumBlock zeros(3, kBins);
    // Filled with ones so that the zeros expected later must really have been written.
    std::vector<float> flushed(3 * kHop, 1.0f);
    stft.synthesize(zeros, flushed.data());
    for (int32_t n = 0; n < kHop; n++) {
        // The first hop is the old tail plus the first half of a silent frame.
        ASSERT_EQ(flushed[n], tail[n]) << n;
    }
    for (int32_t n = kHop; n < 3 * kHop; n++) {
        ASSERT_EQ(flushed[n], 0.0f) << n;
    }
    for (float v : stft.overlapTail) {
        ASSERT_EQ(v, 0.0f);
    }
}

TEST(StftSynthesis, ConstantSignalRoundTripsDividedByOnePointOne) {
    Stft stft(kFrame, kHop);
    const float level = 0.5f;
    const std::vector<float> x(10 * kHop + 300, level);
    std::vector<float> out;
    // Uneven buffers: the round trip must not depend on them.
    for (size_t at = 0, step = 700; at < x.size(); at += step, step = step == 700 ? 333 : 700) {
        const size_t count = std::min(step, x.size() - at);
        SpectrumBlock block = stft.analyze(x.data() + at, count);
        const size_t before = out.size();
        // The resize may move the storage, so the output pointer is formed only after it.
        out.resize(before + static_cast<size_t>(block.frameCount) * kHop);
        stft.synthesize(block, out.data() + before);
    }
    ASSERT_EQ(out.size(), 9u * kHop);  // frames 0..8: frame 9 needs 10 * 512 + 512 samples
    for (int32_t n = 0; n < kHop; n++) {
        // The first hop is covered by a single frame, so the window's square shows through instead
        // of a constant.
        ASSERT_NEAR(out[n], level * stft.window[n] * stft.window[n], 1e-6) << n;  // the fade-in
    }
    for (size_t n = kHop; n < out.size(); n++) {
        ASSERT_NEAR(out[n], level / 1.1f, 2e-6) << n;
    }
}

// A real signal has a real Nyquist bin, so synthesize drops the imaginary part there. It does so
// in the caller's block, and the other bins must keep theirs.
TEST(StftSynthesis, ClearsTheImaginaryNyquistPart) {
    Stft stft(kFrame, kHop);
    SpectrumBlock block(2, kBins);
    block.row(0)[kBins - 1] = {1.0f, 5.0f};
    block.row(1)[kBins - 1] = {-1.0f, -5.0f};
    block.row(1)[3] = {0.0f, 2.0f};
    std::vector<float> out(2 * kHop);
    stft.synthesize(block, out.data());
    EXPECT_EQ(block.row(0)[kBins - 1].i, 0.0f);
    EXPECT_EQ(block.row(1)[kBins - 1].i, 0.0f);
    EXPECT_EQ(block.row(1)[3].i, 2.0f);
    // A pure Nyquist bin of real part 1 is (-1)^n / 1024 before the window.
    EXPECT_FLOAT_EQ(out[1], -stft.window[1] / 1024.0f);
}

}  // namespace
