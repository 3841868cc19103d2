// Building the sources of a run.
#include "demo_sources.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "media_common.h"
#include "media_input.h"
#include "tavo/tavo_convert.h"
#include "test_patterns.h"
#include "wav_file.h"

namespace {

constexpr int32_t kMixerRate = 48000;  // the rate the run's mixer is made for

// The built-in scene's feeds, in this order of creation (lowest layer first).
enum BuiltInVideo { kBars, kChecker, kImage, kSweep };

std::unique_ptr<VideoFeed> newVideo(const std::string &name, double fps, int32_t x, int32_t y, int32_t w, int32_t h,
                                    std::unique_ptr<FrameMaker> maker) {
    auto feed = std::make_unique<VideoFeed>();
    feed->name = name;
    feed->fps = fps;
    feed->rect[0] = x, feed->rect[1] = y, feed->rect[2] = w, feed->rect[3] = h;
    feed->maker = std::move(maker);
    return feed;
}

std::unique_ptr<AudioFeed> newAudio(const std::string &name, int32_t rate, int32_t channels, int32_t volume,
                                    bool enhance, AudioFill fill) {
    auto feed = std::make_unique<AudioFeed>();
    feed->name = name;
    feed->rate = rate;
    feed->channels = channels;
    feed->volume = volume;
    feed->enhance = enhance;
    feed->fill = std::move(fill);
    return feed;
}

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
    s.video.push_back(newVideo("bars", 30, 0, 0, w, h, Maker_Pattern(w, h, Pattern_Bars)));
    s.video.push_back(newVideo("checker", 25, w / 16, h / 12, even(w / 2.0), even(h / 2.0),
                               Maker_Pattern(even(w / 2.0), even(h / 2.0), Pattern_Checker)));
    s.video.push_back(
        newVideo("png-image", 5, even(w * 0.5), even(h * 0.45), imageSide, imageSide, Maker_Png(imagePath)));
    s.video.push_back(newVideo("sweep", 15, even(w * 0.6), even(h * 0.6), even(w / 3.0), even(h / 3.0),
                               Maker_Pattern(even(w / 3.0), even(h / 3.0), Pattern_Sweep)));

    s.audio.push_back(newAudio("tone-48k-mono", 48000, 1, 60, o.enhance, Fill_Tone(48000)));
    s.audio.push_back(newAudio("chord-44k1-stereo", 44100, 2, 60, o.enhance, Fill_Chord(44100)));
    s.audio.push_back(newAudio("speech-16k-enhanced", 16000, 1, 100, true, Fill_NoisySpeech(16000)));

    s.haveWatermark = true;
    if (o.haveWatermark) {
        s.watermark = o.watermark;
    } else {
        s.watermark = ImageOption{o.outDir + "/watermark.png", 16, 16};
        if (!Pattern_WriteWatermarkPng(s.watermark.path, error)) {
            return kExitOutput;
        }
    }
    return kExitOk;
}

bool checkPng(const std::string &what, const std::string &path, int32_t &width, int32_t &height, std::string &error) {
    int w = 0, h = 0;
    if (Tavo_GetPngParam(path.c_str(), &w, &h) != 0) {
        error = what + " '" + path + "' is missing or not a PNG file the media engine can read";
        return false;
    }
    width = w;
    height = h;
    return true;
}

bool hasExtension(const std::string &path, const char *ext) {
    const std::string e = ext;
    if (path.size() <= e.size()) {
        return false;
    }
    std::string tail = path.substr(path.size() - e.size());
    std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
    return tail == e;
}

// The reader of a media input, made once per file or URL: a video and an audio source of the
// same input share it (one demuxer, one time line).
std::shared_ptr<InputReader> readerFor(const DemoOptions &o, const std::string &path, bool loop, bool live,
                                       int32_t width, int32_t height, SceneSources &s) {
    auto found = s.inputs.find(path);
    if (found != s.inputs.end()) {
        return found->second;
    }
    MediaInputSettings settings;
    settings.target = path;
    settings.width = width, settings.height = height;
    settings.video = false;
    for (const VideoFileOption &v : o.videos) {
        settings.video = settings.video || (v.path == path && !(hasExtension(path, ".y4m") && !Media_IsUrl(path)));
    }
    for (const AudioFileOption &a : o.audios) {
        settings.audio = settings.audio || (a.path == path && !(hasExtension(path, ".wav") && !Media_IsUrl(path)));
    }
    settings.audioRate = kMixerRate;
    settings.audioChannels = 1;  // the mixer's own format: nothing left to convert in the library
    settings.live = live || Media_IsLiveUrl(path);
    auto reader = std::make_shared<InputReader>(settings, loop, &s.clock);
    s.inputs[path] = reader;
    return reader;
}

// Y4M through the tools' own reader, everything else through the media layer.
DemoExit buildVideo(const DemoOptions &o, const VideoFileOption &v, SceneSources &s, std::string &error) {
    if (hasExtension(v.path, ".y4m") && !Media_IsUrl(v.path)) {
        auto reader = std::make_unique<Y4mReader>();
        if (!reader->Open(v.path, error)) {
            return kExitBadInput;
        }
        const Y4mHeader header = reader->header();
        const int32_t w = v.width > 0 ? v.width & ~1 : reader->width();
        const int32_t h = v.height > 0 ? v.height & ~1 : reader->height();
        const double fps = static_cast<double>(header.rateNum) / header.rateDen;
        s.video.push_back(newVideo(v.path, fps, v.x, v.y, w, h, Maker_Y4m(std::move(reader), w, h, v.loop)));
        return kExitOk;
    }
    std::shared_ptr<InputReader> reader = readerFor(o, v.path, v.loop, v.live, v.width, v.height, s);
    // Its size is known once it is open: the feed's rectangle follows its pictures.
    s.video.push_back(newVideo(v.path, 25, v.x, v.y, v.width, v.height, reader->Video()));
    return kExitOk;
}

// WAV through the tools' own reader, everything else decoded as it plays by the media layer.
DemoExit buildAudio(const DemoOptions &o, const AudioFileOption &a, SceneSources &s, std::string &error) {
    if (!hasExtension(a.path, ".wav") || Media_IsUrl(a.path)) {
        std::shared_ptr<InputReader> reader = readerFor(o, a.path, a.loop, a.live, 0, 0, s);
        auto feed = newAudio(a.path, kMixerRate, 1, a.volume, o.enhance || a.enhance, reader->Sound());
        feed->input = reader;
        s.audio.push_back(std::move(feed));
        return kExitOk;
    }
    WavAudio wav;
    if (!Wav_Read(a.path, wav, error, WavLayout::kInterleaved)) {
        return kExitBadInput;
    }
    if (wav.sampleRate > 768000 || wav.sampleRate < 100) {
        error = "'" + a.path + "' has a sample rate of " + std::to_string(wav.sampleRate) +
                " Hz (100 to 768000 Hz are supported)";
        return kExitBadInput;
    }
    if (wav.interleaved.empty()) {
        error = "'" + a.path + "' holds no samples";
        return kExitBadInput;
    }
    const int32_t channels = wav.channels;
    s.audio.push_back(newAudio(a.path, static_cast<int32_t>(wav.sampleRate), channels, a.volume, o.enhance || a.enhance,
                               Fill_Recording(std::move(wav.interleaved), channels, a.loop)));
    return kExitOk;
}

DemoExit buildImage(const ImageOption &image, SceneSources &s, std::string &error) {
    int32_t w = 0, h = 0;
    if (!checkPng("image", image.path, w, h, error)) {
        return kExitBadInput;
    }
    s.video.push_back(newVideo(image.path, 5, image.x, image.y, w, h, Maker_Png(image.path)));
    return kExitOk;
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
        const DemoExit result = p.video != nullptr ? buildVideo(o, *p.video, s, error) : buildImage(*p.image, s, error);
        if (result != kExitOk) {
            return result;
        }
    }
    for (const AudioFileOption &a : o.audios) {
        const DemoExit result = buildAudio(o, a, s, error);
        if (result != kExitOk) {
            return result;
        }
    }
    s.haveWatermark = o.haveWatermark;
    s.watermark = o.watermark;
    return kExitOk;
}

}  // namespace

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

void Sources_StartInputs(SceneSources &sources) {
    for (auto &input : sources.inputs) {
        input.second->Start();
    }
}

DemoExit Sources_WaitForFiles(SceneSources &sources, std::chrono::steady_clock::time_point deadline,
                              std::string &error) {
    for (auto &input : sources.inputs) {
        if (Media_IsLiveUrl(input.first)) {
            continue;
        }
        if (input.second->WaitOpened(deadline, error) && !error.empty()) {
            return kExitBadInput;
        }
    }
    return kExitOk;
}

void BuiltInTimeline::Apply(double t, SceneSources &s) {
    // The checkerboard glides from the top left towards the middle.
    VideoFeed &checker = *s.video[kChecker];
    checker.rect[0] = even(width_ / 16.0 + t * width_ * 0.35);
    checker.rect[1] = even(height_ / 12.0 + t * height_ * 0.3);
    Tavo_VideoChildProc_SetPos(checker.child, checker.rect);

    const bool hide = t >= 0.3 && t < 0.55;
    if (hide != hidden_) {
        Tavo_VideoChildProc_SwitchDisplay(s.video[kSweep]->child, hide ? 1 : 0);
        hidden_ = hide;
    }
    if (!missionSent_ && t >= 0.1) {
        // Three sends, about a third of a second apart.
        const CustomDataParam mission = {"{\"scene\": \"built-in\", \"note\": \"hello from tavo-demo\"}",
                                         static_cast<uint32_t>(std::min(50, std::max(1, fps_ / 3))), 3};
        if (Tavo_VideoProc_AddSendCustomDataMisson(video_, &mission) != 0) {
            std::fprintf(stderr, "tavo-demo: the custom-data mission was refused\n");
        }
        missionSent_ = true;
    }
    if (!raised_ && t >= 0.5) {
        for (size_t i = 0; i < s.video.size(); ++i) {
            Tavo_VideoChildProc_AdustLayer(s.video[kImage]->child, 0);  // one layer up each time: to the top
        }
        raised_ = true;
    }
}
