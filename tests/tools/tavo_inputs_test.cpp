// What users bring, end to end through tavo-demo: inputs made by the ffmpeg program (a test tool
// only) and the composed frames read back from video.y4m. Phone clips with a display rotation
// shown upright, non-square pixels at their display aspect, the three fits into a box, pictures
// and clips with transparency blended by the watermark's rule (software and GPU mode), a loop
// of a B-frame MP4 showing its first picture again, and audio files of every sample format and
// layout taken at the levels the same audio gives as FLAC.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/tools/spawned.h"
#include "tests/tools/tool_run.h"

namespace {

namespace fs = std::filesystem;

struct Yuv {
    int y, u, v;
};

// The frames of a Y4M file of 4:2:0 pictures.
struct Y4mFrames {
    int width = 0, height = 0;
    std::vector<std::string> frames;
    Yuv At(size_t frame, int x, int y) const {
        const std::string &f = frames[frame];
        const size_t luma = static_cast<size_t>(width) * height, chroma = luma / 4;
        const size_t c = static_cast<size_t>(y / 2) * (width / 2) + x / 2;
        return Yuv{static_cast<uint8_t>(f[static_cast<size_t>(y) * width + x]), static_cast<uint8_t>(f[luma + c]),
                   static_cast<uint8_t>(f[luma + chroma + c])};
    }
    Yuv Last(int x, int y) const { return At(frames.size() - 1, x, y); }
};

Y4mFrames readY4m(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::string header;
    std::getline(in, header);
    Y4mFrames out;
    std::istringstream words(header);
    for (std::string word; words >> word;) {
        if (word[0] == 'W') {
            out.width = std::stoi(word.substr(1));
        } else if (word[0] == 'H') {
            out.height = std::stoi(word.substr(1));
        }
    }
    const size_t bytes = static_cast<size_t>(out.width) * out.height * 3 / 2;
    for (std::string line; std::getline(in, line);) {
        std::string frame(bytes, '\0');
        if (!in.read(&frame[0], static_cast<std::streamsize>(bytes))) {
            break;
        }
        out.frames.push_back(std::move(frame));
    }
    return out;
}

// The RMS level (dBFS) of a 16-bit mono WAV's samples after its first `skip` seconds.
double wavLevel(const std::string &path, double skip) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t data = bytes.find("data");
    if (data == std::string::npos) {
        return NAN;
    }
    double sum = 0;
    size_t count = 0;
    for (size_t i = data + 8 + static_cast<size_t>(skip * 48000) * 2; i + 1 < bytes.size(); i += 2) {
        int16_t s;
        std::memcpy(&s, &bytes[i], 2);
        sum += static_cast<double>(s) * s;
        ++count;
    }
    return count == 0 ? NAN : 10 * std::log10(sum / count / (32768.0 * 32768.0));
}

// BT.601 limited-range luma as libyuv computes it from RGB (the watermark's conversion).
int lumaOf(int r, int g, int b) {
    return (66 * r + 129 * g + 25 * b + 0x1080) >> 8;
}

int blend(int s, int a, int d) {
    return (s * a + d * (255 - a) + 255) >> 8;
}

bool near(Yuv got, Yuv want, int tolerance) {
    return std::abs(got.y - want.y) <= tolerance && std::abs(got.u - want.u) <= tolerance &&
           std::abs(got.v - want.v) <= tolerance;
}

std::string show(Yuv c) {
    return std::to_string(c.y) + "/" + std::to_string(c.u) + "/" + std::to_string(c.v);
}

constexpr Yuv kWhite{235, 128, 128};
constexpr Yuv kBlack{16, 128, 128};

class InputsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ =
            fs::temp_directory_path() / (std::string("tavo-inputs-") + info->name() + "-" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string path(const std::string &name) const { return (dir_ / name).string(); }

    void makeInput(const std::vector<std::string> &args) {
        std::ifstream log;
        const int status = Test_RunFfmpeg(args, path("ffmpeg.log"), 120);
        log.open(path("ffmpeg.log"));
        ASSERT_EQ(status, 0) << std::string((std::istreambuf_iterator<char>(log)), {});
    }
    // A run of `seconds` at 10 fps into `out`; its composed frames.
    Y4mFrames run(const std::string &sources, const std::string &out, int seconds = 1,
                  const std::string &size = "128x96", const std::string &extra = "") {
        const tooltest::ToolRun result =
            tooltest::RunToolWithin(120, TAVO_DEMO_TOOL,
                                    "--quiet --size " + size + " --fps 10 --seconds " + std::to_string(seconds) +
                                        " --out " + path(out) + " " + extra + " " + sources);
        EXPECT_EQ(result.status, 0) << sources << "\n" << result.output;
        output_ = result.output;
        return readY4m(path(out + "/video.y4m"));
    }
    std::string output_;
    fs::path dir_;
};

constexpr Yuv kRedYuv{81, 90, 240};
constexpr Yuv kBlueYuv{41, 240, 110};

// A clip whose displayed picture is 64x48, blue with a red band along its top, coded turned by a
// quarter (either way) with the display rotation that turns it back: shown upright, 64x48.
TEST_F(InputsTest, RotatedClipsAreShownUpright) {
    for (const char *rotation : {"90", "270"}) {
        SCOPED_TRACE(rotation);
        const std::string turn = std::string(rotation) == "90" ? "1" : "2";
        makeInput({"-f", "lavfi", "-i", "color=blue:s=64x48:r=10:d=1", "-vf",
                   "drawbox=x=0:y=0:w=64:h=8:color=red:t=fill,transpose=" + turn, "-c:v", "libx264", "-pix_fmt",
                   "yuv420p", path("coded.mp4")});
        makeInput({"-i", path("coded.mp4"), "-c", "copy", "-metadata:s:v", std::string("rotate=") + rotation,
                   path(std::string("phone") + rotation + ".mp4")});
        const Y4mFrames f = run("--video " + path(std::string("phone") + rotation + ".mp4") + "@0,0", rotation);
        ASSERT_FALSE(f.frames.empty());
        EXPECT_TRUE(near(f.Last(32, 2), kRedYuv, 6)) << "top band: " << show(f.Last(32, 2));
        EXPECT_TRUE(near(f.Last(2, 30), kBlueYuv, 6)) << "left edge: " << show(f.Last(2, 30));
        EXPECT_TRUE(near(f.Last(60, 40), kBlueYuv, 6)) << "bottom right: " << show(f.Last(60, 40));
        EXPECT_TRUE(near(f.Last(68, 20), kBlack, 0)) << "64 wide: " << show(f.Last(68, 20));
        EXPECT_TRUE(near(f.Last(20, 52), kBlack, 0)) << "48 high: " << show(f.Last(20, 52));
    }
}

// 32x48 coded pixels of aspect 2:1 are 64x48 on screen.
TEST_F(InputsTest, NonSquarePixelsAreShownAtTheirDisplayAspect) {
    makeInput({"-f", "lavfi", "-i", "color=red:s=32x48:r=10:d=1", "-vf", "setsar=2/1", "-c:v", "libx264", "-pix_fmt",
               "yuv420p", path("wide.mp4")});
    const Y4mFrames f = run("--video " + path("wide.mp4") + "@0,0", "out");
    ASSERT_FALSE(f.frames.empty());
    EXPECT_TRUE(near(f.Last(60, 40), kRedYuv, 6)) << show(f.Last(60, 40));
    EXPECT_TRUE(near(f.Last(68, 40), kBlack, 0)) << show(f.Last(68, 40));
}

// A 2:1 picture (white left eighth, red, green right eighth) in a 64x64 box at (0, 0): contain
// shows it whole, 64x32 in the middle of the box with the rest uncovered; cover fills the box,
// cropping the sides (the white and green bands go); stretch fills it, bands and all.
TEST_F(InputsTest, EachFitModeFillsTheBoxItsWay) {
    makeInput({"-f", "lavfi", "-i", "color=red:s=128x64:r=10:d=1", "-vf",
               "drawbox=x=0:y=0:w=16:h=64:color=white:t=fill,drawbox=x=112:y=0:w=16:h=64:color=0x00FF00:t=fill", "-c:v",
               "libx264", "-pix_fmt", "yuv420p", "-crf", "10", path("wide.mp4")});
    struct Case {
        const char *fit;
        Yuv top, left, middle, right;  // at (32, 4), (2, 32), (32, 32), (62, 32)
    } cases[] = {
        {"contain", kBlack, kWhite, kRedYuv, Yuv{144, 54, 34}},
        {"cover", kRedYuv, kRedYuv, kRedYuv, kRedYuv},
        {"stretch", kRedYuv, kWhite, kRedYuv, Yuv{144, 54, 34}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fit);
        const Y4mFrames f = run("--video " + path("wide.mp4") + "@0,0,64,64:fit=" + c.fit, c.fit);
        ASSERT_FALSE(f.frames.empty());
        EXPECT_TRUE(near(f.Last(32, 4), c.top, 8)) << "top " << show(f.Last(32, 4));
        EXPECT_TRUE(near(f.Last(2, 32), c.left, 8)) << "left " << show(f.Last(2, 32));
        EXPECT_TRUE(near(f.Last(32, 32), c.middle, 8)) << "middle " << show(f.Last(32, 32));
        EXPECT_TRUE(near(f.Last(62, 32), c.right, 8)) << "right " << show(f.Last(62, 32));
        EXPECT_TRUE(near(f.Last(70, 32), kBlack, 0)) << "outside the box " << show(f.Last(70, 32));
    }
    const Y4mFrames f = run("--video " + path("wide.mp4") + "@0,0,64,64", "default");
    EXPECT_TRUE(near(f.Last(32, 4), kBlack, 0)) << "contain is the default";
}

// A PNG with transparent, half-transparent and opaque pixels over a white clip: as an image,
// every sample equals what the same file gives as the watermark, and each pixel follows the
// rule; in GPU mode the same within the renderer's rounding.
TEST_F(InputsTest, APictureWithAlphaIsBlendedByTheWatermarksRule) {
    makeInput({"-f", "lavfi", "-i", "color=white:s=128x96:r=10:d=1", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-crf",
               "0", path("white.mp4")});
    // 16x8: columns of transparent, half blue, opaque red, opaque green (4 px each).
    makeInput({"-f", "lavfi", "-i",
               "color=black:s=16x8,format=rgba,geq=r='if(between(X\\,8\\,11)\\,255\\,0)':"
               "g='if(gte(X\\,12)\\,255\\,0)':b='if(between(X\\,4\\,7)\\,255\\,0)':"
               "a='if(lt(X\\,4)\\,0\\,if(lt(X\\,8)\\,128\\,255))'",
               "-frames:v", "1", path("logo.png")});
    const std::string background = "--video " + path("white.mp4") + "@0,0:loop ";
    const Y4mFrames image = run(background + "--image " + path("logo.png") + "@8,8", "image");
    const Y4mFrames mark = run(background, "mark", 1, "128x96", "--watermark " + path("logo.png") + "@8,8");
    ASSERT_FALSE(image.frames.empty());
    ASSERT_FALSE(mark.frames.empty());
    for (int y = 8; y < 16; ++y) {
        for (int x = 8; x < 24; ++x) {
            ASSERT_TRUE(near(image.Last(x, y), mark.Last(x, y), 0))
                << x << "," << y << ": image " << show(image.Last(x, y)) << ", watermark " << show(mark.Last(x, y));
        }
    }
    EXPECT_TRUE(near(image.Last(9, 10), kWhite, 0)) << "transparent: " << show(image.Last(9, 10));
    EXPECT_EQ(image.Last(13, 10).y, blend(lumaOf(0, 0, 255), 128, 235)) << "half blue";
    EXPECT_EQ(image.Last(17, 10).y, lumaOf(255, 0, 0)) << "opaque red";
    EXPECT_EQ(image.Last(21, 10).y, lumaOf(0, 255, 0)) << "opaque green";

    const Y4mFrames gpu = run(background + "--image " + path("logo.png") + "@8,8", "gpu", 1, "128x96", "--gpu");
    ASSERT_FALSE(gpu.frames.empty());
    if (output_.find("falls back") == std::string::npos && output_.find("fallback") == std::string::npos) {
        EXPECT_TRUE(near(gpu.Last(9, 10), kWhite, 3)) << "GPU transparent: " << show(gpu.Last(9, 10));
        EXPECT_NEAR(gpu.Last(13, 10).y, blend(lumaOf(0, 0, 255), 128, 235), 3) << "GPU half blue";
        EXPECT_NEAR(gpu.Last(17, 10).y, lumaOf(255, 0, 0), 3) << "GPU opaque red";
    }
}

// Clips with alpha over white: VP9 in WebM (yuva420p), QuickTime Animation and PNG in MOV, each
// half-transparent red, and a GIF whose left half is transparent; each pixel the rule's blend.
TEST_F(InputsTest, ClipsWithAlphaAreBlendedOverWhatLiesBelow) {
    makeInput({"-f", "lavfi", "-i", "color=white:s=128x96:r=10:d=1", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-crf",
               "0", path("white.mp4")});
    const std::string halfRed = "color=red@0.5:s=64x32:r=10:d=1,format=";
    const int half = blend(kRedYuv.y, 128, 235);
    struct Case {
        const char *file;
        std::string graph;  // the lavfi input
        std::vector<std::string> codec;
        int leftLuma, rightLuma;  // at (20, 30) and (60, 30): the clip spans 16..79 x 16..47
        bool gpuToo;
    } cases[] = {
        {"vp9.webm", halfRed + "yuva420p", {"-c:v", "libvpx-vp9", "-lossless", "1"}, half, half, true},
        {"qtrle.mov", halfRed + "argb", {"-c:v", "qtrle"}, half, half, false},
        {"png.mov", halfRed + "rgba", {"-c:v", "png"}, half, half, false},
        {"clip.gif",
         "color=black:s=64x32:r=10:d=1,format=rgba,geq=r=255:g=0:b=0:a='if(lt(X\\,32)\\,0\\,255)',split[a][b];"
         "[a]palettegen=reserve_transparent=1[p];[b][p]paletteuse=alpha_threshold=128",
         {},
         235,
         kRedYuv.y,
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        std::vector<std::string> args = {"-f", "lavfi", "-i", c.graph};
        args.insert(args.end(), c.codec.begin(), c.codec.end());
        args.push_back(path(c.file));
        makeInput(args);
        const std::string sources =
            "--video " + path("white.mp4") + "@0,0:loop --video " + path(c.file) + "@16,16:loop";
        for (const char *mode : {"", "--gpu"}) {
            if (*mode && !c.gpuToo) {
                continue;
            }
            SCOPED_TRACE(*mode ? "GPU mode" : "software mode");
            const Y4mFrames f = run(sources, std::string("out-") + c.file + (*mode ? "-gpu" : ""), 1, "128x96", mode);
            ASSERT_FALSE(f.frames.empty());
            EXPECT_NEAR(f.Last(20, 30).y, c.leftLuma, 4) << show(f.Last(20, 30));
            EXPECT_NEAR(f.Last(60, 30).y, c.rightLuma, 4) << show(f.Last(60, 30));
            EXPECT_TRUE(near(f.Last(90, 30), kWhite, 2)) << "beside it " << show(f.Last(90, 30));
        }
    }
}

// An MP4 of one second red then one second blue, made with B-frames (an edit list) and a
// keyframe every half second, looped: after its end the red picture comes again.
TEST_F(InputsTest, ALoopedBFrameMp4StartsAgainAtItsFirstPicture) {
    makeInput({"-f", "lavfi", "-i", "color=red:s=64x48:r=10:d=1", "-f", "lavfi", "-i", "color=blue:s=64x48:r=10:d=1",
               "-filter_complex", "[0][1]concat=n=2:v=1", "-c:v", "libx264", "-bf", "3", "-g", "5", "-pix_fmt",
               "yuv420p", path("clip.mp4")});
    const Y4mFrames f = run("--video " + path("clip.mp4") + "@0,0:loop", "out", 3);
    ASSERT_GE(f.frames.size(), 28u);
    EXPECT_TRUE(near(f.At(15, 32, 24), kBlueYuv, 8)) << "1.5 s: " << show(f.At(15, 32, 24));
    EXPECT_TRUE(near(f.At(25, 32, 24), kRedYuv, 8)) << "2.5 s, the loop's first second: " << show(f.At(25, 32, 24));
}

// One tone as 16-bit WAV, 24-bit WAV, float WAV, 5.1 WAV (the tone in the front left channel)
// and FLAC: each is taken, and mixed at the level its FLAC twin gives.
TEST_F(InputsTest, AudioFilesOfEverySampleFormatAreTakenAtTheLevelsOfTheirFlac) {
    struct Case {
        const char *name;
        std::vector<std::string> codec;
        const char *layout;
    } cases[] = {
        {"s16.wav", {"-c:a", "pcm_s16le"}, "stereo"}, {"s24.wav", {"-c:a", "pcm_s24le"}, "stereo"},
        {"f32.wav", {"-c:a", "pcm_f32le"}, "stereo"}, {"surround.wav", {"-c:a", "pcm_s16le"}, "5.1"},
        {"surround.flac", {"-c:a", "flac"}, "5.1"},   {"stereo.flac", {"-c:a", "flac"}, "stereo"},
    };
    std::vector<double> levels;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {
            "-f", "lavfi", "-i", "sine=f=440:r=44100:d=2", "-af", std::string("pan=") + c.layout + "|c0=c0"};
        args.insert(args.end(), c.codec.begin(), c.codec.end());
        args.push_back(path(c.name));
        makeInput(args);
        const std::string out = std::string("out-") + c.name;
        run("--audio " + path(c.name), out, 2);
        levels.push_back(wavLevel(path(out + "/audio.wav"), 0.5));
        EXPECT_FALSE(std::isnan(levels.back()));
    }
    EXPECT_NEAR(levels[0], levels[5], 0.2) << "16-bit WAV and its FLAC";
    EXPECT_NEAR(levels[1], levels[5], 0.2) << "24-bit WAV";
    EXPECT_NEAR(levels[2], levels[5], 0.2) << "float WAV";
    EXPECT_NEAR(levels[3], levels[4], 0.2) << "5.1 WAV and its FLAC";
}

// The peak resident memory (KiB) of tavo-demo run with `args`, or -1 when it failed.
long peakMemory(const std::vector<std::string> &args) {
    std::vector<std::string> all = {TAVO_DEMO_TOOL};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &a : all) {
        argv.push_back(&a[0]);
    }
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (child < 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return -1;
    }
    return usage.ru_maxrss;
}

// An hour of 48 kHz stereo audio (about 690 MB of PCM) plays with the peak memory of a minute's.
TEST_F(InputsTest, ALongAudioFilePlaysWithTheMemoryOfAShortOne) {
    makeInput({"-f", "lavfi", "-i", "anullsrc=r=48000:cl=stereo:d=3600", "-c:a", "flac", path("hour.flac")});
    makeInput({"-f", "lavfi", "-i", "anullsrc=r=48000:cl=stereo:d=60", "-c:a", "flac", path("minute.flac")});
    const long hour = peakMemory(
        {"--quiet", "--no-files", "--seconds", "8", "--out", path("out-hour"), "--audio", path("hour.flac")});
    const long minute = peakMemory(
        {"--quiet", "--no-files", "--seconds", "8", "--out", path("out-minute"), "--audio", path("minute.flac")});
    ASSERT_GT(hour, 0);
    ASSERT_GT(minute, 0);
    EXPECT_LT(hour, minute + 8 * 1024) << "peak KiB: an hour " << hour << ", a minute " << minute;
}

// A looped audio file of one second, a tone in its first fifth: the tone comes back every
// second, from the file's first sample.
TEST_F(InputsTest, ALoopedAudioFileStartsAgainAtItsFirstSample) {
    makeInput({"-f", "lavfi", "-i", "sine=f=1000:r=48000:d=0.2", "-af", "apad=whole_dur=1", "-c:a", "flac",
               path("beep.flac")});
    run("--audio " + path("beep.flac") + ":loop", "out", 4);
    std::ifstream in(path("out/audio.wav"), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t data = bytes.find("data");
    ASSERT_NE(data, std::string::npos);
    // Onsets: 10 ms blocks that are loud after a quiet one.
    std::vector<double> onsets;
    bool loud = false;
    for (size_t block = 0; data + 8 + (block + 1) * 960 <= bytes.size(); ++block) {
        double sum = 0;
        for (size_t i = 0; i < 480; ++i) {
            int16_t v;
            std::memcpy(&v, &bytes[data + 8 + block * 960 + 2 * i], 2);
            sum += static_cast<double>(v) * v;
        }
        const bool now = sum / 480 > 1e5;
        if (now && !loud) {
            onsets.push_back(static_cast<double>(block) / 100);
        }
        loud = now;
    }
    ASSERT_GE(onsets.size(), 3u);
    for (size_t i = 1; i < onsets.size(); ++i) {
        EXPECT_NEAR(onsets[i] - onsets[i - 1], 1.0, 0.03) << "onset " << i;
    }
}

// A 4:2:2 Y4M file is taken (through the media layer) and shown in its colour.
TEST_F(InputsTest, A422Y4mIsTaken) {
    makeInput({"-f", "lavfi", "-i", "color=red:s=64x48:r=10:d=1", "-pix_fmt", "yuv422p", path("red422.y4m")});
    const Y4mFrames f = run("--video " + path("red422.y4m") + "@0,0", "out");
    ASSERT_FALSE(f.frames.empty());
    EXPECT_TRUE(near(f.Last(32, 24), kRedYuv, 6)) << show(f.Last(32, 24));
}

// A source placed wholly outside the output is taken with a warning that names it.
TEST_F(InputsTest, ASourceWhollyOutsideIsNamedInAWarning) {
    makeInput(
        {"-f", "lavfi", "-i", "color=red:s=64x48:r=10:d=1", "-c:v", "libx264", "-pix_fmt", "yuv420p", path("red.mp4")});
    run("--video " + path("red.mp4") + "@5000,5000 --video " + path("red.mp4") + "@0,0:layer=2", "out");
    EXPECT_NE(output_.find("warning: source '" + path("red.mp4") + "' at 5000,5000"), std::string::npos) << output_;
    EXPECT_EQ(output_.find("at 0,0"), std::string::npos) << output_;
}

}  // namespace
