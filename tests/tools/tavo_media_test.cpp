// tavo-demo's media inputs and encoded outputs end to end: inputs made by the ffmpeg program
// (a test tool only), recordings and a real RTMP server's recordings read back with libavformat.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/tools/media_file.h"
#include "tests/tools/media_marks.h"
#include "tests/tools/rtmp_server.h"
#include "tests/tools/spawned.h"
#include "tests/tools/stream_receiver.h"
#include "tests/tools/tool_run.h"

namespace {

namespace fs = std::filesystem;

// A full path, because Spawned::Start takes a path as argv[0] and involves no shell.
const char kFfmpeg[] = "/usr/bin/ffmpeg";

#if defined(__SANITIZE_THREAD__)
// GCC defines the macro under -fsanitize=thread. Kept as a constant, it lets a test skip rows with
// an ordinary `if`, so the skipped code still compiles in both builds.
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif

// Beep minus flash, for each pair: their median, the output's offset, within `median`; a single
// beep may stray a little further on a loaded machine (a late push or read), never by an
// uncompensated buffer's 160 ms.
void ExpectInStep(const std::vector<double> &offsets, double median, const std::string &what) {
    std::vector<double> sorted = offsets;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_NEAR(sorted[sorted.size() / 2], 0, median) << what << ": median beep - flash";
    for (size_t i = 0; i < offsets.size(); ++i) {
        EXPECT_NEAR(offsets[i], 0, 0.040) << what << ": beep - flash, beep " << i << " of " << offsets.size();
    }
}

class MediaTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::temp_directory_path() / (std::string("tavo-media-") + info->name() + "-" + std::to_string(getpid()));
        // A process id can come round again, so leftovers of an earlier run under the same name
        // are cleared first.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string path(const std::string &name) const { return (dir_ / name).string(); }

    // An input made by ffmpeg from its own generators; fails the test when it cannot be made.
    void makeInput(const std::vector<std::string> &args) {
        ASSERT_EQ(Test_RunFfmpeg(args, path("ffmpeg.log"), 120), 0) << readText(path("ffmpeg.log"));
    }

    // An input of `seconds` at `fps`, 320x240: each picture carries its number in its top 180
    // rows (media_marks.h), its bottom 60 rows flash white on the first three pictures of every
    // second, and a 1 kHz beep of 50 ms starts every second. `out` names the file; `extra` adds
    // output options (a container, a timestamp offset).
    void makeNumbered(const std::string &out, int seconds, int fps, const std::vector<std::string> &extra = {}) {
        const std::string raw = path("numbered.gray");
        {
            std::ofstream file(raw, std::ios::binary);
            std::string picture(320 * 240, '\0');
            for (int n = 0; n < seconds * fps; ++n) {
                const unsigned bits = (static_cast<unsigned>(n) & 0xFFF) | ((~static_cast<unsigned>(n) & 0xFFF) << 12);
                for (int y = 0; y < 240; ++y) {
                    for (int x = 0; x < 320; ++x) {
                        const int k = (y / kMarkBlockH) * 8 + x / kMarkBlockW;
                        const bool white = y < 180 ? ((bits >> k) & 1) != 0 : n % fps < 3;
                        picture[static_cast<size_t>(y) * 320 + x] = static_cast<char>(white ? 235 : 16);
                    }
                }
                file << picture;
            }
        }
        std::vector<std::string> args = {
            "-f",         "rawvideo",
            "-pix_fmt",   "gray",
            "-s",         "320x240",
            "-framerate", std::to_string(fps),
            "-i",         raw,
            "-f",         "lavfi",
            "-i",         "aevalsrc=if(lt(mod(t\\,1)\\,0.05)\\,0.5*sin(2*PI*1000*t)\\,0):s=48000",
            "-t",         std::to_string(seconds),
            "-pix_fmt",   "yuv420p",
            "-c:v",       "libx264",
            "-g",         std::to_string(fps),
            "-tune",      "zerolatency",
            "-c:a",       "aac"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(out);
        makeInput(args);
        fs::remove(raw);
    }

    // tavo-demo in the background, its output in demo.log.
    bool startDemo(Spawned &demo, const std::vector<std::string> &args) {
        // Returns as soon as the program is started; the test then ends it with Signal or Wait and
        // reads demo.log for the failure message.
        std::vector<std::string> argv = {TAVO_DEMO_TOOL};
        argv.insert(argv.end(), args.begin(), args.end());
        return demo.Start(argv, path("demo.log"));
    }

    // Binary, since it also loads media files whose bytes are patched and written back. A file
    // that cannot be opened gives an empty string.
    static std::string readText(const std::string &file) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    fs::path dir_;
};

// A number of the summary's outputs[index] (by field name), or NAN.
double outputNumber(const std::string &json, size_t index, const std::string &field) {
    // Starts at the "outputs" key so that objects listed ahead of it are not counted, then steps
    // to the next {"kind" index + 1 times: index 1 takes two steps and lands on the second output.
    size_t at = json.find("\"outputs\"");
    for (size_t i = 0; at != std::string::npos && i <= index; ++i) {
        at = json.find("{\"kind\"", at + 1);
    }
    std::smatch match;
    // The object is cut at its first closing brace, so it has to be flat: a field behind a nested
    // object would not be found. A missing output leaves an empty string and so NAN, which fails
    // EXPECT_EQ and EXPECT_NEAR instead of passing as 0.
    const std::string rest = at == std::string::npos ? "" : json.substr(at, json.find('}', at) - at);
    return std::regex_search(rest, match, std::regex("\"" + field + "\": (-?[0-9.]+)")) ? std::stod(match[1]) : NAN;
}

// A recording of `seconds` at `fps`: H.264 and AAC, one picture per output frame (within 2),
// audio as long, both starting together (within one frame), a keyframe every 2 s.
void checkEncoded(const MediaFileFacts &facts, double seconds, int fps, const std::string &what) {
    ASSERT_TRUE(facts.opened) << what;
    // Find(true) gives the video stream and Find(false) the audio stream; null means the file has
    // none, hence the checks before the first use.
    const MediaStreamFacts *video = facts.Find(true), *audio = facts.Find(false);
    ASSERT_NE(video, nullptr) << what;
    ASSERT_NE(audio, nullptr) << what;
    EXPECT_EQ(video->codec, "h264") << what;
    EXPECT_EQ(audio->codec, "aac") << what;
    // For 3 s at 20 fps this accepts 58 to 62 packets. The times below are compared with each
    // other and not with zero, so a container whose clock starts elsewhere passes too.
    EXPECT_NEAR(static_cast<double>(video->packets), seconds * fps, 2.0) << what;
    EXPECT_NEAR(audio->end - audio->start, seconds, 0.25) << what;
    EXPECT_LE(std::abs(video->start - audio->start), 1.0 / fps + 0.03) << what;  // AAC's priming aside
    ASSERT_FALSE(video->keyframes.empty()) << what;
    // A file that opened on any other picture could not be decoded from its beginning.
    EXPECT_NEAR(video->keyframes.front(), video->start, 1e-6) << what;
    for (size_t i = 1; i < video->keyframes.size(); ++i) {
        // The spacing may be off by one frame and 10 ms: 0.06 s at 20 fps, so 1.94 to 2.06 s
        // passes.
        EXPECT_NEAR(video->keyframes[i] - video->keyframes[i - 1], 2.0, 1.0 / fps + 0.01) << what << " key " << i;
    }
    // A lower bound with the fraction cut off: 5 s asks for at least 2 keyframes, though a key at
    // 0, 2 and 4 s gives 3.
    EXPECT_GE(video->keyframes.size(), static_cast<size_t>(seconds / 2)) << what;
}

// Splits a 320x240 output into four quadrants of 160x120: red, blue, white and one left empty. The
// inputs last 1 s and the run 3 s, so the looped ones must start over, while blue plays once and
// has to stay on its last picture. The push log, the summary and the recording are then checked in
// turn.
TEST_F(MediaTest, ContainerInputsAreComposedIntoARecordingWhereTheyWerePlaced) {
    makeInput({"-f", "lavfi", "-i", "color=c=red:s=160x120:r=10", "-f", "lavfi", "-i", "sine=f=440:r=44100", "-t", "1",
               "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", path("red.mp4")});
    // Neither the size nor the shape of its quadrant, so this input has to be scaled to fill the
    // 160x120 it is given.
    makeInput({"-f", "lavfi", "-i", "color=c=blue:s=96x64:r=15", "-t", "1", "-c:v", "mpeg4", path("blue.mkv")});
    makeInput({"-f", "lavfi", "-i", "color=c=white:s=64x64:r=25", "-f", "lavfi", "-i", "sine=f=500:r=48000", "-t", "1",
               "-c:v", "libvpx", "-c:a", "libopus", path("white.webm")});
    makeInput({"-f", "lavfi", "-i", "sine=f=300:r=22050", "-ac", "2", "-t", "1", path("tone.flac")});
    const tooltest::ToolRun run = tooltest::RunToolWithin(
        120, TAVO_DEMO_TOOL,
        "--quiet --size 320x240 --fps 20 --seconds 3 --out " + path("out") + " --record " + path("out.mp4") + " --av " +
            path("red.mp4") + "@0,0,160,120:80:loop --video " + path("blue.mkv") + "@160,0,160,120 --av " +
            path("white.webm") + "@0,120,160,120:loop --audio " + path("tone.flac") + ":50:loop --push-log " +
            path("pushes.csv"));
    ASSERT_EQ(run.status, 0) << run.output;
    {
        // The push log of the blue input (played once): each of its 15 pictures in order, pushed
        // in real time, never before its time.
        std::ifstream log(path("pushes.csv"));
        std::string line;
        // The header line is taken off here, as the sscanf below accepts nothing but rows of three
        // numbers.
        ASSERT_TRUE(std::getline(log, line));
        EXPECT_EQ(line, "input,picture_s,pushed_s");
        std::vector<std::pair<double, double>> blue;
        while (std::getline(log, line)) {
            int input = -1;
            double picture = 0, pushed = 0;
            ASSERT_EQ(std::sscanf(line.c_str(), "%d,%lf,%lf", &input, &picture, &pushed), 3) << line;
            // Input 1 is the blue file, the second on the command line; rows of the other inputs
            // are parsed and passed over.
            if (input == 1) {
                blue.emplace_back(picture, pushed);
            }
        }
        ASSERT_EQ(blue.size(), 15u);
        for (size_t i = 0; i < blue.size(); ++i) {
            // Matroska commonly keeps times in whole milliseconds, so picture 1 is due at 0.0667 s
            // and may read 0.067; the tolerance of 1 ms covers that rounding.
            EXPECT_NEAR(blue[i].first, static_cast<double>(i) / 15, 1e-3) << i;
            // Both times are taken relative to the first picture, so start-up time cancels out. A
            // picture due 0.2 s after the first and pushed 0.21 s after it is 0.01 s late; a
            // negative value means it was pushed early, for which 5 ms are allowed.
            const double late = (blue[i].second - blue[0].second) - (blue[i].first - blue[0].first);
            EXPECT_GE(late, -0.005) << i;
            EXPECT_LT(late, 1.0) << i;
        }
    }
    const std::string json = readText(path("out/summary.json"));
    const MediaFileFacts facts = Media_ReadFacts(path("out.mp4"));
    checkEncoded(facts, 3, 20, "out.mp4");
    // The program's own count has to match the packets found in the file, so a picture lost
    // between encoder and container shows up even within the tolerance of checkEncoded.
    EXPECT_EQ(static_cast<double>(facts.Find(true)->packets), outputNumber(json, 0, "video_frames_encoded"));
    EXPECT_EQ(outputNumber(json, 0, "video_frames_dropped"), 0);

    int w = 0, h = 0;
    const std::vector<uint8_t> luma = Media_LastLuma(path("out.mp4"), w, h);
    ASSERT_EQ(w, 320);
    ASSERT_EQ(h, 240);
    // Each spot is the centre of a quadrant, far from edges that scaling and compression blur.
    // Studio-range luma is 16 + 219 * (0.299 R + 0.587 G + 0.114 B) with colours from 0 to 1: red
    // gives 81, blue 41, white 235 and black 16.
    const struct {
        int x, y;
        int expected;  // BT.601 studio-range luma
        const char *what;
    } spots[] = {{80, 60, 81, "red mp4 (looped)"},
                 {240, 60, 41, "blue mkv (its last picture)"},
                 {80, 180, 235, "white webm (looped)"},
                 {240, 180, 16, "nothing: black"}};
    for (const auto &s : spots) {
        // Rows are w bytes apart, so spot (240, 60) is byte 60 * 320 + 240 = 19440. The margin of
        // 6 allows for lossy coding, both of the input and of the recording.
        EXPECT_NEAR(luma[static_cast<size_t>(s.y) * w + s.x], s.expected, 6) << s.what;
    }
}

TEST_F(MediaTest, EveryContainerOfTheRecordReadsBack) {
    // The file name is the sole thing that differs between the runs, so its suffix must select the
    // container.
    for (const char *name : {"out.mkv", "out.ts", "out.mov", "out.flv"}) {
        const tooltest::ToolRun run = tooltest::RunToolWithin(
            120, TAVO_DEMO_TOOL,
            "--quiet --no-files --size 160x120 --fps 20 --seconds 2 --out " + path("out") + " --record " + path(name));
        ASSERT_EQ(run.status, 0) << name << "\n" << run.output;
        // At 2 s and 20 fps that means 40 pictures, give or take 2, and at least one keyframe.
        checkEncoded(Media_ReadFacts(path(name)), 2, 20, name);
    }
}

TEST_F(MediaTest, BadInputsAndOutputsGetTheirOwnExitCodes) {
    makeInput({"-f", "lavfi", "-i", "sine=f=300:r=22050", "-t", "1", path("audio-only.flac")});
    makeInput({"-f", "lavfi", "-i", "testsrc=s=160x120:r=10", "-t", "1", "-c:v", "libx264", path("whole.ts")});
    std::ofstream(path("garbage.mp4")) << std::string(4096, 'x');
    {
        std::ifstream whole(path("whole.ts"), std::ios::binary);
        std::string head(188 * 4, '\0');  // the tables and not one whole picture
        whole.read(&head[0], static_cast<std::streamsize>(head.size()));
        std::ofstream(path("truncated.ts"), std::ios::binary) << head;
    }
    // Streams described in full, and pictures that are all zeros: it opens, nothing decodes.
    makeInput({"-f", "lavfi", "-i", "testsrc=s=160x120:r=10", "-t", "1", "-c:v", "libx264", "-movflags", "+faststart",
               path("zeroed.mp4")});
    {
        std::string bytes = readText(path("zeroed.mp4"));
        const size_t mdat = bytes.find("mdat");
        ASSERT_NE(mdat, std::string::npos);
        std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(mdat + 4), bytes.end(), '\0');
        std::ofstream(path("zeroed.mp4"), std::ios::binary) << bytes;
    }
    ASSERT_EQ(mkfifo(path("fifo.mp4").c_str(), 0600), 0);
    const std::string nobody = "rtmp://127.0.0.1:" + std::to_string(Test_FreePort()) + "/live/x";
    // A PNG header that says 16384x16384: larger than a picture input may be.
    std::ofstream(path("huge.png"), std::ios::binary)
        << std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\x40\0\0\0\x40\0\x08\x02\0\0\0\0\0\0\0", 33);
    // A web server that answers with a page: no media in it.
    std::string page;
    for (int i = 0; i < 400; ++i) {
        page += "<p>not a video</p>";
    }
    SilentServer garbage("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                         std::to_string(page.size()) + "\r\n\r\n" + page);
    const std::string garbled = "http://127.0.0.1:" + std::to_string(garbage.port()) + "/live.ts";
    const struct {
        std::string args;
        int status;
        const char *says;
    } cases[] = {
        {"--video " + path("garbage.mp4") + "@0,0", 3, "garbage.mp4"},
        {"--video " + path("audio-only.flac") + "@0,0", 3, "no video stream"},
        {"--video " + path("fifo.mp4") + "@0,0", 3, "FIFO"},
        {"--audio " + path("fifo.mp4"), 3, "FIFO"},
        {"--video " + path("truncated.ts") + "@0,0", 3, "truncated"},
        {"--video " + path("zeroed.mp4") + "@0,0", 6, "delivered no video frame"},
        {"--video " + nobody + "@0,0", 5, nobody.c_str()},
        {"--video frob://127.0.0.1/x@0,0", 3, "frob://"},  // an unknown scheme: unusable, not silent
        {"--video " + garbled + "@0,0", 3, garbled.c_str()},
        {"--audio " + garbled, 3, garbled.c_str()},
        {"--video " + path("huge.png") + "@0,0", 3, "16384x16384, too large"},
        {"--record " + path("no-such-folder/out.mp4"), 4, "no-such-folder"},
        {"--record " + path("out.xyz"), 2, "--record"},
        {"--stream http://127.0.0.1/x", 2, "--stream"},
        {"--stream " + nobody, 5, nobody.c_str()},
    };
    for (const auto &c : cases) {
        const tooltest::ToolRun run =
            tooltest::RunToolWithin(60, TAVO_DEMO_TOOL, "--quiet --seconds 1 --out " + path("out") + " " + c.args);
        EXPECT_EQ(run.status, c.status) << c.args << "\n" << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << c.args << "\n" << run.output;
    }
    // A 100 KB URL or file name is echoed cut short, not whole.
    const std::string longName(100000, 'n');
    for (const std::string &input : {nobody + "/" + longName, path(longName.substr(0, 200) + "/" + longName)}) {
        const tooltest::ToolRun run = tooltest::RunToolWithin(
            60, TAVO_DEMO_TOOL, "--quiet --seconds 1 --out " + path("out") + " --video " + input + "@0,0");
        EXPECT_NE(run.status, 0);
        EXPECT_LT(run.output.size(), 1000u) << run.output.substr(0, 1000);
        EXPECT_NE(run.output.find("bytes)"), std::string::npos) << run.output.substr(0, 1000);
    }
}

// The run is asked for 120 s, but polling and waiting together allow at most about 90 s. An exit
// with 0 in that time can therefore only come from the signal.
TEST_F(MediaTest, SigintEndsARecordingThatPlays) {
    Spawned demo;
    ASSERT_TRUE(startDemo(demo, {"--quiet", "--no-files", "--size", "320x240", "--fps", "20", "--seconds", "120",
                                 "--out", path("out"), "--record", path("out.mp4")}));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Waits for 20000 bytes so that the signal meets a recording in progress. Existence is tested
    // first because file_size throws for a missing file. If the 30 s run out, the loop simply ends
    // and the checks below decide.
    while (std::chrono::steady_clock::now() < end &&
           (!fs::exists(path("out.mp4")) || fs::file_size(path("out.mp4")) < 20000)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    demo.Signal(SIGINT);
    ASSERT_EQ(demo.Wait(60), 0) << readText(path("demo.log"));
    // An MP4 usually gets its index when it is closed, so reading streams back from it shows that
    // the program finished the file after the signal.
    const MediaFileFacts facts = Media_ReadFacts(path("out.mp4"));
    ASSERT_TRUE(facts.opened);
    ASSERT_NE(facts.Find(true), nullptr);
    ASSERT_NE(facts.Find(false), nullptr);
    // checkEncoded does not fit here: how long the recording is depends on when the signal
    // arrived.
    EXPECT_GT(facts.Find(true)->packets, 10u);
    int w = 0, h = 0;
    // Decoding through to the last picture shows that the end of the file is usable too.
    EXPECT_FALSE(Media_LastLuma(path("out.mp4"), w, h).empty());
    EXPECT_EQ(w, 320);
}

// A signal at any stage of start-up ends the run at once with exit 0: while a URL input's open
// waits for a server that says nothing, while a stream connects to one, while an SRT listener
// waits for its first caller (a second signal there too). A recording opened before is left
// out: it holds nothing of the run.
TEST_F(MediaTest, SignalsEndStartUpAtOnceWithExitZero) {
    SilentServer silent;
    ASSERT_GT(silent.port(), 0);
    const std::string hanging = "127.0.0.1:" + std::to_string(silent.port());
    const int listenPort = Test_FreeUdpPort();
    const struct {
        const char *stage;
        std::vector<std::string> args;
        int signal;
        int signals;
        bool listens;  // ready once the SRT port is bound; otherwise once the server has a client
    } cases[] = {
        {"a URL input's open", {"--video", "http://" + hanging + "/live.ts@0,0"}, SIGINT, 1, false},
        {"a URL audio input's open", {"--audio", "http://" + hanging + "/live.aac"}, SIGTERM, 1, false},
        {"an RTMP stream's connect",
         {"--record", path("r.mp4"), "--stream", "rtmp://" + hanging + "/live/x"},
         SIGINT,
         1,
         false},
        {"an SRT listener's wait",
         {"--stream", "srt://127.0.0.1:" + std::to_string(listenPort) + "?mode=listener"},
         SIGINT,
         2,
         true},
    };
    int clients = 0;
    for (const auto &c : cases) {
        if (kThreadSanitizer && c.listens) {
            continue;  // libsrt's own lock order (see LiveStreamReachesTheServer)
        }
        Spawned demo;
        std::vector<std::string> args = {"--quiet", "--size", "320x240", "--seconds", "60", "--out", path("out")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ASSERT_TRUE(startDemo(demo, args)) << c.stage;
        const bool ready = c.listens ? Test_WaitForUdpBound(listenPort, 20) : silent.WaitForClients(++clients, 20);
        ASSERT_TRUE(ready) << c.stage << "\n" << readText(path("demo.log"));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // well into the wait
        const auto signalled = std::chrono::steady_clock::now();
        for (int i = 0; i < c.signals; ++i) {
            demo.Signal(c.signal);
        }
        EXPECT_EQ(demo.Wait(30), 0) << c.stage << "\n" << readText(path("demo.log"));
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
        EXPECT_LT(took, 2.0) << c.stage;  // 0.5 s is the goal; the bound holds on a loaded machine
        EXPECT_FALSE(fs::exists(path("r.mp4"))) << c.stage;
    }
}

// A playlist or concat list is a file input: every file it makes libavformat open must be a
// regular file, and it may not reach the network. Refused with exit 3 within the run's time,
// naming what was refused.
TEST_F(MediaTest, PlaylistsNamingAFifoADeviceOrAUrlAreRefused) {
    makeInput({"-f", "lavfi", "-i", "testsrc=s=160x120:r=10", "-f", "lavfi", "-i", "sine=f=440:r=48000", "-t", "1",
               "-c:v", "libx264", "-g", "5", "-c:a", "aac", path("a.ts")});
    ASSERT_EQ(mkfifo(path("fifo.ts").c_str(), 0600), 0);
    ASSERT_EQ(symlink("/dev/zero", path("zero.ts").c_str()), 0);
    const auto write = [&](const std::string &name, const std::string &text) {
        std::ofstream(path(name)) << text;
        return path(name);
    };
    const std::string concat = "ffconcat version 1.0\n";
    const std::string hls = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\na.ts\n#EXTINF:1.0,\n";
    write("inner.ffconcat", concat + "file a.ts\nfile 'fifo.ts'\n");
    const struct {
        const char *name;
        std::string input;
        const char *says;
    } cases[] = {
        {"a concat list's FIFO", write("fifo.ffconcat", concat + "file a.ts\nfile fifo.ts\n"),
         "fifo.ts': it is a FIFO"},
        {"a concat list's device", write("zero.ffconcat", concat + "file a.ts\nfile zero.ts\n"),
         "zero.ts': it is a device"},
        {"a concat list in a concat list", write("outer.ffconcat", concat + "file a.ts\nfile inner.ffconcat\n"),
         "fifo.ts': it is a FIFO"},
        {"a playlist's FIFO", write("fifo.m3u8", hls + "fifo.ts\n#EXT-X-ENDLIST\n"), "fifo.ts': it is a FIFO"},
        {"a playlist's URL", write("url.m3u8", hls + "http://127.0.0.1:9/b.ts\n#EXT-X-ENDLIST\n"),
         "a file input reads files only"},
    };
    for (const auto &c : cases) {
        for (const char *kind : {"--video", "--audio"}) {
            const std::string input = std::string(kind) == "--video" ? c.input + "@0,0" : c.input;
            const auto started = std::chrono::steady_clock::now();
            const tooltest::ToolRun run = tooltest::RunToolWithin(
                30, TAVO_DEMO_TOOL, "--quiet --seconds 2 --out " + path("out") + " " + kind + " " + input);
            const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            EXPECT_EQ(run.status, 3) << c.name << " " << kind << "\n" << run.output;
            EXPECT_NE(run.output.find(c.says), std::string::npos) << c.name << " " << kind << "\n" << run.output;
            EXPECT_LT(took, 15.0) << c.name << " " << kind;
        }
    }
}

TEST_F(MediaTest, LiveStreamReachesTheServer) {
    RtmpServer server(path("server"));
    std::string error;
    ASSERT_TRUE(server.Start(error)) << error;
    makeInput({"-f", "lavfi", "-i", "color=c=red:s=160x120:r=10", "-f", "lavfi", "-i", "sine=f=440:r=44100", "-t", "1",
               "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", path("red.mp4")});
    const tooltest::ToolRun run = tooltest::RunToolWithin(
        120, TAVO_DEMO_TOOL,
        "--quiet --no-files --size 320x240 --fps 20 --seconds 5 --bitrate 800 --out " + path("out") + " --stream " +
            server.Url("demo") + " --av " + path("red.mp4") + "@160,120:loop");
    server.Stop();
    ASSERT_EQ(run.status, 0) << run.output;
    const std::vector<std::string> recordings = server.Recordings();
    // One unbroken publication makes one recording; a dropped and resumed stream would leave two,
    // as the restart test below expects.
    ASSERT_EQ(recordings.size(), 1u);
    checkEncoded(Media_ReadFacts(recordings[0]), 5, 20, recordings[0]);
    int w = 0, h = 0;
    const std::vector<uint8_t> luma = Media_LastLuma(recordings[0], w, h);
    ASSERT_EQ(w, 320);
    ASSERT_EQ(h, 240);
    // The source is 160x120 and placed at (160, 120) without a size, so it fills the lower right
    // quadrant; row 180, column 240 is its centre.
    EXPECT_NEAR(luma[180 * 320 + 240], 81, 6);  // the red source in its rectangle
    EXPECT_NEAR(luma[60 * 320 + 80], 16, 6);    // black elsewhere
}

// MPEG-TS streams taken by a receiver of the test's own: over UDP, and over SRT with tavo-demo
// calling the receiver or listening for its call. Each arrives whole: every frame, the audio
// as long, the source in its rectangle.
TEST_F(MediaTest, MpegTsStreamsReachTheirReceiver) {
    makeInput({"-f", "lavfi", "-i", "color=c=red:s=160x120:r=10", "-f", "lavfi", "-i", "sine=f=440:r=44100", "-t", "1",
               "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", path("red.mp4")});
    const struct {
        const char *name;
        const char *demo, *receiver;  // URL queries of each end
        bool receiverListens;
        bool reliable;  // every packet sent arrives (SRT retransmits; UDP may lose one)
    } cases[] = {
        {"udp", "udp", "udp", true, false},
        {"srt-caller", "srt?mode=caller", "srt?mode=listener", true, true},
        {"srt-listener", "srt?mode=listener", "srt?mode=caller", false, true},
    };
    for (const auto &c : cases) {
        // The UDP row does not involve libsrt, so it still runs in this build.
        if (kThreadSanitizer && c.reliable) {
            // libsrt 1.5 (Debian's) takes two of its own mutexes in both orders when a socket
            // closes, in its own threads: ThreadSanitizer reports that in any process using it,
            // this test's receiver and tavo-demo alike. The plain and ASan builds run these rows.
            std::printf("%s: not run under ThreadSanitizer (libsrt's own lock order)\n", c.name);
            continue;
        }
        // SRT runs on top of UDP, so a free UDP port, and later the test for a bound one, serves
        // all three rows.
        const int port = Test_FreeUdpPort();
        ASSERT_GT(port, 0);
        auto url = [port](const std::string &spec) {
            const size_t query = spec.find('?');
            return spec.substr(0, query) + "://127.0.0.1:" + std::to_string(port) +
                   (query == std::string::npos ? "" : spec.substr(query));
        };
        const std::string received = path(std::string(c.name) + ".ts");
        // Local to the row, so an ASSERT that leaves the test early still stops and joins the
        // thread through the destructor.
        StreamReceiver receiver;
        // The listening end has to be up before the other one sends: datagrams sent to an unbound
        // port are lost, and the file would then lack the start of the stream.
        if (c.receiverListens) {
            receiver.Start(url(c.receiver), received, 3, 90);
            ASSERT_TRUE(Test_WaitForUdpBound(port, 10)) << c.name;
        }
        Spawned demo;
        ASSERT_TRUE(startDemo(demo, {"--quiet", "--no-files", "--size", "320x240", "--fps", "20", "--seconds", "5",
                                     "--bitrate", "800", "--out", path("out"), "--stream", url(c.demo), "--av",
                                     path("red.mp4") + "@160,120:loop"}));
        if (!c.receiverListens) {
            // With the roles swapped, the program must have started and bound its port before the
            // receiver calls, hence the longer wait and its log in the message.
            ASSERT_TRUE(Test_WaitForUdpBound(port, 30)) << c.name << "\n" << readText(path("demo.log"));
            receiver.Start(url(c.receiver), received, 3, 90);
        }
        ASSERT_EQ(demo.Wait(90), 0) << c.name << "\n" << readText(path("demo.log"));
        // UDP has no end-of-stream signal, so there the receiver stops once 3 s pass without data.
        // Joining it before the file is read guarantees that the last bytes have been written.
        ASSERT_GT(receiver.Finish(), 0u) << c.name;
        const MediaFileFacts facts = Media_ReadFacts(received);
        checkEncoded(facts, 5, 20, c.name);
        if (c.reliable) {  // up to the last packet, which only a stream closed with care delivers
            // An exact match, where checkEncoded tolerates a difference of 2 packets.
            EXPECT_EQ(static_cast<double>(facts.Find(true)->packets),
                      outputNumber(readText(path("out/summary.json")), 0, "video_frames_encoded"))
                << c.name;
        }
        int w = 0, h = 0;
        const std::vector<uint8_t> luma = Media_LastLuma(received, w, h);
        ASSERT_EQ(w, 320) << c.name;
        ASSERT_EQ(h, 240) << c.name;
        EXPECT_NEAR(luma[180 * 320 + 240], 81, 6) << c.name << ": the red source in its rectangle";
        EXPECT_NEAR(luma[60 * 320 + 80], 16, 6) << c.name << ": black elsewhere";
    }
}

// The server goes away under a live stream for 3 s and comes back: the stream resumes within
// 2 s of its return (one reconnection, frames meanwhile dropped), the server's recording of the
// new session starts with a keyframe, its audio from the same moment, and has no hole; the
// recording of the same run misses nothing.
TEST_F(MediaTest, StreamResumesAfterTheServerRestartsAndTheRecordingIsWhole) {
    RtmpServer server(path("server"));
    std::string error;
    ASSERT_TRUE(server.Start(error)) << error;
    Spawned demo;
    ASSERT_TRUE(
        startDemo(demo, {"--quiet", "--no-files", "--size", "320x240", "--fps", "20", "--seconds", "12", "--bitrate",
                         "800", "--out", path("out"), "--record", path("out.mkv"), "--stream", server.Url("demo")}));
    std::this_thread::sleep_for(std::chrono::seconds(3));
    server.Stop();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    ASSERT_TRUE(server.Start(error)) << error;
    const auto back = std::chrono::steady_clock::now();
    while (server.Recordings().size() < 2 && std::chrono::steady_clock::now() - back < std::chrono::seconds(5)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const double resumed = std::chrono::duration<double>(std::chrono::steady_clock::now() - back).count();
    EXPECT_LT(resumed, 2.0) << "the stream came back " << resumed << " s after its server";
    ASSERT_EQ(demo.Wait(90), 0) << readText(path("demo.log"));
    server.Stop();
    const std::string json = readText(path("out/summary.json"));
    EXPECT_EQ(outputNumber(json, 1, "reconnects"), 1) << json;
    EXPECT_GT(outputNumber(json, 1, "video_frames_dropped"), 0) << json;
    checkEncoded(Media_ReadFacts(path("out.mkv")), 12, 20, "out.mkv");
    const std::vector<std::string> recordings = server.Recordings();
    ASSERT_EQ(recordings.size(), 2u);
    for (const std::string &r : recordings) {
        const MediaFileFacts facts = Media_ReadFacts(r);
        ASSERT_TRUE(facts.opened) << r;
        const MediaStreamFacts *video = facts.Find(true), *audio = facts.Find(false);
        ASSERT_NE(video, nullptr) << r;
        ASSERT_NE(audio, nullptr) << r;
        EXPECT_GT(video->packets, 20u) << r;
        ASSERT_FALSE(video->keyframes.empty()) << r;
        EXPECT_NEAR(video->keyframes.front(), video->start, 1e-6) << r << " starts with a key";
        // Nothing from before the drop: both streams start together and run without a hole.
        EXPECT_NEAR(audio->start, video->start, 0.05) << r;
        EXPECT_LT(video->maxGap, 0.2) << r;
        EXPECT_LT(audio->maxGap, 0.2) << r;
    }
}

// A URL input (video and audio) whose server and publisher go away and come back: both sources
// reconnect, and the output keeps its rate all along (the last picture and silence meanwhile).
TEST_F(MediaTest, UrlInputReconnectsWhenItsPublisherComesBack) {
    RtmpServer server(path("server"));
    std::string error;
    ASSERT_TRUE(server.Start(error)) << error;
    // -re makes ffmpeg send at playing speed, and with no -t it publishes until it is signalled.
    // -g 20 at 20 fps puts a keyframe in every second, so an input that connects midway soon has a
    // picture it can decode.
    const std::vector<std::string> publish = {"-re",
                                              "-f",
                                              "lavfi",
                                              "-i",
                                              "testsrc=s=160x120:r=20",
                                              "-re",
                                              "-f",
                                              "lavfi",
                                              "-i",
                                              "sine=f=440:r=44100",
                                              "-pix_fmt",
                                              "yuv420p",
                                              "-c:v",
                                              "libx264",
                                              "-tune",
                                              "zerolatency",
                                              "-g",
                                              "20",
                                              "-c:a",
                                              "aac",
                                              "-f",
                                              "flv",
                                              server.Url("in")};
    std::vector<std::string> argv = {kFfmpeg, "-nostdin", "-loglevel", "error"};
    argv.insert(argv.end(), publish.begin(), publish.end());
    Spawned publisher;
    ASSERT_TRUE(publisher.Start(argv, path("publisher.log")));
    // The program opens its inputs at the start and gives up on a URL that nobody answers, so the
    // publisher gets a head start.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    Spawned demo;
    ASSERT_TRUE(
        startDemo(demo, {"--quiet", "--no-files", "--size", "320x240", "--fps", "20", "--seconds", "10", "--out",
                         path("out"), "--record", path("out.mp4"), "--av", server.Url("in") + "@0,0"}));
    std::this_thread::sleep_for(std::chrono::seconds(3));
    publisher.Signal(SIGTERM);
    // The result is ignored: after SIGTERM it matters that the publisher has gone, not which code
    // it left.
    publisher.Wait(10);
    server.Stop();  // the input's connection drops
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    // The server comes first, since the publisher started next needs something to connect to.
    ASSERT_TRUE(server.Start(error)) << error;
    ASSERT_TRUE(publisher.Start(argv, path("publisher.log")));
    ASSERT_EQ(demo.Wait(90), 0) << readText(path("demo.log"));
    // The publisher has no end of its own, so it is stopped here once the program is done.
    publisher.Signal(SIGTERM);
    publisher.Wait(10);
    server.Stop();
    const std::string json = readText(path("out/summary.json"));
    // The pattern relies on the exact order and spacing of the summary's fields; group 1 is the
    // pushed count and group 2 the reconnects. The minimum for video, 60 pictures, is 3 s at 20
    // fps; for audio, 900 buffers of 10 ms are 9 s of the 10.
    for (const char *kind : {"video", "audio"}) {
        std::smatch source;
        ASSERT_TRUE(std::regex_search(json, source,
                                      std::regex(std::string("\"kind\": \"") + kind +
                                                 "\", \"name\": \"[^\"]*\", \"pushed\": ([0-9]+), \"refused\": [0-9]+, "
                                                 "\"reconnects\": ([0-9]+)")))
            << json;
        EXPECT_EQ(std::stoi(source[2]), 1) << kind << "\n" << json;
        // Pushed before and after the gap (the audio source pushes 10 ms buffers all along).
        EXPECT_GT(std::stoi(source[1]), std::string(kind) == "video" ? 60 : 900) << kind << "\n"
                                                                                 << json << "\n"
                                                                                 << readText(path("demo.log"));
    }
    // About 200 pictures and 10 s of audio despite the gap: the output is paced by its own clock
    // and not by what the input delivers.
    checkEncoded(Media_ReadFacts(path("out.mp4")), 10, 20, "out.mp4");
}

// Two live inputs published to the server (numbered pictures, a flash and a beep every second)
// are composed and published back: a player of the output sees each picture soon after a
// player of the input did, the flash and the beep still together, and the first pictures
// within 2 s of the start.
TEST_F(MediaTest, TwoLiveInputsComeBackThroughTheServerSoonAndInStep) {
    RtmpServer server(path("server"));
    std::string error;
    ASSERT_TRUE(server.Start(error)) << error;
    makeNumbered(path("numbered.flv"), 20, 30, {"-f", "flv"});
    Spawned publishers[2];
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(
            publishers[i].Start({kFfmpeg, "-nostdin", "-loglevel", "error", "-re", "-stream_loop", "-1", "-i",
                                 path("numbered.flv"), "-c", "copy", "-f", "flv", server.Url(i == 0 ? "a" : "b")},
                                path("publisher.log")));
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const MarkRegion number{0, 0, 8 * kMarkBlockW, 3 * kMarkBlockH}, flash{0, 180, 320, 60};
    MediaMarks in, out;
    std::thread inputPlayer([&] { in = Marks_Find(server.Url("a"), flash, number, 16); });
    std::thread outputPlayer([&] { out = Marks_Find(server.Url("out"), flash, number, 20); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const double started = static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
    const tooltest::ToolRun run = tooltest::RunToolWithin(
        90, TAVO_DEMO_TOOL,
        "--quiet --no-files --size 640x480 --fps 60 --seconds 10 --bitrate 1500 --out " + path("out") + " --stream " +
            server.Url("out") + " --av " + server.Url("a") + "@0,0 --av " + server.Url("b") + "@320,0:0");
    inputPlayer.join();
    outputPlayer.join();
    for (Spawned &p : publishers) {
        p.Signal(SIGTERM);
        p.Wait(10);
    }
    server.Stop();
    ASSERT_EQ(run.status, 0) << run.output;
    // The run's own end interrupted the inputs' reads: no loss, and they ended playing.
    EXPECT_EQ(run.output.find("reconnecting"), std::string::npos) << run.output;
    const std::string json = readText(path("out/summary.json"));
    EXPECT_EQ(json.find("\"state\": \"reconnecting\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"state\": \"playing\""), std::string::npos) << json;
    ASSERT_FALSE(out.numbers.empty()) << "the output player saw no numbered picture";
    double first = 1e18;
    for (const MediaNumber &n : out.numbers) {
        first = std::min(first, n.arrival);
    }
    EXPECT_LT(first - started, 2.0) << "the first output picture came " << first - started << " s after the start";
    // Added latency: from a picture at the input's player to the same at the output's, past the
    // first two seconds (the players' own start).
    std::vector<double> added;
    for (const MediaNumber &o : out.numbers) {
        for (const MediaNumber &i : in.numbers) {
            if (i.number == o.number && o.arrival > first + 2) {
                added.push_back(o.arrival - i.arrival);
            }
        }
    }
    ASSERT_GT(added.size(), 100u);
    std::sort(added.begin(), added.end());
    EXPECT_LT(added[added.size() / 2], 1.0) << "median added latency";
    EXPECT_GT(added.front(), -0.01);
    // A/V past the first two seconds too: while a live input's edge and hold settle, the sound
    // placed 160 ms ahead of its pictures can be off by a few tens of ms.
    MediaMarks settled = out;
    settled.beeps.erase(settled.beeps.begin(),
                        std::find_if(settled.beeps.begin(), settled.beeps.end(), [](double b) { return b >= 2; }));
    const std::vector<double> offsets = Marks_AvOffsets(settled);
    ASSERT_GE(offsets.size(), 5u) << out.flashes.size() << " flashes, " << out.beeps.size() << " beeps";
    ExpectInStep(offsets, 0.020, "at the output");
}

// A file whose flash and beep coincide keeps them together in its recording (MP4 and MKV), to
// within an audio frame, and the recording starts with the file's first picture (a flash).
TEST_F(MediaTest, AFilesFlashAndBeepStayTogetherInItsRecording) {
    makeNumbered(path("numbered.mp4"), 4, 30);
    for (const char *name : {"out.mp4", "out.mkv"}) {
        const tooltest::ToolRun run =
            tooltest::RunToolWithin(60, TAVO_DEMO_TOOL,
                                    "--quiet --no-files --size 320x240 --fps 60 --seconds 4 --out " + path("out") +
                                        " --record " + path(name) + " --av " + path("numbered.mp4") + "@0,0");
        ASSERT_EQ(run.status, 0) << name << "\n" << run.output;
        const MediaMarks marks = Marks_Find(path(name), MarkRegion{0, 180, 320, 60}, MarkRegion{0, 0, 320, 180});
        const std::vector<double> offsets = Marks_AvOffsets(marks);
        ASSERT_GE(offsets.size(), 3u) << name;
        ExpectInStep(offsets, 0.021, name);
        ASSERT_FALSE(marks.numbers.empty()) << name;
        EXPECT_EQ(marks.numbers.front().number, 0) << name << " starts with the input's first picture";
        const MediaFileFacts facts = Media_ReadFacts(path(name));
        ASSERT_NE(facts.Find(true), nullptr) << name;
        EXPECT_NEAR(marks.numbers.front().seconds, facts.Find(true)->start, 1e-3) << name;
    }
}

// A file marked :live is read as it comes, like a URL: its pictures go out as fast as they are
// decoded (what the latency budget finds too old is dropped), not by their timestamps as the same
// file's do without the mark.
TEST_F(MediaTest, AFileMarkedLiveIsShownAsItIsDecoded) {
    makeNumbered(path("numbered.mp4"), 6, 30);
    for (const bool live : {true, false}) {
        const tooltest::ToolRun run = tooltest::RunToolWithin(
            60, TAVO_DEMO_TOOL,
            "--quiet --no-files --size 320x240 --fps 30 --seconds 2 --max-latency 100 --out " + path("out") +
                " --video " + path("numbered.mp4") + "@0,0" + (live ? ":live" : ""));
        ASSERT_EQ(run.status, 0) << run.output;
        const std::string json = readText(path("out/summary.json"));
        std::smatch source;
        ASSERT_TRUE(std::regex_search(json, source,
                                      std::regex("\"pushed\": ([0-9]+), \"refused\": [0-9]+, "
                                                 "\"reconnects\": [0-9]+, \"dropped\": ([0-9]+)")))
            << json;
        const int handled = std::stoi(source[1]) + std::stoi(source[2]);
        if (live) {
            EXPECT_GE(handled, 170) << "all 180 pictures of the 6 s went out or were dropped within 2 s\n" << json;
        } else {
            EXPECT_LE(handled, 75) << "2 s of pictures in 2 s\n" << json;
            EXPECT_EQ(std::stoi(source[2]), 0) << json;
        }
    }
}

// A URL that accepts the connection and never says a word: the run goes on without it, ends on
// time, and says which input never answered.
TEST_F(MediaTest, ARunWithADeadInputEndsOnTime) {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 8), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length), 0);
    const std::string dead = "rtmp://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/live/x";
    const auto start = std::chrono::steady_clock::now();
    const tooltest::ToolRun run = tooltest::RunToolWithin(
        30, TAVO_DEMO_TOOL,
        "--quiet --no-files --size 160x120 --fps 20 --seconds 10 --out " + path("out") + " --video " + dead + "@0,0");
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    close(listener);
    EXPECT_EQ(run.status, 5) << run.output;
    EXPECT_NE(run.output.find(dead), std::string::npos) << run.output;
    EXPECT_LT(took, 11.0);
    const std::string json = readText(path("out/summary.json"));
    std::smatch delivered;
    ASSERT_TRUE(std::regex_search(json, delivered, std::regex("\"frames_delivered\": ([0-9]+)"))) << json;
    EXPECT_GE(std::stoi(delivered[1]), 190) << "the output ran all along";
}

// TS files whose timestamps jump back (two files joined), jump an hour forward, or wrap past
// 33 bits: every picture is pushed, in real time, and a jump is said once.
TEST_F(MediaTest, TimestampJumpsInAFilePlayInRealTimeWithNothingLost) {
    makeNumbered(path("a.ts"), 3, 30, {"-an"});
    makeInput({"-i", path("a.ts"), "-c", "copy", "-output_ts_offset", "3600", path("b.ts")});
    makeNumbered(path("wrap.ts"), 6, 30, {"-an", "-output_ts_offset", "95441"});  // 2^33 / 90 kHz = 95443.7 s
    auto join = [&](const std::string &to, const std::vector<std::string> &parts) {
        std::ofstream out(path(to), std::ios::binary);
        for (const std::string &p : parts) {
            out << readText(path(p));
        }
    };
    join("back.ts", {"a.ts", "a.ts"});
    join("forward.ts", {"a.ts", "b.ts"});
    const struct {
        const char *file;
        size_t pictures;
        size_t jumps;  // lines that say so
    } cases[] = {{"back.ts", 180, 1}, {"forward.ts", 180, 1}, {"wrap.ts", 180, 0}};
    for (const auto &c : cases) {
        const auto start = std::chrono::steady_clock::now();
        const tooltest::ToolRun run =
            tooltest::RunToolWithin(60, TAVO_DEMO_TOOL,
                                    "--no-files --size 320x240 --fps 30 --seconds 7 --out " + path("out") +
                                        " --video " + path(c.file) + "@0,0 --push-log " + path("pushes.csv"));
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ASSERT_EQ(run.status, 0) << c.file << "\n" << run.output;
        EXPECT_LT(took, 8.5) << c.file;
        size_t said = 0;
        for (size_t at = run.output.find("jump"); at != std::string::npos; at = run.output.find("jump", at + 1)) {
            ++said;
        }
        EXPECT_EQ(said, c.jumps) << c.file << "\n" << run.output;
        std::ifstream log(path("pushes.csv"));
        std::string line;
        std::getline(log, line);
        std::vector<std::pair<double, double>> pushes;
        while (std::getline(log, line)) {
            int input = -1;
            double picture = 0, pushed = 0;
            ASSERT_EQ(std::sscanf(line.c_str(), "%d,%lf,%lf", &input, &picture, &pushed), 3) << line;
            pushes.emplace_back(picture, pushed);
        }
        EXPECT_EQ(pushes.size(), c.pictures) << c.file;
        for (size_t i = 1; i < pushes.size(); ++i) {
            EXPECT_NEAR(pushes[i].first - pushes[0].first, static_cast<double>(i) / 30, 1e-3) << c.file << " " << i;
            const double late = (pushes[i].second - pushes[0].second) - static_cast<double>(i) / 30;
            EXPECT_GE(late, -0.005) << c.file << " " << i;
            EXPECT_LT(late, 0.5) << c.file << " " << i;
        }
    }
}

}  // namespace
