// Frame makers and the feed loop.
#include "video_feeds.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "media_timing.h"
#include "tavo/tavo_convert.h"
#include "y4m_file.h"

namespace {

using Clock = std::chrono::steady_clock;

// Paints a new frame for each call, because push gives every frame away or frees it.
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

class PictureMaker : public FrameMaker {
  public:
    PictureMaker(std::vector<uint8_t> argb, int32_t width, int32_t height)
        : argb_(std::move(argb)), width_(width), height_(height) {}
    YuvFrame *Next(int) override { return nullptr; }
    const uint8_t *Argb(int32_t &width, int32_t &height) const override {
        width = width_;
        height = height_;
        return argb_.data();
    }

  private:
    std::vector<uint8_t> argb_;
    int32_t width_, height_;
};

// The frame as one packed I420 picture: Y, then U, then V, rows without padding, chroma of
// (width + 1) / 2 x (height + 1) / 2 as the GPU source reads it (every frame of ours carries
// that much chroma, an odd-sized PNG picture too).
void pack(const YuvFrame &frame, std::vector<uint8_t> &packed) {
    const size_t w = static_cast<size_t>(frame.width), h = static_cast<size_t>(frame.height);
    const size_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    // An odd 5x3 picture takes 15 + 2 * 3 * 2 = 27 bytes.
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

// True when the compositor took the frame (with its alpha plane, when it has one); both are
// released here unless a software compositor took them over.
bool push(VideoFeed *feed, YuvFrame *frame, uint8_t *alpha, int n, std::vector<uint8_t> &packed) {
    if (!feed->gpu) {
        const int refused = alpha != nullptr ? Tavo_VideoChildProcAlphaFrame(feed->child, frame, alpha, frame->width, n)
                                             : Tavo_VideoChildProcFrame(feed->child, frame, n);
        if (refused == 0) {
            return true;  // the compositor owns them now
        }
        Y4m_FreeFrame(frame);
        free(alpha);
        return false;
    }
    pack(*frame, packed);
    const intptr_t pixels = reinterpret_cast<intptr_t>(packed.data());
    const bool taken =
        (alpha != nullptr ? Tavo_D3DVideoChildProcAlphaFrame(feed->child, pixels, frame->width, frame->height,
                                                             frame->width, reinterpret_cast<intptr_t>(alpha), 0, 0)
                          : Tavo_D3DVideoChildProcFrame(feed->child, pixels, frame->width, frame->height, frame->width,
                                                        TAVO_FORMAT_I420, 0)) == 0;
    Y4m_FreeFrame(frame);
    free(alpha);
    return taken;
}

// An ARGB picture: converted by a software compositor (the picture stays ours), copied by a GPU one.
bool pushArgb(VideoFeed *feed, const uint8_t *argb, int32_t width, int32_t height, int n) {
    if (!feed->gpu) {
        return Tavo_VideoChildProcArgbFrame(feed->child, argb, width, height, width * 4, n) == 0;
    }
    return Tavo_D3DVideoChildProcFrame(feed->child, reinterpret_cast<intptr_t>(argb), width, height, width * 4,
                                       TAVO_FORMAT_ARGB, 0) == 0;
}

// Bounds the log's memory; at 25 fps this is more than eleven hours.
constexpr size_t kMaxLoggedPushes = 1 << 20;

// A picture pushed twice (a file's first, so that its source shows at once) is logged once.
void logPush(VideoFeed &feed) {
    double seconds = 0;
    if (feed.logPushes && feed.pushes.size() < kMaxLoggedPushes && feed.maker->PictureSeconds(seconds) &&
        (feed.pushes.empty() || feed.pushes.back().first != seconds)) {
        feed.pushes.emplace_back(seconds, Media_NowSeconds());
    }
}

// Sleeps until `when` or until the run stops, whichever comes first.
void sleepUntil(Clock::time_point when, const std::atomic<bool> *stop) {
    for (Clock::time_point now = Clock::now(); now < when && !stop->load(); now = Clock::now()) {
        std::this_thread::sleep_until(std::min(when, now + std::chrono::milliseconds(20)));
    }
}

// The rectangle of pictures of width x height at (x, y) in the feed's box.
bool moveTo(VideoFeed &feed, int32_t x, int32_t y, int32_t width, int32_t height) {
    if (width == feed.rect[2] && height == feed.rect[3] && x == feed.offset[0] && y == feed.offset[1]) {
        return false;
    }
    feed.rect[0] += x - feed.offset[0];
    feed.rect[1] += y - feed.offset[1];
    feed.rect[2] = width;
    feed.rect[3] = height;
    feed.offset[0] = x, feed.offset[1] = y;
    return true;
}

// A maker whose pictures come in a size of their own (an input opened during the run) has its
// rectangle follow them, at their offset in the box once that is known.
void followSize(VideoFeed &feed, const YuvFrame &frame) {
    int32_t x = feed.offset[0], y = feed.offset[1], w = 0, h = 0;
    feed.maker->Placement(x, y, w, h);
    if (moveTo(feed, x, y, frame.width, frame.height)) {
        Tavo_VideoChildProc_SetPos(feed.child, feed.rect);
    }
}

void runFeed(VideoFeed *feed, const std::atomic<bool> *stop) {
    const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / feed->fps));
    Clock::time_point next = Clock::now();
    std::vector<uint8_t> packed;
    for (int n = 0; !stop->load() && !feed->halt.load(); ++n) {
        int32_t argbWidth = 0, argbHeight = 0;
        if (const uint8_t *argb = feed->maker->Argb(argbWidth, argbHeight)) {
            const bool taken = pushArgb(feed, argb, argbWidth, argbHeight, n);
            if (taken || !stop->load()) {
                (taken ? feed->pushed : feed->refused).fetch_add(1);
            }
            next += period;
            std::this_thread::sleep_until(next);
            continue;
        }
        YuvFrame *frame = feed->maker->Next(n);
        Clock::time_point due;
        const bool timed = feed->maker->DueAt(due);
        if (frame != nullptr && timed) {
            sleepUntil(std::min(due, Clock::now() + std::chrono::seconds(1)), stop);
        }
        if (frame != nullptr) {
            followSize(*feed, *frame);
            // A refusal once the run is over is the compositor's stop, not a fault of the frame.
            const bool taken = push(feed, frame, feed->maker->TakeAlpha(), n, packed);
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

std::unique_ptr<FrameMaker> Maker_Picture(std::vector<uint8_t> argb, int32_t width, int32_t height) {
    return std::make_unique<PictureMaker>(std::move(argb), width, height);
}

// The thread keeps pointers to both arguments, so they must stay in place until it is joined, and
// maker, child and fps must be set before. Stop is checked between pictures, so a maker blocked in
// Next also needs Interrupt.
void Feed_Start(VideoFeed &feed, const std::atomic<bool> &stop) {
    feed.thread = std::thread(runFeed, &feed, &stop);
}

bool Feed_FollowMaker(VideoFeed &feed) {
    int32_t x = 0, y = 0, w = 0, h = 0;
    return feed.maker->Placement(x, y, w, h) && moveTo(feed, x, y, w, h);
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
