// tavo-demo end to end: its argument errors and exit codes, a short run of the built-in scene
// and a run on files the test makes, each checked through the files it wrote.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "rgb_image.h"
#include "tests/tools/tool_run.h"
#include "wav_file.h"
#include "y4m_file.h"

namespace {

namespace fs = std::filesystem;

using tooltest::ToolRun;

// Runs the demo binary the build names in TAVO_DEMO_TOOL with one argument string and hands back
// its exit status and output. The tests that could get stuck, on a full disk or a FIFO, call
// RunToolWithin with a limit instead.
ToolRun runDemo(const std::string &arguments) {
    return tooltest::RunTool(TAVO_DEMO_TOOL, arguments);
}

// A fresh folder per test, removed afterwards.
class DemoTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The test name and the process id together keep tests that run at the same time in
        // separate folders. The id can come round again after a crashed run, so SetUp clears the
        // folder before it creates it.
        dir_ = fs::temp_directory_path() / (std::string("tavo-demo-") + info->name() + "-" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string path(const std::string &name) const { return (dir_ / name).string(); }
    fs::path dir_;
};

// A file that cannot be opened gives an empty string, not an error; checkOutputs relies on that to
// report a missing summary.json. It also serves to read a PNG's bytes unchanged.
std::string readText(const std::string &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A number of summary.json, or NAN when the field is missing.
double jsonNumber(const std::string &json, const std::string &field) {
    std::smatch match;
    // The first match in the text wins, whatever object it sits in, and exactly one space must
    // follow the colon. The opening quote is part of the pattern, so asking for "fps" does not
    // stop at "effective_fps". A quoted or null value does not match and gives NAN.
    if (!std::regex_search(json, match, std::regex("\"" + field + "\": (-?[0-9.]+)"))) {
        return NAN;
    }
    return std::stod(match[1]);
}

// Width and height of a PNG that decodes completely, or {0, 0}.
std::pair<int, int> decodePng(const std::string &path) {
    // libpng's simplified reader works in two steps: begin reads the header and fills in the size,
    // finish decodes the pixels. The version has to be set before the first call. Stopping after
    // begin would accept a file whose pixel data is cut short.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        return {0, 0};
    }
    // The format must be chosen between the two steps, because PNG_IMAGE_SIZE depends on it: at 3
    // bytes a pixel, 320x240 needs 230400 bytes.
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        return {0, 0};
    }
    return {static_cast<int>(image.width), static_cast<int>(image.height)};
}

// Reads the whole file and returns its frame count; a file that does not open or has another size
// is a test failure and counts 0. With keepLast the last frame is handed to the caller, who must
// free it. The caller's pointer must start as nullptr, since it is passed to Y4m_FreeFrame before
// the first frame is stored, and it stays so when there are no frames.
size_t countY4mFrames(const std::string &path, int32_t width, int32_t height, YuvFrame **keepLast = nullptr) {
    Y4mReader reader;
    std::string error;
    if (!reader.Open(path, error) || reader.width() != width || reader.height() != height) {
        ADD_FAILURE() << path << ": " << error << " " << reader.width() << "x" << reader.height();
        return 0;
    }
    size_t frames = 0;
    while (YuvFrame *frame = reader.ReadFrame(error)) {
        ++frames;
        if (keepLast != nullptr) {
            // The previous frame is freed before its pointer is overwritten, so one frame at most
            // is held however long the file is.
            Y4m_FreeFrame(*keepLast);
            *keepLast = frame;
        } else {
            Y4m_FreeFrame(frame);
        }
    }
    return frames;
}

// The outputs every run writes, checked against each other and against seconds x fps.
void checkOutputs(const std::string &dir, int32_t width, int32_t height, int seconds, int fps) {
    const std::string json = readText(dir + "/summary.json");
    ASSERT_FALSE(json.empty()) << "no summary.json";
    // NAN stands for a missing field, so this loop checks presence and not values.
    for (const char *field : {"frames_delivered", "effective_fps", "p50", "p99", "audio_frames", "custom_data_items",
                              "cpu_seconds", "late_cycles", "mean"}) {
        EXPECT_FALSE(std::isnan(jsonNumber(json, field))) << "summary.json lacks " << field;
    }
    // For 2 seconds at 20 fps, 40 frames are expected and 32 to 42 accepted, which leaves room for
    // a busy machine. The exact check is the one on video.y4m, which must hold precisely as many
    // frames as the summary claims.
    const double expected = seconds * fps;
    const double delivered = jsonNumber(json, "frames_delivered");
    EXPECT_GE(delivered, 0.8 * expected);
    EXPECT_LE(delivered, expected + 2);
    EXPECT_EQ(countY4mFrames(dir + "/video.y4m", width, height), static_cast<size_t>(delivered));

    WavAudio wav;
    std::string error;
    ASSERT_TRUE(Wav_Read(dir + "/audio.wav", wav, error)) << error;
    EXPECT_EQ(wav.sampleRate, 48000u);
    // An audio frame is 960 samples, 20 ms at 48000 Hz, and the file must hold whole frames to the
    // exact count. The bounds below allow for timing: a 2 second run may have 76800 to 97920
    // samples, the upper one being two frames over.
    EXPECT_EQ(wav.mono.size(), static_cast<size_t>(jsonNumber(json, "audio_frames")) * 960);
    EXPECT_GE(wav.mono.size(), static_cast<size_t>(0.8 * seconds * 48000));
    EXPECT_LE(wav.mono.size(), static_cast<size_t>(seconds * 48000 + 2 * 960));

    for (int i = 1; i <= 4; ++i) {
        EXPECT_EQ(decodePng(dir + "/snapshot-" + std::to_string(i) + ".png"), std::make_pair(width, height))
            << "snapshot " << i;
    }
    // A sheet that does not decode comes back as {0, 0} and fails both checks below, so no
    // separate test for it is needed.
    const auto sheet = decodePng(dir + "/contact-sheet.png");
    EXPECT_GT(sheet.first, 4 * 320);
    EXPECT_GT(sheet.second, 0);
}

// The statuses in the table fall into three groups: 2 for an argument that is refused, 3 for an
// input file that cannot be used and 4 for an output that cannot be written. A new case belongs to
// one of them.
TEST_F(DemoTest, BadArgumentsAndFilesGetTheirOwnExitCodes) {
    Y4mWriter y4m;
    std::string error;
    // A writer opened and closed without a frame leaves a valid name to point at. The cases that
    // use ok.y4m all expect status 2, so what they test is the text after the file name, not the
    // content.
    ASSERT_TRUE(y4m.Open(path("ok.y4m"), 64, 48, 10, error));
    ASSERT_TRUE(y4m.Close(error));
    std::ofstream(path("text.y4m")) << "not a y4m file at all";
    std::ofstream(path("text.wav")) << "not a wav file at all";
    // This file is no PNG, yet two cases that name it expect status 2: a bad position or layer has
    // to be reported ahead of the file's content.
    std::ofstream(path("text.png")) << "not a png";
    std::ofstream(path("a-file")) << "x";
    {
        // The first half of a good PNG, and a header that says 8192x8192.
        ASSERT_TRUE(Png_WriteRgb(path("good.png"), RgbImage(64, 64, Rgb{200, 10, 10}), error)) << error;
        const std::string good = readText(path("good.png"));
        // Half the bytes still begin like a PNG but lack at least the closing chunk, so the file
        // gets past a look at its start and fails when it is decoded.
        std::ofstream(path("trunc.png"), std::ios::binary) << good.substr(0, good.size() / 2);
        // The length 33 is given because the literal contains zero bytes, at the first of which a
        // plain C string would end. No pixel data follows the header, so the size must be refused
        // from the header alone: 8192 x 8192 is 67108864 pixels, twice the limit in the expected
        // message.
        std::ofstream(path("big.png"), std::ios::binary)
            << std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\x20\0\0\0\x20\0\x08\x02\0\0\0\0\0\0\0", 33);
    }
    const struct {
        std::string args;
        int status;
        const char *says;
    } cases[] = {
        {"--frobnicate", 2, "unknown argument"},
        {"--fps", 2, "needs a value"},
        {"--fps 0", 2, "--fps"},
        {"--fps abc", 2, "--fps"},
        {"--seconds -1", 2, "--seconds"},
        {"--size 640", 2, "--size"},
        {"--size 641x480", 2, "--size"},
        {"--video " + path("ok.y4m"), 2, "--video"},
        {"--video " + path("ok.y4m") + "@1,2,3", 2, "--video"},
        {"--image " + path("text.png") + "@x,1", 2, "--image"},
        {"--audio " + path("text.wav") + ":2000", 2, "--audio"},
        {"--quiet=1", 2, "takes no value"},
        {"--mp4", 2, "--record FILE.mp4"},
        {"--bitrate 10", 2, "--bitrate"},
        {"--preset turbo", 2, "--preset"},
        {"--max-latency 5", 2, "--max-latency"},
        {"--av " + path("ok.y4m") + "@0,0:loud", 2, "--av"},
        {"--video " + path("ok.y4m") + "@0,0,64,48:fit=zoom", 2, "fit= wants contain, cover or stretch"},
        {"--video " + path("ok.y4m") + "@0,0:layer=top", 2, "layer= wants a whole number"},
        {"--image " + path("text.png") + "@0,0:layer=5000", 2, "layer= wants a whole number"},
        {"--video " + path("missing.y4m") + "@0,0", 3, "cannot open"},
        {"--video " + path("text.y4m") + "@0,0", 3, "text.y4m"},
        {"--audio " + path("text.wav"), 3, "cannot open"},
        {"--image " + path("text.png") + "@0,0", 3, "text.png"},
        {"--watermark " + path("missing.png") + "@0,0", 3, "watermark"},
        {"--watermark " + path("trunc.png") + "@0,0", 3, "truncated or damaged"},
        {"--image " + path("trunc.png") + "@0,0", 3, "truncated or damaged"},
        {"--image " + path("big.png") + "@0,0", 3, "8192x8192, too large: at most 33554432 pixels"},
        {"--image " + path("text.png") + "@0,0", 3, "truncated or damaged"},
        {"--out " + path("a-file") + " --seconds 1", 4, "output folder"},
    };
    for (const auto &c : cases) {
        const ToolRun run = runDemo("--quiet --out " + path("out") + " " + c.args);  // a case's --out wins
        EXPECT_EQ(run.status, c.status) << c.args << "\n" << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << c.args << "\n" << run.output;
    }
    // The refused runs that keep the common --out share this folder, so one check after the loop
    // covers them together.
    EXPECT_FALSE(fs::exists(path("out/video.y4m"))) << "a refused run wrote output";
}

// A full disk: every output that could not be written whole is removed or, for a recording,
// named incomplete with the bytes that reached it; the run exits 4. The disk is a small tmpfs the
// test mounts (skipped where it cannot).
TEST_F(DemoTest, AFullDiskLeavesNoPartFileAndSaysWhatReachedIt) {
    const struct {
        const char *name;
        const char *args;  // DISK is the full disk
        const char *says;
    } cases[] = {
        {"the output folder", "--out DISK/out", "video.y4m"},
        {"the recording", "--out OUT --record DISK/rec.ts", "rec.ts"},
    };
    for (const auto &c : cases) {
        // The expected file name also makes the mount folder's name, which gives the two cases
        // separate mount points.
        const std::string disk = path(std::string("disk-") + c.says);
        fs::create_directories(disk);
        // Mounting needs privileges that an ordinary user lacks, hence the skip, which ends the
        // whole test and not just this case. A 4:2:0 frame of 320x240 takes 115200 bytes, so not
        // even one fits on a disk of 64 KiB.
        if (mount("tmpfs", disk.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") != 0) {
            GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno) << "): full-disk cases not run";
        }
        // The destructor unmounts at the end of each round and also when an ASSERT returns early.
        // It has to happen before TearDown, because a folder that is still a mount point cannot be
        // removed. MNT_DETACH lets the unmount succeed even while something still has a file open
        // there.
        struct Unmount {
            std::string at;
            ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
        } unmount{disk};
        std::string args = c.args;
        args.replace(args.find("DISK"), 4, disk);
        // The first case has no OUT and skips this. The search is case-sensitive, so the option
        // --out itself is left alone.
        if (args.find("OUT") != std::string::npos) {
            args.replace(args.find("OUT"), 3, path("out"));
        }
        const ToolRun run =
            tooltest::RunToolWithin(60, TAVO_DEMO_TOOL, "--quiet --seconds 2 --size 320x240 --fps 20 " + args);
        EXPECT_EQ(run.status, 4) << c.name << "\n" << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << c.name << "\n" << run.output;
        EXPECT_NE(run.output.find("No space left on device"), std::string::npos) << c.name << "\n" << run.output;
        EXPECT_FALSE(fs::exists(disk + "/out/video.y4m")) << c.name << ": a part of video.y4m was left";
        // The sound file may be gone or be there, but one that is there must read as a proper WAV.
        if (fs::exists(disk + "/out/audio.wav")) {
            WavAudio wav;
            std::string error;
            EXPECT_TRUE(Wav_Read(disk + "/out/audio.wav", wav, error)) << c.name << ": " << error;
        }
        // Wrapping one side in std::string compares the text; two plain char pointers would
        // compare addresses.
        if (std::string(c.says) == "rec.ts") {
            // The recording's part stays, named incomplete, with the bytes that reached it.
            const std::string json = readText(path("out/summary.json"));
            EXPECT_NE(json.find("\"complete\": false"), std::string::npos) << json;
            ASSERT_TRUE(fs::exists(disk + "/rec.ts"));
            // The size is taken from the disk itself, so this has to run while the tmpfs is still
            // mounted, before the guard goes out of scope.
            EXPECT_EQ(jsonNumber(json, "bytes"), static_cast<double>(fs::file_size(disk + "/rec.ts"))) << json;
        }
    }
}

// A FIFO given as an input file has no writer: a reader that opened it would wait forever.
TEST_F(DemoTest, FifoInputsAreRefusedAtOnce) {
    ASSERT_EQ(mkfifo(path("f.wav").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(path("f.y4m").c_str(), 0600), 0);
    const struct {
        const char *tool;
        std::string args;
        int status;
    } cases[] = {
        {TAVO_DEMO_TOOL, "--quiet --seconds 1 --out " + path("out") + " --audio " + path("f.wav"), 3},
        {TAVO_DEMO_TOOL, "--quiet --seconds 1 --out " + path("out") + " --video " + path("f.y4m") + "@0,0", 3},
        {TAVO_ENHANCE_TOOL, path("f.wav") + " " + path("enhanced.wav"), 3},
    };
    for (const auto &c : cases) {
        // The limit turns a tool that waits on the FIFO into a failed case instead of a test run
        // that hangs.
        const ToolRun run = tooltest::RunToolWithin(20, c.tool, c.args);
        EXPECT_EQ(run.status, c.status) << c.tool << " " << c.args << "\n" << run.output;
        // Status 3 has other causes too, so the message must name the FIFO. The test folder's name
        // contains "Fifo", which this case-sensitive search does not mistake for it.
        EXPECT_NE(run.output.find("FIFO"), std::string::npos) << c.args << "\n" << run.output;
    }
}

TEST_F(DemoTest, HelpNamesEveryOptionAndEveryOutput) {
    const ToolRun run = runDemo("--help");
    EXPECT_EQ(run.status, 0);
    // These are plain substring searches over the help text, and an option added to the tool goes
    // unchecked until its word is added here.
    for (const char *word :
         {"--video",      "--image",     "--audio",     "--enhance",   "--watermark",    "--size",
          "--fps",        "--seconds",   "--gpu",       "--out",       "--quiet",        "--record",
          "--stream",     "--av",        "--bitrate",   "--preset",    "--no-files",     "--scene",
          ":loop",        "video.y4m",   "--push-log",  "audio.wav",   "snapshot-N.png", "contact-sheet.png",
          "summary.json", "Exit status", "--no-record", "--no-stream", "--version"}) {
        EXPECT_NE(run.output.find(word), std::string::npos) << word;
    }
    for (const char *tool : {TAVO_DEMO_TOOL, TAVO_ENHANCE_TOOL}) {
        const ToolRun version = tooltest::RunTool(tool, "--version");
        EXPECT_EQ(version.status, 0) << tool;
        // The search stops before the version number, so a new release does not break it.
        EXPECT_NE(version.output.find("(libtavo "), std::string::npos) << version.output;
    }
}

TEST_F(DemoTest, BuiltInSceneWritesConsistentOutputs) {
    // No source is given, which selects the built-in scene, and --quiet is left out because the
    // checks below read the printed table and messages.
    const ToolRun run = runDemo("--seconds 2 --size 320x240 --fps 20 --out " + path("out"));
    ASSERT_EQ(run.status, 0) << run.output;
    for (const char *line : {"frames delivered", "effective fps", "frame interval", "audio frames", "timestamp spacing",
                             "A/V timestamp offset", "custom-data items", "CPU time", "late cycles"}) {
        EXPECT_NE(run.output.find(line), std::string::npos) << "the table lacks " << line;
    }
    checkOutputs(path("out"), 320, 240, 2, 20);
    EXPECT_EQ(decodePng(path("out/scene-image.png")).first, 60);
    // One mission of three sends, each item printed as it arrives.
    EXPECT_EQ(jsonNumber(readText(path("out/summary.json")), "custom_data_items"), 3);
    size_t printed = 0;
    // Each search starts one character past the last hit, so every occurrence counts once, and
    // npos ends the loop.
    for (size_t at = run.output.find("hello from tavo-demo"); at != std::string::npos;
         at = run.output.find("hello from tavo-demo", at + 1)) {
        ++printed;
    }
    EXPECT_EQ(printed, 3u);
}

// GPU mode runs on the GPU module or falls back to software, and says which; the recording of
// the same run is written beside the raw files.
TEST_F(DemoTest, GpuRequestSaysWhatHappened) {
    // The test accepts either renderer, so it can pass with or without a GPU; what it demands is
    // that the output and the summary tell the same story.
    const ToolRun run =
        runDemo("--gpu --seconds 1 --size 160x120 --out " + path("out") + " --record " + path("out.mp4"));
    ASSERT_EQ(run.status, 0) << run.output;
    std::smatch renderer;
    ASSERT_TRUE(std::regex_search(run.output, renderer, std::regex("renderer: ([^\n]*)"))) << run.output;
    const std::string used = renderer[1];
    // rfind with position 0 can match at the very start only, which makes it a prefix test.
    EXPECT_TRUE(used.rfind("GPU: ", 0) == 0 || used.find("fell back to software") != std::string::npos) << used;
    EXPECT_NE(readText(path("out/summary.json")).find("\"renderer\": \"" + used + "\""), std::string::npos);
    // Whichever renderer ran, the sources were drawn: the full-frame colour bars, not black.
    YuvFrame *last = nullptr;
    ASSERT_GT(countY4mFrames(path("out/video.y4m"), 160, 120, &last), 0u);
    double sum = 0;
    for (int y = 0; y < 120; ++y) {
        for (int x = 0; x < 160; ++x) {
            // Rows are stepped by strideY and not by the width, since a row in memory may be
            // longer than the picture.
            sum += last->planeY[y * last->strideY + x];
        }
    }
    Y4m_FreeFrame(last);
    // Black has luma 16 in this range, so an average above 60 over the 19200 pixels rules out a
    // frame where nothing was drawn.
    EXPECT_GT(sum / (160 * 120), 60.0) << used;
    EXPECT_GT(fs::file_size(path("out.mp4")), 0u);
}

// A 4:2:0 Y4M of uniform frames of luma `y`; chroma (u, v) on the left half of the chroma
// columns and (v, u) on the right.
void writeY4m(const std::string &file, int32_t w, int32_t h, const char *rate, uint8_t y, int frames, uint8_t u = 128,
              uint8_t v = 128) {
    std::ofstream out(file, std::ios::binary);
    out << "YUV4MPEG2 W" << w << " H" << h << " F" << rate << " Ip A1:1 C420jpeg\n";
    const std::string luma(static_cast<size_t>(w * h), static_cast<char>(y));
    // Chroma sides round up, so a 161x121 picture has 81x61 chroma samples. Rounding down would
    // make each frame too short and shift the ones after it.
    const size_t cw = static_cast<size_t>((w + 1) / 2), ch = static_cast<size_t>((h + 1) / 2);
    std::string planeU, planeV;
    for (size_t row = 0; row < ch; ++row) {
        for (size_t x = 0; x < cw; ++x) {
            // With 31 chroma columns, 0 to 14 get the first colour and 15 to 30 the other. The
            // default of 128 for both gives plain grey.
            planeU.push_back(static_cast<char>(x < cw / 2 ? u : v));
            planeV.push_back(static_cast<char>(x < cw / 2 ? v : u));
        }
    }
    for (int i = 0; i < frames; ++i) {
        out << "FRAME\n" << luma << planeU << planeV;
    }
}

// Writes a 16-bit stereo WAV of a 300 Hz tone with a peak of 8000. Both channels carry the same
// samples, so averaging them to mono keeps the level.
void writeStereoWav(const std::string &file, uint32_t rate, size_t frames) {
    std::string data;
    for (size_t i = 0; i < frames; ++i) {
        const int16_t s = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 300.0 * i / rate));
        for (int c = 0; c < 2; ++c) {
            data.push_back(static_cast<char>(s & 0xFF));
            data.push_back(static_cast<char>((s >> 8) & 0xFF));
        }
    }
    // WAV numbers are stored low byte first: 22050, which is 0x5622, becomes 22 56 00 00.
    auto u32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    auto u16 = [](uint16_t v) { return std::string{char(v), char(v >> 8)}; };
    std::ofstream out(file, std::ios::binary);
    // The RIFF size counts what follows its own 8 bytes: 36 bytes of header plus the samples. A
    // stereo frame is 4 bytes, so 11025 frames are 44100 bytes of data and a RIFF size of 44136,
    // and 22050 Hz gives 88200 bytes a second.
    out << "RIFF" << u32(static_cast<uint32_t>(36 + data.size())) << "WAVEfmt " << u32(16) << u16(1) << u16(2)
        << u32(rate) << u32(rate * 4) << u16(4) << u16(16) << "data" << u32(static_cast<uint32_t>(data.size())) << data;
}

TEST_F(DemoTest, UserFilesArePlacedScaledAndMixed) {
    // Seven frames at this rate last about a quarter of a second and nothing loops them, yet the
    // luma checks read the last frame of a 2 second run: the video's final picture has to stay on
    // screen.
    writeY4m(path("grey.y4m"), 161, 121, "30000:1001", 200, 7);  // odd sides: cropped to 160x120
    writeStereoWav(path("tone.wav"), 22050, 11025);
    std::string error;
    ASSERT_TRUE(Png_WriteRgb(path("red.png"), RgbImage(40, 30, Rgb{255, 0, 0}), error)) << error;
    const ToolRun run =
        runDemo("--video " + path("grey.y4m") + "@20,10,80,60 --image " + path("red.png") + "@200,150 --audio " +
                path("tone.wav") + ":50 --size 320x240 --fps 20 --seconds 2 " + "--quiet --out " + path("out"));
    ASSERT_EQ(run.status, 0) << run.output;
    checkOutputs(path("out"), 320, 240, 2, 20);
    // Inputs still playing at the end: a push the stopping compositor turns away is no refusal.
    const std::string json = readText(path("out/summary.json"));
    EXPECT_EQ(json.find("\"refused\": 1"), std::string::npos) << json;
    EXPECT_NE(json.find("\"refused\": 0"), std::string::npos) << json;

    YuvFrame *last = nullptr;
    ASSERT_GT(countY4mFrames(path("out/video.y4m"), 320, 240, &last), 0u);
    // The lambda reads through last, so it must not be called once the frame has been freed.
    auto luma = [&](int x, int y) { return last->planeY[y * last->strideY + x]; };
    // Placed at 20,10 with size 80x60, the video covers x 20 to 99 and y 10 to 69, so this and the
    // next check are its opposite corners.
    EXPECT_EQ(luma(20, 10), 200);  // the video's corner, scaled to 80x60
    EXPECT_EQ(luma(99, 69), 200);
    EXPECT_NE(luma(101, 71), 200);       // just outside it
    EXPECT_EQ(luma(0, 0), 16);           // black where nothing is placed
    EXPECT_NEAR(luma(210, 160), 82, 3);  // red of the PNG: BT.601 luma of (255, 0, 0)
    Y4m_FreeFrame(last);

    WavAudio wav;
    ASSERT_TRUE(Wav_Read(path("out/audio.wav"), wav, error)) << error;
    int peak = 0;
    for (int16_t s : wav.mono) {
        peak = std::max(peak, std::abs(static_cast<int>(s)));
    }
    // Volume 50 should bring the tone's peak of 8000 to about 4000. Silence fails the lower bound
    // and a tone at full volume fails the upper one.
    EXPECT_GT(peak, 2000);  // the tone at half volume, resampled to 48000 Hz
    EXPECT_LT(peak, 6000);
}

// Odd-sized inputs keep their colours in both modes: a PNG picture of odd sides (its chroma has
// (w + 1) / 2 columns, which the GPU source reads packed) and a Y4M of odd sides (cropped to
// even), each split into two colours left and right, so that a chroma row read at the wrong
// pitch shows the other half's colour.
TEST_F(DemoTest, OddSizedInputsKeepTheirColoursInBothModes) {
    RgbImage picture(41, 31, Rgb{0, 0, 255});
    for (int y = 0; y < picture.height; ++y) {
        // Columns 0 to 20 stay blue and 21 to 40 turn red. The chroma column shared by 20 and 21
        // mixes both colours, so the spots below keep well away from the border.
        for (int x = 21; x < picture.width; ++x) {
            picture.Set(x, y, Rgb{255, 0, 0});
        }
    }
    std::string error;
    ASSERT_TRUE(Png_WriteRgb(path("odd.png"), picture, error)) << error;
    writeY4m(path("odd.y4m"), 61, 45, "25:1", 120, 5, 200, 60);
    // Spots low in the picture matter because a wrong pitch drifts further with each row. At (104,
    // 84) the sample is chroma column 2 of row 12 in the picture; a pitch off by one would read
    // about 12 columns away, in the other colour. U then differs by 150, far beyond the tolerance
    // of 8.
    const struct {
        int x, y;  // in the output
        int yy, u, v;
        const char *what;
    } spots[] = {
        {104, 64, 41, 240, 110, "blue half of the picture, top"},  {104, 84, 41, 240, 110, "blue half, bottom"},
        {134, 64, 81, 90, 240, "red half of the picture, top"},    {134, 84, 81, 90, 240, "red half, bottom"},
        {14, 14, 120, 200, 60, "left half of the video"},          {14, 40, 120, 200, 60, "left half, bottom"},
        {50, 40, 120, 60, 200, "right half of the video, bottom"},
    };
    for (const char *mode : {"", "--gpu "}) {
        const ToolRun run =
            runDemo(std::string(mode) + "--video " + path("odd.y4m") + "@0,0:loop --image " + path("odd.png") +
                    "@100,60 --size 160x120 --fps 10 --seconds 1 --quiet --out " + path("out"));
        ASSERT_EQ(run.status, 0) << mode << run.output;
        YuvFrame *last = nullptr;
        ASSERT_GT(countY4mFrames(path("out/video.y4m"), 160, 120, &last), 0u);
        for (const auto &s : spots) {
            // Chroma has half the resolution both ways: output pixel (134, 84) reads chroma sample
            // (67, 42).
            const int cx = s.x / 2, cy = s.y / 2;
            EXPECT_NEAR(last->planeY[s.y * last->strideY + s.x], s.yy, 8) << mode << s.what;
            EXPECT_NEAR(last->planeU[cy * last->strideU + cx], s.u, 8) << mode << s.what;
            EXPECT_NEAR(last->planeV[cy * last->strideV + cx], s.v, 8) << mode << s.what;
        }
        Y4m_FreeFrame(last);
    }
}

// A scene file holds what the options hold; an error names the file and the key, and options
// on the command line override the file.
TEST_F(DemoTest, SceneFilesAreReadCheckedAndOverridden) {
    writeY4m(path("grey.y4m"), 64, 48, "10:1", 200, 5);
    // The audio file named here is deliberately absent. That shows whether the file's sources are
    // opened: the run that overrides them must succeed, and the run on the scene alone must fail.
    std::ofstream(path("good.json")) << R"({"width": 160, "height": 120, "fps": 10, "seconds": 1,
        "sources": [{"video": "grey.y4m", "x": 8, "y": 8, "loop": true, "layer": 1},
                    {"audio": "missing-is-not-read.wav", "volume": 50}]})";
    // The stray brace is the 13th character of the second line, counting its leading space, which
    // is the position the error must give.
    std::ofstream(path("bad-json.json")) << "{\"fps\": 10,\n \"seconds\": }";
    std::ofstream(path("bad-key.json")) << R"({"fps": 10, "colour": "red"})";
    std::ofstream(path("bad-value.json")) << R"({"sources": [{"video": "grey.y4m", "x": "left"}]})";
    std::ofstream(path("bad-size.json")) << R"({"width": 161})";
    std::ofstream(path("mute-volume.json")) << R"({"sources": [{"video": "grey.y4m", "volume": 50}]})";
    // No grey.png is made, yet status 2 is expected, so the misplaced volume has to be reported
    // before the picture is looked for.
    std::ofstream(path("image-volume.json")) << R"({"sources": [{"image": "grey.png", "volume": 50}]})";
    std::ofstream(path("bad-fit.json")) << R"({"sources": [{"video": "grey.y4m", "fit": "zoom"}]})";
    const struct {
        std::string args;
        int status;
        const char *says;
    } cases[] = {
        {"--scene " + path("missing.json"), 3, "missing.json"},
        {"--scene " + path("bad-json.json"), 2, "line 2, column 13"},
        {"--scene " + path("bad-key.json"), 2, "unknown key \"colour\""},
        {"--scene " + path("bad-value.json"), 2, "\"sources[0].x\" wants a whole number"},
        {"--scene " + path("bad-size.json"), 2, "\"width\""},
        {"--scene " + path("mute-volume.json"), 2, "\"sources[0].volume\": a video source has no audio"},
        {"--scene " + path("image-volume.json"), 2, "\"sources[0].volume\": an image source has no audio"},
        {"--scene " + path("bad-fit.json"), 2, "\"sources[0].fit\" wants"},
        // The file's audio source is never opened: the command line's sources replace the file's.
        {"--scene " + path("good.json") + " --fps 20 --video " + path("grey.y4m") + "@0,0", 0, ""},
    };
    for (const auto &c : cases) {
        const ToolRun run = runDemo("--quiet --out " + path("out") + " " + c.args);
        EXPECT_EQ(run.status, c.status) << c.args << "\n" << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << c.args << "\n" << run.output;
        if (c.status != 0) {
            // Skips the 8 characters of "--scene " and takes the path up to the next space.
            // Without one, the count is far too large and substr stops at the end of the string.
            EXPECT_NE(run.output.find(c.args.substr(8, c.args.find(' ', 8) - 8)), std::string::npos) << run.output;
        }
    }
    // The last case is the one that succeeds, so this summary is from the run with both a scene
    // file and overriding options.
    const std::string json = readText(path("out/summary.json"));
    EXPECT_EQ(jsonNumber(json, "fps"), 20);     // the command line's
    EXPECT_EQ(jsonNumber(json, "width"), 160);  // the file's
    // The file on its own: its sources, paths beside it.
    const ToolRun run = runDemo("--quiet --out " + path("out2") + " --scene " + path("good.json"));
    EXPECT_EQ(run.status, 3) << run.output;  // its audio file is missing
    // The scene gives a bare file name; finding the full path in the message shows that it was
    // looked up beside the scene file.
    EXPECT_NE(run.output.find(path("missing-is-not-read.wav")), std::string::npos) << run.output;
}

}  // namespace
