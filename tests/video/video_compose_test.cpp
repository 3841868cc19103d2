// One composition at a time, without a worker: layer order, placement, hidden children, black
// where nothing is drawn, frames that cannot be drawn, odd sizes and an empty pool.

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "base/dovo.h"
#include "video/video_child.h"
#include "video/video_loop.h"
#include "video/video_obj.h"
#include "video_test_support.h"

namespace {

using videotest::kBlack;
using videotest::MakeHeapFrame;
using videotest::SampleAt;
using videotest::Yuv;

constexpr Yuv kRed{81, 90, 240};
constexpr Yuv kGreen{145, 54, 34};
constexpr Yuv kBlue{41, 240, 110};

class Compose : public ::testing::Test {
  protected:
    void SetUp() override { Make(64, 48); }
    void TearDown() override { Tavo_VideoProc_DelObj(obj_); }

    void Make(int32_t width, int32_t height) {
        if (obj_ != nullptr) {
            Tavo_VideoProc_DelObj(obj_);
        }
        VideoProcParam p = videotest::Param(width, height, 25);
        obj_ = Tavo_VideoProc_CreateObj(&p);
        ASSERT_NE(obj_, nullptr);
        obj_->runState.store(VIDEO_RUN_RUNNING);  // accepts frames; the test composes itself
    }

    // A child at (x, y) showing frames of one colour, active (two frames pushed).
    ChildVideoObj *AddChild(int32_t x, int32_t y, int32_t width, int32_t height, Yuv colour) {
        ChildVideoObj *child = Tavo_VideoChildProc_CreateObj(obj_);
        const int32_t rect[4] = {x, y, width, height};
        Tavo_VideoChildProc_SetPos(child, rect);
        Push(child, MakeHeapFrame(width, height, colour));
        Push(child, MakeHeapFrame(width, height, colour));
        return child;
    }
    void Push(ChildVideoObj *child, YuvFrame *frame) { ASSERT_EQ(Tavo_VideoChildProcFrame(child, frame, 0), 0); }

    // Composes one frame one interval after the previous one.
    YuvFrame *ComposeOne() {
        clock_.Set(now_);
        now_ += 40;
        YuvFrame *frame = tavo::ComposeFrameOnce(obj_, &cycle_);
        frames_.push_back(frame);
        return frame;
    }
    ~Compose() override {
        for (YuvFrame *frame : frames_) {
            Tavo_VideoProc_FreeOutFrame(frame);
        }
    }

    videotest::FrozenClock clock_{10000};
    uint64_t now_ = 10000;
    VideoObj *obj_ = nullptr;
    tavo::ComposeCycle cycle_ = {};
    std::vector<YuvFrame *> frames_;
};

// Every sample of the frame equals `colour` inside [x0, x1) x [y0, y1) and `outside` elsewhere.
void ExpectArea(const YuvFrame *frame, int x0, int y0, int x1, int y1, Yuv colour, Yuv outside) {
    for (int y = 0; y < frame->height; y += 1) {
        for (int x = 0; x < frame->width; x += 1) {
            const bool inside = x >= x0 && x < x1 && y >= y0 && y < y1;
            const Yuv got = SampleAt(frame, x, y);
            const Yuv want = inside ? colour : outside;
            ASSERT_EQ(got.y, want.y) << "luma at " << x << "," << y;
            if (x % 2 == 0 && y % 2 == 0) {
                ASSERT_TRUE(got == want) << "chroma at " << x << "," << y;
            }
        }
    }
}

TEST_F(Compose, NothingDrawnIsBlack) {
    YuvFrame *frame = ComposeOne();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->width, 64);
    EXPECT_EQ(frame->height, 48);
    EXPECT_EQ(frame->strideY, 64);
    EXPECT_EQ(frame->strideU, 32);
    EXPECT_EQ(frame->strideV, 32);
    EXPECT_EQ(frame->pstCustomData, nullptr);
    ExpectArea(frame, 0, 0, 0, 0, kBlack, kBlack);
    EXPECT_EQ(cycle_.outTs, 10000u);
    EXPECT_EQ(cycle_.childTs, 0u);
    EXPECT_EQ(cycle_.frameInterval, 40);
}

TEST_F(Compose, ChildrenAtTheirPositionsInLayerOrder) {
    ChildVideoObj *red = AddChild(8, 8, 24, 16, kRed);
    ChildVideoObj *green = AddChild(20, 12, 16, 16, kGreen);
    YuvFrame *frame = ComposeOne();
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(SampleAt(frame, 8, 8) == kRed);
    EXPECT_TRUE(SampleAt(frame, 30, 26) == kGreen);  // green only
    EXPECT_TRUE(SampleAt(frame, 22, 14) == kGreen);  // overlap: the later child lies on top
    EXPECT_TRUE(SampleAt(frame, 6, 8) == kBlack);
    EXPECT_TRUE(SampleAt(frame, 36, 28) == kBlack);
    EXPECT_TRUE(SampleAt(frame, 62, 46) == kBlack);

    Tavo_VideoChildProc_AdustLayer(green, 1);  // green below red now
    frame = ComposeOne();
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(SampleAt(frame, 22, 14) == kRed);
    EXPECT_TRUE(SampleAt(frame, 30, 26) == kGreen);

    Tavo_VideoChildProc_SetMain(red);  // and back
    frame = ComposeOne();
    EXPECT_TRUE(SampleAt(frame, 22, 14) == kGreen);
    (void)red;
}

TEST_F(Compose, HiddenChildIsNotDrawnButAdvances) {
    AddChild(0, 0, 16, 16, kRed);
    ChildVideoObj *hidden = AddChild(8, 8, 16, 16, kGreen);
    Tavo_VideoChildProc_SwitchDisplay(hidden, 1);
    YuvFrame *frame = ComposeOne();
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(SampleAt(frame, 12, 12) == kRed);
    EXPECT_TRUE(SampleAt(frame, 20, 20) == kBlack);
    EXPECT_EQ(hidden->frameList.count, 1u);  // the older frame went as if drawn

    Tavo_VideoChildProc_SwitchDisplay(hidden, 0);
    frame = ComposeOne();
    EXPECT_TRUE(SampleAt(frame, 20, 20) == kGreen);
}

// The push refuses such frames; the loop still never draws one that got spoiled in the queue.
TEST_F(Compose, FramesThatCannotBeDrawnAreSkipped) {
    struct Case {
        const char *name;
        int32_t width, height;  // of the frame as pushed
        void (*spoil)(YuvFrame *);
    };
    const Case cases[] = {
        {"zero width", 16, 16, [](YuvFrame *f) { f->width = 0; }},
        {"zero height", 16, 16, [](YuvFrame *f) { f->height = 0; }},
        {"negative width", 16, 16, [](YuvFrame *f) { f->width = -16; }},
        {"null chroma plane", 16, 16, [](YuvFrame *f) { free(f->planeU), f->planeU = nullptr; }},
        {"luma stride shorter than a row", 16, 16, [](YuvFrame *f) { f->strideY -= 1; }},
        {"wider than the media engine takes, covering the output", DOVO_MAX_SIDE, 48,
         [](YuvFrame *f) { f->width = DOVO_MAX_SIDE + 2, f->strideY = f->width, f->strideU = f->strideV = f->width; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ChildVideoObj *bad = Tavo_VideoChildProc_CreateObj(obj_);
        for (int i = 0; i < 2; ++i) {
            YuvFrame *frame = MakeHeapFrame(c.width, c.height, kRed);
            Push(bad, frame);
            c.spoil(frame);  // queued, as a broken record would be
        }
        ChildVideoObj *later = AddChild(32, 0, 8, 8, kGreen);
        YuvFrame *out = ComposeOne();
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(cycle_.undrawable, 1);
        EXPECT_TRUE(SampleAt(out, 0, 0) == kBlack);
        EXPECT_TRUE(SampleAt(out, 34, 2) == kGreen);  // later children are still drawn
        Tavo_VideoChildProc_DelObj(bad);
        Tavo_VideoChildProc_DelObj(later);
    }
}

TEST_F(Compose, BackgroundCoverageDecidesTheBlackFill) {
    // The fill is skipped only when the lowest drawn frame covers every sample; otherwise the
    // uncovered samples must still be black, never what the pool block held before.
    struct Case {
        const char *name;
        int32_t x, y, width, height;
        int x0, y0, x1, y1;  // the area that shows the child
    };
    const Case cases[] = {
        {"exact cover", 0, 0, 64, 48, 0, 0, 64, 48},
        {"larger, at a negative even position", -4, -2, 72, 52, 0, 0, 64, 48},
        {"larger, at an odd position", -1, -1, 66, 50, 0, 0, 64, 48},
        {"shifted right by two", 2, 0, 64, 48, 2, 0, 64, 48},
        {"one row short", 0, 0, 64, 46, 0, 0, 64, 46},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Dirty the pool's blocks first so that a missing fill shows.
        for (int i = 0; i < 3; ++i) {
            YuvFrame *dirty = Tavo_VideoProc_AllocOutFrame(obj_);
            memset(dirty->planeY, 200, 64 * 48);
            memset(dirty->planeU, 7, 32 * 24);
            memset(dirty->planeV, 7, 32 * 24);
            Tavo_VideoProc_FreeOutFrame(dirty);
        }
        ChildVideoObj *background = AddChild(c.x, c.y, c.width, c.height, kBlue);
        YuvFrame *frame = ComposeOne();
        ASSERT_NE(frame, nullptr);
        ExpectArea(frame, c.x0, c.y0, c.x1, c.y1, kBlue, kBlack);
        Tavo_VideoChildProc_DelObj(background);
    }
}

// A 65x49 child at (-1, -1) covers every luma sample of a 64x48 output, but its chroma lands
// one cell up and left: the last chroma column and row stay uncovered and must be black, not
// what the pool block held. Only an odd-offset rule in the cover test sees that.
TEST_F(Compose, OddOffsetCoveringOnlyTheLumaStillGetsTheBlackFill) {
    for (int i = 0; i < 3; ++i) {
        YuvFrame *dirty = Tavo_VideoProc_AllocOutFrame(obj_);
        memset(dirty->planeY, 200, 64 * 48);
        memset(dirty->planeU, 7, 32 * 24);
        memset(dirty->planeV, 7, 32 * 24);
        Tavo_VideoProc_FreeOutFrame(dirty);
    }
    ChildVideoObj *child = AddChild(-1, -1, 65, 49, kBlue);
    YuvFrame *frame = ComposeOne();
    ASSERT_NE(frame, nullptr);
    for (int cy = 0; cy < 24; ++cy) {
        for (int cx = 0; cx < 32; ++cx) {
            const bool covered = cx < 31 && cy < 23;
            const Yuv got = SampleAt(frame, cx * 2, cy * 2);
            ASSERT_EQ(got.y, kBlue.y) << cx << "," << cy;  // every luma sample is the child's
            ASSERT_EQ(got.u, covered ? kBlue.u : kBlack.u) << "chroma " << cx << "," << cy;
            ASSERT_EQ(got.v, covered ? kBlue.v : kBlack.v) << "chroma " << cx << "," << cy;
        }
    }
    Tavo_VideoChildProc_DelObj(child);
}

TEST_F(Compose, StridedFramesAreReadRowByRow) {
    ChildVideoObj *child = Tavo_VideoChildProc_CreateObj(obj_);
    const int32_t rect[4] = {4, 6, 10, 8};
    Tavo_VideoChildProc_SetPos(child, rect);
    for (int i = 0; i < 2; ++i) {
        YuvFrame *frame = MakeHeapFrame(10, 8, kGreen, 6);
        // Poison the padding: it must never reach the output.
        for (int row = 0; row < 8; ++row) {
            memset(frame->planeY + row * frame->strideY + 10, 250, 6);
        }
        Push(child, frame);
    }
    YuvFrame *out = ComposeOne();
    ASSERT_NE(out, nullptr);
    ExpectArea(out, 4, 6, 14, 14, kGreen, kBlack);
}

TEST_F(Compose, OddSizesStayInsideThePlanes) {
    // Odd output and child sizes at odd positions; the sanitizer build checks every access.
    Make(63, 47);
    AddChild(5, 3, 9, 7, kRed);
    AddChild(-3, 41, 11, 9, kGreen);
    AddChild(57, -1, 13, 5, kBlue);
    YuvFrame *frame = ComposeOne();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->strideU, 31);
    EXPECT_EQ(SampleAt(frame, 5, 3).y, kRed.y);
    EXPECT_EQ(SampleAt(frame, 13, 9).y, kRed.y);
    EXPECT_EQ(SampleAt(frame, 14, 9).y, kBlack.y);
    EXPECT_EQ(SampleAt(frame, 0, 46).y, kGreen.y);
    EXPECT_EQ(SampleAt(frame, 62, 0).y, kBlue.y);
    EXPECT_EQ(SampleAt(frame, 30, 30).y, kBlack.y);
}

TEST_F(Compose, FarAwayPositionsDrawNothing) {
    AddChild(INT32_MAX - 4, INT32_MIN + 2, 16, 16, kRed);
    AddChild(-100000, 3, 16, 16, kGreen);
    YuvFrame *frame = ComposeOne();
    ASSERT_NE(frame, nullptr);
    ExpectArea(frame, 0, 0, 0, 0, kBlack, kBlack);
}

TEST_F(Compose, EmptyPoolStillAdvancesTheQueues) {
    videotest::FailGuard fail;
    ChildVideoObj *child = AddChild(0, 0, 8, 8, kRed);
    for (int i = 0; i < 2; ++i) {
        Push(child, MakeHeapFrame(8, 8, kRed));
    }
    ASSERT_EQ(child->frameList.count, 4u);
    RiloTest_FailAfter(RILO_FAIL_POOL_ALLOC, 0, -1);
    EXPECT_EQ(ComposeOne(), nullptr);
    EXPECT_EQ(child->frameList.count, 3u);  // the frame it would have drawn went
    EXPECT_EQ(ComposeOne(), nullptr);
    EXPECT_EQ(ComposeOne(), nullptr);
    EXPECT_EQ(child->frameList.count, 1u);  // the newest stays
    RiloTest_FailReset();
    YuvFrame *frame = ComposeOne();
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(SampleAt(frame, 0, 0) == kRed);
}

// The plan is sized under the hold that fills it; when its memory cannot be had, an active
// child's frame stays queued and is drawn by the next cycle that has the memory. The plan was
// sized before the hold with the result ignored, and the frame taken from the queue was freed
// undrawn.
TEST_F(Compose, AFrameThePlanHasNoRoomForStaysQueued) {
    videotest::FailGuard fail;
    ChildVideoObj *child = AddChild(0, 0, 8, 8, kRed);
    ASSERT_EQ(child->frameList.count, 2u);
    RiloTest_FailAfter(RILO_FAIL_MALLOC, 0, -1);
    YuvFrame *frame = ComposeOne();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(child->frameList.count, 2u) << "a frame left its queue undrawn";
    EXPECT_EQ(cycle_.unplanned, 1);
    EXPECT_TRUE(SampleAt(frame, 0, 0) == kBlack);
    RiloTest_FailReset();
    frame = ComposeOne();
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(SampleAt(frame, 0, 0) == kRed);
    EXPECT_EQ(cycle_.unplanned, 0);
}

TEST_F(Compose, PoolFailureMidFrameGivesBlocksBack) {
    videotest::FailGuard fail;
    const size_t inUse = RiloTest_PoolBytesInUse(obj_->pool);
    for (int skip = 0; skip < 4; ++skip) {
        SCOPED_TRACE(skip);
        RiloTest_FailAfter(RILO_FAIL_POOL_ALLOC, skip, 1);
        EXPECT_EQ(Tavo_VideoProc_AllocOutFrame(obj_), nullptr);
        EXPECT_EQ(RiloTest_PoolBytesInUse(obj_->pool), inUse);
        RiloTest_FailReset();
    }
}

// The worker keeps one plan across cycles: whatever a host changes between two cycles shows in
// the next one, as a black frame with every shown child merged over it in layer order would.
TEST_F(Compose, AKeptPlanFollowsEveryChangeOfTheLayout) {
    std::map<const ChildVideoObj *, Yuv> colours;
    auto add = [&](int32_t x, int32_t y, int32_t w, int32_t h, Yuv colour) {
        ChildVideoObj *child = AddChild(x, y, w, h, colour);
        colours[child] = colour;
        return child;
    };
    ChildVideoObj *a = add(-5, 3, 40, 30, kRed);
    ChildVideoObj *b = add(17, 9, 31, 21, kGreen);
    ChildVideoObj *c = add(33, 27, 40, 25, kBlue);
    tavo::ComposePlan plan;
    tavo::InitComposePlan(&plan);
    auto expectReference = [&](const char *step) {
        SCOPED_TRACE(step);
        clock_.Set(now_);
        now_ += 40;
        YuvFrame *got = tavo::ComposeFrame(obj_, &plan, &cycle_);
        ASSERT_NE(got, nullptr);
        frames_.push_back(got);
        YuvFrame *want = MakeHeapFrame(got->width, got->height, kBlack);
        RiloListIter iter;
        for (void *owner = Rilo_ListLoopHead(&obj_->childList, &iter); owner != nullptr;
             owner = Rilo_ListLoopNext(&obj_->childList, &iter)) {
            const ChildVideoObj *child = static_cast<const ChildVideoObj *>(owner);
            if (child->hidden.load() == 0) {
                YuvFrame *solid = MakeHeapFrame(child->rect.width, child->rect.height, colours[child]);
                Dovo_MergeYuv420(solid, want, child->rect.x, child->rect.y);
                videotest::FreeHeapFrame(solid);
            }
        }
        for (int y = 0; y < got->height; ++y) {
            for (int x = 0; x < got->width; ++x) {
                const Yuv g = SampleAt(got, x, y), w = SampleAt(want, x, y);
                ASSERT_TRUE(g == w) << "at " << x << "," << y;
            }
        }
        videotest::FreeHeapFrame(want);
    };
    expectReference("first cycle");
    expectReference("unchanged");
    const int32_t moved[4] = {3, 1, 31, 21};
    Tavo_VideoChildProc_SetPos(b, moved);
    expectReference("SetPos");
    Tavo_VideoChildProc_AdustLayer(a, 0);
    expectReference("AdustLayer up");
    Tavo_VideoChildProc_SetMain(c);
    expectReference("SetMain");
    Tavo_VideoChildProc_SwitchDisplay(a, 1);
    expectReference("hidden");
    Tavo_VideoChildProc_SwitchDisplay(a, 0);
    Tavo_VideoChildProc_DelObj(b);
    colours.erase(b);
    expectReference("child deleted");
    tavo::FreeComposePlan(&plan);
}

}  // namespace
