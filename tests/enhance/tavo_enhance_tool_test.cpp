// tavo-enhance end to end: a generated WAV in, a WAV of the same length aligned with it out,
// clear errors and exit codes for files it cannot use.
#include "tavo/tavo_enhance.h"
#include "tests/tools/tool_run.h"

#include "enhance_signals.h"
#include "rgb_image.h"
#include "wav_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace {

using tooltest::ToolRun;

// Arguments go over as one string with spaces between them, so every path in it has to be free of
// spaces; the names that scratch builds are.
ToolRun runTool(const std::string &arguments) {
    return tooltest::RunTool(TAVO_ENHANCE_TOOL, arguments);
}

// Writes the low byte first, as WAV headers and samples need on any host: 0x1234 becomes 34 12.
// Callers cast negative samples to uint16_t, which keeps their two's complement bits, so -1 is
// stored as FF FF.
void put16(std::string &s, uint16_t v) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>(v >> 8));
}
void put32(std::string &s, uint32_t v) {
    put16(s, static_cast<uint16_t>(v));
    put16(s, static_cast<uint16_t>(v >> 16));
}

// A WAV file of any format: the data bytes as given, the header as asked.
void writeWav(const std::string &path, uint16_t formatTag, uint16_t channels, uint32_t rate, uint16_t bits,
              const std::string &data, uint32_t claimedDataBytes = 0) {
    // The RIFF size counts everything after its own 8 bytes: 4 for WAVE, 12 for the LIST chunk, 24
    // for fmt, 8 for the data header and then the samples, which is 36 + 12 + data.size(). Adding
    // or resizing a chunk here means changing that sum.
    std::string file = "RIFF";
    put32(file, static_cast<uint32_t>(36 + 12 + data.size()));
    file += "WAVE";
    file += "LIST";  // a chunk the reader must skip
    put32(file, 4);
    file += "INFO";
    file += "fmt ";
    put32(file, 16);
    put16(file, formatTag);
    put16(file, channels);
    put32(file, rate);
    put32(file, rate * channels * bits / 8);
    put16(file, static_cast<uint16_t>(channels * bits / 8));
    put16(file, bits);
    file += "data";
    // Zero stands for the true size, so a false claim of 0 bytes cannot be made. A false claim
    // changes this field alone; the RIFF size above still tells the real length.
    put32(file, claimedDataBytes ? claimedDataBytes : static_cast<uint32_t>(data.size()));
    file += data;
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the tool is started on it.
    std::ofstream(path, std::ios::binary) << file;
}

// Sample pairs go left then right. The loop runs over the length of left, so right must be at
// least as long.
std::string interleave(const std::vector<int16_t> &left, const std::vector<int16_t> &right) {
    std::string data;
    for (size_t i = 0; i < left.size(); i++) {
        put16(data, static_cast<uint16_t>(left[i]));
        put16(data, static_cast<uint16_t>(right[i]));
    }
    return data;
}

std::string monoData(const std::vector<int16_t> &pcm) {
    std::string data;
    for (int16_t s : pcm) {
        put16(data, static_cast<uint16_t>(s));
    }
    return data;
}

WavAudio readBack(const std::string &path) {
    WavAudio audio;
    std::string error;
    // The fatal ASSERT macros return void and cannot be used in a function that returns a value.
    // After a failed read the test goes on, so callers check the size before they index the
    // samples.
    EXPECT_TRUE(Wav_Read(path, audio, error)) << error;
    return audio;
}

// Scratch files of one test, named apart (tests run side by side) and removed afterwards.
class TavoEnhanceTool : public ::testing::Test {
  protected:
    // The path is recorded before any file exists, so a file made by the tool is removed as well.
    // Asking twice for one name in the same test gives the same path, and the process id keeps
    // parallel runs apart. The name holds no folder, so it is relative to the working directory.
    std::string scratch(const std::string &name) {
        const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
        files.push_back(std::string("enhance_tool_") + test->name() + "_" + std::to_string(testos::ProcessId()) + "_" +
                        name);
        return files.back();
    }
    // Runs after a failed ASSERT too. Names that were never created or were listed twice just make
    // remove fail, which is ignored.
    void TearDown() override {
        for (const std::string &file : files) {
            std::remove(file.c_str());
        }
    }

  private:
    std::vector<std::string> files;
};

TEST_F(TavoEnhanceTool, StereoFileComesOutMonoAlignedAndOfTheSameLength) {
    const uint32_t rate = 22050;
    const size_t length = 6 * rate + 123;  // not a whole number of blocks
    std::vector<int16_t> left = enhance_signals::noisyTone(length, rate, 600.0, 0.4, 0.02, 1, 4000);
    std::vector<int16_t> right = enhance_signals::noisyTone(length, rate, 1500.0, 0.3, 0.02, 2, 3000);
    const size_t gapStart = 40000, gapEnd = 43000;  // digital silence across several blocks
    for (size_t i = gapStart; i < gapEnd; i++) {
        left[i] = right[i] = 0;
    }
    const std::string in = scratch("in.wav"), out = scratch("out.wav");
    writeWav(in, 1, 2, rate, 16, interleave(left, right));

    const ToolRun run = runTool(in + " " + out);
    ASSERT_EQ(run.status, 0) << run.output;
    const WavAudio mono = readBack(in);
    const WavAudio enhanced = readBack(out);
    EXPECT_EQ(enhanced.channels, 1);
    EXPECT_EQ(enhanced.sampleRate, rate);
    ASSERT_EQ(enhanced.mono.size(), length);
    // Checks the reference itself before it is relied on: both channels are averaged, and halves
    // round away from zero, so 3 and 4 give 4. The sum is taken as int and cannot overflow.
    EXPECT_EQ(mono.mono[1000], static_cast<int16_t>(std::lround((left[1000] + right[1000]) / 2.0)));

    // Aligned: the output correlates with the input best at lag 0, over the whole file.
    auto correlation = [&](long lag) {
        double sum = 0.0;
        // The margin of 1000 samples at both ends keeps i + lag inside the file for the lags tried
        // below, which reach 600 either way.
        for (size_t i = 1000; i + 1000 < length; i++) {
            sum += static_cast<double>(enhanced.mono[i]) * mono.mono[static_cast<size_t>(static_cast<long>(i) + lag)];
        }
        return sum;
    };
    const double atZero = correlation(0);
    // An output that came d samples late would match best at lag -d. The list has near misses of 1
    // and 7 samples, a whole block of 512 and a distance beyond it.
    for (long lag : {-1L, 1L, -7L, 7L, -512L, 512L, -600L, 600L}) {
        EXPECT_GT(atZero, correlation(lag)) << "lag " << lag;
    }
    // Blocks wholly inside the silence stay silent; the start and the tail came out.
    for (size_t i = 40448; i < 43008 - 512; i++) {
        ASSERT_EQ(enhanced.mono[i], 0) << i;
    }
    auto energy = [&](size_t from, size_t count) {
        double e = 0.0;
        for (size_t i = from; i < from + count; i++) {
            e += static_cast<double>(enhanced.mono[i]) * enhanced.mono[i];
        }
        return e;
    };
    EXPECT_GT(energy(0, 512), 0.0);
    // The last 123 samples are what the length has beyond six whole seconds. They are silent if
    // the tool pads the end with zeros instead of getting the held samples out of the enhancer.
    EXPECT_GT(energy(length - 123, 123), 0.0);
    // Both tones sound in 4000 ... 6000 and neither in 18000 ... 20000: the noise went down.
    EXPECT_GT(energy(4300, 1500), 20.0 * energy(18300, 1500));
}

TEST_F(TavoEnhanceTool, OutputIsTheEnhancersOwnSampleForSample) {
    const uint32_t rate = 16000;
    const std::vector<int16_t> pcm = enhance_signals::noisyTone(50000, rate, 300.0, 0.2, 0.05, 3, 2500);
    const std::string in = scratch("in.wav"), out = scratch("out.wav");
    writeWav(in, 1, 1, rate, 16, monoData(pcm));
    ASSERT_EQ(runTool(in + " " + out).status, 0);
    const WavAudio enhanced = readBack(out);
    ASSERT_EQ(enhanced.mono.size(), pcm.size());

    // The same stream pushed straight through the library, with enough after it to get it out.
    std::vector<int16_t> stream = pcm;
    // The enhancer gives samples back later than it takes them. With 1024 zeros behind the 50000
    // samples, the check below requires at least 50000 to have come out; whatever exceeds that is
    // cut off before comparing.
    stream.resize(pcm.size() + 1024, 0);
    SpeechEnhancer *enhancer = Tavo_Audio_OpenEnhance();
    std::vector<int16_t> direct(TAVO_ENHANCE_MAX_OUT_BYTES(stream.size() * 2) / 2);
    int32_t outBytes = 0;
    // The whole stream goes in with one call, so the tool has to reach the same samples whatever
    // size of pieces it pushes.
    ASSERT_EQ(Tavo_Audio_EnhanceSpeech(enhancer, enhance_signals::bytesOf(stream.data()),
                                       static_cast<int32_t>(stream.size() * 2), enhance_signals::bytesOf(direct.data()),
                                       &outBytes),
              0);
    Tavo_Audio_CloseEnhance(enhancer);
    ASSERT_GE(static_cast<size_t>(outBytes / 2), pcm.size());
    direct.resize(pcm.size());
    EXPECT_EQ(enhanced.mono, direct);
}

TEST_F(TavoEnhanceTool, ShortAndSilentFilesKeepTheirLength) {
    struct Case {
        const char *name;
        std::vector<int16_t> pcm;
        bool silent;
    };
    const Case cases[] = {
        {"shorter than the warm-up", enhance_signals::noisyTone(1000, 8000.0, 440.0, 0.5, 0.01, 4), false},
        {"all zero", std::vector<int16_t>(5000, 0), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Both rounds get the same two paths, so the second case overwrites the files of the
        // first.
        const std::string in = scratch("in.wav"), out = scratch("out.wav");
        writeWav(in, 1, 1, 8000, 16, monoData(c.pcm));
        const ToolRun run = runTool("--quiet " + in + " " + out);
        ASSERT_EQ(run.status, 0) << run.output;
        const WavAudio enhanced = readBack(out);
        ASSERT_EQ(enhanced.mono.size(), c.pcm.size());
        // For the short file this must be false: 1000 zeros would have the right length but would
        // mean that its audio was lost.
        const bool silent = std::all_of(enhanced.mono.begin(), enhanced.mono.end(), [](int16_t s) { return s == 0; });
        EXPECT_EQ(silent, c.silent);
    }
}

TEST_F(TavoEnhanceTool, TruncatedDataIsUsedAsFarAsItGoes) {
    const std::vector<int16_t> pcm = enhance_signals::noisyTone(10000, 44100.0, 440.0, 0.5, 0.01, 5);
    const std::string in = scratch("in.wav"), out = scratch("out.wav");
    // The header claims almost 4 GiB while 20000 bytes follow. The reader has to stop at the end
    // of the file and keep the 10000 samples that are there.
    writeWav(in, 1, 1, 44100, 16, monoData(pcm), 0xFFFFFFF0u);  // a recorder that never closed its file
    const ToolRun run = runTool(in + " " + out);
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(readBack(out).mono.size(), pcm.size());
}

TEST_F(TavoEnhanceTool, SpectrogramPicture) {
    const std::vector<int16_t> pcm = enhance_signals::noisyTone(44100, 44100.0, 440.0, 0.5, 0.05, 6, 5000);
    const std::string in = scratch("in.wav"), out = scratch("out.wav"), png = scratch("spec.png");
    writeWav(in, 1, 1, 44100, 16, monoData(pcm));
    ASSERT_EQ(runTool("--spectrogram " + png + " " + in + " " + out).status, 0);
    std::ifstream file(png, std::ios::binary);
    // A PNG starts with an 8-byte signature, then the IHDR chunk's length and type, 4 bytes each,
    // so the width stands at byte 16 and the height at byte 20, both big-endian. For these 44100
    // samples that is 84 + 1 = 85 frames and a width of 56 + 85 + 96 = 237; the height is 594.
    std::vector<unsigned char> head(24);
    file.read(reinterpret_cast<char *>(head.data()), 24);
    ASSERT_TRUE(file.good());
    EXPECT_EQ(std::memcmp(head.data(), "\x89PNG\r\n\x1a\n", 8), 0);
    auto be32 = [&](size_t at) {
        return static_cast<uint32_t>(head[at] << 24 | head[at + 1] << 16 | head[at + 2] << 8 | head[at + 3]);
    };
    // One column per frame between the frequency labels (56) and the legend (96); two panels
    // of 256 rows under their captions (22, 26) above the time axis (34).
    EXPECT_EQ(be32(16), 56u + (44100u - 1024) / 512 + 1 + 96);
    EXPECT_EQ(be32(20), 22u + 2 * 256 + 26 + 34);

    // The WAV path is fine here, so status 4 comes from the picture alone. It is the same status
    // that an output WAV which cannot be created gives.
    EXPECT_EQ(runTool("--spectrogram /nonexistent-dir/spec.png " + in + " " + out).status, 4);
}

// The statuses form a scheme: 0 for success, 2 for a wrong command line, 3 for an input that
// cannot be used and 4 for an output that cannot be created.
TEST_F(TavoEnhanceTool, UnusableInputsAndCommandLines) {
    const std::string garbage = scratch("garbage.wav"), empty = scratch("empty.wav"), eightBit = scratch("8bit.wav"),
                      floats = scratch("float.wav"), good = scratch("good.wav"), out = scratch("out.wav");
    std::ofstream(garbage, std::ios::binary) << std::string(3000, '\x5a');
    std::ofstream(empty, std::ios::binary) << "";
    const std::string noFormat = scratch("nofmt.wav");
    // The explicit length of 28 is needed because the literal holds zero bytes, at the first of
    // which a plain conversion to std::string would stop. The RIFF size 0x14 is 20, the 28 bytes
    // less the first 8.
    std::ofstream(noFormat, std::ios::binary) << std::string("RIFF\x14\0\0\0WAVEfmt \0\0\0\0data\0\0\0\0", 28);
    // 0x80 is the zero level of unsigned 8-bit samples. 4000 of them at 8000 Hz last 0.50 s, the
    // duration expected below.
    writeWav(eightBit, 1, 1, 8000, 8, std::string(4000, '\x80'));
    // Format tag 3 means IEEE float. 4000 bytes are 1000 samples of 4 bytes, or 0.125 s, which the
    // tool prints as 0.12.
    writeWav(floats, 3, 1, 8000, 32, std::string(4000, '\0'));
    writeWav(good, 1, 1, 8000, 16, std::string(4000, '\x01'));
    const std::string noSamples = scratch("nosamples.wav"), hugeRate = scratch("hugerate.wav");
    writeWav(noSamples, 1, 1, 8000, 16, "");
    writeWav(hugeRate, 1, 1, 4294967295u, 16, std::string(4000, '\x01'));
    // What the tool answers: read as tavo-demo reads audio files, through the media layer, which
    // takes any sample format; the build without it (Windows) reads 16-bit PCM WAV alone.
    struct Answer {
        int status;
        const char *message;
    };
    struct Case {
        const char *name;
        std::string arguments;
        Answer media, wavOnly;
    };
    const Case cases[] = {
        {"missing file", scratch("missing.wav") + " " + out, {3, "No such file"}, {3, "No such file"}},
        {"garbage", garbage + " " + out, {3, "cannot open"}, {3, "is not a WAV file"}},
        {"empty file", empty + " " + out, {3, "cannot open"}, {3, "is not a WAV file"}},
        {"empty fmt chunk", noFormat + " " + out, {3, "cannot open"}, {3, "has a fmt chunk of 0 bytes"}},
        {"8-bit PCM", eightBit + " " + out, {0, "0.50 s of 8000 Hz"}, {3, "only 16-bit PCM is supported"}},
        {"float samples", floats + " " + out, {0, "0.12 s of 8000 Hz"}, {3, "only 16-bit PCM is supported"}},
        {"no samples", noSamples + " " + out, {3, "holds no samples"}, {3, "holds no samples"}},
        {"a rate of 4294967295 Hz", hugeRate + " " + out, {3, "cannot open"}, {3, "its sample rate is"}},
        {"no arguments", "", {2, "wants IN.wav OUT.wav"}, {2, "wants IN.wav OUT.wav"}},
        {"one file", good, {2, "wants IN.wav OUT.wav"}, {2, "wants IN.wav OUT.wav"}},
        {"unknown option",
         "--louder " + good + " " + out,
         {2, "unknown argument \"--louder\""},
         {2, "unknown argument \"--louder\""}},
        {"unwritable output", good + " /nonexistent-dir/out.wav", {4, "cannot create"}, {4, "cannot create"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The choice is fixed when the test is built, so one run checks only one of the two
        // columns. A new case needs both answers.
        const Answer &want = TAVO_ENHANCE_MEDIA_LAYER ? c.media : c.wavOnly;
        const ToolRun run = runTool(c.arguments);
        EXPECT_EQ(run.status, want.status) << run.output;
        // Only a fragment of the message is looked for, because the full text can contain scratch
        // paths that differ from run to run.
        EXPECT_NE(run.output.find(want.message), std::string::npos) << run.output;
    }
}

// Width and height from a PNG file's header, or {0, 0} when it is not one.
std::pair<int64_t, int64_t> pngSize(const std::string &path) {
    int64_t width = 0, height = 0;
    std::string error;
    // Both branches must have the same pair type, hence the int64_t zeros. A file that cannot be
    // read shows up in the caller as a width of 0.
    return Png_ReadSize(path, width, height, error) ? std::make_pair(width, height)
                                                    : std::make_pair(int64_t{0}, int64_t{0});
}

TEST_F(TavoEnhanceTool, SuccessSaysHowMuchTheNoiseInThePausesWentDown) {
    const uint32_t rate = 22050;
    const size_t length = 4 * rate;
    const std::string in = scratch("in.wav"), out = scratch("out.wav"), picture = scratch("spectrogram.png");
    writeWav(in, 1, 1, rate, 16, monoData(enhance_signals::noisyTone(length, rate, 500.0, 0.3, 0.02, 5, 5000)));
    const ToolRun run = runTool("--spectrogram " + picture + " " + in + " " + out);
    ASSERT_EQ(run.status, 0) << run.output;
    // The match holds iterators into run.output, so that string has to outlive m. Group 1 is the
    // duration in seconds and group 2 the change in dB, whose sign the pattern demands.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(run.output, m,
                                  std::regex("([0-9.]+) s of 22050 Hz audio, noise in the pauses ([-+][0-9.]+) dB, "
                                             "enhanced in [0-9.]+ s")))
        << run.output;
    EXPECT_NEAR(std::stod(m[1]), 4.0, 0.01);
    EXPECT_LT(std::stod(m[2]), -6.0);  // steady noise between the bursts is suppressed
    // 88200 samples give 170 + 1 frames, so the width is 56 + 171 + 96 = 323.
    EXPECT_EQ(pngSize(picture).first, static_cast<int64_t>(56u + (length - 1024) / 512 + 1 + 96));
    // With --quiet even a successful run prints nothing, not the summary matched above.
    EXPECT_EQ(runTool("--quiet " + in + " " + out).output, "");
}

}  // namespace
