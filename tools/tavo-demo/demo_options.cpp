// Parsing of tavo-demo's options; nothing is opened here (main checks the files).
#include "demo_options.h"

#include <algorithm>
#include <iterator>

#include "demo_scene_file.h"
#include "json_reader.h"

namespace {

// "1,2,3" into exactly `count` integers of [lo, hi].
bool parseList(const std::string &text, size_t count, long lo, long hi, int32_t *values) {
    // With `count` 2, "10,-20" goes round twice: the first item ends at the comma at index 2, the
    // second runs from index 3 to the end. Values are stored as they are read, so after a false
    // return the first ones may already be overwritten.
    size_t start = 0;
    for (size_t i = 0; i < count; ++i) {
        const size_t comma = text.find(',', start);
        const bool last = i + 1 == count;
        // The last item must have no comma after it and the others must have one. This one test
        // refuses both too few and too many numbers: "1,2,3" fails a count of 2 at its second
        // item, "1" at its first.
        if (last != (comma == std::string::npos)) {
            return false;
        }
        const std::string item = text.substr(start, last ? std::string::npos : comma - start);
        if (!Tool_ParseInt(item, lo, hi, values[i])) {
            return false;
        }
        // After the last item `comma` is npos and this wraps to 0, which does no harm because the
        // loop ends before `start` is read again.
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
    // Two numbers are tried first. "5,6,64,48" fails here at its second item, having stored only
    // the 5, and the call for four numbers below then fills the array from the start again.
    if (parseList(where, 2, -8192, 8192, numbers)) {
        return true;
    }
    // X and Y may be negative, which places a picture partly outside the frame, but W and H share
    // the same range in parseList and so need their own lower limit of 2. Without `sized`, four
    // numbers are refused like any other bad text.
    if (!sized || !parseList(where, 4, -8192, 8192, numbers) || numbers[2] < 2 || numbers[3] < 2) {
        return false;
    }
    gotSize = true;
    return true;
}

// A trailing `suffix` (":loop", ":live") taken off `value`.
bool takeSuffix(std::string &value, const std::string &suffix) {
    // The value must be longer than the suffix, so a bare ":loop" is left alone and what remains
    // after a cut is never empty.
    if (value.size() > suffix.size() && value.compare(value.size() - suffix.size(), suffix.size(), suffix) == 0) {
        value.resize(value.size() - suffix.size());
        return true;
    }
    return false;
}

// Looks only at the very end, so a ":live" has to be taken off before this is called.
bool takeLoop(std::string &value) {
    return takeSuffix(value, ":loop");
}

// ":live" comes last: the input is read as it comes, like a URL.
bool takeLive(std::string &value) {
    // Callers run this before they take any other suffix. In "a.mp4@0,0:live:loop" it finds
    // nothing, the "live" stays in the text, and the later parsing refuses the value.
    return takeSuffix(value, ":live");
}

// Trailing ":loop", ":fit=NAME" (with `fit`) and ":layer=N" taken off a source's `value`, in any
// order; false with a message for a bad fit or layer.
bool takeSourceSuffixes(std::string &value, bool &loop, MediaFit *fit, int32_t &layer, std::string &error) {
    // Works from the right, one suffix each round: "a.mp4@0,0:fit=cover:layer=2:loop" loses
    // "loop", then "layer=2", then "fit=cover", and ends as "a.mp4@0,0". When an option is
    // repeated the leftmost one stands, since it is read last.
    for (;;) {
        const size_t colon = value.rfind(':');
        if (colon == std::string::npos || colon < value.rfind('@')) {
            return true;
        }
        const std::string part = value.substr(colon + 1);
        if (part == "loop") {
            // A null `fit` means the option is not offered here. The part then falls through to
            // the last branch, stays in the text and makes the placement fail.
            loop = true;
        } else if (part.compare(0, 4, "fit=") == 0 && fit != nullptr) {
            if (!Media_ParseFit(part.substr(4), *fit)) {
                error = "fit= wants contain, cover or stretch, not " + Json_Quote(part.substr(4));
                return false;
            }
        } else if (part.compare(0, 6, "layer=") == 0) {
            if (!Tool_ParseInt(part.substr(6), -1000, 1000, layer)) {
                error = "layer= wants a whole number from -1000 to 1000, not " + Json_Quote(part.substr(6));
                return false;
            }
        } else {
            // An unknown part is not an error yet. It stays in `value` for the caller: applyAv
            // reads it as the volume, and for the others parsePlacement fails on it.
            return true;
        }
        value.resize(colon);
    }
}

// Where the options of an audio input may begin: after a URL's host and port, so that
// "rtmp://host:1935/app" keeps its port.
size_t optionsStart(const std::string &value) {
    // The result is an index into `value`; a colon before it is not the start of a volume. A plain
    // file name has no "://" and may carry one anywhere, hence 0.
    const size_t scheme = value.find("://");
    if (scheme == std::string::npos) {
        return 0;
    }
    const size_t path = value.find('/', scheme + 3);
    return path != std::string::npos ? path : value.find(':', scheme + 3) + 1;
}

// "FILE" or "FILE:VOLUME" (percent, 0 to 1000): what follows the last ':' (with no '/' in it) is
// the volume, and anything else there is an error naming it, not a part of the file name.
bool parseAudio(const std::string &value, AudioFileOption &audio, std::string &problem) {
    const size_t colon = value.rfind(':');
    // Set for the case where no volume follows: the whole value is the path, at 100 percent. Both
    // are replaced below once a volume is split off.
    audio.path = value;
    audio.volume = 100;
    if (colon == std::string::npos || colon < optionsStart(value) || value.find('/', colon) != std::string::npos) {
        return !value.empty();
    }
    const std::string volume = value.substr(colon + 1);
    audio.path = value.substr(0, colon);
    if (!Tool_ParseInt(volume, 0, 1000, audio.volume)) {
        problem = Json_Quote(volume) + " is not a volume (percent, 0 to 1000) nor \"loop\"";
        return false;
    }
    // ":50" has a good volume but no input. It fails with `problem` left empty, so applyAudio
    // prints only its general message.
    return !audio.path.empty();
}

// The range is checked for each side and evenness by Demo_ValidSize, so "1281x720" gets through
// both numbers and fails at the end. `width` and `height` may already be changed when this returns
// false.
bool parseSize(const std::string &value, int32_t &width, int32_t &height) {
    const size_t x = value.find('x');
    return x != std::string::npos && Tool_ParseInt(value.substr(0, x), 16, 8192, width) &&
           Tool_ParseInt(value.substr(x + 1), 16, 8192, height) && Demo_ValidSize(width, height);
}

// Suffixes come off a copy in a fixed order: ":live", then loop, fit and layer, then the
// placement, so that parsePlacement sees nothing after the numbers. The messages quote the
// untouched `value`, as the user typed it.
bool applyVideo(const std::string &value, DemoOptions &o, std::string &error) {
    int32_t n[4] = {0, 0, 0, 0};
    bool sized = false;
    std::string text = value;
    VideoFileOption v;
    v.live = takeLive(text);
    // A failure here has already put its reason in `error`; the line below puts the option and its
    // value in front of it.
    if (!takeSourceSuffixes(text, v.loop, &v.fit, v.layer, error)) {
        error = "--video " + Json_Quote(value) + ": " + error;
        return false;
    }
    if (!parsePlacement(text, true, v.path, n, sized)) {
        error = "--video wants INPUT@X,Y or INPUT@X,Y,W,H (W and H at least 2), then :fit=contain|cover|stretch, "
                ":layer=N and :loop if wanted, not " +
                Json_Quote(value);
        return false;
    }
    // A width and height of 0 mean that no size was given. Real sizes are at least 2, so the two
    // cannot be confused.
    v.x = n[0], v.y = n[1], v.width = sized ? n[2] : 0, v.height = sized ? n[3] : 0;
    o.videos.push_back(v);
    return true;
}

// One value becomes two entries, a video and an audio with the same path, and both lists grow only
// after everything has parsed, so a bad value leaves neither behind.
bool applyAv(const std::string &value, DemoOptions &o, std::string &error) {
    int32_t n[4] = {0, 0, 0, 0};
    bool sized = false;
    std::string text = value;
    VideoFileOption v;
    AudioFileOption a;
    v.live = a.live = takeLive(text);
    if (!takeSourceSuffixes(text, v.loop, &v.fit, v.layer, error)) {
        error = "--av " + Json_Quote(value) + ": " + error;
        return false;
    }
    a.loop = v.loop;
    // Once the suffixes are gone, a colon after the '@' can only start the volume. It must stand
    // before the options: "m.mp4@0,0:80:loop" works, while in "m.mp4@0,0:loop:80" the suffix loop
    // stops at "80" and the ":loop" left behind breaks the placement.
    const size_t colon = text.rfind(':');
    const bool hasVolume =
        colon != std::string::npos && text.rfind('@') != std::string::npos && colon > text.rfind('@');
    // Without a volume `a.volume` keeps its default and the whole text goes to parsePlacement;
    // with one, the text is cut before the colon first.
    if ((hasVolume && !Tool_ParseInt(text.substr(colon + 1), 0, 1000, a.volume)) ||
        !parsePlacement(hasVolume ? text.substr(0, colon) : text, true, v.path, n, sized)) {
        error = "--av wants FILE@X,Y[,W,H][:VOLUME][:fit=F][:layer=N][:loop], not " + Json_Quote(value);
        return false;
    }
    v.x = n[0], v.y = n[1], v.width = sized ? n[2] : 0, v.height = sized ? n[3] : 0;
    a.path = v.path;
    o.videos.push_back(v);
    o.audios.push_back(a);
    return true;
}

// A picture at X,Y; an --image may also say :layer=N.
bool applyImage(const std::string &name, const std::string &value, ImageOption &image, std::string &error) {
    int32_t n[4] = {0, 0, 0, 0};
    bool sized = false, loop = false;
    std::string text = value;
    // Only --image takes suffixes. For --watermark a ":layer=2" stays in the text, and
    // parsePlacement refuses it because "Y:layer=2" is not a number.
    if (name == "--image" && !takeSourceSuffixes(text, loop, nullptr, image.layer, error)) {
        error = name + " " + Json_Quote(value) + ": " + error;
        return false;
    }
    // Pictures are placed at their own size, so `sized` is false and the form with four numbers is
    // refused.
    if (!parsePlacement(text, false, image.path, n, sized)) {
        error = name + " wants FILE.png@X,Y, not " + Json_Quote(value);
        return false;
    }
    image.x = n[0], image.y = n[1];
    return true;
}

bool applyAudio(const std::string &value, DemoOptions &o, std::string &error) {
    AudioFileOption audio;
    std::string text = value, problem;
    // The order matters: "a.wav:50:loop:live" loses ":live", then ":loop", and leaves "a.wav:50"
    // for parseAudio. A "live" or "loop" in the wrong place ends up where the volume is expected
    // and is named in the error.
    audio.live = takeLive(text);
    const bool loop = takeLoop(text);
    if (!parseAudio(text, audio, problem)) {
        error = "--audio wants INPUT or INPUT:VOLUME (percent, 0 to 1000), then :loop if wanted, not " +
                Json_Quote(value) + (problem.empty() ? "" : ": " + problem);
        return false;
    }
    audio.loop = loop;
    o.audios.push_back(audio);
    return true;
}

// An option whose value is a non-empty text kept as it is.
ToolOption textOption(const char *names, const char *value, const char *group, const char *help, const char *wants,
                      std::string &target) {
    // `names` may list several spellings parted by commas; messages use the first. Without a comma
    // find gives npos, and substr keeps the whole text.
    const std::string name = std::string(names).substr(0, std::string(names).find(','));
    // The handler keeps a reference to `target`, so the options object must outlive the table.
    // Refusing an empty value keeps the empty string free to mean "not set", which --no-record and
    // --no-stream rely on.
    return {names, value, group, help, [name, wants, &target](const std::string &v, std::string &error) {
                if (v.empty()) {
                    error = name + " wants " + wants;
                    return false;
                }
                target = v;
                return true;
            }};
}

// An empty value text marks an option without an argument, and the handler ignores the one it is
// passed. What `set` captures by reference must outlive the table.
ToolOption flagOption(const char *names, const char *group, const char *help, std::function<void()> set) {
    return {names, "", group, help, [set](const std::string &, std::string &) {
                set();
                return true;
            }};
}

const char kSources[] = "Sources (any number; given any, they replace the built-in scene)";
const char kOutput[] = "Output";
const char kRun[] = "Run";
const char kControl[] = "Control (off unless --control is given; the README describes the API)";

const char kDescription[] =
    "Runs libtavo's video compositor and audio mixer in real time and writes what they deliver.\n"
    "Without source options it plays a built-in scene that needs no files: four video sources\n"
    "pushed from their own threads at different rates (moving test patterns and a PNG image),\n"
    "a timeline that moves, hides, shows and raises them, a watermark, three audio sources in\n"
    "different formats (one enhanced: noisy speech-like audio), sync timestamps with a\n"
    "custom-data mission and a preview.\n"
    "\n"
    "INPUT is a file of any format FFmpeg reads (MP4, MOV, MKV, WebM, FLV, TS, Y4M, PNG, JPEG; WAV,\n"
    "MP3, AAC, FLAC, Ogg) or a URL (rtmp://, srt://, http(s)://, udp://, file:); a URL that fails\n"
    "or stalls is opened again with back-off. A file plays once (a video's last picture stays, an\n"
    "audio falls silent) or, with :loop, from the start again at its end. Each input opens on its\n"
    "own thread and joins the picture when it answers; --av reads both streams of an input through\n"
    "one demuxer and keeps them together. A file plays in real time by its timestamps; a URL, or\n"
    "an input marked :live (after all else), is shown as soon as it is decoded.";

// The exit numbers and file names are plain text here, so a change to either has to be repeated by
// hand.
const char kFooter[] = "Written in DIR:\n"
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
                       "Exit status: 0 done (also when Ctrl-C or SIGTERM ended the run early), 1 the library failed\n"
                       "or delivered nothing, 2 bad option or value, 3 an input is missing, unreadable, unsupported\n"
                       "or not a regular file, 4 an output cannot be written, 5 a stream or URL does not answer, 6 a\n"
                       "video input delivered no frame.";

// The control server's options together: what it needs, and no open door beyond loopback.
bool checkControl(const DemoOptions &o, std::string &error) {
    // Can only be judged once the whole command line is read, because --media-root may come before
    // --control.
    if (o.control.empty() && !(o.controlTokenFile.empty() && o.mediaRoot.empty() && o.scenesDir.empty())) {
        error = "--control-token-file, --media-root and --scenes belong to the control server: give --control too";
        return false;
    }
    std::string host;
    int32_t port = 0;
    if (Demo_SplitAddress(o.control, host, port) && !Demo_IsLoopback(host) && o.controlTokenFile.empty()) {
        error = "--control " + o.control +
                " listens beyond this machine: anyone who reaches it could change the show; give "
                "--control-token-file FILE too";
        return false;
    }
    return true;
}

}  // namespace

// The handlers write straight into `o`, `scene` and `sceneResult` through references, so all three
// must outlive the returned table. Limits quoted in the help and error texts repeat those in the
// handlers; change them together.
ToolCommandLine Demo_CommandLine(DemoOptions &o, DemoOptions &scene, DemoExit &sceneResult) {
    ToolCommandLine table{"tavo-demo", "", kDescription, kFooter, {}};
    auto &t = table.options;
    // The scene file first: every other option overrides it.
    t.push_back({"--scene", "FILE.json", kSources,
                 "the scene (sources, watermark, output settings) from a file;\n"
                 "the other options override it (the README gives its keys)",
                 [&o, &scene, &sceneResult](const std::string &v, std::string &error) {
                     if (v.empty()) {
                         error = "--scene wants a file name";
                         return false;
                     }
                     // The loader fills `o` itself, so output settings and the watermark stay
                     // there as defaults. Only the three source lists are moved out, which leaves
                     // those in `o` to collect what the command line gives.
                     const DemoExit loaded = Scene_Load(v, o, error);
                     // Sources on the command line replace the scene's: kept apart until the end.
                     scene.videos.swap(o.videos), scene.images.swap(o.images), scene.audios.swap(o.audios);
                     // Kept so that Demo_ParseArgs can return the loader's own exit code, for a
                     // missing file for instance, instead of the general usage error. An empty
                     // name returns earlier and counts as a usage error.
                     sceneResult = loaded;
                     return loaded == kExitOk;
                 },
                 true});
    t.push_back({"--video", "INPUT@X,Y[,W,H][:fit=F][:layer=N][:loop]", kSources,
                 "its first video stream at X,Y, upright (display rotation)\nat its display aspect, fitted into WxH "
                 "if given (F: contain,\nthe default, whole with margins left uncovered; cover,\nfilled and cropped at "
                 "the centre; stretch), pushed in real\ntime by its timestamps; layer N (lower drawn first)",
                 [&o](const std::string &v, std::string &e) { return applyVideo(v, o, e); }});
    t.push_back({"--audio", "INPUT[:VOLUME][:loop]", kSources,
                 "its first audio stream (any rate and channels, mixed down),\nvolume in percent (default 100)",
                 [&o](const std::string &v, std::string &e) { return applyAudio(v, o, e); }});
    t.push_back({"--av", "INPUT@X,Y[,W,H][:VOLUME][:fit=F][:layer=N][:loop]", kSources,
                 "both streams of one input: a video and an audio source",
                 [&o](const std::string &v, std::string &e) { return applyAv(v, o, e); }});
    t.push_back({"--image", "FILE@X,Y[:layer=N]", kSources,
                 "a picture (PNG, with its transparency) at X,Y at its own size",
                 [&o](const std::string &v, std::string &e) {
                     // Parsed into a local first, so a bad value adds nothing to the list.
                     ImageOption image;
                     if (!applyImage("--image", v, image, e)) {
                         return false;
                     }
                     o.images.push_back(image);
                     return true;
                 }});
    t.push_back(flagOption("--enhance", kSources, "pass the audio sources through the speech enhancer",
                           [&o] { o.enhance = true; }));
    t.push_back({"--watermark", "FILE.png@X,Y", kSources, "draw a PNG over every output frame at X,Y",
                 [&o](const std::string &v, std::string &e) {
                     // The flag follows the result, so `o.watermark` counts as given only when its
                     // value parsed completely.
                     o.haveWatermark = applyImage("--watermark", v, o.watermark, e);
                     return o.haveWatermark;
                 }});
    t.push_back({"--size", "WxH", kOutput, "output frame size (default 1280x720; even sides, 16 to 8192)",
                 [&o](const std::string &v, std::string &e) {
                     if (!parseSize(v, o.width, o.height)) {
                         e = "--size wants WxH, even sides of 16 to 8192, not " + Json_Quote(v);
                         return false;
                     }
                     return true;
                 }});
    t.push_back({"--fps", "N", kOutput, "output frame rate (default 25)", [&o](const std::string &v, std::string &e) {
                     if (!Tool_ParseInt(v, 1, 240, o.fps)) {
                         e = "--fps wants a whole number from 1 to 240, not " + Json_Quote(v);
                         return false;
                     }
                     return true;
                 }});
    t.push_back(flagOption("--gpu,--d3d", kOutput, "composite in GPU mode (software where the library falls back)",
                           [&o] { o.gpu = true; }));
    t.push_back(textOption("--out", "DIR", kOutput, "output folder (default out/)", "a folder name", o.outDir));
    t.push_back(textOption("--record", "FILE", kOutput,
                           "also encode the run into FILE: H.264 + AAC, the container by the\n"
                           "extension (.mp4, .mkv, .mov, .flv, .ts)",
                           "a file name", o.record));
    // An empty path means no recording. --record cannot set that itself, since textOption refuses
    // an empty value.
    t.push_back(flagOption("--no-record", kOutput, "no recording, even where the scene file names one",
                           [&o] { o.record.clear(); }));
    t.push_back(textOption("--stream", "URL", kOutput,
                           "also publish the run live: rtmp:// (FLV), srt:// or udp://\n"
                           "(MPEG-TS), constant bit rate; reconnects with back-off when\n"
                           "the server goes away",
                           "a URL", o.stream));
    t.push_back(flagOption("--no-stream", kOutput, "no live stream, even where the scene file names one",
                           [&o] { o.stream.clear(); }));
    t.push_back({"--bitrate", "KBPS", kOutput, "H.264 bit rate in kbit/s (default 2500; AAC audio at 128)",
                 [&o](const std::string &v, std::string &e) {
                     if (!Tool_ParseInt(v, 100, 100000, o.bitrate)) {
                         e = "--bitrate wants kbit/s from 100 to 100000, not " + Json_Quote(v);
                         return false;
                     }
                     return true;
                 }});
    t.push_back(
        {"--preset", "NAME", kOutput, "x264 preset (default veryfast)", [&o](const std::string &v, std::string &e) {
             if (!Demo_IsPreset(v)) {
                 e = "--preset wants an x264 preset (ultrafast ... veryslow), not " + Json_Quote(v);
                 return false;
             }
             o.preset = v;
             return true;
         }});
    t.push_back(flagOption("--no-files", kOutput, "write none of the files below but summary.json",
                           [&o] { o.noFiles = true; }));
    t.push_back({"--seconds", "S", kRun,
                 "how long to run in seconds, 0.1 to 86400, such as 2.5\n(default 5; Ctrl-C or SIGTERM end it sooner)",
                 [&o](const std::string &v, std::string &e) {
                     // The limits are constants declared elsewhere, while the message and the help
                     // spell out 0.1 and 86400; all have to agree.
                     if (!Tool_ParseDecimal(v, kDemoShortest, kDemoLongest, o.seconds)) {
                         e = "--seconds wants a decimal from 0.1 to 86400, not " + Json_Quote(v);
                         return false;
                     }
                     return true;
                 }});
    t.push_back({"--max-latency", "MS", kRun,
                 "the backlog a live input may hold, in ms (default 200): what is\n"
                 "older when it is decoded is dropped",
                 [&o](const std::string &v, std::string &e) {
                     if (!Tool_ParseInt(v, 20, 10000, o.maxLatencyMs)) {
                         e = "--max-latency wants milliseconds from 20 to 10000, not " + Json_Quote(v);
                         return false;
                     }
                     return true;
                 }});
    t.push_back(textOption("--push-log", "FILE", kRun,
                           "note when each picture of a media input was pushed: a CSV of\n"
                           "input, picture time in the input (s), monotonic clock (s)",
                           "a file name", o.pushLog));
    t.push_back(flagOption("--quiet", kRun, "no status line and no summary table", [&o] { o.quiet = true; }));
    t.push_back({"--control", "ADDR:PORT", kControl,
                 "serve the control API and page at http://ADDR:PORT/ (127.0.0.1:0\n"
                 "picks a free port and prints it); beyond loopback it needs a token",
                 [&o](const std::string &v, std::string &e) {
                     // Split here only to check the form. The text is stored whole, and
                     // checkControl splits it again when it needs the host.
                     std::string host;
                     int32_t port = 0;
                     if (!Demo_SplitAddress(v, host, port)) {
                         e = "--control wants ADDR:PORT (127.0.0.1:0 picks a free port), not " + Json_Quote(v);
                         return false;
                     }
                     o.control = v;
                     return true;
                 }});
    t.push_back(textOption("--control-token-file", "FILE", kControl,
                           "every request but /healthz must carry the token in FILE\n"
                           "(Authorization: Bearer TOKEN, or ?token=TOKEN)",
                           "a file name", o.controlTokenFile));
    t.push_back(textOption("--media-root", "DIR", kControl, "sources added through the API must lie in DIR",
                           "a folder name", o.mediaRoot));
    t.push_back(textOption("--scenes", "DIR", kControl, "scene files (NAME.json) the API and the page can switch to",
                           "a folder name", o.scenesDir));
    // Fails whenever it is used, so that the user is pointed to --record.
    t.push_back({"--mp4", "", "", "", [](const std::string &, std::string &e) {
                     e = "--mp4 is gone: --record FILE.mp4 encodes the run into an MP4 file";
                     return false;
                 }});
    return table;
}

// For help and version the text to print comes back in `error` with kExitOk, so the caller must
// look at `parse` as well as the result. A failed control check is the opposite case: `parse`
// stays kRun and only the returned kExitUsage tells of it.
DemoExit Demo_ParseArgs(int argc, char **argv, DemoOptions &options, ToolParse &parse, std::string &error) {
    // Holds the scene file's sources until it is known whether the command line gave its own. The
    // table refers to this and to `sceneResult`, so neither may leave this function's scope before
    // it.
    DemoOptions scene;
    DemoExit sceneResult = kExitOk;
    const ToolCommandLine table = Demo_CommandLine(options, scene, sceneResult);
    std::vector<std::string> operands;
    parse = Tool_Parse(table, argc, argv, operands, error);
    if (parse == ToolParse::kHelp) {
        error = Tool_Help(table);
    } else if (parse == ToolParse::kVersion) {
        error = Tool_Version(table.tool);
    }
    if (parse != ToolParse::kError) {
        // Has to wait until all options are read. The lists are swapped in together or dropped
        // together: sources of the scene file and of the command line are never mixed.
        if (options.BuiltIn()) {
            options.videos.swap(scene.videos), options.images.swap(scene.images), options.audios.swap(scene.audios);
        }
        // The control options are checked only for a real run, so --help still answers beside an
        // incomplete set of them.
        return parse == ToolParse::kRun && !checkControl(options, error) ? kExitUsage : kExitOk;
    }
    // A scene file that failed to load decides the exit code. If it loaded well, or none was
    // given, the error came from another option or value.
    return sceneResult != kExitOk ? sceneResult : kExitUsage;
}

// Both sides must be even because I420, the format of the output frames, stores colour at half the
// width and half the height.
bool Demo_ValidSize(int32_t width, int32_t height) {
    return width >= 16 && width <= 8192 && height >= 16 && height <= 8192 && width % 2 == 0 && height % 2 == 0;
}

bool Demo_SplitAddress(const std::string &address, std::string &host, int32_t &port) {
    const size_t colon = address.rfind(':');
    // The last colon splits, since an IPv6 host has colons of its own. ":8080" is refused, so
    // listening on every address has to be asked for by name. Port 0 is allowed and asks for a
    // free port.
    if (colon == std::string::npos || colon == 0 || !Tool_ParseInt(address.substr(colon + 1), 0, 65535, port)) {
        return false;
    }
    host = address.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);  // [::1]:8080
    }
    return !host.empty() && host.find_first_of(" /[]") == std::string::npos;
}

bool Demo_IsLoopback(const std::string &host) {
    // Compares the text and looks nothing up. It expects the host as Demo_SplitAddress leaves it:
    // with its brackets on, "[::1]" would not match.
    return host == "localhost" || host == "::1" || host.compare(0, 4, "127.") == 0;
}

bool Demo_IsPreset(const std::string &name) {
    static const char *const kPresets[] = {"ultrafast", "superfast", "veryfast", "faster",  "fast",
                                           "medium",    "slow",      "slower",   "veryslow"};
    // The match is exact and in lower case. x264's "placebo" is not in the list and is refused.
    return std::find(std::begin(kPresets), std::end(kPresets), name) != std::end(kPresets);
}
