// tavo-demo's command line: what to composite and mix, and where the results go.
#ifndef TAVO_TOOLS_DEMO_DEMO_OPTIONS_H
#define TAVO_TOOLS_DEMO_DEMO_OPTIONS_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "media_shape.h"

// Exit codes, distinct per kind of trouble.
enum DemoExit {
    kExitOk = 0,
    kExitFailed = 1,    // the library refused to start or delivered nothing
    kExitUsage = 2,     // bad option or value
    kExitBadInput = 3,  // an input file is missing, unreadable or of an unsupported format
    kExitOutput = 4,    // the output folder, a file in it or a recording cannot be written
    kExitStream = 5,    // a stream output cannot be connected (or a URL input does not answer)
    kExitNoInput = 6,   // a video input delivered no frame at all
};

struct VideoFileOption {
    std::string path;  // a file or a URL
    int32_t x = 0, y = 0;
    int32_t width = 0, height = 0;      // the box it is fitted into; 0: its displayed size
    MediaFit fit = MediaFit::kContain;  // how it fills the box
    bool loop = false;                  // a file plays again at its end
    int32_t layer = 0;                  // lower first; equal layers keep their order
};

struct ImageOption {
    std::string path;
    int32_t x = 0, y = 0;
    int32_t layer = 0;  // as a video's
};

struct AudioFileOption {
    std::string path;
    int32_t volume = 100;  // percent
    bool loop = false;
    bool enhance = false;  // this source through the speech enhancer (--enhance: all of them)
};

struct DemoOptions {
    int32_t width = 1280;
    int32_t height = 720;
    int32_t fps = 25;
    int32_t seconds = 5;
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

    bool Encodes() const { return !record.empty() || !stream.empty(); }
    // No source of the user's: the built-in scene runs.
    bool BuiltIn() const { return videos.empty() && images.empty() && audios.empty(); }
};

// kExitOk with `options` filled, or kExitUsage with a message in `error`. `help` is set for
// --help (then nothing else is checked). With --scene FILE the file's settings come first and
// the other options override them (sources given on the command line replace the file's);
// kExitBadInput when the file cannot be read.
DemoExit Demo_ParseArgs(int argc, char **argv, DemoOptions &options, bool &help, std::string &error);
void Demo_PrintUsage(std::FILE *to);

// The rules both the options and a scene file follow.
bool Demo_ValidSize(int32_t width, int32_t height);  // even sides of 16 to 8192
bool Demo_IsPreset(const std::string &name);         // an x264 preset

#endif  // TAVO_TOOLS_DEMO_DEMO_OPTIONS_H
