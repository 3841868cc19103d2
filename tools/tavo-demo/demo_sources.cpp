// Building the sources of a run.
#include "demo_sources.h"

#include "tool_text.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "base/dovo.h"
#include "media_common.h"
#include "media_input.h"
#include "rgb_image.h"
#include "tavo/tavo_convert.h"
#include "test_patterns.h"
#include "wav_file.h"
#include "y4m_file.h"

namespace {

// The built-in scene's feeds, in this order of creation (lowest layer first).
enum BuiltInVideo { kBars, kChecker, kImage, kSweep };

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
    s.video.push_back(
        Feed_NewVideo("png-image", 5, even(w * 0.5), even(h * 0.45), imageSide, imageSide, Maker_Png(imagePath)));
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

// A PNG picture for an image source or the watermark, decoded once here, so that a file the
// media engine would refuse is an error that names the reason: missing, not a PNG, too large,
// cut short or damaged.
bool checkPng(const std::string &what, const std::string &path, int32_t &width, int32_t &height, std::string &error) {
    int64_t w = 0, h = 0;
    if (!Png_ReadSize(path, w, h, error)) {
        error = what + ": " + error;
        return false;
    }
    if (w < 1 || h < 1 || w > DOVO_MAX_SIDE || h > DOVO_MAX_SIDE || w * h > DOVO_MAX_PNG_PIXELS) {
        error = what + " " + Text_Quote(path) + " is a picture of " + std::to_string(w) + "x" + std::to_string(h) +
                ", too large: at most " + std::to_string(DOVO_MAX_PNG_PIXELS) + " pixels and " +
                std::to_string(DOVO_MAX_SIDE) + " a side are read";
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

bool hasExtension(const std::string &path, const char *ext) {
    const std::string e = ext;
    if (path.size() <= e.size()) {
        return false;
    }
    std::string tail = path.substr(path.size() - e.size());
    std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
    return tail == e;
}

// An input that cannot be used as it is: exit 3; a URL that does not answer: exit 5.
DemoExit exitOf(MediaFailure failure) {
    return failure == MediaFailure::kUnanswered ? kExitStream : kExitBadInput;
}

// What the scene says of a video source, kept on its feed for the control API.
void tagVideo(VideoFeed &feed, const std::string &id, int32_t layer, bool visible, bool loop, bool image) {
    feed.id = id;
    feed.layer = layer;
    feed.visible = visible;
    feed.loop = loop;
    feed.image = image;
}

// Y4M through the tools' own reader, everything else through the media layer.
DemoExit buildVideo(const VideoFileOption &v, SceneSources &s, std::string &error) {
    if (hasExtension(v.path, ".y4m") && !Media_IsUrl(v.path)) {
        auto reader = std::make_unique<Y4mReader>();
        if (!reader->Open(v.path, error)) {
            return kExitBadInput;
        }
        const Y4mHeader header = reader->header();
        const int32_t w = v.width > 0 ? v.width & ~1 : reader->width();
        const int32_t h = v.height > 0 ? v.height & ~1 : reader->height();
        const double fps = static_cast<double>(header.rateNum) / header.rateDen;
        s.video.push_back(Feed_NewVideo(v.path, fps, v.x, v.y, w, h, Maker_Y4m(std::move(reader), w, h, v.loop)));
        tagVideo(*s.video.back(), v.id, v.layer, v.visible, v.loop, false);
        return kExitOk;
    }
    auto reader = std::make_unique<MediaVideoReader>();
    if (!reader->Open(v.path, v.width, v.height, error)) {
        return exitOf(reader->failure());
    }
    const int32_t w = reader->width(), h = reader->height();
    const double fps = reader->fps();
    s.video.push_back(Feed_NewVideo(v.path, fps, v.x, v.y, w, h, Maker_Media(std::move(reader), v.loop)));
    tagVideo(*s.video.back(), v.id, v.layer, v.visible, v.loop, false);
    return kExitOk;
}

// WAV through the tools' own reader, everything else decoded whole by the media layer.
constexpr double kLongestAudioSeconds = 600;

DemoExit buildAudio(const DemoOptions &o, const AudioFileOption &a, SceneSources &s, std::string &error) {
    std::vector<int16_t> samples;
    int32_t rate = 0, channels = 0;
    if (hasExtension(a.path, ".wav") && !Media_IsUrl(a.path)) {
        WavAudio wav;
        if (!Wav_Read(a.path, wav, error, WavLayout::kInterleaved)) {
            return kExitBadInput;
        }
        samples = std::move(wav.interleaved);
        rate = static_cast<int32_t>(wav.sampleRate);
        channels = wav.channels;
    } else if (Media_IsUrl(a.path) && a.path.compare(0, 5, "file:") != 0) {
        // A live source: decoded as it comes, never whole.
        auto stream = std::make_shared<MediaAudioStream>();
        if (!stream->Open(a.path, error)) {
            return exitOf(stream->failure());
        }
        auto feed = Feed_NewAudio(a.path, stream->rate(), stream->channels(), a.volume, o.enhance || a.enhance,
                                  [stream](int16_t *pcm, size_t frames, uint64_t) { stream->Read(pcm, frames); });
        feed->stream = stream;
        feed->id = a.id;
        s.audio.push_back(std::move(feed));
        return kExitOk;
    } else {
        MediaAudio audio;
        if (!Media_DecodeAudio(a.path, kLongestAudioSeconds, audio, error)) {
            return kExitBadInput;  // a file's
        }
        samples = std::move(audio.samples);
        rate = audio.rate;
        channels = audio.channels;
    }
    if (samples.empty()) {
        error = Text_Quote(a.path) + " holds no samples";
        return kExitBadInput;
    }
    s.audio.push_back(Feed_NewAudio(a.path, rate, channels, a.volume, o.enhance || a.enhance,
                                    Fill_Recording(std::move(samples), channels, a.loop)));
    s.audio.back()->id = a.id;
    s.audio.back()->loop = a.loop;
    return kExitOk;
}

DemoExit buildImage(const ImageOption &image, SceneSources &s, std::string &error) {
    int32_t w = 0, h = 0;
    if (!checkPng("image", image.path, w, h, error)) {
        return kExitBadInput;
    }
    s.video.push_back(Feed_NewVideo(image.path, 5, image.x, image.y, w, h, Maker_Png(image.path)));
    tagVideo(*s.video.back(), image.id, image.layer, image.visible, false, true);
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
        const DemoExit result = p.video != nullptr ? buildVideo(*p.video, s, error) : buildImage(*p.image, s, error);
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
