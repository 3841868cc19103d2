// Building the sources of a run.
#include "demo_sources.h"

#include "tool_text.h"

#include <algorithm>
#include <cstdio>

#include "base/dovo.h"
#include "media_common.h"
#include "media_input.h"
#include "rgb_image.h"
#include "tavo/tavo_convert.h"
#include "test_patterns.h"
#include "y4m_file.h"

namespace {

constexpr int32_t kMixerRate = 48000;  // the rate the run's mixer is made for

// The built-in scene's feeds, in this order of creation (lowest layer first).
enum BuiltInVideo { kBars, kChecker, kImage, kSweep };

// Drops the fraction, then clears the lowest bit: 45.0 becomes 44 and 426.67 becomes 426. A
// negative odd value moves away from zero, so -3 becomes -4.
int32_t even(double v) {
    return static_cast<int32_t>(v) & ~1;
}

DemoExit buildBuiltIn(const DemoOptions &o, SceneSources &s, std::string &error) {
    const int32_t w = o.width, h = o.height;
    const int32_t imageSide = std::max<int32_t>(16, even(h / 4.0));
    const std::string imagePath = o.outDir + "/scene-image.png";
    if (!Pattern_WriteScenePng(imagePath, imageSide, error)) {
        return kExitOutput;
    }
    s.video.push_back(Feed_NewVideo("bars", 30, 0, 0, w, h, Maker_Pattern(w, h, Pattern_Bars)));
    s.video.push_back(Feed_NewVideo("checker", 25, w / 16, h / 12, even(w / 2.0), even(h / 2.0),
                                    Maker_Pattern(even(w / 2.0), even(h / 2.0), Pattern_Checker)));
    std::vector<uint8_t> argb;
    int32_t pictureW = 0, pictureH = 0;
    if (!Media_ReadPicture(imagePath, argb, pictureW, pictureH, error)) {
        return kExitBadInput;
    }
    s.video.push_back(Feed_NewVideo("png-image", 5, even(w * 0.5), even(h * 0.45), imageSide, imageSide,
                                    Maker_Picture(std::move(argb), pictureW, pictureH)));
    s.video.push_back(Feed_NewVideo("sweep", 15, even(w * 0.6), even(h * 0.6), even(w / 3.0), even(h / 3.0),
                                    Maker_Pattern(even(w / 3.0), even(h / 3.0), Pattern_Sweep)));

    s.audio.push_back(Feed_NewAudio("tone-48k-mono", 48000, 1, 60, o.enhance, Fill_Tone(48000)));
    s.audio.push_back(Feed_NewAudio("chord-44k1-stereo", 44100, 2, 60, o.enhance, Fill_Chord(44100)));
    s.audio.push_back(Feed_NewAudio("speech-16k-enhanced", 16000, 1, 100, true, Fill_NoisySpeech(16000)));

    s.haveWatermark = true;
    if (o.haveWatermark) {
        s.watermark = o.watermark;
    } else {
        s.watermark = ImageOption{};
        s.watermark.path = o.outDir + "/watermark.png";
        s.watermark.x = s.watermark.y = 16;
        if (!Pattern_WriteWatermarkPng(s.watermark.path, error)) {
            return kExitOutput;
        }
    }
    return kExitOk;
}

// True, with the message, for a PNG picture of w x h that is refused before it is decoded.
bool pngTooLarge(const std::string &what, const std::string &path, int64_t w, int64_t h, std::string &error) {
    if (w < 1 || h < 1 || w > DOVO_MAX_SIDE || h > DOVO_MAX_SIDE || w * h > DOVO_MAX_PNG_PIXELS) {
        error = what + " " + Text_Quote(path) + " is a picture of " + std::to_string(w) + "x" + std::to_string(h) +
                ", too large: at most " + std::to_string(DOVO_MAX_PNG_PIXELS) + " pixels and " +
                std::to_string(DOVO_MAX_SIDE) + " a side are read";
        return true;
    }
    return false;
}

// The watermark's PNG picture, decoded once here, so that a file the media engine would refuse
// is an error that names the reason: missing, not a PNG, too large, cut short or damaged.
bool checkPng(const std::string &what, const std::string &path, int32_t &width, int32_t &height, std::string &error) {
    int64_t w = 0, h = 0;
    if (!Png_ReadSize(path, w, h, error)) {
        error = what + ": " + error;
        return false;
    }
    if (pngTooLarge(what, path, w, h, error)) {
        return false;
    }
    YuvFrame *frame = Tavo_GetPngFrame(path.c_str());
    if (frame == nullptr) {
        error = what + " " + Text_Quote(path) + " is truncated or damaged: its picture does not decode";
        return false;
    }
    Y4m_FreeFrame(frame);  // four heap blocks, as every frame of the media engine
    width = static_cast<int32_t>(w);
    height = static_cast<int32_t>(h);
    return true;
}

// The reader of a media input, made once per file or URL: a video and an audio source of the
// same input share it (one demuxer, one time line).
std::shared_ptr<InputReader> readerFor(const DemoOptions &o, const std::string &path, bool loop, bool live,
                                       int32_t width, int32_t height, MediaFit fit, SceneSources &s) {
    auto found = s.inputs.find(path);
    if (found != s.inputs.end()) {
        return found->second;
    }
    MediaInputSettings settings;
    settings.target = path;
    settings.width = width, settings.height = height;
    settings.fit = fit;
    settings.video = false;
    for (const VideoFileOption &v : o.videos) {
        settings.video = settings.video || v.path == path;
    }
    for (const AudioFileOption &a : o.audios) {
        settings.audio = settings.audio || a.path == path;
    }
    settings.audioRate = kMixerRate;
    settings.audioChannels = 1;  // the mixer's own format: nothing left to convert in the library
    settings.live = live || Media_IsLiveUrl(path);
    auto reader = std::make_shared<InputReader>(settings, loop, s.clock);
    reader->Start();  // it opens while the rest is set up
    s.inputs[path] = reader;
    return reader;
}

// An input that cannot be used as it is: exit 3; a URL that does not answer: exit 5.
DemoExit exitOf(MediaFailure failure) {
    return failure == MediaFailure::kUnanswered ? kExitStream : kExitBadInput;
}

// What the scene says of a video source, kept on its feed for the control API.
void tagVideo(VideoFeed &feed, const std::string &id, int32_t layer, bool visible, bool loop, bool image,
              MediaFit fit) {
    feed.id = id;
    feed.layer = layer;
    feed.visible = visible;
    feed.loop = loop;
    feed.image = image;
    feed.fit = fit;
}

// Every video input through the media layer (Y4M of any chroma layout too), upright, at its
// display aspect, fitted into its box.
void buildVideo(const DemoOptions &o, const VideoFileOption &v, SceneSources &s) {
    std::shared_ptr<InputReader> reader = readerFor(o, v.path, v.loop, v.live, v.width, v.height, v.fit, s);
    // Its size is known once it is open: the feed's rectangle follows its pictures, at their
    // offset in the box (contain leaves a margin).
    s.video.push_back(Feed_NewVideo(v.path, 25, v.x, v.y, v.width, v.height, reader->Video()));
    tagVideo(*s.video.back(), v.id, v.layer, v.visible, v.loop, false, v.fit);
}

// Every audio input (WAV of any sample format too) decoded as it plays by the media layer.
void buildAudio(const DemoOptions &o, const AudioFileOption &a, SceneSources &s) {
    std::shared_ptr<InputReader> reader = readerFor(o, a.path, a.loop, a.live, 0, 0, MediaFit::kContain, s);
    auto feed = Feed_NewAudio(a.path, kMixerRate, 1, a.volume, o.enhance || a.enhance, reader->Sound());
    feed->input = reader;
    feed->beat = s.clock->beat;
    feed->id = a.id;
    feed->loop = a.loop;
    s.audio.push_back(std::move(feed));
}

// A picture through the media layer, decoded once as ARGB, so that its transparency is kept.
DemoExit buildImage(const ImageOption &image, SceneSources &s, std::string &error) {
    // A PNG too large for the engine's limits is refused from its header, before it is decoded.
    int64_t pngW = 0, pngH = 0;
    std::string notPng;
    if (Png_ReadSize(image.path, pngW, pngH, notPng) && pngTooLarge("image", image.path, pngW, pngH, error)) {
        return kExitBadInput;
    }
    std::vector<uint8_t> argb;
    int32_t w = 0, h = 0;
    if (!Media_ReadPicture(image.path, argb, w, h, error)) {
        return kExitBadInput;
    }
    s.video.push_back(Feed_NewVideo(image.path, 5, image.x, image.y, w, h, Maker_Picture(std::move(argb), w, h)));
    tagVideo(*s.video.back(), image.id, image.layer, image.visible, false, true, MediaFit::kContain);
    return kExitOk;
}

// A warning for each source that lies wholly outside the output: it will not be seen. (A
// media input's size is known once it is open; until then its place alone tells.)
void warnOutside(const SceneSources &s, int32_t width, int32_t height) {
    for (const auto &feed : s.video) {
        const int32_t *r = feed->rect;
        const bool sized = r[2] > 0 && r[3] > 0;
        if (r[0] >= width || r[1] >= height ||
            (sized && (static_cast<int64_t>(r[0]) + r[2] <= 0 || static_cast<int64_t>(r[1]) + r[3] <= 0))) {
            const std::string size = sized ? " (" + std::to_string(r[2]) + "x" + std::to_string(r[3]) + ")" : "";
            std::fprintf(stderr, "tavo-demo: warning: source %s at %d,%d%s lies wholly outside the %dx%d output\n",
                         Text_Quote(feed->name).c_str(), r[0], r[1], size.c_str(), width, height);
        }
    }
}

DemoExit buildUser(const DemoOptions &o, SceneSources &s, std::string &error) {
    // Videos, then images, each in their order, then sorted by layer: the first lies lowest.
    struct Placed {
        int32_t layer;
        const VideoFileOption *video;
        const ImageOption *image;
    };
    std::vector<Placed> placed;
    for (const VideoFileOption &v : o.videos) {
        placed.push_back({v.layer, &v, nullptr});
    }
    for (const ImageOption &image : o.images) {
        placed.push_back({image.layer, nullptr, &image});
    }
    std::stable_sort(placed.begin(), placed.end(), [](const Placed &a, const Placed &b) { return a.layer < b.layer; });
    for (const Placed &p : placed) {
        if (p.video != nullptr) {
            buildVideo(o, *p.video, s);
            continue;
        }
        const DemoExit result = buildImage(*p.image, s, error);
        if (result != kExitOk) {
            return result;
        }
    }
    for (const AudioFileOption &a : o.audios) {
        buildAudio(o, a, s);
    }
    s.haveWatermark = o.haveWatermark;
    s.watermark = o.watermark;
    warnOutside(s, o.width, o.height);
    return kExitOk;
}

}  // namespace

// Either path ends with the same watermark check, so a user's PNG is tested in the built-in scene
// too. It runs only after a successful build, which keeps an earlier error from being overwritten.
// The measured size is not needed.
DemoExit Sources_Build(const DemoOptions &options, SceneSources &sources, std::string &error) {
    sources.builtIn = options.BuiltIn();
    const DemoExit result =
        sources.builtIn ? buildBuiltIn(options, sources, error) : buildUser(options, sources, error);
    int32_t w = 0, h = 0;
    if (result == kExitOk && sources.haveWatermark && !checkPng("watermark", sources.watermark.path, w, h, error)) {
        return kExitBadInput;
    }
    return result;
}

DemoExit Sources_WaitForOpen(SceneSources &sources, std::chrono::steady_clock::time_point deadline, bool urls,
                             std::string &error) {
    for (auto &input : sources.inputs) {
        if (Media_IsLiveUrl(input.first) && !urls) {
            continue;
        }
        if (input.second->WaitOpened(deadline, error) && !error.empty()) {
            return exitOf(input.second->failure());
        }
    }
    // What opened has its size and its place in its box: its sources are placed so.
    for (auto &feed : sources.video) {
        Feed_FollowMaker(*feed);
    }
    return kExitOk;
}

// Needs the built-in scene, with its feeds in enum order and their children already created. The
// position is recomputed from `t` on each call, while the other effects remember what they have
// sent.
void BuiltInTimeline::Apply(double t, SceneSources &s) {
    // The checkerboard glides from the top left towards the middle.
    VideoFeed &checker = *s.video[kChecker];
    // Only x and y change; the size in the last two entries stays. With a height of 720, y is 60
    // at t = 0 and 168 at t = 0.5.
    checker.rect[0] = even(width_ / 16.0 + t * width_ * 0.35);
    checker.rect[1] = even(height_ / 12.0 + t * height_ * 0.3);
    Tavo_VideoChildProc_SetPos(checker.child, checker.rect);

    const bool hide = t >= 0.3 && t < 0.55;
    // The engine is told only when the state changes. If the calls jump from t = 0.2 to 0.6, the
    // sweep is never hidden.
    if (hide != hidden_) {
        Tavo_VideoChildProc_SwitchDisplay(s.video[kSweep]->child, hide ? 1 : 0);
        hidden_ = hide;
    }
    if (!missionSent_ && t >= 0.1) {
        // Three sends, about a third of a second apart.
        const CustomDataParam mission = {"{\"scene\": \"built-in\", \"note\": \"hello from tavo-demo\"}",
                                         static_cast<uint32_t>(std::min(50, std::max(1, fps_ / 3))), 3};
        // The interval is a third of the frame rate held within 1 to 50: 30 fps gives 10, 240 fps
        // gives 50 and 2 fps gives 1. A refusal is only logged, and since the flag is set either
        // way, there is no second try.
        if (Tavo_VideoProc_AddSendCustomDataMisson(video_, &mission) != 0) {
            std::fprintf(stderr, "tavo-demo: the custom-data mission was refused\n");
        }
        missionSent_ = true;
    }
    // Tests for "at or past" the moment, since no call need land exactly on 0.5; the flag keeps
    // the raise to a single round.
    if (!raised_ && t >= 0.5) {
        // As many steps as there are feeds is enough to reach the top from any layer. The vector
        // itself keeps its order, so kImage still finds the same feed afterwards.
        for (size_t i = 0; i < s.video.size(); ++i) {
            Tavo_VideoChildProc_AdustLayer(s.video[kImage]->child, 0);  // one layer up each time: to the top
        }
        raised_ = true;
    }
}
