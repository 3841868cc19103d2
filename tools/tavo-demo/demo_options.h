// tavo-demo's command line: what to composite and mix, and where the results go.
#ifndef TAVO_TOOLS_DEMO_DEMO_OPTIONS_H
#define TAVO_TOOLS_DEMO_DEMO_OPTIONS_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Exit codes, distinct per kind of trouble.
enum DemoExit {
    kExitOk = 0,
    kExitFailed = 1,    // the library refused to start or delivered nothing
    kExitUsage = 2,     // bad option or value
    kExitBadInput = 3,  // an input file is missing, unreadable or of an unsupported format
    kExitOutput = 4,    // the output folder or a file in it cannot be written
};

struct VideoFileOption {
    std::string path;
    int32_t x = 0, y = 0;
    int32_t width = 0, height = 0;  // 0: the file's own size
};

struct ImageOption {
    std::string path;
    int32_t x = 0, y = 0;
};

struct AudioFileOption {
    std::string path;
    int32_t volume = 100;  // percent
};

struct DemoOptions {
    int32_t width = 1280;
    int32_t height = 720;
    int32_t fps = 25;
    int32_t seconds = 5;
    std::string outDir = "out";
    bool quiet = false;
    bool gpu = false;
    bool mp4 = false;
    bool enhance = false;
    std::vector<VideoFileOption> videos;
    std::vector<ImageOption> images;
    std::vector<AudioFileOption> audios;
    bool haveWatermark = false;
    ImageOption watermark;

    // No source of the user's: the built-in scene runs.
    bool BuiltIn() const { return videos.empty() && images.empty() && audios.empty(); }
};

// kExitOk with `options` filled, or kExitUsage with a message in `error`. `help` is set for
// --help (then nothing else is checked).
DemoExit Demo_ParseArgs(int argc, char **argv, DemoOptions &options, bool &help, std::string &error);
void Demo_PrintUsage(std::FILE *to);

#endif  // TAVO_TOOLS_DEMO_DEMO_OPTIONS_H
