// Frame makers and the feed loop.
#include "video_feeds.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "tavo/tavo_convert.h"

namespace {

using Clock = std::chrono::steady_clock;

class PatternMaker : public FrameMaker {
  public:
    PatternMaker(int32_t width, int32_t height, PatternPaint paint) : width_(width), height_(height), paint_(paint) {}
    YuvFrame *Next(int n) override {
        YuvFrame *frame = Pattern_NewFrame(width_, height_);
        if (frame != nullptr) {
            paint_(frame, n);
        }
        return frame;
    }

  private:
    int32_t width_, height_;
    PatternPaint paint_;
};

class Y4mMaker : public FrameMaker {
  public:
    Y4mMaker(std::unique_ptr<Y4mReader> reader, int32_t width, int32_t height, bool loop)
        : reader_(std::move(reader)), width_(width > 0 ? width & ~1 : reader_->width()),
          height_(height > 0 ? height & ~1 : reader_->height()), loop_(loop) {}

    YuvFrame *Next(int) override {
        std::string error;
        YuvFrame *frame = ended_ ? nullptr : reader_->ReadFrame(error);
        if (frame == nullptr && loop_ && reader_->Rewind()) {
            frame = reader_->ReadFrame(error);
        }
        ended_ = frame == nullptr;
        if (frame == nullptr || (frame->width == width_ && frame->height == height_)) {
            return frame;
        }
        YuvFrame *scaled = Scale(*frame);
        Y4m_FreeFrame(frame);
        return scaled;
    }

    // The media engine scales a packed I420 picture into the top left of a frame.
    YuvFrame *Scale(const YuvFrame &frame) {
        const size_t y = static_cast<size_t>(frame.width) * frame.height, c = y / 4;
        packed_.resize(y + 2 * c);
        std::copy(frame.planeY, frame.planeY + y, packed_.begin());
        std::copy(frame.planeU, frame.planeU + c, packed_.begin() + static_cast<ptrdiff_t>(y));
        std::copy(frame.planeV, frame.planeV + c, packed_.begin() + static_cast<ptrdiff_t>(y + c));
        YuvFrame *scaled = Pattern_NewFrame(width_, height_);
        if (scaled != nullptr &&
            Tavo_CovertRawToYuv420(packed_.data(), TAVO_FORMAT_I420, frame.width, frame.height,
                                   static_cast<int>(packed_.size()), width_, height_, scaled) != 0) {
            Y4m_FreeFrame(scaled);
            return nullptr;
        }
        return scaled;
    }

    const char *State() const override { return ended_ ? "ended" : "playing"; }

  private:
    std::unique_ptr<Y4mReader> reader_;
    int32_t width_, height_;
    bool loop_;
    std::atomic<bool> ended_{false};
    std::vector<uint8_t> packed_;
};

class PngMaker : public FrameMaker {
  public:
    explicit PngMaker(std::string path) : path_(std::move(path)) {}
    YuvFrame *Next(int) override { return Tavo_GetPngFrame(path_.c_str()); }

  private:
    std::string path_;
};

// The frame as one packed I420 picture: Y, then U, then V, rows without padding, chroma of
// (width + 1) / 2 x (height + 1) / 2 as the GPU source reads it (every frame of ours carries
// that much chroma, an odd-sized PNG picture too).
void pack(const YuvFrame &frame, std::vector<uint8_t> &packed) {
    const size_t w = static_cast<size_t>(frame.width), h = static_cast<size_t>(frame.height);
    const size_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    packed.resize(w * h + 2 * cw * ch);
    uint8_t *out = packed.data();
    const struct {
        const uint8_t *plane;
        int32_t stride;
        size_t width, rows;
    } planes[] = {{frame.planeY, frame.strideY, w, h},
                  {frame.planeU, frame.strideU, cw, ch},
                  {frame.planeV, frame.strideV, cw, ch}};
    for (const auto &p : planes) {
        for (size_t y = 0; y < p.rows; ++y, out += p.width) {
            std::copy(p.plane + y * static_cast<size_t>(p.stride),
                      p.plane + y * static_cast<size_t>(p.stride) + p.width, out);
        }
    }
}

// True when the compositor took the frame; the frame is released here unless a software
// compositor took it over.
bool push(VideoFeed *feed, YuvFrame *frame, int n, std::vector<uint8_t> &packed) {
    if (!feed->gpu) {
        if (Tavo_VideoChildProcFrame(feed->child, frame, n) == 0) {
            return true;  // the compositor owns it now
        }
        Y4m_FreeFrame(frame);
        return false;
    }
    pack(*frame, packed);
    const bool taken = Tavo_D3DVideoChildProcFrame(feed->child, reinterpret_cast<intptr_t>(packed.data()), frame->width,
                                                   frame->height, frame->width, TAVO_FORMAT_I420, 0) == 0;
    Y4m_FreeFrame(frame);
    return taken;
}

constexpr size_t kMaxLoggedPushes = 1 << 20;

// A picture pushed twice (a file's first, so that its source shows at once) is logged once.
void logPush(VideoFeed &feed) {
    double seconds = 0;
    if (feed.logPushes && feed.pushes.size() < kMaxLoggedPushes && feed.maker->PictureSeconds(seconds) &&
        (feed.pushes.empty() || feed.pushes.back().first != seconds)) {
        feed.pushes.emplace_back(seconds, std::chrono::duration<double>(Clock::now().time_since_epoch()).count());
    }
}

// Sleeps until `when` or until the run stops, whichever comes first.
void sleepUntil(Clock::time_point when, const std::atomic<bool> *stop) {
    for (Clock::time_point now = Clock::now(); now < when && !stop->load(); now = Clock::now()) {
        std::this_thread::sleep_until(std::min(when, now + std::chrono::milliseconds(20)));
    }
}

// A maker whose pictures come in a size of their own (an input opened during the run) has its
// rectangle follow them.
void followSize(VideoFeed &feed, const YuvFrame &frame) {
    if (frame.width != feed.rect[2] || frame.height != feed.rect[3]) {
        feed.rect[2] = frame.width;
        feed.rect[3] = frame.height;
        Tavo_VideoChildProc_SetPos(feed.child, feed.rect);
    }
}

void runFeed(VideoFeed *feed, const std::atomic<bool> *stop) {
    const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / feed->fps));
    Clock::time_point next = Clock::now();
    std::vector<uint8_t> packed;
    for (int n = 0; !stop->load() && !feed->halt.load(); ++n) {
        YuvFrame *frame = feed->maker->Next(n);
        Clock::time_point due;
        const bool timed = feed->maker->DueAt(due);
        if (frame != nullptr && timed) {
            sleepUntil(std::min(due, Clock::now() + std::chrono::seconds(1)), stop);
        }
        if (frame != nullptr) {
            followSize(*feed, *frame);
            // A refusal once the run is over is the compositor's stop, not a fault of the frame.
            const bool taken = push(feed, frame, n, packed);
            if (taken || !stop->load()) {
                (taken ? feed->pushed : feed->refused).fetch_add(1);
            }
            logPush(*feed);
        }
        if (!timed) {
            next += period;
            std::this_thread::sleep_until(next);
        }
    }
}

}  // namespace

std::unique_ptr<FrameMaker> Maker_Pattern(int32_t width, int32_t height, PatternPaint paint) {
    return std::make_unique<PatternMaker>(width, height, paint);
}

std::unique_ptr<FrameMaker> Maker_Y4m(std::unique_ptr<Y4mReader> reader, int32_t width, int32_t height, bool loop) {
    return std::make_unique<Y4mMaker>(std::move(reader), width, height, loop);
}

std::unique_ptr<FrameMaker> Maker_Png(const std::string &path) {
    return std::make_unique<PngMaker>(path);
}

void Feed_Start(VideoFeed &feed, const std::atomic<bool> &stop) {
    feed.thread = std::thread(runFeed, &feed, &stop);
}

std::unique_ptr<VideoFeed> Feed_NewVideo(const std::string &name, double fps, int32_t x, int32_t y, int32_t w,
                                         int32_t h, std::unique_ptr<FrameMaker> maker) {
    auto feed = std::make_unique<VideoFeed>();
    feed->name = name;
    feed->fps = fps;
    feed->rect[0] = x, feed->rect[1] = y, feed->rect[2] = w, feed->rect[3] = h;
    feed->maker = std::move(maker);
    return feed;
}
