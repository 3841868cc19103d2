// Parsing of tavo-demo's options; nothing is opened here (main checks the files).
#include "demo_options.h"

#include "demo_scene_file.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace {

bool parseInt(const std::string &text, long lo, long hi, int32_t &value) {
    if (text.empty() || text.size() > 11) {
        return false;
    }
    char *end = nullptr;
    const long parsed = std::strtol(text.c_str(), &end, 10);
    if (*end != '\0' || parsed < lo || parsed > hi) {
        return false;
    }
    value = static_cast<int32_t>(parsed);
    return true;
}

// "1,2,3" into exactly `count` integers of [lo, hi].
bool parseList(const std::string &text, size_t count, long lo, long hi, int32_t *values) {
    size_t start = 0;
    for (size_t i = 0; i < count; ++i) {
        const size_t comma = text.find(',', start);
        const bool last = i + 1 == count;
        if (last != (comma == std::string::npos)) {
            return false;
        }
        const std::string item = text.substr(start, last ? std::string::npos : comma - start);
        if (!parseInt(item, lo, hi, values[i])) {
            return false;
        }
        start = comma + 1;
    }
    return true;
}

// "FILE@X,Y" or, with `sized`, also "FILE@X,Y,W,H". The last '@' splits.
bool parsePlacement(const std::string &value, bool sized, std::string &path, int32_t *numbers, bool &gotSize) {
    const size_t at = value.rfind('@');
    if (at == std::string::npos || at == 0) {
        return false;
    }
    path = value.substr(0, at);
    const std::string where = value.substr(at + 1);
    gotSize = false;
    if (parseList(where, 2, -8192, 8192, numbers)) {
        return true;
    }
    if (!sized || !parseList(where, 4, -8192, 8192, numbers) || numbers[2] < 2 || numbers[3] < 2) {
        return false;
    }
    gotSize = true;
    return true;
}

// A trailing ":loop" taken off `value`.
bool takeLoop(std::string &value) {
    static const std::string kLoop = ":loop";
    if (value.size() > kLoop.size() && value.compare(value.size() - kLoop.size(), kLoop.size(), kLoop) == 0) {
        value.resize(value.size() - kLoop.size());
        return true;
    }
    return false;
}

// Trailing ":loop", ":fit=NAME" (with `fit`) and ":layer=N" taken off a source's `value`, in any
// order; false with a message for a bad fit or layer.
bool takeSourceSuffixes(std::string &value, bool &loop, MediaFit *fit, int32_t &layer, std::string &error) {
    for (;;) {
        const size_t colon = value.rfind(':');
        if (colon == std::string::npos || colon < value.rfind('@')) {
            return true;
        }
        const std::string part = value.substr(colon + 1);
        if (part == "loop") {
            loop = true;
        } else if (part.compare(0, 4, "fit=") == 0 && fit != nullptr) {
            if (!Media_ParseFit(part.substr(4), *fit)) {
                error = "fit= wants contain, cover or stretch, not '" + part.substr(4) + "'";
                return false;
            }
        } else if (part.compare(0, 6, "layer=") == 0) {
            if (!parseInt(part.substr(6), -1000, 1000, layer)) {
                error = "layer= wants a whole number from -1000 to 1000, not '" + part.substr(6) + "'";
                return false;
            }
        } else {
            return true;
        }
        value.resize(colon);
    }
}

// "FILE.wav" or "FILE.wav:VOLUME" (percent, 0 to 1000).
bool parseAudio(const std::string &value, AudioFileOption &audio) {
    const size_t colon = value.rfind(':');
    audio.path = value;
    audio.volume = 100;
    if (colon == std::string::npos) {
        return !value.empty();
    }
    const std::string volume = value.substr(colon + 1);
    if (volume.find_first_not_of("0123456789") != std::string::npos) {
        return !value.empty();  // a colon inside the file name
    }
    audio.path = value.substr(0, colon);
    return !audio.path.empty() && parseInt(volume, 0, 1000, audio.volume);
}

bool parseSize(const std::string &value, int32_t &width, int32_t &height) {
    const size_t x = value.find('x');
    return x != std::string::npos && parseInt(value.substr(0, x), 16, 8192, width) &&
           parseInt(value.substr(x + 1), 16, 8192, height) && Demo_ValidSize(width, height);
}

// One option that takes a value; false with a message for a bad value.
bool applyValue(const std::string &name, const std::string &value, DemoOptions &o, std::string &error) {
    int32_t n[4] = {0, 0, 0, 0};
    bool sized = false;
    std::string text = value;
    if (name == "--video") {
        VideoFileOption v;
        if (!takeSourceSuffixes(text, v.loop, &v.fit, v.layer, error)) {
            error = "--video '" + value + "': " + error;
            return false;
        }
        if (!parsePlacement(text, true, v.path, n, sized)) {
            error = "--video wants FILE@X,Y or FILE@X,Y,W,H (W and H at least 2), then :fit=contain|cover|stretch, "
                    ":layer=N and :loop if wanted, not '" +
                    value + "'";
            return false;
        }
        v.x = n[0], v.y = n[1], v.width = sized ? n[2] : 0, v.height = sized ? n[3] : 0;
        o.videos.push_back(v);
    } else if (name == "--av") {
        VideoFileOption v;
        AudioFileOption a;
        if (!takeSourceSuffixes(text, v.loop, &v.fit, v.layer, error)) {
            error = "--av '" + value + "': " + error;
            return false;
        }
        a.loop = v.loop;
        const size_t colon = text.rfind(':');
        if (colon != std::string::npos && colon > text.rfind('@') &&
            !parseInt(text.substr(colon + 1), 0, 1000, a.volume)) {
            error = "--av wants FILE@X,Y[,W,H][:VOLUME][:fit=F][:layer=N][:loop], not '" + value + "'";
            return false;
        }
        if (colon != std::string::npos && colon > text.rfind('@')) {
            text.resize(colon);
        }
        if (!parsePlacement(text, true, v.path, n, sized)) {
            error = "--av wants FILE@X,Y[,W,H][:VOLUME][:fit=F][:layer=N][:loop], not '" + value + "'";
            return false;
        }
        v.x = n[0], v.y = n[1], v.width = sized ? n[2] : 0, v.height = sized ? n[3] : 0;
        a.path = v.path;
        o.videos.push_back(v);
        o.audios.push_back(a);
    } else if (name == "--image" || name == "--watermark") {
        ImageOption image;
        bool loop = false;  // a picture has no end
        if (name == "--image" && !takeSourceSuffixes(text, loop, nullptr, image.layer, error)) {
            error = "--image '" + value + "': " + error;
            return false;
        }
        if (!parsePlacement(text, false, image.path, n, sized)) {
            error = name + " wants FILE.png@X,Y, not '" + value + "'";
            return false;
        }
        image.x = n[0], image.y = n[1];
        if (name == "--image") {
            o.images.push_back(image);
        } else {
            o.watermark = image;
            o.haveWatermark = true;
        }
    } else if (name == "--audio") {
        AudioFileOption audio;
        const bool loop = takeLoop(text);
        if (!parseAudio(text, audio)) {
            error = "--audio wants FILE or FILE:VOLUME (percent, 0 to 1000), then :loop if wanted, not '" + value + "'";
            return false;
        }
        audio.loop = loop;
        o.audios.push_back(audio);
    } else if (name == "--push-log") {
        if (value.empty()) {
            error = "--push-log wants a file name";
            return false;
        }
        o.pushLog = value;
    } else if (name == "--record" || name == "--stream") {
        if (value.empty()) {
            error = name + " wants " + (name == "--record" ? "a file name" : "a URL");
            return false;
        }
        (name == "--record" ? o.record : o.stream) = value;
    } else if (name == "--bitrate") {
        if (!parseInt(value, 100, 100000, o.bitrate)) {
            error = "--bitrate wants kbit/s from 100 to 100000, not '" + value + "'";
            return false;
        }
    } else if (name == "--preset") {
        static const char *const kPresets[] = {"ultrafast", "superfast", "veryfast", "faster",  "fast",
                                               "medium",    "slow",      "slower",   "veryslow"};
        if (std::find(std::begin(kPresets), std::end(kPresets), value) == std::end(kPresets)) {
            error = "--preset wants an x264 preset (ultrafast ... veryslow), not '" + value + "'";
            return false;
        }
        o.preset = value;
    } else if (name == "--size") {
        if (!parseSize(value, o.width, o.height)) {
            error = "--size wants WxH, even sides of 16 to 8192, not '" + value + "'";
            return false;
        }
    } else if (name == "--fps") {
        if (!parseInt(value, 1, 240, o.fps)) {
            error = "--fps wants a whole number from 1 to 240, not '" + value + "'";
            return false;
        }
    } else if (name == "--seconds") {
        if (!parseInt(value, 1, 86400, o.seconds)) {
            error = "--seconds wants a whole number from 1 to 86400, not '" + value + "'";
            return false;
        }
    } else if (name == "--scene") {
        // read before the other options (Demo_ParseArgs)
    } else {  // --out
        if (value.empty()) {
            error = "--out wants a folder name";
            return false;
        }
        o.outDir = value;
    }
    return true;
}

bool takesValue(const std::string &name) {
    static const char *const kNames[] = {"--video",  "--image",   "--audio",  "--watermark", "--size",
                                         "--fps",    "--seconds", "--out",    "--av",        "--record",
                                         "--stream", "--bitrate", "--preset", "--scene",     "--push-log"};
    for (const char *n : kNames) {
        if (name == n) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool Demo_ValidSize(int32_t width, int32_t height) {
    return width >= 16 && width <= 8192 && height >= 16 && height <= 8192 && width % 2 == 0 && height % 2 == 0;
}

bool Demo_IsPreset(const std::string &name) {
    static const char *const kPresets[] = {"ultrafast", "superfast", "veryfast", "faster",  "fast",
                                           "medium",    "slow",      "slower",   "veryslow"};
    return std::find(std::begin(kPresets), std::end(kPresets), name) != std::end(kPresets);
}

namespace {

// The value of the last --scene, or empty.
std::string sceneOf(int argc, char **argv) {
    std::string scene;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--scene=", 0) == 0) {
            scene = arg.substr(8);
        } else if (arg == "--scene" && i + 1 < argc) {
            scene = argv[++i];
        }
    }
    return scene;
}

}  // namespace

namespace {

DemoExit parseOptions(int argc, char **argv, DemoOptions &options, bool &help, std::string &error) {
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        std::string value;
        bool inlineValue = false;
        const size_t equals = name.find('=');
        if (name.compare(0, 2, "--") == 0 && equals != std::string::npos) {
            value = name.substr(equals + 1);  // --fps=30 as well as --fps 30
            name = name.substr(0, equals);
            inlineValue = true;
        }
        if (name == "--help" || name == "-h") {
            help = true;
            return kExitOk;
        }
        if (takesValue(name)) {
            if (!inlineValue && i + 1 >= argc) {
                error = name + " needs a value";
                return kExitUsage;
            }
            if (!applyValue(name, inlineValue ? value : argv[++i], options, error)) {
                return kExitUsage;
            }
        } else if (inlineValue) {
            error = "option '" + name + "' takes no value";
            return kExitUsage;
        } else if (name == "--enhance") {
            options.enhance = true;
        } else if (name == "--gpu" || name == "--d3d") {
            options.gpu = true;
        } else if (name == "--quiet") {
            options.quiet = true;
        } else if (name == "--no-files") {
            options.noFiles = true;
        } else if (name == "--mp4") {
            error = "--mp4 is gone: --record FILE.mp4 encodes the run into an MP4 file";
            return kExitUsage;
        } else {
            error = "unknown argument '" + name + "' (tavo-demo --help lists the options)";
            return kExitUsage;
        }
    }
    return kExitOk;
}

}  // namespace

DemoExit Demo_ParseArgs(int argc, char **argv, DemoOptions &options, bool &help, std::string &error) {
    help = false;
    const std::string scene = sceneOf(argc, argv);
    if (!scene.empty()) {
        const DemoExit loaded = Scene_Load(scene, options, error);
        if (loaded != kExitOk) {
            return loaded;
        }
    }
    // Sources on the command line replace the scene's.
    DemoOptions fromFile = options;
    options.videos.clear(), options.images.clear(), options.audios.clear();
    const DemoExit parsed = parseOptions(argc, argv, options, help, error);
    if (parsed == kExitOk && options.BuiltIn()) {
        options.videos = fromFile.videos, options.images = fromFile.images, options.audios = fromFile.audios;
    }
    return parsed;
}

void Demo_PrintUsage(std::FILE *to) {
    std::fputs("usage: tavo-demo [OPTIONS]\n"
               "\n"
               "Runs libtavo's video compositor and audio mixer in real time and writes what they deliver.\n"
               "Without source options it plays a built-in scene that needs no files: four video sources\n"
               "pushed from their own threads at different rates (moving test patterns and a PNG image),\n"
               "a timeline that moves, hides, shows and raises them, a watermark, three audio sources in\n"
               "different formats (one enhanced: noisy speech-like audio), sync timestamps with a\n"
               "custom-data mission and a preview.\n"
               "\n"
               "Sources (any number; given any, they replace the built-in scene). INPUT is a file of any\n"
               "format FFmpeg reads (MP4, MOV, MKV, WebM, FLV, TS, Y4M, PNG, JPEG; WAV, MP3, AAC, FLAC, Ogg)\n"
               "or a URL (rtmp://, srt://, http(s)://, udp://, file:); a URL that fails or\n"
               "stalls is opened again with back-off. A file plays once (a video's last picture stays, an\n"
               "audio falls silent) or, with :loop, from the start again at its end:\n"
               "  --video INPUT@X,Y[,W,H][:fit=F][:layer=N][:loop]  its first video stream at X,Y, upright\n"
               "                                   (display rotation) at its display aspect, fitted into WxH if\n"
               "                                   given (F: contain, the default, whole with margins left\n"
               "                                   transparent; cover, filled and cropped at the centre;\n"
               "                                   stretch), pushed in real time by its timestamps; layer N\n"
               "                                   (lower drawn first, default 0)\n"
               "  --audio FILE[:VOLUME][:loop]     its first audio stream at its own rate and channels,\n"
               "                                   volume in percent (default 100)\n"
               "  --av FILE@X,Y[,W,H][:VOLUME][:fit=F][:layer=N][:loop]  both streams of one file: a video\n"
               "                                   and an audio source\n"
               "  --image FILE@X,Y[:layer=N]       a picture (PNG, with its transparency) at X,Y at its own size\n"
               "  --enhance                        pass the audio sources through the speech enhancer\n"
               "  --watermark FILE.png@X,Y         draw a PNG over every output frame at X,Y\n"
               "Output:\n"
               "  --size WxH                  output frame size (default 1280x720; even sides)\n"
               "  --fps N                     output frame rate (default 25)\n"
               "  --seconds N                 how long to run (default 5; Ctrl-C or SIGTERM end it sooner)\n"
               "  --gpu, --d3d                composite in GPU mode; falls back to software as the library does\n"
               "  --out DIR                   output folder (default out/)\n"
               "  --record FILE               also encode the run into FILE: H.264 + AAC, the container by the\n"
               "                              extension (.mp4, .mkv, .mov, .flv, .ts)\n"
               "  --stream URL                also publish the run live: rtmp:// (FLV), srt:// or udp:// (MPEG-TS),\n"
               "                              constant bit rate; reconnects with back-off when the server goes\n"
               "                              away\n"
               "  --bitrate KBPS              H.264 bit rate in kbit/s (default 2500; audio is AAC at 128)\n"
               "  --preset NAME               x264 preset (default veryfast)\n"
               "  --no-files                  write none of the files below but summary.json\n"
               "  --scene FILE.json           read the scene (sources, watermark, output settings) from a file;\n"
               "                              the other options override it (see the README for its keys)\n"
               "  --push-log FILE             note when each picture of a media input was pushed: a CSV of\n"
               "                              input, picture time in the input (s), monotonic clock (s)\n"
               "  --quiet                     no status line and no summary table\n"
               "  --help                      this text\n"
               "\n"
               "Written in DIR:\n"
               "  video.y4m          every composited frame (I420, the output size and rate)\n"
               "  audio.wav          the mixed audio (mono 16-bit PCM, 48000 Hz)\n"
               "  snapshot-N.png     the preview picture at four moments of the run (N = 1..4)\n"
               "  contact-sheet.png  the four snapshots side by side, with their times\n"
               "  summary.json       the figures of the run, also printed as a table: frames delivered,\n"
               "                     effective fps, frame interval p50/p99, audio frames, timestamp spacing,\n"
               "                     A/V timestamp offset, custom-data items received, CPU time, late cycles,\n"
               "                     each input's and each encoded output's figures\n"
               "  (built-in scene only: scene-image.png and watermark.png, the pictures it generates)\n"
               "\n"
               "Exit status: 0 done, 1 the library failed or delivered nothing, 2 bad option or value,\n"
               "3 an input is missing, unreadable, unsupported or not a regular file, 4 the output cannot be\n"
               "written, 5 a stream or URL does not answer, 6 a video input delivered no frame.\n",
               to);
}
