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
            uint8_t *const planes[3] = {frame->planeY, frame->planeU, frame->planeV};
            const int strides[3] = {frame->strideY, frame->strideU, frame->strideV};
            double seconds = 0;
            std::string error;
            const MediaVideoReader::Read read = reader_->ReadInto(planes, strides, seconds, error);
            if (read == MediaVideoReader::Read::kPicture) {
                schedule(seconds);
                return frame;
            }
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
        YuvFrame *frame = feed->maker->Next(n);
        Clock::time_point due;
        const bool timed = feed->maker->DueAt(due);
        if (frame != nullptr && timed) {
            std::this_thread::sleep_until(std::min(due, Clock::now() + std::chrono::seconds(1)));
        }
        if (frame != nullptr) {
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

std::unique_ptr<FrameMaker> Maker_Media(std::unique_ptr<MediaVideoReader> reader, bool loop) {
    return std::make_unique<MediaMaker>(std::move(reader), loop);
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
