// tavo-demo's command line: what to composite and mix, and where the results go.
#ifndef TAVO_TOOLS_DEMO_DEMO_OPTIONS_H
#define TAVO_TOOLS_DEMO_DEMO_OPTIONS_H

#include <cstdint>
#include <string>
#include <vector>

#include "media_shape.h"
#include "tool_options.h"

// Exit codes: the tools' (kExitOk ... kExitNoInput).
using DemoExit = ToolExit;

// The run's length, seconds.
constexpr double kDemoShortest = 0.1, kDemoLongest = 86400;

struct VideoFileOption {
    std::string path;  // a file or a URL
    int32_t x = 0, y = 0;
    int32_t width = 0, height = 0;      // the box it is fitted into; 0: its displayed size
    MediaFit fit = MediaFit::kContain;  // how it fills the box
    bool loop = false;                  // a file plays again at its end
    bool live = false;                  // read as it comes (a URL always is)
    int32_t layer = 0;                  // lower first; equal layers keep their order
    std::string id;                     // the control API's name of the source (empty: one is given)
    bool visible = true;
};

struct ImageOption {
    std::string path;
    int32_t x = 0, y = 0;
    int32_t layer = 0;  // as a video's
    std::string id;     // as a video's
    bool visible = true;
};

struct AudioFileOption {
    std::string path;
    int32_t volume = 100;  // percent
    bool loop = false;
    bool live = false;     // read as it comes (a URL always is)
    bool enhance = false;  // this source through the speech enhancer (--enhance: all of them)
    std::string id;        // as a video's; a video and an audio of one file with one id are one source
};

struct DemoOptions {
    int32_t width = 1280;
    int32_t height = 720;
    int32_t fps = 25;
    double seconds = 5;
    int32_t maxLatencyMs = 200;  // the backlog a live input may hold
    std::string outDir = "out";
    bool quiet = false;
    bool noFiles = false;  // only summary.json in the output folder (and the encoded outputs)
    bool gpu = false;
    std::string record;      // a file to encode into (container by its extension)
    std::string stream;      // a URL to publish to
    std::string pushLog;     // a CSV of the media inputs' pushes (for latency measurements)
    int32_t bitrate = 2500;  // kbit/s of the H.264 video
    std::string preset = "veryfast";
    bool enhance = false;
    std::vector<VideoFileOption> videos;
    std::vector<ImageOption> images;
    std::vector<AudioFileOption> audios;
    bool haveWatermark = false;
    ImageOption watermark;
    // The control server (off when `control` is empty): ADDR:PORT, the file holding its token,
    // the folder API sources must lie in, the folder of saved scenes.
    std::string control;
    std::string controlTokenFile;
    std::string mediaRoot;
    std::string scenesDir;

    bool Encodes() const { return !record.empty() || !stream.empty(); }
    // No source of the user's: the built-in scene runs.
    bool BuiltIn() const { return videos.empty() && images.empty() && audios.empty(); }
};

// The command line's table, applying to `options`. The scene file's sources go to `scene` (the
// caller keeps them unless the command line names sources of its own) and the result of loading
// it to `sceneResult`.
ToolCommandLine Demo_CommandLine(DemoOptions &options, DemoOptions &scene, DemoExit &sceneResult);

// kExitOk with `options` filled and `parse` kRun, or kHelp / kVersion with the text to print in
// `text`. Otherwise the exit code with a message in `text`: kExitUsage, or kExitBadInput when the
// scene file cannot be read. With --scene FILE the file's settings come first and the other
// options override them (sources given on the command line replace the file's).
DemoExit Demo_ParseArgs(int argc, char **argv, DemoOptions &options, ToolParse &parse, std::string &text);

// The rules both the options and a scene file follow.
bool Demo_ValidSize(int32_t width, int32_t height);  // even sides of 16 to 8192
bool Demo_IsPreset(const std::string &name);         // an x264 preset
// "HOST:PORT" (or "[V6]:PORT"), port 0 to 65535.
bool Demo_SplitAddress(const std::string &address, std::string &host, int32_t &port);
bool Demo_IsLoopback(const std::string &host);

#endif  // TAVO_TOOLS_DEMO_DEMO_OPTIONS_H
