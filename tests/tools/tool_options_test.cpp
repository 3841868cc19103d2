// The tools' option tables: every option is in --help and in the README, each bad value is an
// error naming the option and the value, and good values land where they should.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "demo_options.h"
#include "enhance_options.h"

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string rather than an error, so a caller has to
// check for that itself.
std::string readText(const std::string &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// argv of "tavo-demo" and `args`.
struct Args {
    // The pointers are taken only after the last word is inserted. Growing the vector can move the
    // strings, and a short string keeps its characters inside the string object, so a pointer
    // taken earlier could dangle.
    explicit Args(const std::vector<std::string> &args) : words{"tavo-demo"} {
        words.insert(words.end(), args.begin(), args.end());
        for (std::string &w : words) {
            pointers.push_back(w.data());
        }
    }
    int argc() const { return static_cast<int>(pointers.size()); }
    char **argv() { return pointers.data(); }
    std::vector<std::string> words;
    // These point into words, so words must not change after construction. A copied Args would
    // still point at the strings of the original.
    std::vector<char *> pointers;
};

// The argv strings are destroyed on return, so whatever the parser stores in options must not
// point into them. The parse result is dropped here; tests judge by the exit code, the options and
// the text.
DemoExit parseDemo(const std::vector<std::string> &args, DemoOptions &options, std::string &text) {
    Args a(args);
    ToolParse parse = ToolParse::kRun;
    return Demo_ParseArgs(a.argc(), a.argv(), options, parse, text);
}

// Each name of every option a user can give, with the help text of its table.
std::vector<std::pair<std::string, std::string>> namesAndHelp() {
    std::vector<std::pair<std::string, std::string>> all;
    // Nothing is parsed in this function. These objects exist because the table builders take them
    // as arguments.
    DemoOptions demo, scene;
    DemoExit sceneResult = kExitOk;
    EnhanceOptions enhance;
    // Each name is paired with the help of its own tool, so a name that both tables have is listed
    // twice and checked against each help.
    for (const ToolCommandLine &table : {Demo_CommandLine(demo, scene, sceneResult), Enhance_CommandLine(enhance)}) {
        const std::string help = Tool_Help(table);
        for (const ToolOption &option : table.options) {
            if (option.group.empty()) {
                continue;  // a retired option that only explains what replaced it
            }
            // One option can have several names, split at commas with no trimming: "-a,--abc"
            // would give the two entries "-a" and "--abc".
            std::stringstream names(option.names);
            for (std::string name; std::getline(names, name, ',');) {
                all.emplace_back(name, help);
            }
        }
    }
    return all;
}

TEST(ToolOptions, EveryOptionIsInTheHelpAndInTheReadme) {
    const std::string readme = readText(TAVO_SOURCE_DIR "/README.md");
    // Without this stop, a README that could not be read would show up as one failure for every
    // option.
    ASSERT_FALSE(readme.empty());
    const auto all = namesAndHelp();
    // Guards against an empty pass: with no names collected, the loops below would check nothing
    // and succeed.
    EXPECT_GT(all.size(), 20u);
    for (const auto &[name, help] : all) {
        // The characters around the name keep a longer option from standing in for it: "--av" is
        // not found in "  --avx ". The three forms are a name alone, the last of a comma list and
        // the first of one. A name between two commas matches none of them.
        const bool inHelp = help.find("  " + name + " ") != std::string::npos ||
                            help.find("," + name + " ") != std::string::npos ||
                            help.find("  " + name + ",") != std::string::npos;
        EXPECT_TRUE(inHelp) << name << " is not in --help";
        EXPECT_NE(readme.find(name), std::string::npos) << name << " is not in README.md";
    }
    for (const auto &[name, help] : all) {
        std::stringstream lines(help);
        for (std::string line; std::getline(lines, line);) {
            // size() counts bytes, so a character outside ASCII uses up more than one of the 100.
            EXPECT_LE(line.size(), 100u) << line;
        }
        EXPECT_NE(help.find("Exit status"), std::string::npos);
    }
}

TEST(ToolOptions, EachBadValueNamesTheOptionAndTheValue) {
    // Some values are refused for their form and not their size: "1e3" is 1000 and ".5" is a half,
    // both within 0.1 to 86400. In "f.mp3:abc:loop" the message must name "abc", not the "loop"
    // after it. A scene file that does not exist gives kExitBadInput, while the other rows give
    // kExitUsage.
    const struct {
        // The first entry labels the failures below, so a row needs at least one argument.
        std::vector<std::string> args;
        DemoExit exit;
        // Only a part of the message, found by substring search, so the rest of the wording may
        // change.
        const char *says;
    } cases[] = {
        {{"--frobnicate"}, kExitUsage, "unknown argument \"--frobnicate\""},
        {{"stray"}, kExitUsage, "unknown argument \"stray\""},
        {{"--fps"}, kExitUsage, "--fps needs a value"},
        {{"--fps", "0"}, kExitUsage, "--fps wants a whole number from 1 to 240, not \"0\""},
        {{"--fps", "2.5"}, kExitUsage, "not \"2.5\""},
        {{"--fps", "99999999999999"}, kExitUsage, "--fps"},
        {{"--fps=abc"}, kExitUsage, "not \"abc\""},
        {{"--seconds", "0"}, kExitUsage, "--seconds wants a decimal from 0.1 to 86400"},
        {{"--seconds", "1e3"}, kExitUsage, "not \"1e3\""},
        {{"--seconds", "inf"}, kExitUsage, "not \"inf\""},
        {{"--seconds", ".5"}, kExitUsage, "not \".5\""},
        {{"--seconds", "86400.5"}, kExitUsage, "--seconds"},
        {{"--size", "640"}, kExitUsage, "--size"},
        {{"--size", "641x480"}, kExitUsage, "--size"},
        {{"--video", "a.y4m"}, kExitUsage, "--video"},
        {{"--video", "a.y4m@1,2,3"}, kExitUsage, "--video"},
        {{"--video", "a.y4m@0,0:lop"}, kExitUsage, "--video"},
        {{"--image", "a.png@x,1"}, kExitUsage, "--image"},
        {{"--audio", "f.mp3:abc"}, kExitUsage, "\"abc\" is not a volume"},
        {{"--audio", "f.mp3:2000"}, kExitUsage, "\"2000\" is not a volume"},
        {{"--audio", "f.mp3:abc:loop"}, kExitUsage, "\"abc\" is not a volume"},
        {{"--audio", ""}, kExitUsage, "--audio"},
        {{"--av", "a.mp4@0,0:loud"}, kExitUsage, "--av"},
        {{"--quiet=1"}, kExitUsage, "option '--quiet' takes no value"},
        {{"--no-record=yes"}, kExitUsage, "takes no value"},
        {{"--mp4"}, kExitUsage, "--record FILE.mp4"},
        {{"--bitrate", "10"}, kExitUsage, "--bitrate"},
        {{"--preset", "turbo"}, kExitUsage, "--preset"},
        {{"--out", ""}, kExitUsage, "--out wants a folder name"},
        {{"--scene", "/nonexistent/scene.json"}, kExitBadInput, "scene.json"},
        {{"--video", std::string(100000, 'v') + "@x"}, kExitUsage, "(100002 bytes)"},
    };
    for (const auto &c : cases) {
        DemoOptions options;
        std::string text;
        EXPECT_EQ(parseDemo(c.args, options, text), c.exit) << c.args[0];
        EXPECT_NE(text.find(c.says), std::string::npos) << c.args[0] << ": " << text;
        // Matters most for the last row: its value is 100000 letters plus "@x", 100002 bytes, and
        // the message must give that length instead of repeating the value.
        EXPECT_LT(text.size(), 500u) << c.args[0];
    }
}

class ToolOptionsScene : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time from overwriting each
        // other's scene.
        scene_ = (fs::temp_directory_path() / ("tavo-options-" + std::to_string(getpid()) + ".json")).string();
        // The stream is a temporary, destroyed at the end of this statement, so the file is
        // flushed and closed before the test body has it parsed.
        std::ofstream(scene_) << R"({"fps": 10, "seconds": 2.5, "record": "show.mp4", "stream": "rtmp://h/live/x",
            "sources": [{"video": "/abs/scene.y4m"}]})";
    }
    void TearDown() override { fs::remove(scene_); }
    std::string scene_;
};

TEST_F(ToolOptionsScene, GoodValuesLandWhereTheyShould) {
    DemoOptions o;
    std::string text;
    ASSERT_EQ(parseDemo({"--seconds",   "2.5",
                         "--fps=30",    "--d3d",
                         "--audio",     "f.mp3:50:loop",
                         "--audio",     "rtmp://h:1935/app",
                         "--audio",     "dir:x/clip.wav",
                         "--audio",     "udp://h:1234:70",
                         "--video",     "a.y4m@1,2",
                         "--video",     "b.y4m@3,4,64,48:loop",
                         "--watermark", "m1.png@0,0",
                         "--watermark", "m2.png@5,6"},
                        o, text),
              kExitOk)
        << text;
    // An exact comparison is fine here because 2.5 has an exact binary form.
    EXPECT_EQ(o.seconds, 2.5);
    EXPECT_EQ(o.fps, 30);
    EXPECT_TRUE(o.gpu);
    ASSERT_EQ(o.audios.size(), 4u);
    EXPECT_EQ(o.audios[0].path, "f.mp3");
    EXPECT_EQ(o.audios[0].volume, 50);
    EXPECT_TRUE(o.audios[0].loop);
    EXPECT_EQ(o.audios[1].path, "rtmp://h:1935/app");  // the port stays
    // No volume was given, and the text after the last colon, "1935/app", is not taken for one.
    EXPECT_EQ(o.audios[1].volume, 100);
    EXPECT_EQ(o.audios[2].path, "dir:x/clip.wav");  // a colon before a '/' is the name's
    // Only the last colon splits off a volume: "70" is removed and the port 1234 stays in the
    // path.
    EXPECT_EQ(o.audios[3].path, "udp://h:1234");
    EXPECT_EQ(o.audios[3].volume, 70);
    ASSERT_EQ(o.videos.size(), 2u);  // in the order given
    EXPECT_EQ(o.videos[0].path, "a.y4m");
    // The third number after the '@' in "3,4,64,48".
    EXPECT_EQ(o.videos[1].width, 64);
    EXPECT_TRUE(o.videos[1].loop);
    EXPECT_EQ(o.watermark.path, "m2.png");  // the last wins
    EXPECT_EQ(o.watermark.x, 5);
}

// Sources keep the command line's order across their options: it is the order of their layers.
TEST(ToolOptions, SourcesKeepTheirOrderAcrossOptions) {
    DemoOptions o;
    std::string text;
    ASSERT_EQ(
        parseDemo({"--av", "a.mp4@0,0", "--video", "b.y4m@0,0", "--audio", "c.wav", "--av", "d.mp4@0,0"}, o, text),
        kExitOk)
        << text;
    // Each --av adds an entry to both lists, so two of them plus one --video make three videos,
    // and the same two plus one --audio make three audios.
    ASSERT_EQ(o.videos.size(), 3u);
    EXPECT_EQ(o.videos[0].path, "a.mp4");
    EXPECT_EQ(o.videos[1].path, "b.y4m");
    EXPECT_EQ(o.videos[2].path, "d.mp4");
    ASSERT_EQ(o.audios.size(), 3u);
    EXPECT_EQ(o.audios[0].path, "a.mp4");
    EXPECT_EQ(o.audios[1].path, "c.wav");
    EXPECT_EQ(o.audios[2].path, "d.mp4");
}

// Position must not matter: the rows put overriding options both before and after --scene, and the
// command line has to win either way.
TEST_F(ToolOptionsScene, TheCommandLineOverridesTheScene) {
    const struct {
        const char *name;
        std::vector<std::string> args;
        int fps;
        const char *record, *stream, *video;
    } cases[] = {
        {"the scene alone", {"--scene", scene_}, 10, "show.mp4", "rtmp://h/live/x", "/abs/scene.y4m"},
        {"its record and stream off", {"--no-record", "--scene", scene_, "--no-stream"}, 10, "", "", "/abs/scene.y4m"},
        {"options before and after it",
         {"--fps", "20", "--scene", scene_, "--record", "other.mkv"},
         20,
         "other.mkv",
         "rtmp://h/live/x",
         "/abs/scene.y4m"},
        {"sources of the command line",
         {"--scene", scene_, "--video", "cli.y4m@0,0"},
         10,
         "show.mp4",
         "rtmp://h/live/x",
         "cli.y4m"},
    };
    for (const auto &c : cases) {
        DemoOptions o;
        std::string text;
        ASSERT_EQ(parseDemo(c.args, o, text), kExitOk) << c.name << ": " << text;
        EXPECT_EQ(o.fps, c.fps) << c.name;
        // No row passes --seconds, so the scene's 2.5 has to survive whatever else is overridden.
        EXPECT_EQ(o.seconds, 2.5) << c.name;
        EXPECT_EQ(o.record, c.record) << c.name;
        EXPECT_EQ(o.stream, c.stream) << c.name;
        // In the last row this shows that a --video on the command line replaces the scene's
        // source; if it were added to it, there would be two.
        ASSERT_EQ(o.videos.size(), 1u) << c.name;
        EXPECT_EQ(o.videos[0].path, c.video) << c.name;
    }
}

TEST(ToolOptions, TavoEnhanceTakesTwoFilesAndItsOptions) {
    const struct {
        std::vector<std::string> args;
        ToolExit exit;
        const char *says;
    } cases[] = {
        {{"in.wav"}, kExitUsage, "wants IN.wav OUT.wav"},
        {{"a", "b", "c"}, kExitUsage, "not 3 file names"},
        {{"--spectrogram"}, kExitUsage, "--spectrogram needs a value"},
        {{"--loud", "a", "b"}, kExitUsage, "unknown argument \"--loud\""},
        {{"--quiet", "a.wav", "b.wav", "--spectrogram", "s.png"}, kExitOk, ""},
    };
    for (const auto &c : cases) {
        // Args puts its program name first for this tool too. The parser must leave that word out
        // of its count: "a", "b", "c" is reported as 3 file names, though argc is 4.
        Args a(c.args);
        EnhanceOptions o;
        ToolParse parse = ToolParse::kRun;
        std::string text;
        EXPECT_EQ(Enhance_ParseArgs(a.argc(), a.argv(), o, parse, text), c.exit) << c.args[0];
        EXPECT_NE(text.find(c.says), std::string::npos) << c.args[0] << ": " << text;
        // The expected values below are those of the one successful row, so another row with
        // kExitOk would have to use the same file names and --quiet. That row has options on both
        // sides of the files, which must not disturb which is input and which is output.
        if (c.exit == kExitOk) {
            EXPECT_EQ(o.input, "a.wav");
            EXPECT_EQ(o.output, "b.wav");
            EXPECT_EQ(o.spectrogram, "s.png");
            EXPECT_TRUE(o.quiet);
        }
    }
}

}  // namespace
