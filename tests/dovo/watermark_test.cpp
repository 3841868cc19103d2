// Watermarks: alpha blending of any PNG colour type at any position, clipped to the frame,
// with chroma blended by coverage at odd positions, and refusals.

#include <gtest/gtest.h>
#include <libyuv/convert_from_argb.h>
#include <limits.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "base/dovo.h"
#include "tests/dovo/guarded_frame.h"
#include "tests/dovo/png_writer.h"

namespace {

using guarded::Frame;
using pngfix::Layout;
using pngfix::Picture;
using pngfix::Rgba;
using pngfix::TempFile;

constexpr int kGreyY = 126;

// The picture's own Y, U and V per pixel, by the engine's conversion (libyuv's ARGBToI444 of
// the decoded ARGB), so that what the tests below check exactly is the blend alone.
struct PixelYuv {
    int width, height;
    std::vector<uint8_t> y, u, v, a;
    explicit PixelYuv(const Picture &pic)
        : width(pic.width), height(pic.height), y(pic.pixels.size()), u(pic.pixels.size()), v(pic.pixels.size()),
          a(pic.pixels.size()) {
        std::vector<uint8_t> argb;
        for (const Rgba &p : pic.pixels) {
            argb.insert(argb.end(), {p.b, p.g, p.r, p.a});
        }
        libyuv::ARGBToI444(argb.data(), width * 4, y.data(), width, u.data(), width, v.data(), width, width, height);
        for (size_t i = 0; i < pic.pixels.size(); ++i) {
            a[i] = pic.pixels[i].a;
        }
    }
};

// One colour in the limited range, as the engine converts it.
struct Colour {
    int y, u, v;
};
Colour YuvOf(Rgba rgb) {
    PixelYuv one(Picture(1, 1, {rgb.r, rgb.g, rgb.b, 255}));
    return {one.y[0], one.u[0], one.v[0]};
}
const Colour kRed = YuvOf({255, 0, 0, 255});

// libyuv's BlendPlane, which the engine draws with: exact integer arithmetic.
int Blend(int over, int under, int alpha) {
    return (over * alpha + under * (255 - alpha) + 255) >> 8;
}

// What the frame must hold after the watermark `pic` was drawn at (x, y) into a frame filled
// with one colour, by the engine's documented rule: luma blends pixel by pixel; a chroma cell
// (2 x 2 frame pixels) takes as its colour the alpha-weighted mean of the image's chroma
// inside it, rounded to the nearest, and as its alpha the coverage, (sum of alphas + 2) / 4.
class ExpectedFrame {
  public:
    ExpectedFrame(const Picture &pic, int x, int y, Colour under) : pic_(pic), x_(x), y_(y), under_(under) {}
    int Y(int fx, int fy) const {
        const int px = fx - x_, py = fy - y_;
        if (px < 0 || py < 0 || px >= pic_.width || py >= pic_.height) {
            return under_.y;
        }
        const size_t i = (size_t)py * pic_.width + px;
        return Blend(pic_.y[i], under_.y, pic_.a[i]);
    }
    int U(int cx, int cy) const { return Chroma(cx, cy, pic_.u, under_.u); }
    int V(int cx, int cy) const { return Chroma(cx, cy, pic_.v, under_.v); }

  private:
    int Chroma(int cx, int cy, const std::vector<uint8_t> &plane, int under) const {
        int sumA = 0, sumC = 0;
        for (int fy = 2 * cy; fy < 2 * cy + 2; ++fy) {
            for (int fx = 2 * cx; fx < 2 * cx + 2; ++fx) {
                const int px = fx - x_, py = fy - y_;
                if (px >= 0 && py >= 0 && px < pic_.width && py < pic_.height) {
                    const size_t i = (size_t)py * pic_.width + px;
                    sumA += pic_.a[i];
                    sumC += pic_.a[i] * plane[i];
                }
            }
        }
        const int colour = sumA ? (sumC + sumA / 2) / sumA : 128;
        return Blend(colour, under, (sumA + 2) / 4);
    }
    PixelYuv pic_;
    int x_, y_;
    Colour under_;
};

// Samples of the frame that differ from the expected ones, each reported (the first few).
int Mismatches(const Frame &frame, const ExpectedFrame &want) {
    int wrong = 0;
    auto check = [&](const char *plane, int x, int y, int got, int expected) {
        if (got != expected && ++wrong <= 8) {
            ADD_FAILURE() << plane << "(" << x << ", " << y << ") is " << got << ", want " << expected;
        }
    };
    for (int y = 0; y < frame.y.height(); ++y) {
        for (int x = 0; x < frame.y.width(); ++x) {
            check("Y", x, y, frame.y.at(x, y), want.Y(x, y));
        }
    }
    for (int y = 0; y < frame.u.height(); ++y) {
        for (int x = 0; x < frame.u.width(); ++x) {
            check("U", x, y, frame.u.at(x, y), want.U(x, y));
            check("V", x, y, frame.v.at(x, y), want.V(x, y));
        }
    }
    return wrong;
}

// Writes a picture and opens it as a watermark at (x, y) for frames of frameWidth x frameHeight.
class WaterMarkTest : public ::testing::Test {
  protected:
    DovoWaterMark *Open(const Picture &pic, int x, int y, int frameWidth = 0, int frameHeight = 0,
                        const Layout &layout = Layout()) {
        EXPECT_TRUE(pngfix::WritePng(file_.path(), pic, layout));
        WaterMarkParam param = {file_.c_str(), x, y, frameWidth, frameHeight};
        DovoWaterMark *mark = Dovo_Video_WaterMark_Open(&param);
        EXPECT_NE(mark, nullptr);
        return mark;
    }
    TempFile file_{"mark.png"};
};

TEST_F(WaterMarkTest, OpaqueImageCoversItsRectangleOnly) {
    const struct {
        const char *name;
        int x, y;
    } positions[] = {{"inside", 4, 2},
                     {"odd", 3, 5},
                     {"negative", -3, -2},
                     {"rightBottomPartial", 28, 13},
                     {"outsideRight", 32, 0},
                     {"outsideAbove", 0, -6},
                     {"extreme", INT_MIN, INT_MAX},
                     {"extremeMax", INT_MAX - 2, INT_MAX - 2}};
    for (const auto &p : positions) {
        DovoWaterMark *mark = Open(Picture(8, 6, {255, 0, 0, 255}), p.x, p.y);
        ASSERT_NE(mark, nullptr);
        Frame frame(32, 16);
        frame.FillConstant(kGreyY, 128, 128);
        ASSERT_EQ(Dovo_Video_WaterMark_ProFrame(mark, &frame.frame), 0) << p.name;
        EXPECT_EQ(frame.GuardsBroken(), 0) << p.name;
        int wrong = 0;
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 32; ++x) {
                bool inside =
                    (int64_t)x - p.x >= 0 && (int64_t)x - p.x < 8 && (int64_t)y - p.y >= 0 && (int64_t)y - p.y < 6;
                wrong += frame.y.at(x, y) != (inside ? kRed.y : kGreyY);
            }
        }
        EXPECT_EQ(wrong, 0) << p.name;
        Dovo_Video_WaterMark_Close(mark);
    }
}

TEST_F(WaterMarkTest, ChromaAtAnOddPositionBlendsByCoverage) {
    // 4 x 4 red at (3, 1): chroma column 1 holds one image column of two, column 2 two of two;
    // chroma row 0 holds one image row of two.
    DovoWaterMark *mark = Open(Picture(4, 4, {255, 0, 0, 255}), 3, 1);
    ASSERT_NE(mark, nullptr);
    Frame frame(16, 8);
    frame.FillConstant(kGreyY, 128, 128);
    ASSERT_EQ(Dovo_Video_WaterMark_ProFrame(mark, &frame.frame), 0);
    // Opaque pixels: a cell's alpha is (255 x covered pixels + 2) / 4.
    EXPECT_EQ(frame.v.at(2, 1), kRed.v);                   // fully covered
    EXPECT_EQ(frame.v.at(1, 1), Blend(kRed.v, 128, 128));  // half
    EXPECT_EQ(frame.v.at(2, 0), Blend(kRed.v, 128, 128));  // half
    EXPECT_EQ(frame.u.at(1, 0), Blend(kRed.u, 128, 64));   // a quarter
    EXPECT_EQ(frame.u.at(3, 1), Blend(kRed.u, 128, 128));  // right edge: one column of two
    EXPECT_EQ(frame.u.at(3, 2), Blend(kRed.u, 128, 64));   // bottom-right corner
    EXPECT_EQ(frame.u.at(4, 1), 128);                      // beyond
    EXPECT_EQ(frame.v.at(0, 1), 128);
    EXPECT_EQ(frame.GuardsBroken(), 0);
    Dovo_Video_WaterMark_Close(mark);
}

// Every alpha from 0 to 255 and colours far from the frame's, at even and odd positions: each
// cell's mean colour and coverage round one way only, and a chroma step that rounds another
// way changes some of these samples.
TEST_F(WaterMarkTest, EverySampleIsTheDocumentedBlend) {
    Picture pic(32, 16, {0, 0, 0, 0});
    for (int y = 0; y < pic.height; ++y) {
        for (int x = 0; x < pic.width; ++x) {
            const uint8_t alpha = (uint8_t)((y * pic.width + x) * 131 % 256);  // each value once
            pic.at(x, y) = (x + y) % 3 == 0   ? Rgba{255, 0, 0, alpha}
                           : (x + y) % 3 == 1 ? Rgba{0, 0, 255, alpha}
                                              : Rgba{20, 230, 90, alpha};
        }
    }
    const struct {
        const char *name;
        int x, y;
        Colour under;
    } cases[] = {
        {"even position over grey", 2, 2, {kGreyY, 128, 128}},
        {"odd position over grey", 3, 1, {kGreyY, 128, 128}},
        {"odd position over dark chroma", 5, 3, {40, 16, 16}},
        {"odd position over bright chroma", 1, 5, {200, 240, 240}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        DovoWaterMark *mark = Open(pic, c.x, c.y);
        ASSERT_NE(mark, nullptr);
        Frame frame(40, 24);
        frame.FillConstant((uint8_t)c.under.y, (uint8_t)c.under.u, (uint8_t)c.under.v);
        ASSERT_EQ(Dovo_Video_WaterMark_ProFrame(mark, &frame.frame), 0);
        EXPECT_EQ(Mismatches(frame, ExpectedFrame(pic, c.x, c.y, c.under)), 0);
        EXPECT_EQ(frame.GuardsBroken(), 0);
        Dovo_Video_WaterMark_Close(mark);
    }
}

TEST_F(WaterMarkTest, AlphaOfEveryColourTypeIsHonoured) {
    const struct {
        const char *name;
        Layout layout;
        uint8_t alpha;
        int wantAlpha;  // as the decoder gives it
    } cases[] = {
        {"rgba transparent", {PNG_COLOR_TYPE_RGB_ALPHA, 8, false, false}, 0, 0},
        {"rgba half", {PNG_COLOR_TYPE_RGB_ALPHA, 8, false, false}, 128, 128},
        {"rgba16 opaque", {PNG_COLOR_TYPE_RGB_ALPHA, 16, false, false}, 255, 255},
        {"palette with alpha", {PNG_COLOR_TYPE_PALETTE, 8, false, true}, 128, 128},
        {"interlaced half", {PNG_COLOR_TYPE_RGB_ALPHA, 8, true, false}, 128, 128},
        {"rgb without alpha", {PNG_COLOR_TYPE_RGB, 8, false, false}, 0, 255},
    };
    for (const auto &c : cases) {
        DovoWaterMark *mark = Open(Picture(6, 6, {255, 0, 0, c.alpha}), 2, 2, 0, 0, c.layout);
        ASSERT_NE(mark, nullptr) << c.name;
        Frame frame(12, 12);
        frame.FillConstant(kGreyY, 128, 128);
        ASSERT_EQ(Dovo_Video_WaterMark_ProFrame(mark, &frame.frame), 0);
        EXPECT_EQ(frame.y.at(4, 4), Blend(kRed.y, kGreyY, c.wantAlpha)) << c.name;
        EXPECT_EQ(frame.v.at(2, 2), Blend(kRed.v, 128, c.wantAlpha)) << c.name;  // a whole cell
        EXPECT_EQ(frame.y.at(1, 1), kGreyY) << c.name;
        Dovo_Video_WaterMark_Close(mark);
    }
    // A grey image with alpha: luma from its grey level.
    DovoWaterMark *mark = Open(Picture(4, 4, {235, 235, 235, 255}), 0, 0, 0, 0, {PNG_COLOR_TYPE_GRAY_ALPHA, 8});
    ASSERT_NE(mark, nullptr);
    Frame frame(8, 8);
    frame.FillConstant(16, 128, 128);
    ASSERT_EQ(Dovo_Video_WaterMark_ProFrame(mark, &frame.frame), 0);
    EXPECT_EQ(frame.y.at(0, 0), YuvOf({235, 235, 235, 255}).y);
    Dovo_Video_WaterMark_Close(mark);
}

TEST_F(WaterMarkTest, FrameSizeGivenAtOpenCropsTheImage) {
    // The image reaches beyond a 16 x 16 frame; drawn into a bigger frame, only what a 16 x 16
    // frame would show appears.
    DovoWaterMark *mark = Open(Picture(8, 8, {255, 0, 0, 255}), 12, 10, 16, 16);
    ASSERT_NE(mark, nullptr);
    Frame frame(32, 32);
    frame.FillConstant(kGreyY, 128, 128);
    ASSERT_EQ(Dovo_Video_WaterMark_ProFrame(mark, &frame.frame), 0);
    EXPECT_EQ(frame.y.at(15, 15), kRed.y);
    EXPECT_EQ(frame.y.at(12, 10), kRed.y);
    EXPECT_EQ(frame.y.at(16, 12), kGreyY);
    EXPECT_EQ(frame.y.at(13, 16), kGreyY);
    EXPECT_EQ(frame.v.at(8, 6), 128);
    Dovo_Video_WaterMark_Close(mark);

    // Wholly outside that frame: a valid watermark that draws nothing.
    mark = Open(Picture(8, 8, {255, 0, 0, 255}), 20, 0, 16, 16);
    ASSERT_NE(mark, nullptr);
    ASSERT_EQ(Dovo_Video_WaterMark_ProFrame(mark, &frame.frame), 0);
    EXPECT_EQ(frame.y.at(22, 2), kGreyY);
    Dovo_Video_WaterMark_Close(mark);
}

// The ARGB of the part that shows, for a renderer that blends it itself: the same crop as the
// blend planes, the picture's own pixels with their alpha.
TEST_F(WaterMarkTest, ArgbOfThePartThatShows) {
    Picture pic(8, 6, {0, 0, 0, 0});
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 8; ++x) {
            pic.at(x, y) = {(uint8_t)(30 * x), (uint8_t)(40 * y), 7, (uint8_t)(x * 30 + y)};
        }
    }
    ASSERT_TRUE(pngfix::WritePng(file_.path(), pic));
    const struct {
        const char *name;
        int x, y, frameWidth, frameHeight;
        int srcX, srcY, width, height, atX, atY;  // the part expected, and where it lies
    } cases[] = {
        {"no frame size: all of it", -3, 100, 0, 0, 0, 0, 8, 6, -3, 100},
        {"inside", 2, 1, 16, 16, 0, 0, 8, 6, 2, 1},
        {"past the top-left corner", -3, -2, 16, 16, 3, 2, 5, 4, 0, 0},
        {"past the bottom-right corner", 13, 12, 16, 16, 0, 0, 3, 4, 13, 12},
        {"larger than the frame", -1, -1, 4, 3, 1, 1, 4, 3, 0, 0},
        {"nowhere in the frame", 16, 0, 16, 16, 0, 0, 0, 0, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        WaterMarkParam param = {file_.c_str(), c.x, c.y, c.frameWidth, c.frameHeight};
        DovoArgbPicture part;
        ASSERT_EQ(Dovo_Video_WaterMark_GetArgb(&param, &part), 0);
        EXPECT_EQ(part.width, c.width);
        EXPECT_EQ(part.height, c.height);
        EXPECT_EQ(part.pixels == nullptr, c.width == 0);
        if (part.pixels != nullptr) {
            EXPECT_EQ(part.x, c.atX);
            EXPECT_EQ(part.y, c.atY);
            int wrong = 0;
            for (int y = 0; y < part.height; ++y) {
                for (int x = 0; x < part.width; ++x) {
                    const Rgba &want = pic.at(c.srcX + x, c.srcY + y);
                    const uint8_t *got = part.pixels + ((size_t)y * part.width + x) * 4;  // B, G, R, A
                    wrong += got[0] != want.b || got[1] != want.g || got[2] != want.r || got[3] != want.a;
                }
            }
            EXPECT_EQ(wrong, 0);
        }
        free(part.pixels);
    }
    DovoArgbPicture part = {reinterpret_cast<uint8_t *>(&part), 1, 1, 1, 1};
    EXPECT_EQ(Dovo_Video_WaterMark_GetArgb(nullptr, &part), 1);
    EXPECT_EQ(part.pixels, nullptr);
    TempFile missing("missing.png");
    WaterMarkParam gone = {missing.c_str(), 0, 0, 16, 16};
    EXPECT_EQ(Dovo_Video_WaterMark_GetArgb(&gone, &part), 1);
    EXPECT_EQ(Dovo_Video_WaterMark_GetArgb(&gone, nullptr), 1);
}

TEST_F(WaterMarkTest, RefusalsAndNullHandles) {
    EXPECT_EQ(Dovo_Video_WaterMark_Open(nullptr), nullptr);
    WaterMarkParam noPath = {nullptr, 0, 0, 16, 16};
    EXPECT_EQ(Dovo_Video_WaterMark_Open(&noPath), nullptr);
    TempFile missing("missing.png");
    WaterMarkParam gone = {missing.c_str(), 0, 0, 16, 16};
    EXPECT_EQ(Dovo_Video_WaterMark_Open(&gone), nullptr);
    ASSERT_TRUE(pngfix::WriteFileBytes(file_.path(), {'n', 'o', 't', ' ', 'p', 'n', 'g'}));
    WaterMarkParam notPng = {file_.c_str(), 0, 0, 16, 16};
    EXPECT_EQ(Dovo_Video_WaterMark_Open(&notPng), nullptr);

    Frame frame(8, 8);
    frame.FillConstant(kGreyY, 128, 128);
    EXPECT_EQ(Dovo_Video_WaterMark_ProFrame(nullptr, &frame.frame), 0) << "null handle: nothing to draw";
    EXPECT_EQ(frame.y.at(0, 0), kGreyY);
    DovoWaterMark *mark = Open(Picture(4, 4, {255, 0, 0, 255}), 0, 0);
    ASSERT_NE(mark, nullptr);
    EXPECT_NE(Dovo_Video_WaterMark_ProFrame(mark, nullptr), 0);
    YuvFrame broken = frame.frame;
    broken.planeV = nullptr;
    EXPECT_NE(Dovo_Video_WaterMark_ProFrame(mark, &broken), 0);
    broken = frame.frame;
    broken.width = -8;
    EXPECT_NE(Dovo_Video_WaterMark_ProFrame(mark, &broken), 0);
    EXPECT_EQ(frame.y.at(0, 0), kGreyY);
    EXPECT_EQ(Dovo_Video_WaterMark_Close(mark), 0);
    EXPECT_NE(Dovo_Video_WaterMark_Close(nullptr), 0);
}

}  // namespace
