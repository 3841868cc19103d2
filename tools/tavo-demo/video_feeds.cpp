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
#include "tool_text.h"
#include "y4m_file.h"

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

// States of a media input, as the status line and the summary name them.
enum MediaState { kPlaying, kEnded, kReconnecting };

class MediaMaker : public FrameMaker {
  public:
    MediaMaker(std::unique_ptr<MediaVideoReader> reader, bool loop) : reader_(std::move(reader)), loop_(loop) {}

    YuvFrame *Next(int) override {
        if (state_.load() == kEnded) {
            pause(std::chrono::milliseconds(50));
            return nullptr;
        }
        for (int attempt = 0; attempt < 2; ++attempt) {  // a second time after a rewind
            YuvFrame *frame = Pattern_NewFrame(reader_->width(), reader_->height());
            if (frame == nullptr) {
                return nullptr;
            }
            uint8_t *alpha = reader_->hasAlpha()
                                 ? static_cast<uint8_t *>(malloc(static_cast<size_t>(frame->width) * frame->height))
                                 : nullptr;
            uint8_t *const planes[4] = {frame->planeY, frame->planeU, frame->planeV, alpha};
            const int strides[4] = {frame->strideY, frame->strideU, frame->strideV, frame->width};
            double seconds = 0;
            std::string error;
            const MediaVideoReader::Read read = reader_->ReadInto4(planes, strides, seconds, error);
            if (read == MediaVideoReader::Read::kPicture) {
                schedule(seconds);
                free(alpha_);
                alpha_ = alpha;
                return frame;
            }
            free(alpha);
            Y4m_FreeFrame(frame);
            if (read == MediaVideoReader::Read::kEnd && loop_ && reader_->Rewind()) {
                offset_ += last_ + 1.0 / reader_->fps();
                continue;
            }
            if (!reader_->isUrl()) {
                if (read == MediaVideoReader::Read::kFailed) {
                    std::fprintf(stderr, "tavo-demo: %s; its last picture stays\n", error.c_str());
                }
                state_.store(kEnded);
                return nullptr;
            }
            reconnect(read == MediaVideoReader::Read::kEnd ? Text_Quote(reader_->target()) + " ended" : error);
            return nullptr;
        }
        return nullptr;
    }

    ~MediaMaker() override { free(alpha_); }
    uint8_t *TakeAlpha() override {
        uint8_t *alpha = alpha_;
        alpha_ = nullptr;
        return alpha;
    }
    bool DueAt(std::chrono::steady_clock::time_point &when) const override {
        when = due_;
        return true;
    }
    bool PictureSeconds(double &seconds) const override {
        seconds = last_;
        return true;
    }
    void Interrupt() override {
        reader_->Stop();  // ends a read that waits for a stalled URL
        std::lock_guard<std::mutex> lock(mutex_);
        stop_.store(true);
        wake_.notify_all();
    }
    int Reconnects() const override { return reconnects_.load(); }
    std::string Refusal() const override { return reader_->Refusal(); }
    const char *State() const override {
        const int state = state_.load();
        return state == kEnded ? "ended" : state == kReconnecting ? "reconnecting" : "playing";
    }

  private:
    // The picture at `seconds` of the input is due that long after the input's first, shifted
    // by the loops played and by the time lost to reconnections.
    void schedule(double seconds) {
        const Clock::time_point now = Clock::now();
        if (!started_ || rebase_) {
            if (!started_) {
                origin_ = now;
            }
            offset_ = std::chrono::duration<double>(now - origin_).count() - seconds;
            started_ = true;
            rebase_ = false;
        }
        last_ = seconds;
        due_ = origin_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(offset_ + seconds));
    }

    // Opens the URL again with back-off until it answers or the run stops; logged once each way.
    void reconnect(const std::string &why) {
        state_.store(kReconnecting);
        std::fprintf(stderr, "tavo-demo: input %s; reconnecting\n", why.c_str());
        std::chrono::milliseconds backoff{250};
        while (!stop_.load()) {
            pause(backoff);
            std::string error;
            if (!stop_.load() && reader_->Reopen(error)) {
                std::fprintf(stderr, "tavo-demo: input %s reconnected\n", Text_Quote(reader_->target()).c_str());
                reconnects_.fetch_add(1);
                state_.store(kPlaying);
                rebase_ = true;
                return;
            }
            backoff = std::min(std::chrono::milliseconds(4000), backoff * 2);
        }
    }

    void pause(std::chrono::milliseconds length) {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait_for(lock, length, [&] { return stop_.load(); });
    }

    std::unique_ptr<MediaVideoReader> reader_;
    bool loop_;
    // Next's own (the feed thread's): timing of the pictures.
    bool started_ = false, rebase_ = false;
    Clock::time_point origin_{}, due_{};
    double offset_ = 0, last_ = 0;
    // Shared with the main thread.
    std::atomic<int> state_{kPlaying};
    std::atomic<int> reconnects_{0};
    std::atomic<bool> stop_{false};
    std::mutex mutex_;  // guards nothing but the wake-up of pause
    std::condition_variable wake_;
    uint8_t *alpha_ = nullptr;  // of the last frame, until taken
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

constexpr size_t kMaxLoggedPushes = 1 << 20;

void logPush(VideoFeed &feed) {
    double seconds = 0;
    if (feed.logPushes && feed.pushes.size() < kMaxLoggedPushes && feed.maker->PictureSeconds(seconds)) {
        feed.pushes.emplace_back(seconds, std::chrono::duration<double>(Clock::now().time_since_epoch()).count());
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
            std::this_thread::sleep_until(std::min(due, Clock::now() + std::chrono::seconds(1)));
        }
        if (frame != nullptr) {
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

std::unique_ptr<FrameMaker> Maker_Media(std::unique_ptr<MediaVideoReader> reader, bool loop) {
    return std::make_unique<MediaMaker>(std::move(reader), loop);
}

std::unique_ptr<FrameMaker> Maker_Picture(std::vector<uint8_t> argb, int32_t width, int32_t height) {
    return std::make_unique<PictureMaker>(std::move(argb), width, height);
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
