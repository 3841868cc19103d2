// Colour conversions of the engine on known colours (BT.601, limited range, as libyuv
// defines it), their scaling, odd sizes against guarded planes, and refusals.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <vector>

#include "base/dovo.h"
#include "tests/dovo/guarded_frame.h"

namespace {

using guarded::Frame;

// Flat pictures of known colours go through the three conversions, and the tests count the pixels
// or samples that lie too far from the expected value. A flat picture should stay flat when
// scaled, so the same expected colour serves for every size, with a small allowance for rounding.
// Packed outputs get marker bytes after their end, and planar outputs use Frame, whose
// GuardsBroken() reports writes outside the planes. The refusal test then checks that bad
// arguments fail and leave the target luma as it was.
struct Colour {
    const char *name;
    uint8_t y, u, v;  // BT.601 limited range
    uint8_t r, g, b;
};

// The two halves of each row are the same colour. For red, 1.164 * (81 - 16) + 1.596 * (240 - 128)
// is about 254.5, which rounds to 255. Keep orange at index 6, because the packed I420 test picks
// it by position.
const Colour kColours[] = {
    {"black", 16, 128, 128, 0, 0, 0},       {"white", 235, 128, 128, 255, 255, 255},
    {"grey", 126, 128, 128, 128, 128, 128}, {"red", 81, 90, 240, 255, 0, 0},
    {"green", 145, 54, 34, 0, 255, 0},      {"blue", 41, 240, 110, 0, 0, 255},
    {"orange", 165, 42, 179, 255, 165, 0},
};

// ARGB words as libyuv lays them out: bytes B, G, R, A.
std::vector<uint8_t> Argb(int width, int height, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
    // The cast comes first so that the whole product is computed as size_t rather than int.
    std::vector<uint8_t> px((size_t)width * height * 4);
    for (size_t i = 0; i < px.size(); i += 4) {
        px[i] = b;
        px[i + 1] = g;
        px[i + 2] = r;
        px[i + 3] = a;
    }
    return px;
}

// Pixels of an ARGB buffer farther than `tolerance` from (r, g, b) or `alphaTolerance` from
// opaque.
int ArgbOff(const uint8_t *px, int count, uint8_t r, uint8_t g, uint8_t b, int tolerance, int alphaTolerance = 0) {
    int off = 0;
    for (int i = 0; i < count; ++i) {
        const uint8_t *p = px + 4 * i;
        // The conditions are joined into one truth value, so a pixel counts once however many of
        // its channels are off. Alpha needs no abs() because it cannot exceed 255.
        off += abs(p[0] - b) > tolerance || abs(p[1] - g) > tolerance || abs(p[2] - r) > tolerance ||
               255 - p[3] > alphaTolerance;
    }
    return off;
}

// Samples of a plane's top-left width x height farther than `tolerance` from `want`.
int PlaneOff(const guarded::Plane &plane, int width, int height, int want, int tolerance) {
    // A zero width or height gives 0, so checks on the chroma of a frame one pixel wide or high
    // pass without reading anything.
    int off = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            off += abs(plane.at(x, y) - want) > tolerance;
        }
    }
    return off;
}

// ---- YuvFrame -> ARGB ----

struct SizeCase {
    int width, height;
};

TEST(Yuv420toARGB, KnownColoursAtEvenAndOddSizes) {
    // A 7x5 frame has 3x2 chroma samples, so its last column and row have none of their own yet
    // must still come out in full colour. The sizes with a side of 1 have no chroma at all.
    const SizeCase sizes[] = {{16, 8}, {7, 5}, {1, 1}, {1, 6}, {9, 1}, {33, 2}};
    for (const SizeCase &s : sizes) {
        for (const Colour &c : kColours) {
            Frame frame(s.width, s.height);
            frame.FillConstant(c.y, c.u, c.v);
            const int count = s.width * s.height;
            std::vector<uint8_t> out((size_t)count * 4 + 16, 0xA5);
            ASSERT_EQ(Dovo_CovertYuv420toARGB(&frame.frame, s.width, s.height, out.data()), 0);
            // Frames without chroma (one pixel wide or high) come out grey.
            bool grey = s.width < 2 || s.height < 2;
            // Stretches limited-range luma, 16 to 235, to 0 to 255 with rounding. Red's 81 becomes
            // 65 * 255 / 219 = 75.7, hence grey level 76; the clamp keeps values outside the range
            // within a byte.
            uint8_t luma = (uint8_t)std::min(255, std::max(0, (int)((c.y - 16) * 255.0 / 219.0 + 0.5)));
            EXPECT_EQ(ArgbOff(out.data(), count, grey ? luma : c.r, grey ? luma : c.g, grey ? luma : c.b, 3), 0)
                << c.name << " at " << s.width << "x" << s.height;
            EXPECT_EQ(out[(size_t)count * 4], 0xA5) << "wrote past width x height";
        }
    }
}

TEST(Yuv420toARGB, PictureAtTopLeftAndOpaqueBlackBeyondTheFrame) {
    Frame frame(6, 4);
    frame.FillConstant(235, 128, 128);
    // The filler 0x33 is neither black nor opaque, so a pixel the conversion leaves untouched
    // fails the check on colour and on alpha.
    std::vector<uint8_t> out(10 * 7 * 4, 0x33);
    ASSERT_EQ(Dovo_CovertYuv420toARGB(&frame.frame, 10, 7, out.data()), 0);
    for (int y = 0; y < 7; ++y) {
        for (int x = 0; x < 10; ++x) {
            bool inside = x < 6 && y < 4;
            // Pixels are tested one at a time so that a failure can name its coordinates. The
            // alpha tolerance stays at 0, which makes the black border opaque as well.
            EXPECT_EQ(
                ArgbOff(&out[(size_t)(y * 10 + x) * 4], 1, inside ? 255 : 0, inside ? 255 : 0, inside ? 255 : 0, 2), 0)
                << x << "," << y;
        }
    }
    // Asking for less than the frame converts only its top-left part.
    std::vector<uint8_t> small(3 * 2 * 4 + 4, 0xA5);
    // Output rows are packed at the requested width, not the frame's: 3 * 2 pixels fill bytes 0 to
    // 23, and byte 24 must keep its marker.
    ASSERT_EQ(Dovo_CovertYuv420toARGB(&frame.frame, 3, 2, small.data()), 0);
    EXPECT_EQ(ArgbOff(small.data(), 6, 255, 255, 255, 2), 0);
    EXPECT_EQ(small[24], 0xA5);
}

// ---- Raw -> YuvFrame ----

TEST(RawToYuv420, KnownColoursSameSizeAndScaled) {
    const struct {
        int width, height, dstWidth, dstHeight;
    } sizes[] = {{16, 8, 16, 8}, {7, 5, 7, 5}, {64, 48, 32, 24}, {64, 48, 33, 17}, {16, 12, 50, 30}, {5, 3, 1, 1}};
    for (const auto &s : sizes) {
        for (const Colour &c : kColours) {
            std::vector<uint8_t> argb = Argb(s.width, s.height, c.r, c.g, c.b);
            Frame dst(s.dstWidth, s.dstHeight);
            // Zero lies more than the tolerance of 2 below every expected value in the table, the
            // lowest being luma 16, so a sample that was never written is counted.
            dst.FillConstant(0, 0, 0);
            ASSERT_EQ(Dovo_CovertRawToYuv420(argb.data(), TAVO_FORMAT_ARGB, s.width, s.height, (int)argb.size(),
                                             s.dstWidth, s.dstHeight, &dst.frame),
                      0);
            const char *at = c.name;
            EXPECT_EQ(PlaneOff(dst.y, s.dstWidth, s.dstHeight, c.y, 2), 0) << at << " " << s.dstWidth;
            // Chroma sizes round down: a 33x17 target has 16x8 samples in each chroma plane. For
            // the 1x1 target nothing is compared here, only the luma and the guards.
            EXPECT_EQ(PlaneOff(dst.u, s.dstWidth / 2, s.dstHeight / 2, c.u, 2), 0) << at << " " << s.dstWidth;
            EXPECT_EQ(PlaneOff(dst.v, s.dstWidth / 2, s.dstHeight / 2, c.v, 2), 0) << at << " " << s.dstWidth;
            EXPECT_EQ(dst.GuardsBroken(), 0) << at << " " << s.dstWidth;
        }
    }
}

TEST(RawToYuv420, ScalingKeepsTheLayoutAndFillsOnlyTheRequestedCorner) {
    // Left half red, right half blue, scaled 64x32 -> 20x10 into a 30x16 frame.
    std::vector<uint8_t> argb = Argb(64, 32, 255, 0, 0);
    for (int y = 0; y < 32; ++y) {
        for (int x = 32; x < 64; ++x) {
            uint8_t *p = &argb[(size_t)(y * 64 + x) * 4];
            // Bytes run B, G, R, so this makes the pixel blue and leaves its alpha opaque.
            p[0] = 255, p[1] = 0, p[2] = 0;
        }
    }
    Frame dst(30, 16);
    // Each plane gets its own filler value, so the checks outside the corner also notice data
    // written to the wrong plane.
    dst.FillConstant(7, 8, 9);
    ASSERT_EQ(Dovo_CovertRawToYuv420(argb.data(), TAVO_FORMAT_ARGB, 64, 32, (int)argb.size(), 20, 10, &dst.frame), 0);
    // The colour seam falls at luma column 10 and chroma column 5. The points tested lie well away
    // from it, where the scaling filter's blending does not reach.
    EXPECT_NEAR(dst.y.at(2, 5), 81, 2);   // red
    EXPECT_NEAR(dst.y.at(17, 5), 41, 2);  // blue
    EXPECT_NEAR(dst.v.at(1, 2), 240, 2);
    EXPECT_NEAR(dst.u.at(8, 2), 240, 2);
    // Outside the 20x10 corner nothing changed.
    EXPECT_EQ(dst.y.at(20, 0), 7);
    // The first row below the corner. The chroma corner is 10x5, so its first untouched column is
    // 10 and its first untouched row is 5.
    EXPECT_EQ(dst.y.at(0, 10), 7);
    EXPECT_EQ(dst.u.at(10, 0), 8);
    EXPECT_EQ(dst.v.at(0, 5), 9);
    EXPECT_EQ(dst.GuardsBroken(), 0);
}

// A packed I420 picture of one colour.
std::vector<uint8_t> PackedI420(int width, int height, const Colour &c) {
    // Packed chroma rounds up while the frame's rounds down. A 7x5 picture holds 35 + 2 * 12 = 59
    // bytes with 4x3 chroma, of which the frame takes 3x2, so source row length and copied width
    // differ.
    size_t luma = (size_t)width * height, chroma = (size_t)((width + 1) / 2) * ((height + 1) / 2);
    std::vector<uint8_t> px(luma + 2 * chroma, c.y);
    std::fill(px.begin() + luma, px.begin() + luma + chroma, c.u);
    std::fill(px.begin() + luma + chroma, px.end(), c.v);
    return px;
}

TEST(RawToYuv420, PackedI420IsCopiedOrScaled) {
    // Orange has three clearly different values, 165, 42 and 179, so swapped planes cannot go
    // unnoticed as they would with grey.
    const Colour &c = kColours[6];
    const struct {
        int width, height, dstWidth, dstHeight;
        // Zero where source and target sizes match, since the samples must then be copied exactly;
        // scaling may be off by one.
        int tolerance;
    } sizes[] = {{16, 8, 16, 8, 0}, {7, 5, 7, 5, 0}, {32, 16, 16, 8, 1}, {32, 16, 15, 9, 1}};
    for (const auto &s : sizes) {
        std::vector<uint8_t> px = PackedI420(s.width, s.height, c);
        Frame dst(s.dstWidth, s.dstHeight);
        ASSERT_EQ(Dovo_CovertRawToYuv420(px.data(), TAVO_FORMAT_I420, s.width, s.height, (int)px.size(), s.dstWidth,
                                         s.dstHeight, &dst.frame),
                  0);
        EXPECT_EQ(PlaneOff(dst.y, s.dstWidth, s.dstHeight, c.y, s.tolerance), 0) << s.dstWidth;
        EXPECT_EQ(PlaneOff(dst.u, s.dstWidth / 2, s.dstHeight / 2, c.u, s.tolerance), 0) << s.dstWidth;
        EXPECT_EQ(PlaneOff(dst.v, s.dstWidth / 2, s.dstHeight / 2, c.v, s.tolerance), 0) << s.dstWidth;
        EXPECT_EQ(dst.GuardsBroken(), 0) << s.dstWidth;
    }
}

// ---- Raw -> ARGB ----

TEST(RawToARGB, BothFormatsSameSizeAndScaled) {
    const struct {
        int format, width, height, dstWidth, dstHeight;
    } cases[] = {
        {TAVO_FORMAT_ARGB, 8, 6, 8, 6}, {TAVO_FORMAT_ARGB, 40, 30, 13, 7}, {TAVO_FORMAT_ARGB, 4, 4, 9, 9},
        {TAVO_FORMAT_I420, 8, 6, 8, 6}, {TAVO_FORMAT_I420, 7, 5, 7, 5},    {TAVO_FORMAT_I420, 40, 30, 13, 7},
    };
    for (const auto &k : cases) {
        for (const Colour &c : kColours) {
            std::vector<uint8_t> px = k.format == TAVO_FORMAT_ARGB ? Argb(k.width, k.height, c.r, c.g, c.b)
                                                                   : PackedI420(k.width, k.height, c);
            const int count = k.dstWidth * k.dstHeight;
            std::vector<uint8_t> out((size_t)count * 4 + 8, 0xA5);
            ASSERT_EQ(Dovo_CovertRawToARGB(px.data(), k.format, k.width, k.height, (int)px.size(), k.dstWidth,
                                           k.dstHeight, out.data()),
                      0);
            // Scaling may round a flat picture by one step per plane.
            bool scaled = k.width != k.dstWidth || k.height != k.dstHeight;
            // Alpha is scaled like the colours, so it may also lose one step to rounding; without
            // scaling it must be exactly 255.
            EXPECT_EQ(ArgbOff(out.data(), count, c.r, c.g, c.b, scaled ? 5 : 3, scaled ? 1 : 0), 0)
                << c.name << " format " << k.format << " to " << k.dstWidth << "x" << k.dstHeight;
            EXPECT_EQ(out[(size_t)count * 4], 0xA5);
        }
    }
}

// ---- Refusals ----

TEST(ConvertRefusal, BadPicturesAndFramesFail) {
    std::vector<uint8_t> argb = Argb(8, 8, 1, 2, 3);
    const int bytes = (int)argb.size();
    Frame dst(8, 8);
    dst.FillConstant(7, 8, 9);
    // A shallow copy that shares its remaining planes with dst, so the missing U plane is its only
    // defect.
    YuvFrame noPlane = dst.frame;
    noPlane.planeU = nullptr;
    std::vector<uint8_t> out(8 * 8 * 4);
    // Each row spoils one argument of a valid 8x8 call. The short I420 row claims 16x16, which
    // needs 256 + 2 * 64 = 384 bytes but is given 256, enough for the luma alone. That is also the
    // true size of the buffer.
    const struct {
        const char *name;
        const uint8_t *px;
        int format, width, height, bytes, dstWidth, dstHeight;
        YuvFrame *frame;
    } cases[] = {
        {"null pixels", nullptr, 6, 8, 8, bytes, 8, 8, &dst.frame},
        {"unknown format", argb.data(), 3, 8, 8, bytes, 8, 8, &dst.frame},
        {"buffer too short", argb.data(), 6, 8, 8, bytes - 1, 8, 8, &dst.frame},
        {"i420 buffer too short", argb.data(), 2, 16, 16, 16 * 16, 8, 8, &dst.frame},
        {"zero width", argb.data(), 6, 0, 8, bytes, 8, 8, &dst.frame},
        {"negative height", argb.data(), 6, 8, -8, bytes, 8, 8, &dst.frame},
        {"huge width", argb.data(), 6, DOVO_MAX_SIDE + 1, 1, bytes, 8, 8, &dst.frame},
        {"zero destination", argb.data(), 6, 8, 8, bytes, 0, 8, &dst.frame},
        {"destination beyond the frame", argb.data(), 6, 8, 8, bytes, 9, 8, &dst.frame},
        {"null frame", argb.data(), 6, 8, 8, bytes, 8, 8, nullptr},
        {"frame without a plane", argb.data(), 6, 8, 8, bytes, 8, 8, &noPlane},
    };
    for (const auto &c : cases) {
        EXPECT_NE(Dovo_CovertRawToYuv420(c.px, c.format, c.width, c.height, c.bytes, c.dstWidth, c.dstHeight, c.frame),
                  0)
            << c.name;
        // The ARGB conversion takes no frame, so rows about a bad frame do not apply to it. The
        // 9x8 target is skipped too: without a frame to exceed it is a valid size, and its 288
        // bytes would overrun the 256 of out.
        if (c.frame == &dst.frame && strcmp(c.name, "destination beyond the frame") != 0) {
            EXPECT_NE(
                Dovo_CovertRawToARGB(c.px, c.format, c.width, c.height, c.bytes, c.dstWidth, c.dstHeight, out.data()),
                0)
                << c.name;
        }
    }
    EXPECT_NE(Dovo_CovertRawToARGB(argb.data(), 6, 8, 8, bytes, 8, 8, nullptr), 0);
    // Runs after all the refused calls, so one that wrote to the luma before failing is caught
    // here.
    EXPECT_EQ(PlaneOff(dst.y, 8, 8, 7, 0), 0) << "a refused call changes nothing";
    EXPECT_EQ(dst.GuardsBroken(), 0);

    // The opposite direction has its own checks: a frame, all its planes, an output buffer and
    // positive sizes are required.
    EXPECT_NE(Dovo_CovertYuv420toARGB(nullptr, 8, 8, out.data()), 0);
    EXPECT_NE(Dovo_CovertYuv420toARGB(&noPlane, 8, 8, out.data()), 0);
    EXPECT_NE(Dovo_CovertYuv420toARGB(&dst.frame, 8, 8, nullptr), 0);
    EXPECT_NE(Dovo_CovertYuv420toARGB(&dst.frame, 0, 8, out.data()), 0);
    EXPECT_NE(Dovo_CovertYuv420toARGB(&dst.frame, 8, -1, out.data()), 0);
}

}  // namespace
