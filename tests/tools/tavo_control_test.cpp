// tavo-demo's control server end to end: a real tavo-demo on a free loopback port, driven by
// the curl program, its recordings read back frame by frame. Each edit is bracketed by the
// output's frame count before the request and after its answer: every frame from the answer
// until the next request must show the change, every frame before the request the old scene.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/tools/media_file.h"
#include "tests/tools/rtmp_server.h"
#include "tests/tools/spawned.h"
#include "y4m_file.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Drives a real demo process over HTTP with curl and judges it by its replies, its log and the
// files it wrote. The fixture owns the working folder, the process and its address; startDemo
// reads that address from the log, so it has to succeed before http, edit or framesOut is of use.
// Tests that look at pictures stop the demo first and then read out/video.y4m through coloursOf,
// which reduces a frame to one colour per sampled point. Frame counts from the status and frame
// numbers from the replies tie those pictures to the requests.
const char kFfmpeg[] = "/usr/bin/ffmpeg";
// Has to agree with the --fps 25 that startDemo passes: the input files' headers and the rate
// checks are worked out from this constant.
constexpr int kFps = 25;

struct Reply {
    int status = 0;
    std::string body;
    // Parses without exceptions: a body that is not JSON gives a discarded value, for which
    // is_object() is false, so a test can report it and not be thrown out.
    json Json() const { return json::parse(body, nullptr, false); }
};

// BT.601 colours of the test's inputs, and how a sampled pixel is told apart.
struct Yuv {
    uint8_t y, u, v;
};
constexpr Yuv kBlue = {41, 240, 110}, kRed = {81, 90, 240}, kGreen = {145, 54, 34};
enum class Colour { kBlue, kRed, kGreen, kOther };

// Goes by chroma alone, with wide margins so that colours which went through a lossy codec still
// match. Blue (240, 110) passes the first test, red (90, 240) the second, green (54, 34) the
// third; a mixture such as (128, 128) is kOther and equals none of the expected colours.
Colour classify(uint8_t u, uint8_t v) {
    if (u > 200 && v > 80 && v < 140) {
        return Colour::kBlue;
    }
    if (v > 200 && u < 130) {
        return Colour::kRed;
    }
    if (u < 90 && v < 70) {
        return Colour::kGreen;
    }
    return Colour::kOther;
}

// A file that does not exist reads as an empty string, which lets the waiting loops poll a log
// before its program has created it.
std::string readText(const std::string &file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The stream is a temporary, so the file is flushed and closed by the end of the statement and
// another process can read it at once.
void writeText(const std::string &file, const std::string &text) {
    std::ofstream(file, std::ios::binary) << text;
}

// A Y4M file of `frames` pictures of one colour.
void writeSolidY4m(const std::string &path, int w, int h, Yuv c, int frames = 2) {
    std::ofstream out(path, std::ios::binary);
    out << "YUV4MPEG2 W" << w << " H" << h << " F" << kFps << ":1 Ip A1:1 C420jpeg\n";
    for (int f = 0; f < frames; ++f) {
        out << "FRAME\n";
        out << std::string(static_cast<size_t>(w * h), static_cast<char>(c.y));
        // In 4:2:0 a chroma plane has half the width and half the height: 320x240 gives 76800
        // bytes of Y and 19200 each of U and V. Both sides have to be even for the sizes to come
        // out right.
        out << std::string(static_cast<size_t>(w * h / 4), static_cast<char>(c.u));
        out << std::string(static_cast<size_t>(w * h / 4), static_cast<char>(c.v));
    }
}

// The colour at each of `points` (x, y) in every frame of a Y4M recording.
std::vector<std::vector<Colour>> coloursOf(const std::string &path, const std::vector<std::pair<int, int>> &points) {
    std::vector<std::vector<Colour>> frames;
    Y4mReader reader;
    std::string error;
    if (!reader.Open(path, error)) {
        // A fatal assertion cannot be used in a function that returns a value. The failure is
        // recorded here, and the empty result then fails the callers' check of the frame count.
        ADD_FAILURE() << error;
        return frames;
    }
    while (YuvFrame *frame = reader.ReadFrame(error)) {
        std::vector<Colour> row;
        for (const auto &p : points) {
            // Halves both coordinates to get from the picture to the chroma plane: with a stride
            // of 160, the point (224, 160) is byte 80 * 160 + 112 = 12912. The one index serves U
            // and V, so the two planes need the same stride.
            const size_t c = static_cast<size_t>(p.second / 2) * static_cast<size_t>(frame->strideU) +
                             static_cast<size_t>(p.first / 2);
            row.push_back(classify(frame->planeU[c], frame->planeV[c]));
        }
        frames.push_back(row);
        Y4m_FreeFrame(frame);
    }
    return frames;
}

// Makes one shell word of any text. Nothing is special inside single quotes except the quote
// itself, so that one closes the word, adds an escaped quote and opens it again: it's becomes
// 'it'\''s'.
std::string quote(const std::string &text) {
    std::string quoted = "'";
    for (char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

class ControlTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The process id keeps test runs that go on side by side out of each other's folders.
        dir_ =
            fs::temp_directory_path() / (std::string("tavo-control-") + info->name() + "-" + std::to_string(getpid()));
        fs::remove_all(dir_);
        // Makes parents too: the name of a parameterised test contains a slash, as in the one
        // ending in /Gpu, so its folder lies two levels down.
        fs::create_directories(dir_);
        // Blue has the size of the output and serves as background; the two squares are small
        // enough to be placed beside each other on it.
        writeSolidY4m(path("blue.y4m"), 320, 240, kBlue);
        writeSolidY4m(path("red.y4m"), 64, 64, kRed);
        writeSolidY4m(path("green.y4m"), 64, 64, kGreen);
    }
    void TearDown() override {
        // True when a failed assertion left the test before stopDemo. The process has to be gone
        // before its folder is removed, or it could go on writing there.
        if (demo_.running()) {
            demo_.Signal(SIGTERM);
            demo_.Wait(30);
        }
        fs::remove_all(dir_);
    }
    std::string path(const std::string &name) const { return (dir_ / name).string(); }

    // tavo-demo at 320x240, 25 fps, with the control server on a free port; false when it
    // does not say where it listens within 15 s.
    bool startDemo(const std::vector<std::string> &args, int seconds = 60) {
        std::vector<std::string> argv = {TAVO_DEMO_TOOL, "--quiet",   "--size",    "320x240",
                                         "--fps",        "25",        "--seconds", std::to_string(seconds),
                                         "--out",        path("out"), "--control", "127.0.0.1:0"};
        argv.insert(argv.end(), args.begin(), args.end());
        fs::remove(path("demo.log"));  // an earlier run's address is no answer
        if (!demo_.Start(argv, path("demo.log"))) {
            return false;
        }
        // The port was requested as 0, so this log line is the one place where the real number can
        // be learnt.
        const std::regex listening("control: http://127\\.0\\.0\\.1:([0-9]+)/");
        for (const auto end = Clock::now() + std::chrono::seconds(15); Clock::now() < end;) {
            std::smatch match;
            // Needs a name of its own: the match holds iterators into this string, and match[1] is
            // read after the search.
            const std::string log = readText(path("demo.log"));
            if (std::regex_search(log, match, listening)) {
                base_ = "http://127.0.0.1:" + match[1].str();
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    // Wait gives -1 for a process that died of a signal, so the 0 the tests expect proves that the
    // demo handled SIGTERM itself and finished in order. Its recordings are read after this call.
    int stopDemo() {
        demo_.Signal(SIGTERM);
        return demo_.Wait(60);
    }

    // One request through the curl program; `curlArgs` adds options (headers, a body file).
    Reply http(const std::string &method, const std::string &urlPath, const std::string &body = "",
               const std::string &curlArgs = "") {
        const std::string n = std::to_string(calls_.fetch_add(1));  // calls may overlap
        const std::string bodyFile = path("request-" + n + ".json"), replyFile = path("reply-" + n + ".txt");
        // The body goes to a file and the status code to standard output, so the pipe carries
        // little more than the number that is parsed below.
        std::string command = "curl -s -S --max-time 20 -o " + quote(replyFile) + " -w '%{http_code}' -X " + method;
        if (!body.empty()) {
            writeText(bodyFile, body);
            // The body travels in a file, which spares it the shell's quoting and the limit on a
            // command's length; --data-binary sends it byte for byte, line ends included.
            command += " -H 'Content-Type: application/json' --data-binary @" + quote(bodyFile);
        }
        // A test that brings its own Authorization header replaces the usual one. Given to curl as
        // 'Authorization:' with no value, it sends no such header at all, which is how the cases
        // without a token are made.
        if (!token_.empty() && curlArgs.find("Authorization") == std::string::npos) {
            command += " -H " + quote("Authorization: Bearer " + token_);
        }
        // curlArgs reaches the shell as it stands, so callers do their own quoting. It comes after
        // the defaults, and for an option given twice curl takes the later one: --max-time 3
        // overrides the 20 above.
        command += " " + curlArgs + " " + quote(base_ + urlPath) + " 2>&1";
        std::FILE *pipe = popen(command.c_str(), "r");
        Reply reply;
        if (pipe == nullptr) {
            return reply;
        }
        char out[256] = "";
        const size_t got = std::fread(out, 1, sizeof out - 1, pipe);
        pclose(pipe);
        // If curl could not connect, its output is an error text or 000; atoi makes 0 of either,
        // which matches no status a test expects.
        reply.status = std::atoi(std::string(out, got).c_str());
        reply.body = readText(replyFile);
        fs::remove(replyFile);
        return reply;
    }
    // Gives 0 when the answer is not a JSON object. A count of n means that frames 0 to n - 1 are
    // out, which is how the tests compare it with indexes into the recording.
    uint64_t framesOut() {
        const json status = http("GET", "/api/status").Json();
        return status.is_object() ? status["output"]["frames"].get<uint64_t>() : 0;
    }
    // An edit bracketed by the frame counts before it was sent and after it was answered.
    struct Bracket {
        uint64_t before, after;
        Reply reply;
    };
    Bracket edit(const std::string &method, const std::string &urlPath, const std::string &body = "") {
        Bracket b;
        b.before = framesOut();
        b.reply = http(method, urlPath, body);
        b.after = framesOut();
        return b;
    }
    // Waits up to `seconds` for `pattern` in the file.
    bool waitForText(const std::string &file, const std::string &pattern, double seconds) {
        // The pattern is looked for as plain text, not as a regular expression. The whole file is
        // read anew in each turn, so text written before the call is found as well.
        for (const auto end = Clock::now() + std::chrono::duration<double>(seconds); Clock::now() < end;) {
            if (readText(file).find(pattern) != std::string::npos) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    fs::path dir_;
    // Atomic because one test sends a request from a second thread; the number keeps the body and
    // reply files of overlapping calls apart.
    std::atomic<int> calls_{0};
    Spawned demo_;
    // Empty until startDemo has found the address; a second start replaces it with the new port.
    std::string base_;
    // While this is empty, http sends no Authorization header of its own.
    std::string token_;
};

// A source added while the show runs appears in the frames from the answer on, where it was
// asked; then it moves, then it hides, each change whole from the frame after its answer. In
// software and in GPU mode (llvmpipe where there is no GPU).
class ControlModeTest : public ControlTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ControlModeTest, AddedSourceShowsMovesAndHidesInTheNextFrames) {
    std::vector<std::string> args = {"--video", path("blue.y4m") + "@0,0:loop"};
    if (GetParam()) {
        args.push_back("--gpu");
    }
    ASSERT_TRUE(startDemo(args)) << readText(path("demo.log"));
    // At 25 fps this is about 20 frames, so the old scene fills some frames past the first 10,
    // which the check below skips.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    const json added = {{"id", "red"}, {"video", path("red.y4m")}, {"x", 32}, {"y", 32}, {"loop", true}};
    std::vector<Bracket> edits;
    edits.push_back(edit("POST", "/api/sources", added.dump()));
    ASSERT_EQ(edits.back().reply.status, 201) << edits.back().reply.body;
    EXPECT_EQ(edits.back().reply.Json()["width"], 64);
    // Sent between two edits on purpose: if the refused source were added after all, the status
    // check here would catch it.
    EXPECT_EQ(http("POST", "/api/sources", R"({"video": "concat:a.y4m|b.y4m"})").status, 400) << "an FFmpeg protocol";
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    edits.push_back(edit("PATCH", "/api/sources/red", R"({"x": 192, "y": 128})"));
    ASSERT_EQ(edits.back().reply.status, 200) << edits.back().reply.body;
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    edits.push_back(edit("PATCH", "/api/sources/red", R"({"visible": false})"));
    ASSERT_EQ(edits.back().reply.status, 200) << edits.back().reply.body;
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    // Counted before the stop. The recording may hold more frames than this, so the checks end
    // here and the size is only required to reach it.
    const uint64_t last = framesOut();
    ASSERT_EQ(stopDemo(), 0) << readText(path("demo.log"));

    // Points inside the first and the second place of the red square.
    const auto frames = coloursOf(path("out/video.y4m"), {{64, 64}, {224, 160}});
    ASSERT_GE(frames.size(), last);
    // Entry k is the picture after k edits, so three edits need four entries. The last equals the
    // first because hiding the square uncovers the background.
    const std::vector<std::vector<Colour>> states = {{Colour::kBlue, Colour::kBlue},
                                                     {Colour::kRed, Colour::kBlue},
                                                     {Colour::kBlue, Colour::kRed},
                                                     {Colour::kBlue, Colour::kBlue}};
    for (size_t k = 0; k < edits.size(); ++k) {
        EXPECT_LE(edits[k].after - edits[k].before, static_cast<uint64_t>(kFps)) << "edit " << k << " took over 1 s";
    }
    // Each answer names the first frame composed after its change: from there on until the next
    // request the frames show it, and up to its request the state before.
    for (size_t k = 0; k < edits.size(); ++k) {
        const int64_t shown = edits[k].reply.Json()["frame"].get<int64_t>();
        // `shown` is an index and `before` a count: with 40 frames out, the last has index 39, and
        // that is the lowest answer accepted.
        ASSERT_GE(shown, static_cast<int64_t>(edits[k].before) - 1) << "edit " << k;
        ASSERT_LT(shown, static_cast<int64_t>(edits[k].after)) << "edit " << k;
        // Narrows the bracket from the count taken after the answer to the frame the answer names,
        // so that fewer frames go unchecked.
        edits[k].after = static_cast<uint64_t>(shown);
    }
    for (size_t i = 10; i < last; ++i) {
        size_t state = 0;
        bool settled = true;  // no edit under way
        // The edits are in order of time, so the last one passed decides the state. With before =
        // 40 and shown = 42 for the first edit, frame 39 must show state 0, frames 40 and 41 are
        // left unjudged, and from 42 on state 1 is wanted.
        for (size_t k = 0; k < edits.size(); ++k) {
            if (i >= edits[k].after) {
                state = k + 1;
            } else if (i >= edits[k].before) {
                settled = false;
            }
        }
        if (settled) {
            ASSERT_EQ(frames[i], states[state]) << "frame " << i << " of state " << state;
        }
    }
}

// Switching between two whole layouts (two squares swapping sides) shows one or the other in
// every frame, never one square moved and the other not; in both modes.
TEST_P(ControlModeTest, SceneSwitchesNeverShowHalfOfEach) {
    // Both layouts use the same ids, files and heights and differ in the two x values alone, so a
    // frame in which just one of them was applied would show two squares on one side or a wrong
    // colour at a sampled point.
    const auto scene = [&](int redX, int greenX) {
        return json{{"sources",
                     {{{"id", "bg"}, {"video", path("blue.y4m")}, {"loop", true}},
                      {{"id", "a"}, {"video", path("red.y4m")}, {"x", redX}, {"y", 88}, {"loop", true}},
                      {{"id", "b"}, {"video", path("green.y4m")}, {"x", greenX}, {"y", 88}, {"loop", true}}}}}
            .dump();
    };
    writeText(path("a.json"), scene(16, 240));
    std::vector<std::string> args = {"--scene", path("a.json")};
    if (GetParam()) {
        args.push_back("--gpu");
    }
    ASSERT_TRUE(startDemo(args)) << readText(path("demo.log"));
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    const uint64_t first = framesOut();
    int switches = 0;
    for (int n = 0; n < 10; ++n) {
        // The run starts with red on the left, so the even turns swap the squares and the odd ones
        // swap them back: none of the ten requests repeats the layout already shown.
        const Reply r = http("PUT", "/api/scene", n % 2 == 0 ? scene(240, 16) : scene(16, 240));
        ASSERT_EQ(r.status, 200) << r.body;
        ++switches;
        // The pauses grow from 120 to 453 ms, so the switches fall at varying points of the 40 ms
        // frame period. Even the shortest lasts about three frames, which gives a layout time to
        // be seen before the next one replaces it; the count of changes below relies on that.
        std::this_thread::sleep_for(std::chrono::milliseconds(120 + 37 * n));
    }
    const uint64_t last = framesOut();
    ASSERT_EQ(stopDemo(), 0) << readText(path("demo.log"));
    const auto frames = coloursOf(path("out/video.y4m"), {{48, 120}, {272, 120}});
    ASSERT_GE(frames.size(), last);
    int changes = 0;
    for (size_t i = first; i < last; ++i) {
        const bool sceneA = frames[i] == std::vector<Colour>{Colour::kRed, Colour::kGreen};
        const bool sceneB = frames[i] == std::vector<Colour>{Colour::kGreen, Colour::kRed};
        ASSERT_TRUE(sceneA || sceneB) << "frame " << i << " shows half of a switch";
        // The comparison starts one frame after `first`, so that it does not look at a frame
        // outside the checked range.
        changes += i > first && frames[i] != frames[i - 1];
    }
    // Equal counts mean that no switch was lost and that the picture did not flick back and forth
    // during one.
    EXPECT_EQ(changes, switches);
}

// The generator turns the flag into a readable ending of the test's name, Software or Gpu.
INSTANTIATE_TEST_SUITE_P(Modes, ControlModeTest, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "Gpu" : "Software"; });

// Scenes saved in --scenes DIR are listed and switched to (their inputs named beside them), and
// the running scene, saved as it is, starts a run that runs the same scene.
TEST_F(ControlTest, SavedScenesSwitchAndTheRunningSceneRestartsAsItIs) {
    fs::create_directories(path("scenes"));
    // The saved scenes name red.y4m without a folder, so it has to lie beside them in scenes.
    fs::copy_file(path("red.y4m"), path("scenes/red.y4m"));
    const auto saved = [&](int x) {
        return json{{"sources",
                     {{{"id", "bg"}, {"video", path("blue.y4m")}, {"loop", true}},
                      {{"id", "red"},
                       {"video", "red.y4m"},
                       {"x", x},
                       {"y", 16},
                       {"width", 48},
                       {"height", 24},
                       {"fit", "stretch"},
                       {"loop", true},
                       {"layer", 1}}}}}
            .dump();
    };
    writeText(path("scenes/left.json"), saved(16));
    writeText(path("scenes/right.json"), saved(240));
    writeText(path("scenes/.hidden.json"), saved(0));
    ASSERT_TRUE(startDemo({"--no-files", "--scene", path("scenes/left.json"), "--scenes", path("scenes")}))
        << readText(path("demo.log"));
    // Names come without the .json ending and without the hidden file. Comparing with an array
    // also fixes their order.
    EXPECT_EQ(http("GET", "/api/scenes").Json()["scenes"], json::array({"left", "right"}));
    const Reply switched = http("POST", "/api/scenes/right");
    ASSERT_EQ(switched.status, 200) << switched.body;
    // An unknown name, a path that leads up through an encoded slash, and a hidden file that does
    // exist: each has to look like a scene that is not there.
    for (const char *bad : {"/api/scenes/nothing", "/api/scenes/..%2Fleft", "/api/scenes/.hidden"}) {
        EXPECT_EQ(http("POST", bad).status, 404) << bad;
    }
    const json scene = http("GET", "/api/scene").Json();
    ASSERT_EQ(scene["sources"].size(), 2u) << scene.dump();
    // Only right.json puts the square at 240, so this shows that the switch took effect.
    EXPECT_EQ(scene["sources"][1]["x"], 240);
    EXPECT_EQ(scene["sources"][1]["width"], 48);
    EXPECT_EQ(scene["sources"][1]["fit"], "stretch");
    // The reply gives the full path. That is what lets the scene be saved as now.json one folder
    // higher and still find its input in the second run.
    EXPECT_EQ(scene["sources"][1]["video"], path("scenes/red.y4m"));
    ASSERT_EQ(stopDemo(), 0) << readText(path("demo.log"));

    writeText(path("now.json"), scene.dump());
    ASSERT_TRUE(startDemo({"--no-files", "--scene", path("now.json")})) << readText(path("demo.log"));
    // Read into a variable and compared after the stop, so that a difference does not leave the
    // process running. The JSON values are compared as a whole, with the ids and the defaults that
    // the server filled in.
    json again = http("GET", "/api/scene").Json();
    ASSERT_EQ(stopDemo(), 0) << readText(path("demo.log"));
    EXPECT_EQ(again, scene);
}

// A recording started and stopped through the API while the run streams to a server: the
// recording is finalised when stopped (it plays), and the stream goes on untouched.
TEST_F(ControlTest, RecordingStartedAndStoppedWhileTheStreamRunsPlays) {
    RtmpServer server(path("server"));
    std::string error;
    ASSERT_TRUE(server.Start(error)) << error;
    {
        // Makes a tone of two seconds, looped in the run below, so that the stream and the clip
        // have an audio track to be checked.
        Spawned ffmpeg;
        ASSERT_TRUE(ffmpeg.Start({kFfmpeg, "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                  "sine=f=440:r=48000:d=2", path("tone.wav")},
                                 path("ffmpeg.log")));
        ASSERT_EQ(ffmpeg.Wait(60), 0) << readText(path("ffmpeg.log"));
    }
    ASSERT_TRUE(startDemo({"--no-files", "--stream", server.Url("live"), "--video", path("blue.y4m") + "@0,0:loop",
                           "--audio", path("tone.wav") + ":loop"}))
        << readText(path("demo.log"));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const Reply started = http("POST", "/api/outputs", R"({"id": "clip", "record": "clip.mp4"})");
    ASSERT_EQ(started.status, 201) << started.body;
    // The name is still being written to by the first recording, so a second one of it is a
    // conflict and not a bad request.
    EXPECT_EQ(http("POST", "/api/outputs", R"({"record": "clip.mp4"})").status, 409);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const json status = http("GET", "/api/status").Json();
    // The stream given at start and the clip just added; the stream comes first and is the one
    // whose state is checked.
    ASSERT_EQ(status["outputs"].size(), 2u) << status.dump();
    EXPECT_EQ(status["outputs"][0]["state"], "connected") << status.dump();
    const Reply stopped = http("DELETE", "/api/outputs/clip");
    ASSERT_EQ(stopped.status, 200) << stopped.body;
    EXPECT_EQ(http("DELETE", "/api/outputs/clip").status, 404);
    // Read straight after the answer to DELETE, with no pause: the file has to be complete by the
    // time that answer arrives.
    const MediaFileFacts clip = Media_ReadFacts(path("out/clip.mp4"));
    ASSERT_TRUE(clip.opened);
    ASSERT_NE(clip.Find(true), nullptr);
    ASSERT_NE(clip.Find(false), nullptr);
    EXPECT_EQ(clip.Find(true)->codec, "h264");
    EXPECT_EQ(clip.Find(false)->codec, "aac");
    // Two seconds lie between start and stop. The bounds leave room for the encoder's start on one
    // side and for slow requests on the other.
    EXPECT_GE(clip.Find(true)->end - clip.Find(true)->start, 1.5);
    EXPECT_LE(clip.Find(true)->end - clip.Find(true)->start, 4.0);
    // Lets the stream run on after the clip has ended. The pauses add up to 1 + 2 + 1 = 4 s, so
    // the 3.5 s wanted below cannot be reached by a stream that broke off when the clip stopped.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ASSERT_EQ(stopDemo(), 0) << readText(path("demo.log"));
    server.Stop();
    const std::vector<std::string> recordings = server.Recordings();
    ASSERT_FALSE(recordings.empty());
    const MediaFileFacts streamed = Media_ReadFacts(recordings.back());
    ASSERT_TRUE(streamed.opened);
    ASSERT_NE(streamed.Find(true), nullptr);
    EXPECT_GE(streamed.Find(true)->end - streamed.Find(true)->start, 3.5);  // all of the run, the clip's time too
}

// The event stream tells of a URL input's loss and of its return.
TEST_F(ControlTest, EventStreamReportsAnInputsLossAndReturn) {
    RtmpServer server(path("server"));
    std::string error;
    ASSERT_TRUE(server.Start(error)) << error;
    // Kept as a variable because the same publisher is started twice. -re sends the pictures at
    // their real pace, and with 20 pictures a second and -g 20 a key frame comes at least once a
    // second for a receiver that joins late.
    const std::vector<std::string> publish = {kFfmpeg,
                                              "-nostdin",
                                              "-loglevel",
                                              "error",
                                              "-re",
                                              "-f",
                                              "lavfi",
                                              "-i",
                                              "testsrc=s=160x120:r=20",
                                              "-pix_fmt",
                                              "yuv420p",
                                              "-c:v",
                                              "libx264",
                                              "-tune",
                                              "zerolatency",
                                              "-g",
                                              "20",
                                              "-f",
                                              "flv",
                                              server.Url("in")};
    Spawned publisher;
    ASSERT_TRUE(publisher.Start(publish, path("publisher.log")));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ASSERT_TRUE(startDemo({"--no-files", "--video", server.Url("in") + "@0,0"})) << readText(path("demo.log"));
    Spawned events;
    // -N stops curl from buffering, so an event reaches the file as it arrives and can be waited
    // for there. The 40 s limit ends curl even if the test does not.
    ASSERT_TRUE(
        events.Start({"/usr/bin/curl", "-s", "-N", "--max-time", "40", base_ + "/api/events"}, path("events.txt")));
    // The input opens on its own thread: it is lost only once it has played.
    bool playing = false;
    for (const auto end = Clock::now() + std::chrono::seconds(20); !playing && Clock::now() < end;) {
        const json status = http("GET", "/api/status").Json();
        playing = status.is_object() && status["inputs"][0]["state"] == "playing";
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(playing) << http("GET", "/api/status").body;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    publisher.Signal(SIGTERM);
    publisher.Wait(10);
    // With the server gone too, attempts to reconnect keep failing until it is started again
    // below. That start reuses the port, so the URL the demo was given stays valid.
    server.Stop();
    EXPECT_TRUE(waitForText(path("events.txt"), "event: input_lost", 15)) << readText(path("events.txt"));
    ASSERT_TRUE(server.Start(error)) << error;
    ASSERT_TRUE(publisher.Start(publish, path("publisher.log")));
    EXPECT_TRUE(waitForText(path("events.txt"), "event: input_reconnected", 20)) << readText(path("events.txt"));
    const std::string text = readText(path("events.txt"));
    // The file gathers events in order of arrival, so comparing the first positions checks that
    // the loss was told before the return.
    EXPECT_LT(text.find("event: input_lost"), text.find("event: input_reconnected"));
    EXPECT_NE(text.find(R"("id":"s1")"), std::string::npos) << text;
    publisher.Signal(SIGTERM);
    publisher.Wait(10);
    events.Signal(SIGTERM);
    events.Wait(10);
    ASSERT_EQ(stopDemo(), 0) << readText(path("demo.log"));
    server.Stop();
}

// Every line of /metrics is a comment of the text format or a sample of a declared family.
TEST_F(ControlTest, MetricsParseAsPrometheusText) {
    // The recording is there for the metrics: the encoder's sample for output o1, checked below,
    // needs an encoder at work.
    ASSERT_TRUE(startDemo({"--no-files", "--video", path("blue.y4m") + "@0,0:loop", "--record", path("m.mkv")}))
        << readText(path("demo.log"));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const Reply metrics = http("GET", "/metrics");
    ASSERT_EQ(metrics.status, 200);
    const std::regex help(R"(# HELP ([a-zA-Z_:][a-zA-Z0-9_:]*) .+)");
    const std::regex type(R"(# TYPE ([a-zA-Z_:][a-zA-Z0-9_:]*) (counter|gauge|histogram|summary|untyped))");
    // Three parts: the name, optional labels in braces whose values may hold escaped characters,
    // and a number. A sample with a timestamp after its value would not match.
    const std::regex sample(
        R"(([a-zA-Z_:][a-zA-Z0-9_:]*)(\{([a-zA-Z_][a-zA-Z0-9_]*="(\\.|[^"\\])*",?)*\})? (-?[0-9.eE+-]+|NaN|[+-]Inf))");
    std::set<std::string> typed;
    std::map<std::string, double> values;
    std::istringstream lines(metrics.body);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_match(line, m, type)) {
            EXPECT_TRUE(typed.insert(m[1]).second) << "family typed twice: " << line;
            const std::string name = m[1];
            const bool total = name.size() > 6 && name.compare(name.size() - 6, 6, "_total") == 0;
            // Reads as an implication: a family declared as a counter has to have a name ending in
            // _total, while other types may be called anything.
            EXPECT_TRUE(m[2] != "counter" || total) << line;
        } else if (std::regex_match(line, m, sample)) {
            // The sample's own name has to have been declared on an earlier line. A histogram's
            // _bucket samples would therefore fail here, as their TYPE line names the family
            // without the suffix.
            EXPECT_TRUE(typed.count(m[1])) << "sample before its TYPE: " << line;
            // The key is the text up to the last space, labels included, so the lookups below have
            // to spell the labels in the order in which they are printed.
            values[line.substr(0, line.rfind(' '))] = std::stod(line.substr(line.rfind(' ') + 1));
        } else {
            EXPECT_TRUE(std::regex_match(line, help)) << "not Prometheus text: '" << line << "'";
        }
    }
    // The map gives 0 for a key it lacks, so a sample that was not printed fails these comparisons
    // just as a zero would.
    EXPECT_GT(values["tavo_output_frames_total"], 10);
    EXPECT_EQ(values["tavo_input_state{source=\"s1\",state=\"playing\"}"], 1);
    EXPECT_GT(values["tavo_encoder_frames_total{output=\"o1\"}"], 0);
    EXPECT_GT(values["tavo_process_cpu_seconds_total"], 0);
    EXPECT_EQ(http("GET", "/healthz").status, 200);
    ASSERT_EQ(stopDemo(), 0) << readText(path("demo.log"));
}

// Bad requests get their status and change nothing; the token guards all but /healthz.
TEST_F(ControlTest, BadRequestsGetTheirStatusAndChangeNothing) {
    fs::create_directories(path("media"));
    // Same name as the file outside the media folder, while blue.y4m exists outside alone: the
    // cases can point to a real file that must be refused.
    writeSolidY4m(path("media/red.y4m"), 64, 64, kRed);
    writeText(path("token"), "s3cret-token\n");
    ASSERT_TRUE(startDemo({"--no-files", "--video", path("blue.y4m") + "@0,0:loop", "--control-token-file",
                           path("token"), "--media-root", path("media")}))
        << readText(path("demo.log"));
    // Without the line end that the token file has: the server must not count it as part of the
    // token.
    token_ = "s3cret-token";
    const Reply before = http("GET", "/api/scene");
    ASSERT_EQ(before.status, 200);
    // Ten times the limit of 1 MiB that the error names. It is put in a file here and handed to
    // curl by the case itself, so http writes no body file for it.
    writeText(path("big.json"), "{\"video\": \"" + std::string(10 << 20, 'a') + "\"}");
    const struct {
        const char *name, *method, *urlPath;
        std::string body, curlArgs;
        int status;
        const char *says;  // in the error message
    } kCases[] = {
        {"malformed JSON", "POST", "/api/sources", R"({"video": )", "", 400, "not valid JSON"},
        {"not an object", "POST", "/api/sources", "[1, 2]", "", 400, "object"},
        {"a wrong type", "POST", "/api/sources", R"({"video": "red.y4m", "x": "left"})", "", 400, "\"x\""},
        {"an unknown key", "POST", "/api/sources", R"({"video": "red.y4m", "colour": 1})", "", 400, "\"colour\""},
        {"a missing input", "POST", "/api/sources", R"({"video": "nothing-here.y4m"})", "", 400, "\"video\""},
        {"outside the media root", "POST", "/api/sources", "{\"video\": \"" + path("blue.y4m") + "\"}", "", 403,
         "outside the media root"},
        {"up and out of the root", "POST", "/api/sources", R"({"video": "../blue.y4m"})", "", 403, "outside"},
        // Named relative to the media root, these are files of it (that do not exist), never
        // FFmpeg's protocols.
        {"an FFmpeg protocol", "POST", "/api/sources", R"({"video": "concat:red.y4m|red.y4m"})", "", 400, "\"video\""},
        {"a pipe", "POST", "/api/sources", R"({"video": "pipe:0"})", "", 400, "\"video\""},
        {"a file: URL outside the root", "POST", "/api/sources", "{\"video\": \"file:" + path("blue.y4m") + "\"}", "",
         403, "outside"},
        {"an unknown source", "PATCH", "/api/sources/nobody", R"({"x": 1})", "", 404, "nobody"},
        {"a wrong type in a change", "PATCH", "/api/sources/s1", R"({"visible": "no"})", "", 400, "\"visible\""},
        {"an input that cannot change", "PATCH", "/api/sources/s1", R"({"video": "red.y4m"})", "", 400, "\"video\""},
        {"removing an unknown source", "DELETE", "/api/sources/nobody", "", "", 404, "nobody"},
        {"two sources of one id", "PUT", "/api/scene",
         R"({"sources": [{"id": "x", "video": "red.y4m"}, {"id": "x", "video": "red.y4m"}]})", "", 400,
         "\"sources[1].id\""},
        {"a scene with a wrong type", "PUT", "/api/scene", R"({"sources": [{"video": 5}]})", "", 400,
         "\"sources[0].video\""},
        {"a recording outside the output folder", "POST", "/api/outputs", R"({"record": "../../x.mp4"})", "", 400,
         "\"record\""},
        {"a recording of an absolute path", "POST", "/api/outputs", R"({"record": "/tmp/x.mp4"})", "", 400,
         "\"record\""},
        {"a stream of a wrong scheme", "POST", "/api/outputs", R"({"stream": "file:/tmp/x.flv"})", "", 400,
         "\"stream\""},
        {"an unknown output", "DELETE", "/api/outputs/nobody", "", "", 404, "nobody"},
        {"a 10 MB body", "POST", "/api/sources", "",
         "-H 'Content-Type: application/json' --data-binary @" + path("big.json"), 413, "1 MiB"},
        {"no token", "GET", "/api/scene", "", "-H 'Authorization:'", 401, "token"},
        {"a wrong token", "GET", "/api/status", "", "-H 'Authorization: Bearer s3cret-tokeN'", 401, "token"},
        {"a wrong token on an edit", "DELETE", "/api/sources/s1", "", "-H 'Authorization: Bearer nope'", 401, "token"},
        {"an unknown path", "GET", "/api/nothing", "", "", 404, "no such path"},
    };
    // Cases without an Authorization header of their own carry the right token, so their status
    // comes from the fault they are named after and not from a refused login.
    for (const auto &c : kCases) {
        const Reply r = http(c.method, c.urlPath, c.body, c.curlArgs);
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
        const json answer = r.Json();
        ASSERT_TRUE(answer.is_object() && answer.contains("error")) << c.name << ": " << r.body;
        EXPECT_NE(answer["error"].get<std::string>().find(c.says), std::string::npos) << c.name << ": " << r.body;
    }
    // Compares the text of the two replies, so a change in any value or in the order of the
    // sources would show.
    EXPECT_EQ(http("GET", "/api/scene").body, before.body) << "a refused request changed the scene";
    EXPECT_EQ(http("GET", "/healthz", "", "-H 'Authorization:'").status, 200) << "/healthz wants no token";
    // The token is accepted in the query as well, which serves clients that cannot set a header.
    EXPECT_EQ(http("GET", "/api/status?token=s3cret-token", "", "-H 'Authorization:'").status, 200);
    const Reply inside = http("POST", "/api/sources", R"({"video": "red.y4m", "loop": true})");
    EXPECT_EQ(inside.status, 201) << "a file inside the media root, named relative to it: " << inside.body;
    ASSERT_EQ(stopDemo(), 0) << readText(path("demo.log"));
    std::set<std::string> written;
    for (const auto &entry : fs::directory_iterator(path("out"))) {
        written.insert(entry.path().filename().string());
    }
    // No recording was allowed to begin, not even an empty file of one: the run's summary is all
    // that the output folder may hold.
    EXPECT_EQ(written, std::set<std::string>{"summary.json"});
    // The name in /tmp is shared with the rest of the machine, so a file there counts only if it
    // is newer than the token file written at the start of this test. The && keeps
    // last_write_time, which throws for a file that does not exist, from being reached in that
    // case.
    EXPECT_FALSE(fs::exists("/tmp/x.mp4") && fs::last_write_time("/tmp/x.mp4") > fs::last_write_time(path("token")));
}

// Clients that connect and send nothing, or open the event stream and never read it, hold a
// worker each and nothing else: requests are still answered and the output keeps its rate.
TEST_F(ControlTest, IdleAndSlowClientsCostTheCompositorNothing) {
    ASSERT_TRUE(startDemo({"--no-files", "--video", path("blue.y4m") + "@0,0:loop"})) << readText(path("demo.log"));
    const int port = std::stoi(base_.substr(base_.rfind(':') + 1));
    std::vector<int> sockets;
    // Plain sockets, because curl would send a whole request and read the answer. The descriptors
    // are collected and left open, so that these clients still hang on while the rate is measured.
    const auto connectTo = [&](const std::string &send) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        if (!send.empty()) {
            EXPECT_EQ(write(fd, send.data(), send.size()), static_cast<ssize_t>(send.size()));
        }
        sockets.push_back(fd);
    };
    connectTo("");
    connectTo("");
    connectTo("GET /api/ev");  // half a request line, then nothing
    // Three streams here and the one started later make the four that are served together; the
    // number is tied to the refusal checked below.
    for (int i = 0; i < 3; ++i) {
        connectTo("GET /api/events HTTP/1.1\r\nHost: x\r\n\r\n");  // never read
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const uint64_t before = framesOut();
    const auto start = Clock::now();
    int answered = 0;
    for (int i = 0; i < 20; ++i) {
        answered += http("GET", "/api/status").status == 200;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const uint64_t after = framesOut();
    EXPECT_EQ(answered, 20);
    EXPECT_LT(seconds, 15.0);
    // Over 2 s at 25 fps, 50 frames are due and 40 are enough. The time is measured and not
    // assumed, so slow requests raise the number wanted.
    EXPECT_GE(static_cast<double>(after - before), 0.8 * kFps * seconds) << "the output fell behind its rate";
    // A fourth stream is served; a fifth is refused rather than queued.
    Spawned fourth;
    // Runs for up to 3 s, and the fifth request follows after half a second, while this stream
    // still holds its place.
    ASSERT_TRUE(
        fourth.Start({"/usr/bin/curl", "-s", "-N", "--max-time", "3", base_ + "/api/events"}, path("fourth.txt")));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // If the stream were served after all, curl would give up after 3 s and the test would fail on
    // the status without a long wait.
    const Reply fifth = http("GET", "/api/events", "", "--max-time 3");
    EXPECT_EQ(fifth.status, 503) << fifth.body;
    fourth.Wait(10);
    for (int fd : sockets) {
        close(fd);
    }
    ASSERT_EQ(stopDemo(), 0) << readText(path("demo.log"));
}

// A media file (through the media layer's reader) added while running plays where it was put
// from the frame its answer names, and once removed it is gone from the frame of that answer.
TEST_F(ControlTest, AMediaFileAddedThenRemovedShowsAndGoes) {
    Spawned ffmpeg;
    ASSERT_TRUE(
        ffmpeg.Start({kFfmpeg, "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                      "color=c=red:s=64x64:r=25:d=2", "-pix_fmt", "yuv420p", "-c:v", "libx264", path("red.mp4")},
                     path("ffmpeg.log")));
    ASSERT_EQ(ffmpeg.Wait(60), 0) << readText(path("ffmpeg.log"));
    ASSERT_TRUE(startDemo({"--video", path("blue.y4m") + "@0,0:loop"})) << readText(path("demo.log"));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const Bracket added =
        edit("POST", "/api/sources",
             json{{"id", "clip"}, {"video", path("red.mp4")}, {"x", 32}, {"y", 32}, {"loop", true}}.dump());
    ASSERT_EQ(added.reply.status, 201) << added.reply.body;
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    const json status = http("GET", "/api/status").Json();
    ASSERT_EQ(status["inputs"][1]["id"], "clip") << status.dump();
    EXPECT_EQ(status["inputs"][1]["state"], "playing") << status.dump();
    // About 25 pictures are due after one second; asking for more than 15 leaves time for opening
    // the file but still rules out an input that stands still.
    EXPECT_GT(status["inputs"][1]["pushed"].get<int>(), 15) << status.dump();
    const Bracket removed = edit("DELETE", "/api/sources/clip");
    ASSERT_EQ(removed.reply.status, 200) << removed.reply.body;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const uint64_t last = framesOut();
    ASSERT_EQ(stopDemo(), 0) << readText(path("demo.log"));
    const auto frames = coloursOf(path("out/video.y4m"), {{64, 64}});
    ASSERT_GE(frames.size(), last);
    const uint64_t shown = added.reply.Json()["frame"].get<uint64_t>();
    const uint64_t gone = removed.reply.Json()["frame"].get<uint64_t>();
    for (uint64_t i = 10; i < last; ++i) {
        const bool red = frames[i][0] == Colour::kRed;
        // Frames from the request up to the one its answer names may show either picture and are
        // not judged. For the removal that means from removed.before up to `gone`; from `gone` on,
        // red is an error.
        if (i < added.before || i >= gone) {
            ASSERT_FALSE(red) << "frame " << i;
        } else if (i >= shown && i < removed.before) {
            ASSERT_TRUE(red) << "frame " << i;
        }
    }
}

// An input that stalls while it is opened (a server that takes the connection and never
// answers) holds its request, and nothing else: the output keeps its rate and other requests
// are answered meanwhile.
TEST_F(ControlTest, AnInputThatStallsOnOpenNeverStallsTheOutput) {
    // The kernel completes connections for a listening socket up to its backlog. The demo's
    // connect therefore succeeds, and it then waits for bytes that do not come.
    const int silent = socket(AF_INET, SOCK_STREAM, 0);  // listens, never accepts
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(listen(silent, 4), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(getsockname(silent, reinterpret_cast<sockaddr *>(&address), &length), 0);
    const std::string url = "rtmp://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/live/never";
    ASSERT_TRUE(startDemo({"--no-files", "--video", path("blue.y4m") + "@0,0:loop"})) << readText(path("demo.log"));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const uint64_t before = framesOut();
    const auto start = Clock::now();
    Reply stalled;
    // http returns when the answer is there, so the stalled request needs a thread of its own.
    // `stalled` is written by that thread and may be read only after the join.
    std::thread add([&] { stalled = http("POST", "/api/sources", json{{"video", url}}.dump()); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int answered = 0;
    for (int i = 0; i < 10; ++i) {
        answered += http("GET", "/api/status").status == 200;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    add.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const uint64_t after = framesOut();
    close(silent);
    EXPECT_EQ(answered, 10);
    EXPECT_EQ(stalled.status, 502) << stalled.body;
    // The pauses alone take 0.3 + 10 * 0.1 = 1.3 s, so a longer time points to the request that
    // was being held.
    EXPECT_GE(seconds, 2.0) << "the input did not stall: the test proves nothing";
    EXPECT_GE(static_cast<double>(after - before), 0.8 * kFps * seconds) << "the output stalled with the input";
    // The failed input must leave no trace: the background is still the one source.
    EXPECT_EQ(http("GET", "/api/scene").Json()["sources"].size(), 1u);
    ASSERT_EQ(stopDemo(), 0) << readText(path("demo.log"));
}

// What the server refuses at start, each with its message and exit code.
TEST_F(ControlTest, UnsafeOrBrokenControlSettingsAreRefusedAtStart) {
    writeText(path("empty-token"), "\n");
    // A port that is taken: something listens there for the whole test.
    const int taken = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(listen(taken, 1), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(getsockname(taken, reinterpret_cast<sockaddr *>(&address), &length), 0);
    const std::string busy = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    const struct {
        const char *name;
        std::vector<std::string> args;
        int status;
        const char *says;
    } kCases[] = {
        {"beyond loopback without a token", {"--control", "0.0.0.0:0"}, 2, "--control-token-file"},
        {"not an address", {"--control", "8080"}, 2, "ADDR:PORT"},
        {"a port out of range", {"--control", "127.0.0.1:70000"}, 2, "ADDR:PORT"},
        {"control options without --control", {"--media-root", path("")}, 2, "--control"},
        {"an empty token file", {"--control", "127.0.0.1:0", "--control-token-file", path("empty-token")}, 2, "token"},
        {"a missing token file", {"--control", "127.0.0.1:0", "--control-token-file", path("nothing")}, 2, "token"},
        {"a port in use", {"--control", busy}, 1, "cannot listen"},
    };
    for (const auto &c : kCases) {
        // Starts the program directly, since startDemo would add a working --control of its own.
        // With --seconds 1, a setting that was wrongly accepted ends the run soon and shows as a
        // wrong exit code.
        std::vector<std::string> argv = {TAVO_DEMO_TOOL, "--quiet",  "--no-files", "--seconds", "1",
                                         "--out",        path("out")};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        Spawned run;
        ASSERT_TRUE(run.Start(argv, path("run.log")));
        EXPECT_EQ(run.Wait(30), c.status) << c.name << "\n" << readText(path("run.log"));
        EXPECT_NE(readText(path("run.log")).find(c.says), std::string::npos) << c.name << "\n"
                                                                             << readText(path("run.log"));
    }
    close(taken);
}

}  // namespace
