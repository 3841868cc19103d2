// Watermarks: alpha blending of any PNG colour type at any position, clipped to the frame,
// with chroma blended by coverage at odd positions, and refusals.

#include <gtest/gtest.h>
#include <limits.h>

#include <string>

#include "base/dovo.h"
#include "tests/dovo/guarded_frame.h"
#include "tests/dovo/png_writer.h"

namespace {

using guarded::Frame;
using pngfix::Layout;
using pngfix::Picture;
using pngfix::TempFile;

// BT.601 limited range of the colours used here.
constexpr int kRedY = 81, kRedU = 90, kRedV = 240;
constexpr int kGreyY = 126;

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
                wrong += inside ? abs(frame.y.at(x, y) - kRedY) > 1 : frame.y.at(x, y) != kGreyY;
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
    auto mix = [](int a, int b, double coverage) { return a * coverage + b * (1 - coverage); };
    EXPECT_NEAR(frame.v.at(2, 1), kRedV, 2);                  // fully covered
    EXPECT_NEAR(frame.v.at(1, 1), mix(kRedV, 128, 0.5), 2);   // half
    EXPECT_NEAR(frame.v.at(2, 0), mix(kRedV, 128, 0.5), 2);   // half
    EXPECT_NEAR(frame.u.at(1, 0), mix(kRedU, 128, 0.25), 2);  // a quarter
    EXPECT_NEAR(frame.u.at(3, 1), mix(kRedU, 128, 0.5), 2);   // right edge: one column of two
    EXPECT_NEAR(frame.u.at(3, 2), mix(kRedU, 128, 0.25), 2);  // bottom-right corner
    EXPECT_EQ(frame.u.at(4, 1), 128);                         // beyond
    EXPECT_EQ(frame.v.at(0, 1), 128);
    EXPECT_EQ(frame.GuardsBroken(), 0);
    Dovo_Video_WaterMark_Close(mark);
}

TEST_F(WaterMarkTest, AlphaOfEveryColourTypeIsHonoured) {
    const struct {
        const char *name;
        Layout layout;
        uint8_t alpha;
        int wantY;
    } cases[] = {
        {"rgba transparent", {PNG_COLOR_TYPE_RGB_ALPHA, 8, false, false}, 0, kGreyY},
        {"rgba half", {PNG_COLOR_TYPE_RGB_ALPHA, 8, false, false}, 128, (kRedY + kGreyY) / 2},
        {"rgba16 opaque", {PNG_COLOR_TYPE_RGB_ALPHA, 16, false, false}, 255, kRedY},
        {"palette with alpha", {PNG_COLOR_TYPE_PALETTE, 8, false, true}, 128, (kRedY + kGreyY) / 2},
        {"interlaced half", {PNG_COLOR_TYPE_RGB_ALPHA, 8, true, false}, 128, (kRedY + kGreyY) / 2},
        {"rgb without alpha", {PNG_COLOR_TYPE_RGB, 8, false, false}, 0, kRedY},
    };
    for (const auto &c : cases) {
        DovoWaterMark *mark = Open(Picture(6, 6, {255, 0, 0, c.alpha}), 2, 2, 0, 0, c.layout);
        ASSERT_NE(mark, nullptr) << c.name;
        Frame frame(12, 12);
        frame.FillConstant(kGreyY, 128, 128);
        ASSERT_EQ(Dovo_Video_WaterMark_ProFrame(mark, &frame.frame), 0);
        EXPECT_NEAR(frame.y.at(4, 4), c.wantY, 2) << c.name;
        EXPECT_EQ(frame.y.at(1, 1), kGreyY) << c.name;
        Dovo_Video_WaterMark_Close(mark);
    }
    // A grey image with alpha: luma from its grey level.
    DovoWaterMark *mark = Open(Picture(4, 4, {235, 235, 235, 255}), 0, 0, 0, 0, {PNG_COLOR_TYPE_GRAY_ALPHA, 8});
    ASSERT_NE(mark, nullptr);
    Frame frame(8, 8);
    frame.FillConstant(16, 128, 128);
    ASSERT_EQ(Dovo_Video_WaterMark_ProFrame(mark, &frame.frame), 0);
    EXPECT_NEAR(frame.y.at(0, 0), 218, 2);  // 235 grey in BT.601 limited range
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
    EXPECT_NEAR(frame.y.at(15, 15), kRedY, 1);
    EXPECT_NEAR(frame.y.at(12, 10), kRedY, 1);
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
