// Pooled frames for hosts: Tavo_VideoChildProc_AllocFrame and Tavo_VideoChildProc_FreeFrame.
// A pooled frame is drawn as a heap frame is, goes back to its child's pool when the library
// releases it (the next frame reuses the block), outlives its child, and every misuse the
// header names is refused with a warning without touching memory.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "video_test_support.h"

namespace {

using videotest::Yuv;

void Fill(YuvFrame *frame, Yuv colour) {
    memset(frame->planeY, colour.y, static_cast<size_t>(frame->strideY) * frame->height);
    memset(frame->planeU, colour.u, static_cast<size_t>(frame->strideU) * (frame->height / 2));
    memset(frame->planeV, colour.v, static_cast<size_t>(frame->strideV) * (frame->height / 2));
}

class PooledFrames : public ::testing::Test {
  protected:
    void SetUp() override {
        poolsBefore_ = RiloTest_PoolsAlive();
        VideoProcParam p = videotest::Param(64, 48, 50);
        obj_ = Tavo_VideoProc_CreateObj(&p);
        ASSERT_NE(obj_, nullptr);
        child_ = Tavo_VideoChildProc_CreateObj(obj_);
        ASSERT_NE(child_, nullptr);
    }
    void TearDown() override {
        Tavo_VideoProc_DelObj(obj_);
        EXPECT_EQ(RiloTest_PoolsAlive(), poolsBefore_) << "a pool outlived its last block";
    }
    size_t poolsBefore_ = 0;
    VideoObj *obj_ = nullptr;
    ChildVideoObj *child_ = nullptr;
};

// The frame's geometry and planes: packed strides, planes inside one block, writable.
TEST_F(PooledFrames, AFrameHasTheAskedSizeAndPackedPlanes) {
    const struct { int32_t width, height; } sizes[] = {{1, 1}, {2, 2}, {63, 47}, {1280, 720}, {16384, 2}};
    for (const auto &size : sizes) {
        SCOPED_TRACE(size.width);
        YuvFrame *frame = Tavo_VideoChildProc_AllocFrame(child_, size.width, size.height);
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frame->width, size.width);
        EXPECT_EQ(frame->height, size.height);
        EXPECT_EQ(frame->strideY, size.width);
        EXPECT_EQ(frame->strideU, size.width / 2);
        EXPECT_EQ(frame->strideV, size.width / 2);
        EXPECT_EQ(frame->pstCustomData, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(frame->planeY) % 64, reinterpret_cast<uintptr_t>(frame) % 64);
        EXPECT_LT(frame->planeY, frame->planeU);
        EXPECT_LT(frame->planeU, frame->planeV);
        Fill(frame, {1, 2, 3});  // ASan: every plane byte lies inside the block
        Tavo_VideoChildProc_FreeFrame(frame);
    }
}

// A released block serves the next frame of the same size: no heap round trip per frame.
TEST_F(PooledFrames, AReleasedBlockServesTheNextFrame) {
    YuvFrame *first = Tavo_VideoChildProc_AllocFrame(child_, 1280, 720);
    ASSERT_NE(first, nullptr);
    Tavo_VideoChildProc_FreeFrame(first);
    YuvFrame *second = Tavo_VideoChildProc_AllocFrame(child_, 1280, 720);
    EXPECT_EQ(second, first);
    Tavo_VideoChildProc_FreeFrame(second);
}

// Pushed pooled frames are drawn like heap frames, and the library's release hands each block
// back to the pool: frames made after the first ones were drawn reuse their blocks.
TEST_F(PooledFrames, PushedFramesAreDrawnAndTheirBlocksComeBack) {
    struct Seen {
        std::atomic<int> matching{0};
        static int OnFrame(void *user, YuvFrame *frame, int, uint64_t) {
            if (videotest::SampleAt(frame, 10, 10) == Yuv{200, 30, 220}) {
                static_cast<Seen *>(user)->matching.fetch_add(1);
            }
            return 1;
        }
    } seen;
    Tavo_VideoProc_SetFrameOutCB(obj_, &seen, Seen::OnFrame);
    const int32_t rect[4] = {0, 0, 64, 48};
    Tavo_VideoChildProc_SetPos(child_, rect);
    ASSERT_EQ(Tavo_VideoProc_Start(obj_), 0);
    std::vector<YuvFrame *> made;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool reused = false;
    while (std::chrono::steady_clock::now() < giveUp && !(reused && seen.matching.load() >= 3)) {
        YuvFrame *frame = Tavo_VideoChildProc_AllocFrame(child_, 64, 48);
        ASSERT_NE(frame, nullptr);
        for (YuvFrame *earlier : made) {
            reused = reused || earlier == frame;
        }
        if (made.size() < 64) {
            made.push_back(frame);
        }
        Fill(frame, {200, 30, 220});
        ASSERT_EQ(Tavo_VideoChildProcFrame(child_, frame, 0), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_GE(seen.matching.load(), 3);
    EXPECT_TRUE(reused) << "no block came back to the pool";
    Tavo_VideoProc_Stop(obj_);
}

// A frame outlives its child: released after the child's deletion, or pushed into another
// child and released there by the library.
TEST_F(PooledFrames, FramesOutliveTheirChild) {
    YuvFrame *kept = Tavo_VideoChildProc_AllocFrame(child_, 32, 24);
    YuvFrame *moved = Tavo_VideoChildProc_AllocFrame(child_, 32, 24);
    ASSERT_NE(kept, nullptr);
    ASSERT_NE(moved, nullptr);
    Tavo_VideoChildProc_DelObj(child_);
    Fill(kept, {1, 2, 3});
    Tavo_VideoChildProc_FreeFrame(kept);
    ASSERT_EQ(Tavo_VideoProc_Start(obj_), 0);
    ChildVideoObj *other = Tavo_VideoChildProc_CreateObj(obj_);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(Tavo_VideoChildProcFrame(other, moved, 0), 0);  // released by the library
}

// Refusals: each returns null or touches nothing, with a warning where the header says so.
TEST_F(PooledFrames, MisuseIsRefusedWithAWarning) {
    videotest::LogCapture log;
    const struct { int32_t width, height; } badSizes[] = {{0, 10}, {10, 0}, {-2, 2}, {16385, 2}, {2, 16385}};
    for (const auto &size : badSizes) {
        EXPECT_EQ(Tavo_VideoChildProc_AllocFrame(child_, size.width, size.height), nullptr);
    }
    EXPECT_EQ(log.Count("refused"), 5u);
    EXPECT_EQ(Tavo_VideoChildProc_AllocFrame(nullptr, 8, 8), nullptr);

    // A heap frame is not the pool's: refused, and still the host's to free.
    YuvFrame *heap = videotest::MakeHeapFrame(8, 8, {1, 2, 3});
    Tavo_VideoChildProc_FreeFrame(heap);
    videotest::FreeHeapFrame(heap);
    // A second release of a pooled frame.
    YuvFrame *pooled = Tavo_VideoChildProc_AllocFrame(child_, 8, 8);
    ASSERT_NE(pooled, nullptr);
    Tavo_VideoChildProc_FreeFrame(pooled);
    Tavo_VideoChildProc_FreeFrame(pooled);
    Tavo_VideoChildProc_FreeFrame(nullptr);  // silently
    EXPECT_EQ(log.Count("not made by Tavo_VideoChildProc_AllocFrame"), 2u);

    // A deleted child makes no frame.
    ChildVideoObj *gone = Tavo_VideoChildProc_CreateObj(obj_);
    Tavo_VideoChildProc_DelObj(gone);
    EXPECT_EQ(Tavo_VideoChildProc_AllocFrame(gone, 8, 8), nullptr);
}

// An output frame is a pool block too: FreeFrame refuses it, Tavo_VideoProc_FreeOutFrame
// releases it.
TEST_F(PooledFrames, AnOutputFrameIsRefused) {
    struct Keep {
        std::atomic<YuvFrame *> frame{nullptr};
        static int OnFrame(void *user, YuvFrame *frame, int, uint64_t) {
            YuvFrame *none = nullptr;
            return static_cast<Keep *>(user)->frame.compare_exchange_strong(none, frame) ? 0 : 1;
        }
    } keep;
    Tavo_VideoProc_SetFrameOutCB(obj_, &keep, Keep::OnFrame);
    ASSERT_EQ(Tavo_VideoProc_Start(obj_), 0);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (keep.frame.load() == nullptr && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    Tavo_VideoProc_Stop(obj_);
    YuvFrame *out = keep.frame.load();
    ASSERT_NE(out, nullptr);
    videotest::LogCapture log;
    Tavo_VideoChildProc_FreeFrame(out);
    EXPECT_EQ(log.Count("not made by Tavo_VideoChildProc_AllocFrame"), 1u);
    Tavo_VideoProc_FreeOutFrame(out);
    EXPECT_EQ(log.Count("refused"), 1u);  // FreeOutFrame found it live: no refusal of its own
}

// A pool holds 32 frames of the size it first served; beyond, null, and a heap frame is pushed
// as before.
TEST_F(PooledFrames, AFullPoolGivesNullAndHeapFramesStillWork) {
    std::vector<YuvFrame *> frames;
    while (frames.size() < 64) {
        YuvFrame *frame = Tavo_VideoChildProc_AllocFrame(child_, 1280, 720);
        if (frame == nullptr) {
            break;
        }
        frames.push_back(frame);
    }
    EXPECT_EQ(frames.size(), 32u);
    ASSERT_EQ(Tavo_VideoProc_Start(obj_), 0);
    EXPECT_EQ(Tavo_VideoChildProcFrame(child_, videotest::MakeHeapFrame(1280, 720, {1, 2, 3}), 0), 0);
    for (YuvFrame *frame : frames) {
        Tavo_VideoChildProc_FreeFrame(frame);
    }
    EXPECT_NE(frames.front(), nullptr);
}

}  // namespace
