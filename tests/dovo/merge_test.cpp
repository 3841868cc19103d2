// Dovo_MergeYuv420: clipping at every kind of position, the chroma rounding at odd ones,
// and refusal of frames the engine cannot trust. Every plane is surrounded by guard bytes.

#include <gtest/gtest.h>
#include <limits.h>

#include "base/dovo.h"
#include "tests/dovo/guarded_frame.h"

namespace {

using guarded::Frame;

// floor(v / 2) for any v, computed differently from the engine on purpose.
int64_t FloorHalf(int64_t v) {
    // For an odd v, also a negative one, v & 1 is 1, so the subtraction gives the even number
    // below and the division is exact. -3 becomes -4 and then -2, where a plain -3 / 2 would give
    // -1.
    return (v - (v & 1)) / 2;
}

// The values change with the position, so a shifted copy shows. They span 1 to 200 in Y, 20 to 109
// in U and 130 to 229 in V, and so never equal the constants the tests put in the destination: a
// sample drawn too many or too few is always seen.
void FillSource(Frame &src) {
    src.y.Fill([](int x, int y) { return (uint8_t)(1 + (x * 3 + y * 7) % 200); });
    src.u.Fill([](int x, int y) { return (uint8_t)(20 + (x * 5 + y * 11) % 90); });
    src.v.Fill([](int x, int y) { return (uint8_t)(130 + (x * 7 + y * 3) % 100); });
}

// What one destination plane must hold after the merge: the source sample that lands on
// each position, the old value elsewhere.
void ExpectPlane(const guarded::Plane &src, const guarded::Plane &dst, uint8_t old, int64_t x, int64_t y,
                 const char *name) {
    int wrong = 0;
    for (int dy = 0; dy < dst.height(); ++dy) {
        for (int dx = 0; dx < dst.width(); ++dx) {
            // In 64 bits, because dx - INT_MIN does not fit an int. The casts below are reached
            // only for covered positions, where the values are small.
            int64_t sx = dx - x, sy = dy - y;
            bool covered = sx >= 0 && sx < src.width() && sy >= 0 && sy < src.height();
            uint8_t want = covered ? src.at((int)sx, (int)sy) : old;
            wrong += dst.at(dx, dy) != want;
        }
    }
    EXPECT_EQ(wrong, 0) << name << " samples wrong";
}

struct MergeCase {
    const char *name;
    // x, y is where the source's top left luma sample lands in the destination; it may be negative
    // or beyond the far edge.
    int srcWidth, srcHeight, dstWidth, dstHeight, x, y;
};

class MergeClip : public ::testing::TestWithParam<MergeCase> {};

TEST_P(MergeClip, DrawsExactlyThePartInside) {
    const MergeCase &c = GetParam();
    // Different padding gives source and destination different strides (21 and 67 bytes for 16 and
    // 64 samples of luma), so stepping by the width or by the other frame's stride gives wrong
    // samples.
    Frame src(c.srcWidth, c.srcHeight, 5);
    Frame dst(c.dstWidth, c.dstHeight, 3);
    FillSource(src);
    dst.FillConstant(250, 240, 16);

    // A position wholly outside is a success too: 0 is returned and the destination stays as it
    // was.
    ASSERT_EQ(Dovo_MergeYuv420(&src.frame, &dst.frame, c.x, c.y), 0);

    EXPECT_EQ(dst.GuardsBroken(), 0);
    // The source is only read, so its guards must hold as well.
    EXPECT_EQ(src.GuardsBroken(), 0);
    ExpectPlane(src.y, dst.y, 250, c.x, c.y, "Y");
    ExpectPlane(src.u, dst.u, 240, FloorHalf(c.x), FloorHalf(c.y), "U");
    ExpectPlane(src.v, dst.v, 16, FloorHalf(c.x), FloorHalf(c.y), "V");
}

// At 60, 33 only 4 columns and 3 rows of the 16 x 8 source remain inside. The INT_MIN and INT_MAX
// cases would overflow an int if a size were added or the position negated. A 1 x 1 source has 0 x
// 0 chroma, so there only luma may change. The names become part of the test names and must be
// unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Positions, MergeClip,
    ::testing::Values(
        MergeCase{"origin", 16, 8, 64, 36, 0, 0}, MergeCase{"inside", 16, 8, 64, 36, 10, 6},
        MergeCase{"odd", 16, 8, 64, 36, 7, 5}, MergeCase{"negativeOdd", 16, 8, 64, 36, -3, -5},
        MergeCase{"negativeOne", 16, 8, 64, 36, -1, -1}, MergeCase{"rightBottomPartial", 16, 8, 64, 36, 60, 33},
        MergeCase{"rightBottomOdd", 16, 8, 64, 36, 57, 31}, MergeCase{"justOutsideRight", 16, 8, 64, 36, 64, 0},
        MergeCase{"justOutsideBelow", 16, 8, 64, 36, 0, 36}, MergeCase{"justOutsideLeft", 16, 8, 64, 36, -16, 3},
        MergeCase{"farNegative", 16, 8, 64, 36, -100, -100}, MergeCase{"largerThanDestination", 80, 50, 64, 36, -5, -7},
        MergeCase{"extremeMinMax", 16, 8, 64, 36, INT_MIN, INT_MAX},
        MergeCase{"extremeMaxMin", 16, 8, 64, 36, INT_MAX, INT_MIN},
        MergeCase{"extremeMin", 16, 8, 64, 36, INT_MIN, INT_MIN}, MergeCase{"oddSizes", 7, 5, 33, 17, 3, 2},
        MergeCase{"oddSizesAtEdge", 7, 5, 33, 17, 28, 13}, MergeCase{"oddSizesNegative", 7, 5, 33, 17, -1, -3},
        MergeCase{"onePixel", 1, 1, 33, 17, 32, 16}, MergeCase{"oneColumn", 1, 9, 10, 10, 4, 1},
        MergeCase{"oneRowDestination", 8, 4, 12, 1, 2, 0}),
    [](const ::testing::TestParamInfo<MergeCase> &info) { return std::string(info.param.name); });

TEST(MergeChroma, OddPositionRoundsTowardTheTopLeft) {
    Frame src(8, 8, 0);
    Frame dst(16, 16, 0);
    FillSource(src);
    dst.FillConstant(0, 128, 128);
    ASSERT_EQ(Dovo_MergeYuv420(&src.frame, &dst.frame, 3, 5), 0);
    // Luma at (3, 5); chroma at (1, 2), half a pixel left of and above its luma.
    EXPECT_EQ(dst.y.at(3, 5), src.y.at(0, 0));
    EXPECT_EQ(dst.u.at(1, 2), src.u.at(0, 0));
    EXPECT_EQ(dst.v.at(2, 3), src.v.at(1, 1));
    // The 4 x 4 source chroma covers columns 1 to 4 and rows 2 to 5, so this is the first sample
    // diagonally past it and keeps the old 128.
    EXPECT_EQ(dst.u.at(5, 6), 128);

    // The destination is not refilled. The first merge began at luma (3, 5) and chroma (1, 2), so
    // the (0, 0) samples checked here are still the old ones until this call.
    ASSERT_EQ(Dovo_MergeYuv420(&src.frame, &dst.frame, -3, -1), 0);
    // floor(-3 / 2) = -2, floor(-1 / 2) = -1: destination chroma (0, 0) is source chroma (2, 1).
    EXPECT_EQ(dst.y.at(0, 0), src.y.at(3, 1));
    EXPECT_EQ(dst.u.at(0, 0), src.u.at(2, 1));
}

TEST(MergeRefusal, UntrustedFramesFailAndTouchNothing) {
    Frame src(8, 8);
    Frame dst(16, 16);
    FillSource(src);
    dst.FillConstant(250, 240, 16);
    struct Case {
        const char *name;
        std::function<void(YuvFrame &s, YuvFrame &d)> spoil;
        // Flags of their own, because spoil gets references and cannot turn the pointers
        // themselves into null.
        bool nullSrc, nullDst;
    } cases[] = {
        {"nullSource", [](YuvFrame &, YuvFrame &) {}, true, false},
        {"nullDestination", [](YuvFrame &, YuvFrame &) {}, false, true},
        {"nullSourceLuma", [](YuvFrame &s, YuvFrame &) { s.planeY = nullptr; }, false, false},
        {"nullDestinationV", [](YuvFrame &, YuvFrame &d) { d.planeV = nullptr; }, false, false},
        {"zeroWidth", [](YuvFrame &s, YuvFrame &) { s.width = 0; }, false, false},
        {"negativeHeight", [](YuvFrame &, YuvFrame &d) { d.height = -4; }, false, false},
        {"hugeWidth", [](YuvFrame &s, YuvFrame &) { s.width = DOVO_MAX_SIDE + 1; }, false, false},
        {"lumaStrideShort", [](YuvFrame &s, YuvFrame &) { s.strideY = 7; }, false, false},
        {"chromaStrideShort", [](YuvFrame &, YuvFrame &d) { d.strideU = 7; }, false, false},
        {"negativeStride", [](YuvFrame &, YuvFrame &d) { d.strideY = -16; }, false, false},
        {"sameFrame", [](YuvFrame &s, YuvFrame &d) { s = d; }, false, false},
    };
    for (auto &c : cases) {
        // Only the structs are copied, so a spoiled field does not reach the next case, while the
        // plane pointers still lead to the shared buffers, where a wrong write would be found
        // after the loop.
        YuvFrame s = src.frame, d = dst.frame;
        c.spoil(s, d);
        EXPECT_NE(Dovo_MergeYuv420(c.nullSrc ? nullptr : &s, c.nullDst ? nullptr : &d, 2, 2), 0) << c.name;
    }
    EXPECT_EQ(dst.GuardsBroken(), 0);
    // At position 2, 2 the source's top left samples, 1 in Y and 20 in U, would land exactly here
    // and on chroma (1, 1).
    EXPECT_EQ(dst.y.at(2, 2), 250);
    EXPECT_EQ(dst.u.at(1, 1), 240);
}

}  // namespace
