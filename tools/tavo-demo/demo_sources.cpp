// Building the sources of a run.
#include "demo_sources.h"

#include <algorithm>
#include <cstdio>

#include "media_common.h"
#include "media_input.h"
#include "tavo/tavo_convert.h"
#include "test_patterns.h"

namespace {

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
    std::vector<uint8_t> argb;
    int32_t pictureW = 0, pictureH = 0;
    if (!Media_ReadPicture(imagePath, argb, pictureW, pictureH, error)) {
        return kExitBadInput;
    }
    s.video.push_back(newVideo("png-image", 5, even(w * 0.5), even(h * 0.45), imageSide, imageSide,
                               Maker_Picture(std::move(argb), pictureW, pictureH)));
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

// Every video input through the media layer (Y4M of any chroma layout too), upright, at its
// display aspect, fitted into its box; a contained picture is placed at its offset in the box.
DemoExit buildVideo(const VideoFileOption &v, SceneSources &s, std::string &error) {
    auto reader = std::make_unique<MediaVideoReader>();
    reader->SetFit(v.fit);
    if (!reader->Open(v.path, v.width, v.height, error)) {
        return Media_IsUrl(v.path) && v.path.compare(0, 5, "file:") != 0 ? kExitStream : kExitBadInput;
    }
    const int32_t w = reader->width(), h = reader->height();
    const int32_t x = v.x + reader->offsetX(), y = v.y + reader->offsetY();
    const double fps = reader->fps();
    s.video.push_back(newVideo(v.path, fps, x, y, w, h, Maker_Media(std::move(reader), v.loop)));
    return kExitOk;
}

// Every audio input through the media layer (WAV of any sample format too), decoded as it
// plays: a URL on a thread of its own into a short buffer, a file on the feed's thread.
DemoExit buildAudio(const DemoOptions &o, const AudioFileOption &a, SceneSources &s, std::string &error) {
    if (Media_IsUrl(a.path) && a.path.compare(0, 5, "file:") != 0) {
        auto stream = std::make_shared<MediaAudioStream>();
        if (!stream->Open(a.path, error)) {
            return kExitStream;
        }
        auto feed = newAudio(a.path, stream->rate(), stream->channels(), a.volume, o.enhance || a.enhance,
                             [stream](int16_t *pcm, size_t frames, uint64_t) { stream->Read(pcm, frames); });
        feed->stream = stream;
        s.audio.push_back(std::move(feed));
        return kExitOk;
    }
    auto file = std::make_shared<MediaAudioFile>();
    if (!file->Open(a.path, a.loop, error)) {
        return kExitBadInput;
    }
    if (file->ended()) {
        error = "'" + a.path + "' holds no audio that could be decoded";
        return kExitBadInput;
    }
    s.audio.push_back(newAudio(a.path, file->rate(), file->channels(), a.volume, o.enhance || a.enhance,
                               [file](int16_t *pcm, size_t frames, uint64_t) { file->Read(pcm, frames); }));
    return kExitOk;
}

// A picture through the media layer, decoded once as ARGB, so that its transparency is kept.
DemoExit buildImage(const ImageOption &image, SceneSources &s, std::string &error) {
    std::vector<uint8_t> argb;
    int32_t w = 0, h = 0;
    if (!Media_ReadPicture(image.path, argb, w, h, error)) {
        return kExitBadInput;
    }
    s.video.push_back(newVideo(image.path, 5, image.x, image.y, w, h, Maker_Picture(std::move(argb), w, h)));
    return kExitOk;
}

// A warning for each source that lies wholly outside the output: it will not be seen.
void warnOutside(const SceneSources &s, int32_t width, int32_t height) {
    for (const auto &feed : s.video) {
        const int32_t *r = feed->rect;
        if (r[0] >= width || r[1] >= height || static_cast<int64_t>(r[0]) + r[2] <= 0 ||
            static_cast<int64_t>(r[1]) + r[3] <= 0) {
            std::fprintf(stderr,
                         "tavo-demo: warning: source '%s' at %d,%d (%dx%d) lies wholly outside the %dx%d output\n",
                         feed->name.c_str(), r[0], r[1], r[2], r[3], width, height);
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
    warnOutside(s, o.width, o.height);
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
