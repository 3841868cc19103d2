// The engine's audio side: the down-mix to mono and the streaming resampler of the
// function table (slots 3, 4, 5).

#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "base/dovo.h"
#include "tests/dovo/signal.h"

namespace {

// Samples travel as vectors of 16-bit integers and are turned into raw bytes in the machine's own
// byte order just before a call, then back for comparison. The down-mix tests call the function
// directly on short hand-computed pictures of sound. The resampler tests fetch function pointers
// from slot accessors, and Resample() takes a stream through create, one process call per chunk
// and release, keeping the handle's state alive between chunks. It collects only what the process
// calls return, so samples held back by the filter at the end are missing from the result.
std::vector<uint8_t> Pcm(const std::vector<int16_t> &samples) {
    std::vector<uint8_t> bytes(samples.size() * 2);
    memcpy(bytes.data(), samples.data(), bytes.size());
    return bytes;
}

std::vector<int16_t> Samples(const uint8_t *bytes, int count) {
    std::vector<int16_t> samples(count);
    memcpy(samples.data(), bytes, (size_t)count * 2);
    return samples;
}

// ---- Down-mix ----

struct MonoCase {
    const char *name;
    int channels;
    std::vector<int16_t> in;
    int extraBytes;  // a cut-off last frame
    std::vector<int16_t> want;
};

// Integer division sets the expected values: -3 + 0 gives -3 / 2 = -1, not -2, and 1 + 2 + 4 gives
// 7 / 3 = 2. In the six-channel case -35 / 6 becomes -5. The extreme pairs need a sum wider than
// 16 bits, since 32767 + 32767 does not fit in one.
TEST(AudioConvertSingle, MeanOfEachFrameTruncatedTowardZero) {
    const MonoCase cases[] = {
        {"mono copies", 1, {5, -7, 32767}, 1, {5, -7, 32767}},
        {"stereo", 2, {100, 200, -3, 0, 3, 0, -1, -2}, 0, {150, -1, 1, -1}},
        {"stereo extremes", 2, {32767, 32767, -32768, -32768, 32767, -32768}, 0, {32767, -32768, 0}},
        {"three channels", 3, {1, 2, 4, -9, 0, 0}, 0, {2, -3}},
        {"six channels", 6, {600, 600, 600, 600, 600, 600, -6, -6, -6, -6, -6, -5}, 0, {600, -5}},
        {"partial frame dropped", 2, {10, 20, 30}, 1, {15}},
    };
    for (const MonoCase &c : cases) {
        std::vector<uint8_t> in = Pcm(c.in);
        // The added bytes are non-zero, so counting them as sound would show. Three stereo samples
        // plus one byte make 7 bytes: one whole 4-byte frame, giving (10 + 20) / 2 = 15, and 3
        // bytes to drop.
        in.resize(in.size() + c.extraBytes, 0x7F);
        // Mono output can be as long as the input, so the 8 spare bytes guarantee that a marker
        // byte exists just after the reported count.
        std::vector<uint8_t> out(in.size() + 8, 0xEE);
        int32_t outBytes = -1;
        ASSERT_EQ(Dovo_AudioConvertSingle(in.data(), c.channels, (int32_t)in.size(), out.data(), &outBytes), 0)
            << c.name;
        ASSERT_EQ(outBytes, (int32_t)c.want.size() * 2) << c.name;
        EXPECT_EQ(Samples(out.data(), (int)c.want.size()), c.want) << c.name;
        EXPECT_EQ(out[outBytes], 0xEE) << c.name << ": wrote past its count";
    }
}

// Input and output share one buffer. This works front to back because stereo frame i is read at
// byte 4 * i and its mean written at byte 2 * i, so a write cannot reach a frame that is still
// unread.
TEST(AudioConvertSingle, WorksInPlace) {
    std::vector<uint8_t> buf = Pcm({10, 20, 30, 40, -50, -60});
    int32_t outBytes = 0;
    ASSERT_EQ(Dovo_AudioConvertSingle(buf.data(), 2, (int32_t)buf.size(), buf.data(), &outBytes), 0);
    EXPECT_EQ(Samples(buf.data(), 3), (std::vector<int16_t>{15, 35, -55}));
}

// The count is preset to 99 so that a refused call has to clear it itself. The 8 bytes are two
// valid stereo frames, which leaves the one bad argument in each call as the only ground for
// refusal.
TEST(AudioConvertSingle, BadArgumentsFailWithZeroCount) {
    std::vector<uint8_t> in = Pcm({1, 2, 3, 4});
    std::vector<uint8_t> out(8);
    int32_t outBytes = 99;
    EXPECT_NE(Dovo_AudioConvertSingle(nullptr, 2, 8, out.data(), &outBytes), 0);
    EXPECT_EQ(outBytes, 0);
    outBytes = 99;
    EXPECT_NE(Dovo_AudioConvertSingle(in.data(), 0, 8, out.data(), &outBytes), 0);
    EXPECT_EQ(outBytes, 0);
    EXPECT_NE(Dovo_AudioConvertSingle(in.data(), -2, 8, out.data(), &outBytes), 0);
    EXPECT_NE(Dovo_AudioConvertSingle(in.data(), 2, -8, out.data(), &outBytes), 0);
    EXPECT_NE(Dovo_AudioConvertSingle(in.data(), 2, 8, nullptr, &outBytes), 0);
    // With nowhere to store the count, the call must report failure through its return value
    // alone.
    EXPECT_NE(Dovo_AudioConvertSingle(in.data(), 2, 8, out.data(), nullptr), 0);
}

// ---- Resampler ----

// The output room the engine relies on: what the audio sources give it.
int Capacity(int inBytes, int inRate, int outRate) {
    // The product needs 64 bits: one second of mono at 44100 Hz is 88200 bytes, and 88200 * 48000
    // exceeds the int range. For 882 bytes going from 44100 to 48000 Hz, p is 960 and the room
    // 1440 bytes.
    int64_t p = (int64_t)inBytes * outRate / inRate;
    return (int)(p + p / 2);
}

// Fills the output buffer before each call, so that a byte past the room that has changed reveals
// an overrun of up to kGuardBytes.
constexpr uint8_t kGuard = 0xA5;
constexpr int kGuardBytes = 32;

// Feeds `in` through a fresh resampler in the given chunks; checks on every call that
// nothing beyond the caller's room was written. Returns the concatenated output.
std::vector<uint8_t> Resample(const std::vector<uint8_t> &in, const std::vector<int> &chunks, int inRate, int outRate,
                              int channels) {
    uintptr_t handle = Dovo_ResampleCreateSlot()(inRate, outRate, channels);
    // EXPECT is used throughout because gtest's ASSERT macros return without a value and so do not
    // compile in a function that returns a vector.
    EXPECT_NE(handle, 0u);
    std::vector<uint8_t> all;
    size_t offset = 0;
    for (int n : chunks) {
        // The room comes from this chunk alone. Output held back from earlier chunks must
        // therefore fit into the half extra that Capacity() grants.
        int room = Capacity(n, inRate, outRate);
        std::vector<uint8_t> out((size_t)room + kGuardBytes, kGuard);
        int outBytes = -1;
        EXPECT_EQ(
            Dovo_ResampleProcessSlot()(handle, channels, inRate, outRate, in.data() + offset, n, out.data(), &outBytes),
            0);
        EXPECT_GE(outBytes, 0);
        EXPECT_LE(outBytes, room);
        // A call may return only whole frames, because Channel() and the next chunk's output
        // depend on the samples staying aligned to their channels.
        EXPECT_EQ(outBytes % (2 * channels), 0);
        for (int i = room; i < room + kGuardBytes; ++i) {
            EXPECT_EQ(out[i], kGuard) << "written beyond the room at chunk " << n;
        }
        // A failed EXPECT does not stop the function, so a negative count is treated as zero here
        // to keep the iterator range valid.
        all.insert(all.end(), out.begin(), out.begin() + (outBytes > 0 ? outBytes : 0));
        offset += n;
    }
    // Release takes the handle's address and must set it to zero, so the caller is not left with a
    // stale value.
    Dovo_ResampleReleaseSlot()(&handle);
    EXPECT_EQ(handle, 0u);
    return all;
}

struct SineCase {
    const char *name;
    int inRate, outRate;
    double freq;
};

// The fixture has no state of its own; it only hands each SineCase to the test body.
class ResampleSine : public ::testing::TestWithParam<SineCase> {};

TEST_P(ResampleSine, UnevenBuffersKeepLengthFrequencyAndSmoothness) {
    const SineCase &c = GetParam();
    const int frames = c.inRate * 2;  // two seconds
    const double amplitude = 12000;
    std::vector<uint8_t> in = pcmsig::Sine(c.inRate, frames, {c.freq}, amplitude);

    // Uneven chunks force the filter history and the fractional read position to carry over from
    // one call to the next.
    std::vector<uint8_t> chunked = Resample(in, pcmsig::UnevenChunks(in.size()), c.inRate, c.outRate, 1);
    std::vector<double> out = pcmsig::Channel(chunked, 1, 0);

    // Length: proportional, less at most the filter's latency (90 ms from 8 kHz, 10 to 30 ms
    // for the others).
    double expected = (double)frames * c.outRate / c.inRate;
    // For 44100 to 48000 Hz the 88200 input frames should give 96000. Anything from 91200 to 96001
    // passes, the lower end allowing for the tail that stays inside the filter.
    EXPECT_LE(out.size(), expected + 1);
    EXPECT_GE(out.size(), expected - 0.1 * c.outRate);

    // Frequency: count zero crossings and compare the power at f with that beside it, in the
    // settled part (skip 100 ms at each end).
    size_t begin = c.outRate / 10, end = out.size() - c.outRate / 10;
    double seconds = (double)(end - begin) / c.outRate;
    // A sine crosses zero twice per period, so 1000 Hz over 1.8 seconds gives about 3600
    // crossings. The margin of 3 covers where the window happens to start and end.
    EXPECT_NEAR(pcmsig::ZeroCrossings(out, begin, end), 2 * c.freq * seconds, 3);
    double power = pcmsig::PowerAt(out, begin, end, c.freq, c.outRate);
    // On PowerAt()'s scale a sine of amplitude A measures A * A / 4, here 36,000,000, and 5
    // percent either way is accepted. This catches a wrong gain, which the crossings cannot show.
    EXPECT_NEAR(power, amplitude * amplitude / 4, amplitude * amplitude / 4 * 0.05);
    EXPECT_LT(pcmsig::PowerAt(out, begin, end, c.freq * 1.1, c.outRate), power / 1000);
    EXPECT_LT(pcmsig::PowerAt(out, begin, end, c.freq * 0.9, c.outRate), power / 1000);

    // No clicks: no step larger than the sine's steepest slope allows.
    double slope = 2 * M_PI * c.freq * amplitude / c.outRate;
    // At 1000 Hz and 48000 samples a second the steepest step is about 1571, so the limit is about
    // 1657. A seam between two chunks that jumps further fails.
    EXPECT_LT(pcmsig::LargestStep(out, begin, end), slope * 1.05 + 8);

    // Cutting the stream into buffers changes nothing: one call gives the same samples.
    std::vector<uint8_t> whole = Resample(in, {(int)in.size()}, c.inRate, c.outRate, 1);
    std::vector<double> one = pcmsig::Channel(whole, 1, 0);
    // The two runs may hold back different amounts at the end, so only their common start is
    // compared. The length check below keeps a nearly empty result from passing.
    size_t common = std::min(one.size(), out.size());
    EXPECT_GE(common, (size_t)(expected * 0.95));
    double worst = 0;
    for (size_t i = 0; i < common; ++i) {
        worst = std::max(worst, fabs(one[i] - out[i]));
    }
    // Samples may differ by one rounding step, no more.
    EXPECT_LE(worst, 1.0);
}

// The rates cover a whole ratio, 3 to 1, and fractional ones such as 147 to 160. The names become
// part of the gtest names, so they must be unique and free of punctuation.
INSTANTIATE_TEST_SUITE_P(Rates, ResampleSine,
                         ::testing::Values(SineCase{"up44100to48000", 44100, 48000, 1000},
                                           SineCase{"down48000to16000", 48000, 16000, 1000},
                                           SineCase{"down48000to16000at440", 48000, 16000, 440},
                                           SineCase{"up8000to44100", 8000, 44100, 300}),
                         [](const ::testing::TestParamInfo<SineCase> &info) { return std::string(info.param.name); });

// Each channel carries its own tone, so leakage or swapped channels show up as power at the other
// channel's frequency. The wanted tone must be more than 1000 times stronger.
TEST(Resample, StereoChannelsStayApart) {
    const int inRate = 44100, outRate = 48000;
    std::vector<uint8_t> in = pcmsig::Sine(inRate, inRate, {500, 1500});
    std::vector<uint8_t> out = Resample(in, pcmsig::UnevenChunks(in.size()), inRate, outRate, 2);
    std::vector<double> left = pcmsig::Channel(out, 2, 0), right = pcmsig::Channel(out, 2, 1);
    size_t begin = outRate / 10, end = left.size() - outRate / 10;
    EXPECT_GT(pcmsig::PowerAt(left, begin, end, 500, outRate), 1000 * pcmsig::PowerAt(left, begin, end, 1500, outRate));
    EXPECT_GT(pcmsig::PowerAt(right, begin, end, 1500, outRate),
              1000 * pcmsig::PowerAt(right, begin, end, 500, outRate));
}

// Refusal is reported as a zero handle. The last two rows lie one step past the channel and rate
// limits, so a check that is off by one fails here.
TEST(Resample, CreateRefusesImpossibleStreams) {
    const struct {
        int inRate, outRate, channels;
    } cases[] = {{0, 48000, 1},
                 {44100, 0, 1},
                 {-44100, 48000, 1},
                 {44100, 48000, 0},
                 {44100, 48000, -1},
                 {44100, 48000, DOVO_MAX_CHANNELS + 1},
                 {DOVO_MAX_RATE + 1, 48000, 1}};
    for (const auto &c : cases) {
        uintptr_t handle = Dovo_ResampleCreateSlot()(c.inRate, c.outRate, c.channels);
        EXPECT_EQ(handle, 0u) << c.inRate << " -> " << c.outRate << " x" << c.channels;
        Dovo_ResampleReleaseSlot()(&handle);  // releasing nothing is harmless
    }
}

// Channels and rates are repeated on every process call and must equal those given at creation.
// Each row changes one argument of a call that is otherwise valid.
TEST(Resample, ProcessRefusesCallsThatDoNotMatchTheHandle) {
    uintptr_t handle = Dovo_ResampleCreateSlot()(44100, 48000, 1);
    ASSERT_NE(handle, 0u);
    // 441 mono frames are 882 bytes, or 10 ms; the nominal output of 960 bytes fits well within
    // the 4096 provided.
    std::vector<uint8_t> in = pcmsig::Sine(44100, 441, {1000});
    std::vector<uint8_t> out(4096);
    const struct {
        const char *name;
        uintptr_t handle;
        int channels, inRate, outRate;
        const uint8_t *in;
        int inBytes;
        uint8_t *out;
    } cases[] = {
        {"null handle", 0, 1, 44100, 48000, in.data(), 882, out.data()},
        {"other channels", handle, 2, 44100, 48000, in.data(), 882, out.data()},
        {"other input rate", handle, 1, 32000, 48000, in.data(), 882, out.data()},
        {"other output rate", handle, 1, 44100, 16000, in.data(), 882, out.data()},
        {"null input", handle, 1, 44100, 48000, nullptr, 882, out.data()},
        {"negative length", handle, 1, 44100, 48000, in.data(), -2, out.data()},
        {"null output", handle, 1, 44100, 48000, in.data(), 882, nullptr},
    };
    for (const auto &c : cases) {
        int outBytes = 77;
        EXPECT_NE(
            Dovo_ResampleProcessSlot()(c.handle, c.channels, c.inRate, c.outRate, c.in, c.inBytes, c.out, &outBytes), 0)
            << c.name;
        EXPECT_EQ(outBytes, 0) << c.name;
    }
    int outBytes = 77;
    EXPECT_NE(Dovo_ResampleProcessSlot()(handle, 1, 44100, 48000, in.data(), 882, out.data(), nullptr), 0);
    // Null input is accepted when the length is zero. The call also shows that the refusals above
    // left the handle usable.
    EXPECT_EQ(Dovo_ResampleProcessSlot()(handle, 1, 44100, 48000, nullptr, 0, out.data(), &outBytes), 0)
        << "an empty buffer is fine";
    EXPECT_EQ(outBytes, 0);
    Dovo_ResampleReleaseSlot()(&handle);
}

}  // namespace
