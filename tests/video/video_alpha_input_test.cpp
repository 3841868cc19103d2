// Children with transparency, as a host sees them in the composed frames: ARGB pictures drawn
// exactly as the watermark draws the same picture, I420 frames with an alpha plane blended by
// the rule sample by sample, a fully opaque alpha drawn as an opaque frame, and the refusals
// that leave the host its frame and alpha plane.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/dovo.h"
#include "tests/dovo/png_writer.h"
#include "video/video_loop.h"
#include "video/video_obj.h"
#include "video_test_support.h"

namespace {

using videotest::MakeHeapFrame;
using videotest::SampleAt;
using videotest::Yuv;

constexpr int kWidth = 64;
constexpr int kHeight = 48;
constexpr Yuv kWhite{235, 128, 128};
constexpr Yuv kRed{81, 90, 240};

uint8_t Blend(uint8_t s, uint8_t a, uint8_t d) {
    return static_cast<uint8_t>((s * a + d * (255 - a) + 255) >> 8);
}

// A picture of transparent, half-transparent and opaque pixels, as ARGB bytes (B, G, R, A) and
// as the PNG writer's RGBA.
struct Picture {
    static constexpr int kW = 10;
    static constexpr int kH = 6;
    pngfix::Picture rgba{kW, kH, {0, 0, 0, 0}};
    std::vector<uint8_t> argb;

    Picture() {
        const pngfix::Rgba kinds[] = {{0, 0, 0, 0},        {0, 0, 255, 128},   {255, 0, 0, 255}, {0, 255, 0, 255},
                                      {255, 255, 255, 64}, {30, 200, 90, 200}, {0, 0, 255, 255}, {90, 10, 40, 1}};
        for (int y = 0; y < kH; ++y) {
            for (int x = 0; x < kW; ++x) {
                rgba.at(x, y) = kinds[(x * 3 + y * 5 + x * y) % 8];
            }
        }
        rgba.at(0, 0) = {0, 0, 0, 0};  // a wholly transparent cell at the top left
        rgba.at(1, 0) = rgba.at(0, 1) = rgba.at(1, 1) = {0, 0, 0, 0};
        rgba.at(9, 5) = {0, 255, 0, 255};  // opaque green
        for (const pngfix::Rgba &p : rgba.pixels) {
            argb.insert(argb.end(), {p.b, p.g, p.r, p.a});
        }
    }
};

class AlphaInput : public ::testing::Test {
  protected:
    void SetUp() override {
        VideoProcParam p = videotest::Param(kWidth, kHeight, 25);
        obj_ = Tavo_VideoProc_CreateObj(&p);
        ASSERT_NE(obj_, nullptr);
        obj_->runState.store(VIDEO_RUN_RUNNING);  // accepts frames; the test composes itself
    }
    void TearDown() override {
        for (YuvFrame *frame : frames_) {
            Tavo_VideoProc_FreeOutFrame(frame);
        }
        Tavo_VideoProc_DelObj(obj_);
    }
    ChildVideoObj *Child(int32_t x, int32_t y, int32_t w, int32_t h) {
        ChildVideoObj *child = Tavo_VideoChildProc_CreateObj(obj_);
        const int32_t rect[4] = {x, y, w, h};
        Tavo_VideoChildProc_SetPos(child, rect);
        return child;
    }
    // A white full-frame background, active.
    void Background() {
        ChildVideoObj *child = Child(0, 0, kWidth, kHeight);
        for (int i = 0; i < 2; ++i) {
            ASSERT_EQ(Tavo_VideoChildProcFrame(child, MakeHeapFrame(kWidth, kHeight, kWhite), 0), 0);
        }
    }
    const YuvFrame *ComposeOne() {
        clock_.Set(now_);
        now_ += 40;
        YuvFrame *frame = tavo::ComposeFrameOnce(obj_, &cycle_);
        EXPECT_NE(frame, nullptr);
        frames_.push_back(frame);
        return frame;
    }

    videotest::FrozenClock clock_{10000};
    uint64_t now_ = 10000;
    VideoObj *obj_ = nullptr;
    tavo::ComposeCycle cycle_ = {};
    std::vector<YuvFrame *> frames_;
};

// The same picture as a watermark at (x, y) over a white frame.
std::vector<Yuv> WaterMarked(const Picture &picture, int32_t x, int32_t y) {
    const std::string path = "alpha_" + std::to_string(getpid()) + ".png";
    EXPECT_TRUE(pngfix::WritePng(path, picture.rgba));
    WaterMarkParam param = {path.c_str(), x, y, kWidth, kHeight};
    DovoWaterMark *mark = Dovo_Video_WaterMark_Open(&param);
    remove(path.c_str());
    EXPECT_NE(mark, nullptr);
    YuvFrame *white = MakeHeapFrame(kWidth, kHeight, kWhite);
    Dovo_Video_WaterMark_ProFrame(mark, white);
    Dovo_Video_WaterMark_Close(mark);
    std::vector<Yuv> samples;
    for (int r = 0; r < kHeight; ++r) {
        for (int c = 0; c < kWidth; ++c) {
            samples.push_back(SampleAt(white, c, r));
        }
    }
    videotest::FreeHeapFrame(white);
    return samples;
}

// An ARGB child is drawn exactly as the watermark draws the same picture, over a white child:
// every sample of the frame, the transparent corner white, the opaque pixels their colour.
TEST_F(AlphaInput, AnArgbPictureIsDrawnAsTheWatermarkDrawsIt) {
    Background();
    const Picture picture;
    ChildVideoObj *logo = Child(12, 8, Picture::kW, Picture::kH);
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(Tavo_VideoChildProcArgbFrame(logo, picture.argb.data(), Picture::kW, Picture::kH, Picture::kW * 4, 0),
                  0);
    }
    const YuvFrame *out = ComposeOne();
    const std::vector<Yuv> want = WaterMarked(picture, 12, 8);
    for (int r = 0; r < kHeight; ++r) {
        for (int c = 0; c < kWidth; ++c) {
            const Yuv got = SampleAt(out, c, r), expected = want[static_cast<size_t>(r) * kWidth + c];
            ASSERT_TRUE(got == expected) << "at " << c << "," << r << ": " << int(got.y) << "/" << int(got.u) << "/"
                                         << int(got.v) << ", the watermark gives " << int(expected.y) << "/"
                                         << int(expected.u) << "/" << int(expected.v);
        }
    }
    EXPECT_TRUE(SampleAt(out, 12, 8) == kWhite) << "a transparent cell shows what lies below";
    EXPECT_EQ(SampleAt(out, 12 + 9, 8 + 5).y, 144) << "an opaque green pixel keeps its luma (ARGBToI444)";
}

// An I420 frame with alpha: transparent columns show the white below, opaque ones the frame,
// and the others the rule's blend, luma per pixel and chroma with its cell's alpha.
TEST_F(AlphaInput, AnI420FrameWithAlphaIsBlendedByTheRule) {
    Background();
    ChildVideoObj *child = Child(8, 6, 16, 8);
    const uint8_t columns[16] = {0, 0, 255, 255, 128, 128, 1, 254, 64, 192, 0, 255, 100, 100, 100, 100};
    for (int i = 0; i < 2; ++i) {
        YuvFrame *frame = MakeHeapFrame(16, 8, kRed);
        uint8_t *alpha = static_cast<uint8_t *>(malloc(16 * 8));
        for (int r = 0; r < 8; ++r) {
            memcpy(alpha + r * 16, columns, 16);
        }
        ASSERT_EQ(Tavo_VideoChildProcAlphaFrame(child, frame, alpha, 16, 0), 0);
    }
    const YuvFrame *out = ComposeOne();
    for (int c = 0; c < 16; ++c) {
        const Yuv got = SampleAt(out, 8 + c, 6 + 3);
        EXPECT_EQ(got.y, Blend(kRed.y, columns[c], kWhite.y)) << "luma of column " << c;
        const uint8_t cell = static_cast<uint8_t>((2 * columns[c & ~1] + 2 * columns[c | 1] + 2) / 4);
        EXPECT_EQ(got.u, Blend(kRed.u, cell, kWhite.u)) << "U of column " << c;
        EXPECT_EQ(got.v, Blend(kRed.v, cell, kWhite.v)) << "V of column " << c;
    }
    EXPECT_TRUE(SampleAt(out, 7, 9) == kWhite);
    EXPECT_TRUE(SampleAt(out, 24, 9) == kWhite);
}

// Alpha 255 throughout is an opaque frame: the same picture as the plain push.
TEST_F(AlphaInput, AFullyOpaqueAlphaDrawsAsAnOpaqueFrame) {
    Background();
    ChildVideoObj *plain = Child(4, 4, 20, 10);
    ChildVideoObj *opaque = Child(30, 20, 20, 10);
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(Tavo_VideoChildProcFrame(plain, MakeHeapFrame(20, 10, kRed), 0), 0);
        uint8_t *alpha = static_cast<uint8_t *>(malloc(24 * 10));
        memset(alpha, 255, 24 * 10);
        ASSERT_EQ(Tavo_VideoChildProcAlphaFrame(opaque, MakeHeapFrame(20, 10, kRed), alpha, 24, 0), 0);
    }
    const YuvFrame *out = ComposeOne();
    for (int r = 0; r < 10; ++r) {
        for (int c = 0; c < 20; ++c) {
            ASSERT_TRUE(SampleAt(out, 4 + c, 4 + r) == kRed);
            ASSERT_TRUE(SampleAt(out, 30 + c, 20 + r) == kRed);
        }
    }
}

// What is refused stays the host's (the sanitizer build catches a release of it); what breaks
// the frame rule is refused with a warning.
TEST_F(AlphaInput, RefusedFramesStayTheHosts) {
    videotest::LogCapture log;
    ChildVideoObj *child = Child(0, 0, 16, 8);
    std::vector<uint8_t> alpha(16 * 8, 128);
    struct Case {
        const char *name;
        uint8_t *alpha;
        int32_t stride;
        bool warned;
    };
    const Case cases[] = {
        {"no alpha plane", nullptr, 16, true},
        {"alpha stride short of a row", alpha.data(), 15, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = log.Count("frame refused");
        YuvFrame *frame = MakeHeapFrame(16, 8, kRed);
        EXPECT_EQ(Tavo_VideoChildProcAlphaFrame(child, frame, c.alpha, c.stride, 0), 1);
        EXPECT_EQ(log.Count("frame refused") > before, c.warned);
        videotest::FreeHeapFrame(frame);
    }
    EXPECT_EQ(Tavo_VideoChildProcAlphaFrame(nullptr, nullptr, alpha.data(), 16, 0), 1);
    const std::vector<uint8_t> argb(16 * 8 * 4, 200);
    EXPECT_EQ(Tavo_VideoChildProcArgbFrame(child, nullptr, 16, 8, 64, 0), 1);
    EXPECT_EQ(Tavo_VideoChildProcArgbFrame(child, argb.data(), 16, 8, 63, 0), 1);
    EXPECT_EQ(Tavo_VideoChildProcArgbFrame(child, argb.data(), 0, 8, 64, 0), 1);
    EXPECT_EQ(Tavo_VideoChildProcArgbFrame(nullptr, argb.data(), 16, 8, 64, 0), 1);

    // A stopped compositor refuses silently; the host keeps frame and alpha.
    obj_->runState.store(VIDEO_RUN_STOPPED);
    YuvFrame *frame = MakeHeapFrame(16, 8, kRed);
    EXPECT_EQ(Tavo_VideoChildProcAlphaFrame(child, frame, alpha.data(), 16, 0), 1);
    EXPECT_EQ(Tavo_VideoChildProcArgbFrame(child, argb.data(), 16, 8, 64, 0), 1);
    videotest::FreeHeapFrame(frame);
}

}  // namespace
