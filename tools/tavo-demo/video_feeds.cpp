// Frame makers and the feed loop.
#include "video_feeds.h"

#include <chrono>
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
    Y4mMaker(std::unique_ptr<Y4mReader> reader, int32_t width, int32_t height)
        : reader_(std::move(reader)), width_(width > 0 ? width & ~1 : reader_->width()),
          height_(height > 0 ? height & ~1 : reader_->height()) {}

    YuvFrame *Next(int) override {
        std::string error;
        YuvFrame *frame = reader_->ReadFrame(error);
        if (frame == nullptr && reader_->Rewind()) {
            frame = reader_->ReadFrame(error);
        }
        if (frame == nullptr || (frame->width == width_ && frame->height == height_)) {
            return frame;
        }
        YuvFrame *scaled = Scale(*frame);
        Y4m_FreeFrame(frame);
        return scaled;
    }

  private:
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

    std::unique_ptr<Y4mReader> reader_;
    int32_t width_, height_;
    std::vector<uint8_t> packed_;
};

class PngMaker : public FrameMaker {
  public:
    explicit PngMaker(std::string path) : path_(std::move(path)) {}
    YuvFrame *Next(int) override { return Tavo_GetPngFrame(path_.c_str()); }

  private:
    std::string path_;
};

void runFeed(VideoFeed *feed, const std::atomic<bool> *stop) {
    const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / feed->fps));
    Clock::time_point next = Clock::now();
    for (int n = 0; !stop->load(); ++n) {
        YuvFrame *frame = feed->maker->Next(n);
        if (frame != nullptr) {
            if (Tavo_VideoChildProcFrame(feed->child, frame, n) == 0) {
                feed->pushed.fetch_add(1);  // the compositor owns it now
            } else {
                feed->refused.fetch_add(1);
                Y4m_FreeFrame(frame);
            }
        }
        next += period;
        std::this_thread::sleep_until(next);
    }
}

}  // namespace

std::unique_ptr<FrameMaker> Maker_Pattern(int32_t width, int32_t height, PatternPaint paint) {
    return std::make_unique<PatternMaker>(width, height, paint);
}

std::unique_ptr<FrameMaker> Maker_Y4m(std::unique_ptr<Y4mReader> reader, int32_t width, int32_t height) {
    return std::make_unique<Y4mMaker>(std::move(reader), width, height);
}

std::unique_ptr<FrameMaker> Maker_Png(const std::string &path) {
    return std::make_unique<PngMaker>(path);
}

void Feed_Start(VideoFeed &feed, const std::atomic<bool> &stop) {
    feed.thread = std::thread(runFeed, &feed, &stop);
}
