// GPU compositing mode end to end: placement and layering of the children's GPU sources, what
// is not drawn, when the scene is read back, the preview fed with the rendered pixels, Stop
// leaving the worker idling, the software fallback, and agreement with software mode.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "d3d_testing.h"
#include "tests/dovo/png_writer.h"
#include "video/video_d3d_watermark.h"
#include "video/video_obj.h"
#include "video/video_preview.h"
#include "video/video_watermark.h"
#include "video_test_support.h"

namespace {

using videotest::Yuv;

constexpr auto kPatience = std::chrono::seconds(30);
constexpr int kWidth = 640;
constexpr int kHeight = 360;

// BT.601 limited-range colours as libyuv converts them from RGB.
constexpr Yuv kYuvBlack{16, 128, 128};
constexpr Yuv kYuvWhite{235, 128, 128};
constexpr Yuv kYuvRed{82, 90, 240};
constexpr Yuv kYuvBlue{41, 240, 110};
constexpr Yuv kYuvGreen{145, 54, 34};

bool Near(Yuv got, Yuv want, int tolerance) {
    return abs(got.y - want.y) <= tolerance && abs(got.u - want.u) <= tolerance && abs(got.v - want.v) <= tolerance;
}

std::string Show(Yuv c) {
    return "(" + std::to_string(c.y) + ", " + std::to_string(c.u) + ", " + std::to_string(c.v) + ")";
}

// The last output frame, copied out of the callback.
class Receiver {
  public:
    static int Callback(void *user, YuvFrame *frame, int format, uint64_t) {
        static_cast<Receiver *>(user)->OnFrame(frame, format);
        return 1;  // the library releases it
    }
    // Waits for a frame delivered from now on for which `done` holds.
    bool WaitFor(const std::function<bool(const YuvFrame &)> &done) {
        std::unique_lock<std::mutex> lock(mutex_);
        const size_t after = count_;
        return cv_.wait_for(lock, kPatience, [&] { return count_ > after && done(last_); });
    }
    bool WaitForFrames(size_t more) {
        std::unique_lock<std::mutex> lock(mutex_);
        const size_t target = count_ + more;
        return cv_.wait_for(lock, kPatience, [&] { return count_ >= target; });
    }
    size_t Count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return count_;
    }
    Yuv At(int x, int y) {
        std::lock_guard<std::mutex> lock(mutex_);
        return videotest::SampleAt(&last_, x, y);
    }

  private:
    void OnFrame(const YuvFrame *frame, int format) {
        std::lock_guard<std::mutex> lock(mutex_);
        EXPECT_EQ(format, TAVO_FORMAT_I420);
        y_.assign(frame->planeY, frame->planeY + (size_t)frame->width * frame->height);
        u_.assign(frame->planeU, frame->planeU + (size_t)frame->width * frame->height / 4);
        v_.assign(frame->planeV, frame->planeV + (size_t)frame->width * frame->height / 4);
        last_ = *frame;
        last_.planeY = y_.data();
        last_.planeU = u_.data();
        last_.planeV = v_.data();
        last_.pstCustomData = nullptr;
        ++count_;
        cv_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<uint8_t> y_, u_, v_;
    YuvFrame last_{};
    size_t count_ = 0;
};

// A packed I420 picture whose columns take one colour left of `split` and another right of it.
struct I420Picture {
    int width, height;
    std::vector<uint8_t> bytes;
    I420Picture(int w, int h, Yuv left, Yuv right, int split) : width(w), height(h), bytes((size_t)w * h * 3 / 2) {
        uint8_t *y = bytes.data(), *u = y + w * h, *v = u + w * h / 4;
        for (int r = 0; r < h; ++r) {
            for (int c = 0; c < w; ++c) {
                y[r * w + c] = c < split ? left.y : right.y;
                if (r % 2 == 0 && c % 2 == 0) {
                    const Yuv &side = c < split ? left : right;
                    u[(r / 2) * (w / 2) + c / 2] = side.u;
                    v[(r / 2) * (w / 2) + c / 2] = side.v;
                }
            }
        }
    }
    int Push(ChildVideoObj *child, int flag = 0) const {
        return Tavo_D3DVideoChildProcFrame(child, (intptr_t)bytes.data(), width, height, 0, TAVO_FORMAT_I420, flag);
    }
    // The same picture as a heap frame for software mode (the library takes it over).
    YuvFrame *HeapFrame() const {
        YuvFrame *frame = videotest::MakeHeapFrame(width, height, kYuvBlack);
        memcpy(frame->planeY, bytes.data(), (size_t)width * height);
        memcpy(frame->planeU, bytes.data() + width * height, (size_t)width * height / 4);
        memcpy(frame->planeV, bytes.data() + width * height * 5 / 4, (size_t)width * height / 4);
        return frame;
    }
};

I420Picture Solid(int w, int h, Yuv colour) {
    return I420Picture(w, h, colour, colour, w);
}

class GpuMode : public ::testing::Test {
  protected:
    void SetUp() override { D3DTest_ResetCounts(); }
    void TearDown() override {
        if (obj_ != nullptr) {
            Tavo_VideoProc_DelObj(obj_);
        }
        D3DTest_FailDeviceCreation(0);
        D3DTest_FailSourceCreation(0);
    }
    // A GPU-mode compositor; with a receiver it delivers to it.
    VideoObj *Create(bool deliver = true, int syncTsType = 0, bool expectGpu = true) {
        VideoProcParam p = videotest::Param(kWidth, kHeight, 25);
        p.d3dMode = 1;
        p.syncTsType = syncTsType;
        obj_ = Tavo_VideoProc_CreateObj(&p);
        EXPECT_NE(obj_, nullptr);
        EXPECT_EQ(p.d3dMode, expectGpu ? 1 : 0) << "the mode the caller got";
        if (deliver) {
            Tavo_VideoProc_SetFrameOutCB(obj_, &receiver_, Receiver::Callback);
        }
        return obj_;
    }
    ChildVideoObj *Child(int32_t x, int32_t y, int32_t w, int32_t h) {
        ChildVideoObj *child = Tavo_VideoChildProc_CreateObj(obj_);
        EXPECT_NE(child, nullptr);
        const int32_t rect[4] = {x, y, w, h};
        Tavo_VideoChildProc_SetPos(child, rect);
        return child;
    }
    bool WaitForColour(int x, int y, Yuv want, int tolerance = 3) {
        return receiver_.WaitFor(
            [&](const YuvFrame &f) { return Near(videotest::SampleAt(&f, x, y), want, tolerance); });
    }

    Receiver receiver_;
    VideoObj *obj_ = nullptr;
};

TEST_F(GpuMode, AChildIsScaledIntoItsRectangle) {
    Create();
    EXPECT_EQ(Tavo_VideoProc_D3DEnabled(obj_), 1);
    ChildVideoObj *child = Child(100, 50, 320, 240);  // before Start: the device exists already
    ASSERT_EQ(Tavo_VideoProc_Start(obj_), 0);
    ASSERT_EQ(Solid(8, 6, kYuvWhite).Push(child), 0);
    ASSERT_TRUE(WaitForColour(200, 150, kYuvWhite));
    // Left 100, top 50, right 420, bottom 290.
    struct Probe {
        int x, y;
        Yuv want;
    } probes[] = {{100, 50, kYuvWhite}, {419, 50, kYuvWhite},  {100, 289, kYuvWhite}, {418, 288, kYuvWhite},
                  {98, 50, kYuvBlack},  {422, 100, kYuvBlack}, {200, 48, kYuvBlack},  {200, 292, kYuvBlack}};
    for (const Probe &p : probes) {
        EXPECT_TRUE(Near(receiver_.At(p.x, p.y), p.want, 3))
            << p.x << ", " << p.y << ": " << Show(receiver_.At(p.x, p.y));
    }
}

TEST_F(GpuMode, NewHiddenAndDeletedChildrenAreNotDrawn) {
    Create();
    ChildVideoObj *never = Child(0, 0, kWidth, kHeight);  // state 0: never fed
    ChildVideoObj *red = Child(0, 0, 320, 360);
    ChildVideoObj *blue = Child(320, 0, 320, 360);
    ASSERT_EQ(Tavo_VideoProc_Start(obj_), 0);
    Tavo_VideoChildProc_SwitchDisplay(blue, 1);
    const int uploadsBefore = D3DTest_Uploads();
    EXPECT_EQ(Solid(4, 4, kYuvBlue).Push(blue), 0);  // taken by a hidden child, not handed on
    EXPECT_EQ(Solid(4, 4, kYuvRed).Push(red), 0);
    ASSERT_TRUE(WaitForColour(100, 100, kYuvRed));
    EXPECT_TRUE(Near(receiver_.At(500, 100), kYuvBlack, 3)) << Show(receiver_.At(500, 100));
    EXPECT_EQ(D3DTest_Uploads() - uploadsBefore, 1);  // red's only

    Tavo_VideoChildProc_SwitchDisplay(blue, 0);
    ASSERT_EQ(Solid(4, 4, kYuvBlue).Push(blue), 0);
    ASSERT_TRUE(WaitForColour(500, 100, kYuvBlue));
    Tavo_VideoChildProc_SwitchDisplay(red, 2);  // any non-zero value hides
    ASSERT_TRUE(WaitForColour(100, 100, kYuvBlack));
    Tavo_VideoChildProc_DelObj(blue);
    ASSERT_TRUE(WaitForColour(500, 100, kYuvBlack));
    (void)never;
}

TEST_F(GpuMode, LayersFollowTheChildList) {
    Create();
    ChildVideoObj *a = Child(0, 0, 400, 300);
    ChildVideoObj *b = Child(200, 100, 400, 250);
    ASSERT_EQ(Tavo_VideoProc_Start(obj_), 0);
    ASSERT_EQ(Solid(4, 4, kYuvRed).Push(a), 0);
    ASSERT_EQ(Solid(4, 4, kYuvGreen).Push(b), 0);
    ASSERT_TRUE(WaitForColour(300, 200, kYuvGreen));  // b on top
    Tavo_VideoChildProc_SetMain(b);                   // b becomes the lowest
    ASSERT_TRUE(WaitForColour(300, 200, kYuvRed));
    EXPECT_TRUE(Near(receiver_.At(500, 320), kYuvGreen, 3));
}

TEST_F(GpuMode, NoReadBackWithoutAConsumer) {
    Create(false);
    ChildVideoObj *child = Child(0, 0, kWidth, kHeight);
    ASSERT_EQ(Tavo_VideoProc_Start(obj_), 0);
    ASSERT_EQ(Solid(4, 4, kYuvRed).Push(child), 0);
    // Scenes are rendered (the frame gets uploaded) but never read back.
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (D3DTest_Uploads() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(D3DTest_Uploads(), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // several cycles
    EXPECT_EQ(D3DTest_BackDataReads(), 0);
    Tavo_VideoProc_SetFrameOutCB(obj_, &receiver_, Receiver::Callback);
    ASSERT_TRUE(WaitForColour(10, 10, kYuvRed));
    EXPECT_GT(D3DTest_BackDataReads(), 0);
}

struct PreviewSink {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<uint8_t> picture;
    int width = 0, height = 0, size = 0, format = 0;
    static int Callback(void *user, PreviewFrame *frame) {
        auto *sink = static_cast<PreviewSink *>(user);
        std::lock_guard<std::mutex> lock(sink->mutex);
        sink->width = frame->width;
        sink->height = frame->height;
        sink->size = frame->size;
        sink->format = frame->format;
        sink->picture.assign(frame->data, frame->data + frame->size);
        sink->cv.notify_all();
        return 0;
    }
    // Waits for a picture (of the given width, when not 0) whose pixel (x, y) has bytes b, g, r
    // within 3.
    bool WaitForPixel(int x, int y, uint8_t b, uint8_t g, uint8_t r, int wantWidth = 0) {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, kPatience, [&] {
            if (x >= width || y >= height || (wantWidth != 0 && width != wantWidth)) {
                return false;
            }
            const uint8_t *p = &picture[((size_t)y * width + x) * 4];
            return abs(p[0] - b) <= 3 && abs(p[1] - g) <= 3 && abs(p[2] - r) <= 3;
        });
    }
};

// Closes the compositor's preview when a test body ends, however it ends, so that the preview
// worker never delivers to a sink that has gone out of scope.
struct PreviewCloser {
    VideoObj *obj;
    ~PreviewCloser() { Tavo_VideoProc_StopPreview(obj); }
};

TEST_F(GpuMode, APreviewAloneGetsTheRenderedPixels) {
    Create(false, 1);
    PreviewSink sink;
    PreviewCloser closer{obj_};
    Tavo_VideoProc_SetPreviewCB(obj_, &sink, PreviewSink::Callback);
    ChildVideoObj *child = Child(320, 0, 320, 360);
    ASSERT_EQ(Tavo_VideoProc_Start(obj_), 0);
    ASSERT_EQ(Tavo_VideoProc_StartPreview(obj_), 0);
    ASSERT_EQ(Solid(4, 4, kYuvRed).Push(child), 0);
    ASSERT_TRUE(sink.WaitForPixel(500, 100, 0, 0, 255));  // red: bytes B, G, R
    {
        std::lock_guard<std::mutex> lock(sink.mutex);
        EXPECT_EQ(sink.width, kWidth);
        EXPECT_EQ(sink.height, kHeight);
        EXPECT_EQ(sink.size, kWidth * kHeight * 4);
        EXPECT_EQ(sink.format, TAVO_FORMAT_ARGB);
        EXPECT_EQ(sink.picture[(100 * kWidth + 100) * 4 + 2], 0);  // left half black
    }
    EXPECT_GT(D3DTest_BackDataReads(), 0);
    EXPECT_EQ(Tavo_VideoProc_GetSyncTimestamp(obj_), 0u);  // no frame-out callback: no sync
    EXPECT_EQ(RiloTest_PoolBlocksOut(obj_->pool), 0u);     // and no pool frame taken
    // A paused preview is no consumer: the reads stop.
    Tavo_VideoProc_PausePreview(obj_);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const int reads = D3DTest_BackDataReads();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(D3DTest_BackDataReads(), reads);
}

// A size change rebuilds the scene at the new size: the framebuffer, the read-back, the
// conversion and the pool frames all follow it.
TEST_F(GpuMode, ASizeChangeRendersAtTheNewSize) {
    Create(false);
    PreviewSink sink;
    PreviewCloser closer{obj_};
    Tavo_VideoProc_SetPreviewCB(obj_, &sink, PreviewSink::Callback);
    ChildVideoObj *child = Child(0, 0, 320, 180);
    ASSERT_EQ(Tavo_VideoProc_Start(obj_), 0);
    ASSERT_EQ(Tavo_VideoProc_StartPreview(obj_), 0);
    ASSERT_EQ(Solid(4, 4, kYuvRed).Push(child), 0);
    ASSERT_TRUE(sink.WaitForPixel(10, 10, 0, 0, 255));
    VideoProcParam smaller = videotest::Param(320, 180, 25);
    smaller.d3dMode = 1;
    ASSERT_EQ(Tavo_VideoProc_UpdateParam(obj_, &smaller), 1);
    EXPECT_EQ(Tavo_VideoProc_D3DEnabled(obj_), 1);
    // The child's rectangle now covers the whole output.
    ASSERT_TRUE(sink.WaitForPixel(319, 179, 0, 0, 255, 320));
    {
        std::lock_guard<std::mutex> lock(sink.mutex);
        EXPECT_EQ(sink.width, 320);
        EXPECT_EQ(sink.size, 320 * 180 * 4);
    }
    Tavo_VideoProc_SetFrameOutCB(obj_, &receiver_, Receiver::Callback);
    ASSERT_TRUE(receiver_.WaitFor([](const YuvFrame &f) {
        return f.width == 320 && f.height == 180 && Near(videotest::SampleAt(&f, 319, 179), kYuvRed, 3);
    }));
    Tavo_VideoProc_SetFrameOutCB(obj_, nullptr, nullptr);
    VideoProcParam larger = videotest::Param(kWidth, kHeight, 25);
    larger.d3dMode = 1;
    ASSERT_EQ(Tavo_VideoProc_UpdateParam(obj_, &larger), 1);
    ASSERT_TRUE(sink.WaitForPixel(300, 170, 0, 0, 255, kWidth));
    ASSERT_TRUE(sink.WaitForPixel(500, 300, 0, 0, 0, kWidth));  // the child keeps its 320x180
}

TEST(GpuPreviewCopy, ReallocatesForANewSizeAndCopiesNoMoreThanReported) {
    PreviewSink sink;
    VideoProcParam p = videotest::Param(8, 4, 50);
    PreviewObj *preview = Tavo_VideoPreview_Open(&p, PreviewSink::Callback, &sink);
    ASSERT_NE(preview, nullptr);
    std::vector<uint8_t> white(16 * 6 * 4, 255);
    ASSERT_EQ(tavo::PreviewPushArgb(preview, white.data(), 16, 6, (int)white.size()), 0);
    ASSERT_TRUE(sink.WaitForPixel(15, 5, 255, 255, 255));
    std::vector<uint8_t> grey(16 * 6 * 4, 100);
    ASSERT_EQ(tavo::PreviewPushArgb(preview, grey.data(), 16, 6, 10 * 4), 0);  // 10 pixels reported
    ASSERT_TRUE(sink.WaitForPixel(9, 0, 100, 100, 100));
    {
        std::lock_guard<std::mutex> lock(sink.mutex);
        EXPECT_EQ(sink.width, 16);
        EXPECT_EQ(sink.size, 16 * 6 * 4);
        EXPECT_EQ(sink.picture[10 * 4], 255);  // beyond the reported size: untouched
    }
    // No buffer for a new size: the copy is skipped and the old picture stays.
    {
        videotest::FailGuard fail;
        RiloTest_FailAfter(RILO_FAIL_MALLOC, 0, 1);
        std::vector<uint8_t> black(32 * 12 * 4, 0);
        EXPECT_EQ(tavo::PreviewPushArgb(preview, black.data(), 32, 12, (int)black.size()), 1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(60));  // a delivery or more
    {
        std::lock_guard<std::mutex> lock(sink.mutex);
        EXPECT_EQ(sink.width, 16);
        EXPECT_EQ(sink.picture[9 * 4], 100);
    }
    EXPECT_EQ(tavo::PreviewPushArgb(preview, nullptr, 16, 6, 64), 1);
    EXPECT_EQ(tavo::PreviewPushArgb(preview, grey.data(), 0, 6, 64), 1);
    Tavo_VideoPreview_Close(preview);
}

TEST_F(GpuMode, StopLeavesTheWorkerIdlingUntilDeletion) {
    Create();
    ChildVideoObj *child = Child(0, 0, kWidth, kHeight);
    ASSERT_EQ(Tavo_VideoProc_Start(obj_), 0);
    ASSERT_EQ(Solid(4, 4, kYuvGreen).Push(child), 0);
    ASSERT_TRUE(WaitForColour(10, 10, kYuvGreen));
    Tavo_VideoProc_Stop(obj_);
    EXPECT_EQ(Tavo_VideoProc_D3DEnabled(obj_), 1);
    EXPECT_EQ(Solid(4, 4, kYuvRed).Push(child), 1);  // not running: refused
    const size_t frames = receiver_.Count();         // Stop returned after the cycle under way
    {
        // On a set clock only the idle wait moves time: in steps of 20 ms. Set ahead of the
        // real clock, so that no deadline the worker took before lies beyond the set value.
        const uint64_t set = Rilo_GetPreciseMsTime() + 1000000;
        videotest::FrozenClock clock(set);
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (Rilo_GetPreciseMsTime() == set && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const uint64_t moved = Rilo_GetPreciseMsTime() - set;
        EXPECT_GT(moved, 0u);
        EXPECT_EQ(moved % 20, 0u) << moved;
    }  // back on real time, which resumes from the set clock: the worker's deadline is near
    EXPECT_EQ(receiver_.Count(), frames);
    ASSERT_EQ(Tavo_VideoProc_Start(obj_), 0);  // the same worker composes again
    ASSERT_EQ(Solid(4, 4, kYuvRed).Push(child), 0);
    ASSERT_TRUE(WaitForColour(10, 10, kYuvRed));
}

// The GPU worker keeps running after Stop, but no callback of the stopped compositor runs once
// Stop has returned: a host may tear its callback's state down right after it.
TEST_F(GpuMode, StopReturnsOnlyOnceNoCallbackRuns) {
    struct SlowHost {
        std::atomic<int> inside{0};
        std::atomic<int> calls{0};
        static int OnFrame(void *user, YuvFrame *, int, uint64_t) {
            auto *self = static_cast<SlowHost *>(user);
            self->inside.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            self->calls.fetch_add(1);
            self->inside.fetch_sub(1);
            return 1;
        }
    } host;
    Create(false);
    Tavo_VideoProc_SetFrameOutCB(obj_, &host, SlowHost::OnFrame);
    ASSERT_EQ(Tavo_VideoProc_Start(obj_), 0);
    for (int round = 0; round < 3; ++round) {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (host.inside.load() == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();  // until a callback is under way
        }
        Tavo_VideoProc_Stop(obj_);
        EXPECT_EQ(host.inside.load(), 0) << "round " << round;
        const int calls = host.calls.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(host.calls.load(), calls);
        ASSERT_EQ(Tavo_VideoProc_Start(obj_), 0);
    }
    Tavo_VideoProc_SetFrameOutCB(obj_, nullptr, nullptr);
}

// A cycle that ends more than 30 ms later than its timestamp step allows is reported, with a
// child step of 0: this loop has no child timestamps.
TEST_F(GpuMode, ALateCycleIsReportedWithAChildStepOfZero) {
    videotest::LogCapture log;
    videotest::FrozenClock clock(5000000);
    struct Slow {
        std::atomic<int> frames{0};
        static int OnFrame(void *user, YuvFrame *, int, uint64_t) {
            auto *self = static_cast<Slow *>(user);
            if (self->frames.fetch_add(1) == 3) {
                RiloTest_ClockAdvance(200);  // one slow callback
            }
            return 1;
        }
    } slow;
    Create(false);
    Tavo_VideoProc_SetFrameOutCB(obj_, &slow, Slow::OnFrame);
    ASSERT_EQ(Tavo_VideoProc_Start(obj_), 0);
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (log.Count("mainProcTime") == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    Tavo_VideoProc_Stop(obj_);
    ASSERT_GE(log.Count("mainProcTime"), 1u);
    EXPECT_EQ(log.Count("mainProcTime"), log.Count(", childProcTime:0"));
    for (size_t i = 0; i < RiloTest_LogCount(); ++i) {
        const RiloLogRecord *record = RiloTest_LogAt(i);
        if (strstr(record->text, "mainProcTime") != nullptr) {
            EXPECT_STREQ(record->function, "Tavo_D3DVideoProc_Run");
            EXPECT_EQ(record->level, RILO_LOG_WARNING);
        }
    }
}

TEST_F(GpuMode, FallsBackToSoftwareWithoutADevice) {
    videotest::LogCapture log;
    D3DTest_FailDeviceCreation(1);
    Create(true, 0, false);
    EXPECT_EQ(Tavo_VideoProc_D3DEnabled(obj_), 0);
    EXPECT_EQ(log.Count("Create D3D device failed, exit thread."), 1u);
    EXPECT_EQ(log.Count("Create D3D device error, switch to non-d3d mode."), 1u);
    D3DTest_FailDeviceCreation(0);
    ChildVideoObj *child = Child(0, 0, 64, 48);
    ASSERT_EQ(Tavo_VideoProc_Start(obj_), 0);        // the software worker
    EXPECT_EQ(Solid(4, 4, kYuvRed).Push(child), 1);  // no GPU source in software mode
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(Tavo_VideoChildProcFrame(child, Solid(64, 48, kYuvRed).HeapFrame(), 0), 0);
    }
    ASSERT_TRUE(WaitForColour(10, 10, kYuvRed, 0));
    EXPECT_EQ(D3DTest_BackDataReads(), 0);
}

TEST_F(GpuMode, AChildWithoutAGpuSourceIsNotCreated) {
    videotest::LogCapture log;
    Create();
    ChildVideoObj *first = Child(0, 0, 320, 360);
    D3DTest_FailSourceCreation(1);
    EXPECT_EQ(Tavo_VideoChildProc_CreateObj(obj_), nullptr);
    D3DTest_FailSourceCreation(0);
    EXPECT_EQ(log.Count("In D3D mode, Pelo_ChildVideoOpen should be called after Pelo_Start called."), 1u);
    // No trace left in the child list: the loop walks it every cycle (a freed record there is
    // what ASan would catch) and the remaining child draws as before.
    ASSERT_EQ(Tavo_VideoProc_Start(obj_), 0);
    ASSERT_EQ(Solid(4, 4, kYuvBlue).Push(first), 0);
    ASSERT_TRUE(WaitForColour(100, 100, kYuvBlue));
}

TEST_F(GpuMode, PushesAreCheckedAndFlagsPassedOn) {
    Create();
    ChildVideoObj *child = Child(0, 0, kWidth, kHeight);
    EXPECT_EQ(Solid(4, 4, kYuvRed).Push(child), 1);  // before Start
    ASSERT_EQ(Tavo_VideoProc_Start(obj_), 0);
    I420Picture split(8, 4, kYuvRed, kYuvBlue, 4);  // left red, right blue
    struct Case {
        int flag;
        Yuv left;
    } flags[] = {{1, kYuvBlue}, {0, kYuvRed}, {2, kYuvRed}, {-1, kYuvRed}, {1, kYuvBlue}};
    for (const Case &c : flags) {
        ASSERT_EQ(split.Push(child, c.flag), 0);
        EXPECT_TRUE(WaitForColour(40, 100, c.left)) << "flag " << c.flag;
    }
    EXPECT_EQ(Tavo_D3DVideoChildProcFrame(child, 0, 4, 4, 0, TAVO_FORMAT_I420, 0), 1);
    EXPECT_EQ(Tavo_D3DVideoChildProcFrame(child, (intptr_t)split.bytes.data(), 8, 4, 0, 5, 0), 1);
    EXPECT_EQ(Tavo_D3DVideoChildProcFrame(nullptr, (intptr_t)split.bytes.data(), 8, 4, 0, 2, 0), 1);
}

// BT.601 limited range of an RGB colour (0..255 each), as the read-back converts it.
Yuv FromRgb(double r, double g, double b) {
    auto clamp = [](double v) { return (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v + 0.5); };
    return Yuv{clamp(16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255),
               clamp(128 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255),
               clamp(128 + (112.0 * r - 93.786 * g - 18.214 * b) / 255)};
}

// Frames with transparency in GPU mode, over a white child: an I420 frame with an alpha plane
// (transparent, half and opaque columns) and an ARGB frame with its own alpha, each pixel the
// source-over blend in RGB (a - alpha) of its colour and the white below.
TEST_F(GpuMode, FramesWithAlphaAreBlendedOverWhatLiesBelow) {
    Create();
    ChildVideoObj *white = Child(0, 0, kWidth, kHeight);
    ChildVideoObj *i420 = Child(0, 0, 320, 180);
    ChildVideoObj *argb = Child(320, 180, 320, 180);
    ASSERT_EQ(Tavo_VideoProc_Start(obj_), 0);
    ASSERT_EQ(Solid(8, 8, kYuvWhite).Push(white), 0);
    const I420Picture red = Solid(8, 4, kYuvRed);
    std::vector<uint8_t> alpha(8 * 4);
    for (int r = 0; r < 4; ++r) {
        const uint8_t columns[8] = {0, 0, 128, 128, 255, 255, 64, 64};
        memcpy(alpha.data() + r * 8, columns, 8);
    }
    ASSERT_EQ(Tavo_D3DVideoChildProcAlphaFrame(i420, (intptr_t)red.bytes.data(), 8, 4, 0, (intptr_t)alpha.data(), 0, 0),
              0);
    std::vector<uint8_t> blue(4 * 4 * 4);
    for (size_t i = 0; i < blue.size(); i += 4) {
        blue[i] = 255;      // B
        blue[i + 3] = 128;  // A
    }
    ASSERT_EQ(Tavo_D3DVideoChildProcFrame(argb, (intptr_t)blue.data(), 4, 4, 0, TAVO_FORMAT_ARGB, 0), 0);

    const double half = 128.0 / 255, quarter = 64.0 / 255;
    struct Case {
        int x, y;
        Yuv want;
    } cases[] = {
        {20, 90, kYuvWhite},                                                // alpha 0
        {100, 90, FromRgb(255, 255 * (1 - half), 255 * (1 - half))},        // red, alpha 128
        {180, 90, kYuvRed},                                                 // alpha 255
        {300, 90, FromRgb(255, 255 * (1 - quarter), 255 * (1 - quarter))},  // red, alpha 64
        {480, 270, FromRgb(255 * (1 - half), 255 * (1 - half), 255)},       // blue, alpha 128
        {480, 100, kYuvWhite},                                              // nothing above
    };
    for (const Case &c : cases) {
        EXPECT_TRUE(WaitForColour(c.x, c.y, c.want, 4))
            << "at " << c.x << "," << c.y << " got " << Show(receiver_.At(c.x, c.y)) << ", want " << Show(c.want);
    }
    // Refused like the plain push, and for a missing or short alpha plane.
    EXPECT_EQ(Tavo_D3DVideoChildProcAlphaFrame(i420, (intptr_t)red.bytes.data(), 8, 4, 0, 0, 0, 0), 1);
    EXPECT_EQ(Tavo_D3DVideoChildProcAlphaFrame(i420, (intptr_t)red.bytes.data(), 8, 4, 0, (intptr_t)alpha.data(), 7, 0),
              1);
    EXPECT_EQ(
        Tavo_D3DVideoChildProcAlphaFrame(nullptr, (intptr_t)red.bytes.data(), 8, 4, 0, (intptr_t)alpha.data(), 0, 0),
        1);
}

// A watermark reaching past the output's left and bottom edges: the GPU source keeps only the
// part that shows (48 x 16 of the 64 x 32 image) and draws it where it belongs.
TEST_F(GpuMode, AWatermarkKeepsOnlyThePartThatShows) {
    pngfix::Picture mark(64, 32, {255, 255, 255, 255});  // white left half, red right half
    for (int y = 0; y < 32; ++y) {
        for (int x = 32; x < 64; ++x) {
            mark.at(x, y) = {255, 0, 0, 255};
        }
    }
    const std::string path = "gpu_crop_mark_" + std::to_string(getpid()) + ".png";
    ASSERT_TRUE(pngfix::WritePng(path, mark));
    Create();
    const WaterMarkParam wm{path.c_str(), -16, kHeight - 16, kWidth, kHeight};
    Tavo_VideoProc_SetWaterMark(obj_, &wm);
    ASSERT_EQ(Tavo_VideoProc_Start(obj_), 0);
    ASSERT_TRUE(WaitForColour(30, kHeight - 8, kYuvRed));
    struct Probe {
        int x, y;
        Yuv want;
    } probes[] = {{0, kHeight - 16, kYuvWhite}, {14, kHeight - 1, kYuvWhite}, {18, kHeight - 16, kYuvRed},
                  {46, kHeight - 1, kYuvRed},   {50, kHeight - 8, kYuvBlack}, {8, kHeight - 18, kYuvBlack}};
    for (const Probe &p : probes) {
        EXPECT_TRUE(Near(receiver_.At(p.x, p.y), p.want, 4))
            << p.x << ", " << p.y << ": " << Show(receiver_.At(p.x, p.y));
    }
    Rilo_MutexLock(&obj_->mutex);
    const tavo::D3DWaterMark *kept = reinterpret_cast<const tavo::D3DWaterMark *>(obj_->waterMark.handle);
    ASSERT_NE(kept, nullptr);
    const TavoD3DRect rect = kept->rect;
    Rilo_MutexUnLock(&obj_->mutex);
    EXPECT_EQ(rect.left, 0);
    EXPECT_EQ(rect.top, kHeight - 16);
    EXPECT_EQ(rect.right, 48);
    EXPECT_EQ(rect.bottom, kHeight);
    unlink(path.c_str());
}

// Host threads feed two children while the worker renders; a third places, hides, layers,
// replaces the watermark, opens and closes the preview and churns children meanwhile.
TEST_F(GpuMode, HostThreadsWorkTheCompositorWhileItRenders) {
    pngfix::Picture mark(32, 16, {255, 0, 0, 128});
    const std::string path = "gpu_stress_mark_" + std::to_string(getpid()) + ".png";
    ASSERT_TRUE(pngfix::WritePng(path, mark));
    Create();
    PreviewSink sink;
    PreviewCloser closer{obj_};
    Tavo_VideoProc_SetPreviewCB(obj_, &sink, PreviewSink::Callback);
    ChildVideoObj *a = Child(0, 0, 320, 180);
    ChildVideoObj *b = Child(320, 180, 320, 180);
    ASSERT_EQ(Tavo_VideoProc_Start(obj_), 0);
    std::atomic<bool> stop{false};
    std::atomic<int> pushes{0};
    auto feed = [&](ChildVideoObj *child, Yuv colour, int size) {
        const I420Picture picture = Solid(size, size * 3 / 4, colour);
        for (int i = 0; !stop.load(); ++i) {
            EXPECT_EQ(picture.Push(child, i & 1), 0);
            pushes.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    auto control = [&] {
        const WaterMarkParam wm{path.c_str(), 100, 100, kWidth, kHeight};
        for (int i = 0; !stop.load(); ++i) {
            const int32_t rect[4] = {i % 50, i % 30, 200 + i % 100, 150};
            Tavo_VideoChildProc_SetPos(a, rect);
            Tavo_VideoChildProc_SwitchDisplay(b, i % 3 == 0);
            Tavo_VideoChildProc_AdustLayer(a, i & 1);
            Tavo_VideoProc_SetWaterMark(obj_, i % 4 == 0 ? nullptr : &wm);
            if (i % 5 == 0) {
                Tavo_VideoProc_StartPreview(obj_);
            } else if (i % 5 == 3) {
                Tavo_VideoProc_StopPreview(obj_);
            }
            ChildVideoObj *extra = Tavo_VideoChildProc_CreateObj(obj_);
            Solid(16, 16, kYuvWhite).Push(extra);
            Tavo_VideoChildProc_DelObj(extra);
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    };
    std::thread ta(feed, a, kYuvRed, 320), tb(feed, b, kYuvBlue, 160), tc(control);
    EXPECT_TRUE(receiver_.WaitForFrames(25));
    stop.store(true);
    ta.join();
    tb.join();
    tc.join();
    Tavo_VideoProc_StopPreview(obj_);
    std::printf("%zu frames, %d pushes, %d uploads, %d reads\n", receiver_.Count(), pushes.load(), D3DTest_Uploads(),
                D3DTest_BackDataReads());
    EXPECT_GT(D3DTest_Uploads(), 0);
    unlink(path.c_str());
}

// ---- GPU mode against software mode ----

class Modes : public ::testing::Test {
  protected:
    void SetUp() override {
        pngfix::Picture mark(64, 32, {255, 255, 255, 255});
        for (int y = 0; y < 32; ++y) {
            for (int x = 32; x < 64; ++x) {
                mark.at(x, y) = {0, 0, 0, 255};
            }
        }
        path_ = "gpu_modes_mark_" + std::to_string(getpid()) + ".png";
        ASSERT_TRUE(pngfix::WritePng(path_, mark));
    }
    void TearDown() override { unlink(path_.c_str()); }

    // Composes the scene once in the given mode and returns the samples at the probes.
    std::vector<Yuv> Compose(bool gpu, const std::vector<std::pair<int, int>> &probes) {
        VideoProcParam p = videotest::Param(kWidth, kHeight, 25);
        p.d3dMode = gpu ? 1 : 0;
        VideoObj *obj = Tavo_VideoProc_CreateObj(&p);
        EXPECT_EQ(p.d3dMode, gpu ? 1 : 0);
        Receiver receiver;
        Tavo_VideoProc_SetFrameOutCB(obj, &receiver, Receiver::Callback);
        // A: 160x120, red | blue, shown at 320x240 from (0, 0). B: 80x60, green | white,
        // mirrored, shown at 160x120 from (400, 100). In software mode the children are merged
        // at their own size, so they get the pictures as the GPU shows them.
        const int32_t rectA[4] = {0, 0, 320, 240}, rectB[4] = {400, 100, 160, 120};
        ChildVideoObj *a = Tavo_VideoChildProc_CreateObj(obj);
        ChildVideoObj *b = Tavo_VideoChildProc_CreateObj(obj);
        Tavo_VideoChildProc_SetPos(a, rectA);
        Tavo_VideoChildProc_SetPos(b, rectB);
        const WaterMarkParam mark{path_.c_str(), 520, 280, kWidth, kHeight};
        Tavo_VideoProc_SetWaterMark(obj, &mark);
        EXPECT_EQ(Tavo_VideoProc_Start(obj), 0);
        if (gpu) {
            EXPECT_EQ(I420Picture(160, 120, kYuvRed, kYuvBlue, 80).Push(a), 0);
            EXPECT_EQ(I420Picture(80, 60, kYuvGreen, kYuvWhite, 40).Push(b, 1), 0);
        } else {
            for (int i = 0; i < 3; ++i) {
                Tavo_VideoChildProcFrame(a, I420Picture(320, 240, kYuvRed, kYuvBlue, 160).HeapFrame(), 0);
                Tavo_VideoChildProcFrame(b, I420Picture(160, 120, kYuvWhite, kYuvGreen, 80).HeapFrame(), 0);
            }
        }
        EXPECT_TRUE(receiver.WaitFor([](const YuvFrame &f) {
            return Near(videotest::SampleAt(&f, 100, 100), kYuvRed, 4) &&
                   Near(videotest::SampleAt(&f, 420, 150), kYuvWhite, 4);
        }));
        std::vector<Yuv> samples;
        for (const auto &probe : probes) {
            samples.push_back(receiver.At(probe.first, probe.second));
        }
        Tavo_VideoProc_DelObj(obj);
        return samples;
    }
    std::string path_;
};

TEST_F(Modes, TwoScaledSourcesOneMirroredAndAWatermarkAgreeWithSoftwareMode) {
    const std::vector<std::pair<int, int>> probes = {
        {60, 60},   {250, 200}, {300, 20},  // A: red, blue
        {420, 120}, {540, 200},             // B mirrored: white left, green right
        {530, 290}, {570, 300},             // watermark: white, black
        {600, 20},  {100, 300},             // background
    };
    const std::vector<Yuv> gpu = Compose(true, probes);
    const std::vector<Yuv> software = Compose(false, probes);
    ASSERT_EQ(gpu.size(), software.size());
    for (size_t i = 0; i < probes.size(); ++i) {
        EXPECT_TRUE(Near(gpu[i], software[i], 4)) << "at (" << probes[i].first << ", " << probes[i].second << ") gpu "
                                                  << Show(gpu[i]) << " software " << Show(software[i]);
    }
    EXPECT_TRUE(Near(gpu[0], kYuvRed, 4));
    EXPECT_TRUE(Near(gpu[3], kYuvWhite, 4));
    EXPECT_TRUE(Near(gpu[6], kYuvBlack, 4));
}

}  // namespace
