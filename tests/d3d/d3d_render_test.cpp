// Drawing sources: rectangles, the whole scene, clipping, blending with opacity, the I420
// matrix against libyuv, the mirror flag, image sources from PNG files, and what updates refuse.
#include <libyuv.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "d3d_test_support.h"
#include "tests/dovo/png_writer.h"

namespace d3dtest {
namespace {

using D3DRender = DeviceTest;

// Every pixel inside [left, right) x [top, bottom) is `inside`, every other one `outside`.
void ExpectBox(const Scene &scene, int left, int top, int right, int bottom, Bgra inside, Bgra outside) {
    // Counts each mismatching pixel. The && raises the count only after Near fails, so the first
    // three mismatches are printed and the later ones are just counted, which keeps a wholly wrong
    // scene of 76800 pixels from flooding the log.
    int wrong = 0;
    for (int y = 0; y < scene.height; ++y) {
        for (int x = 0; x < scene.width; ++x) {
            // The box is half-open, so 0, 0, 0, 0 contains no pixel and asks for the whole scene
            // to be `outside`. The tests use that to say that nothing was drawn.
            const bool in = x >= left && x < right && y >= top && y < bottom;
            if (!Near(scene.at(x, y), in ? inside : outside, 0) && wrong++ < 3) {
                ADD_FAILURE() << "at (" << x << ", " << y << ") " << scene.at(x, y) << " want "
                              << (in ? inside : outside);
            }
        }
    }
    EXPECT_EQ(wrong, 0);
}

// The source is one flat colour, so stretching 8x6 texels over a rectangle cannot change the
// result, and the comparison can be exact right up to the edges.
TEST_F(D3DRender, RectanglesLandWhereTheySayClippedToTheScene) {
    ArgbPicture red(8, 6, kRed);
    uintptr_t source = NewArgbSource(red);
    struct Case {
        const char *name;
        // The four numbers are edges, not a position and a size: {100, 50, 220, 190} must paint x
        // 100 to 219 and y 50 to 189. In the extreme case right minus left is 2^32 - 1, which does
        // not fit in a 32-bit int, yet the whole scene must still be red.
        TavoD3DRect rect;
        int left, top, right, bottom;  // what must be red
    } cases[] = {
        {"inside", {100, 50, 420 - 200, 290 - 100}, 100, 50, 220, 190},
        {"partly left and above", {-30, -20, 40, 30}, 0, 0, 40, 30},
        {"partly right and below", {300, 200, 400, 300}, 300, 200, kWidth, kHeight},
        {"covers more than the scene", {-1000, -1000, 5000, 5000}, 0, 0, kWidth, kHeight},
        {"wholly outside", {400, 10, 500, 20}, 0, 0, 0, 0},
        {"empty", {50, 50, 50, 80}, 0, 0, 0, 0},
        {"inverted", {80, 80, 40, 120}, 0, 0, 0, 0},
        {"extreme values", {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, 0, 0, kWidth, kHeight},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a scene of its own, so the black outside the box also shows that nothing
        // is left over from the case before.
        Scene scene = Render([&] { Tavo_D3DRender(device_, source, &c.rect, 0); });
        ExpectBox(scene, c.left, c.top, c.right, c.bottom, kRed, kBlack);
    }
    Tavo_D3DDeleteVideoSource(source);
}

// First the draw that must fill the scene, then draws that must leave it black. Each of the latter
// has a single thing wrong, while its rectangle covers the scene, so a draw that was let through
// by mistake would show everywhere.
TEST_F(D3DRender, NullRectCoversTheSceneAndWhatDrawsNothing) {
    ArgbPicture green(3, 3, kGreen);
    uintptr_t source = NewArgbSource(green);
    ExpectBox(Render([&] { Tavo_D3DRender(device_, source, nullptr, 0); }), 0, 0, kWidth, kHeight, kGreen, kBlack);

    uintptr_t empty = Tavo_D3DCreateVideoSource(device_, 0, 0, 10);  // no frame yet
    const TavoD3DRect all{0, 0, kWidth, kHeight};
    struct Case {
        const char *name;
        uintptr_t source;
        // Mode 0 is the one value that draws here; its neighbours on both sides, 1 and -1, must
        // draw nothing even with a good source.
        int mode;
    } nothing[] = {{"null source", 0, 0},
                   {"unknown source", source + 1000, 0},
                   {"no picture yet", empty, 0},
                   {"mode 1", source, 1},
                   {"mode -1", source, -1}};
    for (const Case &c : nothing) {
        SCOPED_TRACE(c.name);
        ExpectBox(Render([&] { Tavo_D3DRender(device_, c.source, &all, c.mode); }), 0, 0, 0, 0, kGreen, kBlack);
    }
    // Outside a scene: nothing, and the next scene starts black.
    Tavo_D3DRender(device_, source, nullptr, 0);
    // The scene has no draws of its own. If the call made between scenes had been kept for later,
    // its green would turn up here.
    ExpectBox(Render([] {}), 0, 0, 0, 0, kGreen, kBlack);
    Tavo_D3DDeleteVideoSource(empty);
    Tavo_D3DDeleteVideoSource(source);
}

// The four points cover each way the rectangles can overlap: (50, 50) lies in the first only,
// (150, 150) in both, (250, 210) in the second only and (250, 50) in neither. Only the shared
// point depends on the drawing order.
TEST_F(D3DRender, LaterDrawsLieOnTop) {
    ArgbPicture red(2, 2, kRed), blue(2, 2, kBlue);
    uintptr_t low = NewArgbSource(red), high = NewArgbSource(blue);
    const TavoD3DRect a{0, 0, 200, 200}, b{100, 100, 300, 220};
    Scene scene = Render([&] {
        Tavo_D3DRender(device_, low, &a, 0);
        Tavo_D3DRender(device_, high, &b, 0);
    });
    EXPECT_TRUE(Near(scene.at(50, 50), kRed, 0));
    EXPECT_TRUE(Near(scene.at(150, 150), kBlue, 0));
    EXPECT_TRUE(Near(scene.at(250, 210), kBlue, 0));
    EXPECT_TRUE(Near(scene.at(250, 50), kBlack, 0));
    Tavo_D3DDeleteVideoSource(low);
    Tavo_D3DDeleteVideoSource(high);
}

// The weight of the top picture is alpha / 255 * opacity / 10. For "quarter" that is 128 / 255 * 5
// / 10, about 0.25, so red ends near 64 and the blue beneath keeps about 191. The result's own
// alpha stays 255 because the background is opaque.
TEST_F(D3DRender, BlendsWithAlphaTimesOpacity) {
    ArgbPicture blue(2, 2, kBlue);
    uintptr_t background = NewArgbSource(blue);
    struct Case {
        const char *name;
        uint8_t alpha;
        int opacity;
        // Written in the memory order b, g, r, a, so {191, 0, 64, 255} is mostly blue.
        Bgra want;
    } cases[] = {
        {"opaque", 255, 10, kRed},
        {"half alpha", 128, 10, {127, 0, 128, 255}},
        {"half opacity", 255, 5, {128, 0, 127, 255}},
        {"quarter", 128, 5, {191, 0, 64, 255}},
        {"transparent", 0, 10, kBlue},
        {"opacity 0", 255, 0, kBlue},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ArgbPicture red(2, 2, Bgra{0, 0, 255, c.alpha});
        uintptr_t top = NewArgbSource(red, c.opacity);
        Scene scene = Render([&] {
            Tavo_D3DRender(device_, background, nullptr, 0);
            Tavo_D3DRender(device_, top, nullptr, 0);
        });
        // Both pictures are flat and cover the scene, so one pixel speaks for all of them. The
        // tolerance of 2 absorbs the rounding of halves such as 127.5.
        EXPECT_TRUE(Near(scene.at(160, 120), c.want, 2)) << scene.at(160, 120);
        Tavo_D3DDeleteVideoSource(top);
    }
    // Opacity runs from 0 to 10, and both neighbours of that range are refused. A refused creation
    // returns 0, which is also the handle that draws nothing.
    EXPECT_EQ(Tavo_D3DCreateVideoSource(device_, 0, 0, 11), 0u);
    EXPECT_EQ(Tavo_D3DCreateVideoSource(device_, 0, 0, -1), 0u);
    EXPECT_EQ(Tavo_D3DCreateVideoSource(device_, -1, 0, 10), 0u);
    EXPECT_EQ(Tavo_D3DCreateVideoSource(device_ + 1000, 0, 0, 10), 0u);
    Tavo_D3DDeleteVideoSource(background);
}

// A picture with smooth luma and chroma ramps, I420, drawn 1:1 and compared with libyuv.
TEST_F(D3DRender, I420AgreesWithLibyuvI420ToArgb) {
    // The zeros are placeholders, since the loops below overwrite all three planes.
    I420Picture frame(kWidth, kHeight, 0, 0, 0);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            // Dividing by kWidth - 1 makes the ramp reach both ends: x 0 gives 0 and x 319 gives
            // 255, so levels outside the nominal luma range of 16 to 235 are compared too.
            frame.y()[y * kWidth + x] = (uint8_t)(x * 255 / (kWidth - 1));
        }
    }
    for (int y = 0; y < frame.chromaHeight(); ++y) {
        for (int x = 0; x < frame.chromaWidth(); ++x) {
            // U grows down the rows while V falls along the columns, so swapped planes or swapped
            // axes would give other colours than libyuv's.
            frame.u()[y * frame.chromaWidth() + x] = (uint8_t)(y * 255 / (frame.chromaHeight() - 1));
            frame.v()[y * frame.chromaWidth() + x] = (uint8_t)(255 - x * 255 / (frame.chromaWidth() - 1));
        }
    }
    std::vector<Bgra> want((size_t)kWidth * kHeight);
    // libyuv's ARGB lies in memory as b, g, r, a, which is the layout of Bgra, so its output can
    // be written straight into the vector and compared field by field.
    libyuv::I420ToARGB(frame.y(), kWidth, frame.u(), frame.chromaWidth(), frame.v(), frame.chromaWidth(),
                       (uint8_t *)want.data(), kWidth * 4, kWidth, kHeight);
    uintptr_t source = Tavo_D3DCreateVideoSource(device_, 0, 0, 10);
    // A stride of 0 means packed rows, which is how I420Picture lays out its planes.
    ASSERT_NE(Tavo_D3DUpdateVideoSource(device_, source, frame.address(), kWidth, kHeight, 0, TAVO_FORMAT_I420, 0), 0);
    Scene scene = Render([&] { Tavo_D3DRender(device_, source, nullptr, 0); });
    int worst = 0;
    // The picture is as large as the scene, so both vectors have the same length and index i is
    // the same pixel in each.
    for (size_t i = 0; i < want.size(); ++i) {
        const Bgra g = scene.pixels[i], w = want[i];
        worst = std::max({worst, abs(g.r - w.r), abs(g.g - w.g), abs(g.b - w.b), abs(g.a - w.a)});
    }
    std::printf("largest difference from libyuv: %d levels\n", worst);
    EXPECT_LE(worst, 2);
    Tavo_D3DDeleteVideoSource(source);
}

// Luma 16 is black and 235 is white, with 128 as neutral chroma; anything beyond must clamp. By
// the BT.601 weights luma 0 gives 1.164 * (0 - 16), about -19, hence 0, and luma 255 gives about
// 278, hence 255. For "red", 1.164 * 65 + 1.596 * 112 is about 254.
TEST_F(D3DRender, LimitedRangeLevels) {
    struct Case {
        const char *name;
        uint8_t y, u, v;
        Bgra want;
    } cases[] = {
        {"black", 16, 128, 128, kBlack},        {"white", 235, 128, 128, kWhite},
        {"below black", 0, 128, 128, kBlack},   {"above white", 255, 128, 128, kWhite},
        {"red", 81, 90, 240, {0, 0, 255, 255}}, {"blue", 41, 240, 110, {255, 0, 0, 255}},
    };
    uintptr_t source = Tavo_D3DCreateVideoSource(device_, 0, 0, 10);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        I420Picture frame(16, 16, c.y, c.u, c.v);
        ASSERT_NE(Tavo_D3DUpdateVideoSource(device_, source, frame.address(), 16, 16, 0, TAVO_FORMAT_I420, 0), 0);
        Scene scene = Render([&] { Tavo_D3DRender(device_, source, nullptr, 0); });
        // The tolerance is 4 because the 8-bit samples for red and blue are themselves rounded and
        // do not decode to exact primaries.
        EXPECT_TRUE(Near(scene.at(100, 100), c.want, 4)) << scene.at(100, 100);
    }
    Tavo_D3DDeleteVideoSource(source);
}

TEST_F(D3DRender, ScalesBilinearly) {
    // Left half red, right half blue, scaled 2x1 -> 320x240: the colours hold their halves
    // and blend only across the middle.
    ArgbPicture split(2, 1, kRed);
    split.at(1, 0) = kBlue;
    uintptr_t source = NewArgbSource(split);
    Scene scene = Render([&] { Tavo_D3DRender(device_, source, nullptr, 0); });
    EXPECT_TRUE(Near(scene.at(10, 120), kRed, 0));
    EXPECT_TRUE(Near(scene.at(310, 120), kBlue, 0));
    const Bgra middle = scene.at(160, 120);
    EXPECT_TRUE(Near(middle, Bgra{127, 0, 127, 255}, 3)) << middle;
    // Starting below 0 lets the first pixel of the ramp pass with no blue in it.
    int previousBlue = -1;
    for (int x = 80; x < 240; ++x) {  // a ramp, not a step
        EXPECT_GE(scene.at(x, 120).b, previousBlue);
        previousBlue = scene.at(x, 120).b;
    }
    // A hard step at the middle would also pass the rising check above. These two rule it out: at
    // x 120 blue should be near 65 and at x 200 near 192, where a step would give 0 and 255.
    EXPECT_GT(scene.at(120, 120).b, 0);
    EXPECT_LT(scene.at(200, 120).b, 255);
    Tavo_D3DDeleteVideoSource(source);
}

// Only flag 1 mirrors; 2 and -1 must behave like 0, so the flag is neither a bit mask nor a plain
// true or false. The lone green corner tells a horizontal flip from a vertical one, which two
// plain halves could not.
TEST_F(D3DRender, MirrorFlagFlipsHorizontally) {
    ArgbPicture split(4, 2, kRed);
    split.at(2, 0) = split.at(3, 0) = split.at(2, 1) = split.at(3, 1) = kBlue;  // right half blue
    split.at(0, 0) = kGreen;                                                    // top-left corner
    // Each texel becomes a 10x10 block. The probes at 2, 37 and 17 lie between the picture's edge
    // and the nearest texel centre, where filtering mixes nothing in, so exact colours can be
    // expected.
    const TavoD3DRect rect{0, 0, 40, 20};
    struct Case {
        int flag;
        bool mirrored;
    } cases[] = {{0, false}, {1, true}, {2, false}, {-1, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.flag);
        uintptr_t source = NewArgbSource(split, 10, c.flag);
        Scene scene = Render([&] { Tavo_D3DRender(device_, source, &rect, 0); });
        EXPECT_TRUE(Near(scene.at(2, 2), c.mirrored ? kBlue : kGreen, 0)) << scene.at(2, 2);
        EXPECT_TRUE(Near(scene.at(37, 2), c.mirrored ? kGreen : kBlue, 0)) << scene.at(37, 2);
        EXPECT_TRUE(Near(scene.at(2, 17), c.mirrored ? kBlue : kRed, 0));  // rows stay in place
        Tavo_D3DDeleteVideoSource(source);
    }
}

TEST_F(D3DRender, StridesAndPlaneLayout) {
    // A 6x4 I420 frame with a 10-byte luma pitch: padding bytes must not show.
    const int w = 6, h = 4, pitch = 10, chromaPitch = 5;
    // Luma takes 10 * 4 bytes and each chroma plane 5 * 2, which makes 60. A chroma row holds 3
    // samples and 2 bytes of padding.
    std::vector<uint8_t> bytes((size_t)pitch * h + 2 * chromaPitch * 2, 0);
    for (int y = 0; y < h; ++y) {
        std::fill(bytes.begin() + y * pitch, bytes.begin() + y * pitch + w, 235);  // white; padding 0
    }
    // Chroma is neutral, padding included, so any tint or dark edge in the result can come from
    // luma alone.
    std::fill(bytes.begin() + pitch * h, bytes.end(), 128);
    uintptr_t source = Tavo_D3DCreateVideoSource(device_, 0, 0, 10);
    ASSERT_NE(Tavo_D3DUpdateVideoSource(device_, source, (intptr_t)bytes.data(), w, h, pitch, TAVO_FORMAT_I420, 0), 0);
    ExpectBox(Render([&] { Tavo_D3DRender(device_, source, nullptr, 0); }), 0, 0, kWidth, kHeight, kWhite, kBlack);

    // ARGB with a padded pitch.
    std::vector<Bgra> argb(3 * 5, kBlack);  // 3 wide, pitch 5 pixels, 3 rows
    // Pixels 3 and 4 of each row stay black. Reading the rows as packed, or filtering past the
    // right edge, would bring that black into the picture.
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 3; ++x) {
            argb[y * 5 + x] = kGreen;
        }
    }
    // The stride is in bytes: 5 pixels * 4 = 20. The same source also changes from 6x4 I420 to 3x3
    // ARGB here, so the old format and size must not linger.
    ASSERT_NE(Tavo_D3DUpdateVideoSource(device_, source, (intptr_t)argb.data(), 3, 3, 20, TAVO_FORMAT_ARGB, 0), 0);
    ExpectBox(Render([&] { Tavo_D3DRender(device_, source, nullptr, 0); }), 0, 0, kWidth, kHeight, kGreen, kBlack);
    Tavo_D3DDeleteVideoSource(source);
}

// An I420 frame in the caller's layout: planes one after another, luma rows `stride` bytes
// apart and chroma rows (stride + 1) / 2; every sample distinct along its row and column, so
// that a plane read with the wrong pitch or offset shows, and padding bytes that must not.
struct StridedI420 {
    int width, height, stride;
    std::vector<uint8_t> bytes;
    StridedI420(int w, int h, int pitch) : width(w), height(h), stride(pitch) {
        // The padding is 255, a value no sample takes, since all three formulas below stay within
        // 16 to 240. The sizes must already be set at this point because chromaPitch() and
        // chromaHeight() are computed from them.
        bytes.assign((size_t)stride * h + 2 * (size_t)chromaPitch() * chromaHeight(), 255);
        for (int r = 0; r < h; ++r) {
            for (int c = 0; c < w; ++c) {
                // Samples depend on row and column but not on the stride, so two frames of equal
                // size hold the same picture whatever their pitch. The comparison with the packed
                // frame relies on this.
                y()[r * stride + c] = (uint8_t)(16 + (r * 23 + c * 5) % 220);
            }
        }
        for (int r = 0; r < chromaHeight(); ++r) {
            for (int c = 0; c < chromaWidth(); ++c) {
                u()[r * chromaPitch() + c] = (uint8_t)(16 + (r * 37 + c * 11) % 225);
                v()[r * chromaPitch() + c] = (uint8_t)(240 - (r * 13 + c * 29) % 225);
            }
        }
    }
    // Rounds up so that an odd last column or row keeps a chroma sample: width 37 gives 19.
    int chromaWidth() const { return (width + 1) / 2; }
    int chromaHeight() const { return (height + 1) / 2; }
    int chromaPitch() const { return (stride + 1) / 2; }
    uint8_t *y() { return bytes.data(); }
    // For 37x21 with stride 63, U starts at 63 * 21 = 1323, and V follows 32 * 11 bytes later, at
    // 1675. Offsets taken from the width instead of the stride would land inside the luma plane.
    uint8_t *u() { return y() + (size_t)stride * height; }
    uint8_t *v() { return u() + (size_t)chromaPitch() * chromaHeight(); }
};

// Odd sizes and chroma rows wider than their samples: the picture drawn 1:1 is libyuv's
// I420ToARGB of the same planes (within the shader's rounding, measured at most 2 levels), and
// exactly what the same picture gives packed.
TEST_F(D3DRender, I420ChromaPitchAndOddSizes) {
    struct Case {
        const char *name;
        // Stride 63 gives a chroma pitch of 32 against 19 samples, while stride 37 gives exactly
        // 19. The odd strides check that the pitch is rounded up: 41 must give 21, not 20.
        int width, height, stride;
    } cases[] = {
        {"chroma pitch 13 beyond its samples, odd luma stride", 37, 21, 63},
        {"odd width, packed rows", 37, 21, 37},
        {"odd width, even stride", 45, 30, 58},
        {"even width, odd stride", 40, 22, 41},
    };
    uintptr_t source = Tavo_D3DCreateVideoSource(device_, 0, 0, 10);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        StridedI420 frame(c.width, c.height, c.stride);
        std::vector<Bgra> want((size_t)c.width * c.height);
        libyuv::I420ToARGB(frame.y(), c.stride, frame.u(), frame.chromaPitch(), frame.v(), frame.chromaPitch(),
                           (uint8_t *)want.data(), c.width * 4, c.width, c.height);
        // The rectangle has the picture's own size, so each pixel shows one luma sample unscaled
        // and can be matched with libyuv's pixel at the same place.
        const TavoD3DRect rect{0, 0, c.width, c.height};
        // Uses EXPECT_NE because the lambda returns a Scene, and gtest's ASSERT macros work only
        // in functions that return void.
        auto draw = [&](const StridedI420 &picture) {
            EXPECT_NE(Tavo_D3DUpdateVideoSource(device_, source, (intptr_t)picture.bytes.data(), picture.width,
                                                picture.height, picture.stride, TAVO_FORMAT_I420, 0),
                      0);
            return Render([&] { Tavo_D3DRender(device_, source, &rect, 0); });
        };
        const Scene strided = draw(frame);
        int worst = 0;
        int wrong = 0;
        for (int y = 0; y < c.height; ++y) {
            for (int x = 0; x < c.width; ++x) {
                const Bgra g = strided.at(x, y), w = want[(size_t)y * c.width + x];
                const int off = std::max({abs(g.r - w.r), abs(g.g - w.g), abs(g.b - w.b), abs(g.a - w.a)});
                worst = std::max(worst, off);
                if (off > 2 && wrong++ < 3) {
                    ADD_FAILURE() << "at (" << x << ", " << y << ") " << g << " want " << w;
                }
            }
        }
        EXPECT_LE(worst, 2);
        // Passing the width as the stride removes the luma padding and leaves chroma rows of
        // (width + 1) / 2 bytes, which is their sample count.
        const Scene packed = draw(StridedI420(c.width, c.height, c.width));  // the same samples
        // Compares whole scenes byte for byte, the black around the picture included. No tolerance
        // is needed, as the samples and the drawing are the same and only the layout in memory
        // differs.
        EXPECT_TRUE(memcmp(strided.pixels.data(), packed.pixels.data(), strided.pixels.size() * sizeof(Bgra)) == 0);
    }
    Tavo_D3DDeleteVideoSource(source);
}

// Accepted and refused values stand side by side at the limits: ARGB stride 16 and 15 for four
// pixels, width 8192 and 8193. Refusal has to come before the pixels are read, as `red` has just
// 64 bytes behind its address.
TEST_F(D3DRender, UpdatesRefuseWhatTheyCannotTake) {
    ArgbPicture red(4, 4, kRed);
    uintptr_t source = NewArgbSource(red);
    uintptr_t other = Tavo_D3DCreateDevice(16, 16);
    // Exactly the bytes of the widest accepted case, 8192 * 2 pixels of 4 bytes.
    std::vector<uint8_t> big((size_t)8192 * 2 * 4);
    const intptr_t px = red.address();
    struct Case {
        const char *name;
        uintptr_t device, source;
        // Pointer-sized fields let a width of 2^40 reach the call without being narrowed in the
        // table. The 8x4 I420 case needs 32 + 8 + 8 = 48 bytes and so fits in the 64 of `red`.
        intptr_t pixels, width, height, stride, format;
        int ok;
    } cases[] = {
        {"null pixels", device_, source, 0, 4, 4, 0, TAVO_FORMAT_ARGB, 0},
        {"width 0", device_, source, px, 0, 4, 0, TAVO_FORMAT_ARGB, 0},
        {"height -1", device_, source, px, 4, -1, 0, TAVO_FORMAT_ARGB, 0},
        {"width 8193", device_, source, px, 8193, 1, 0, TAVO_FORMAT_ARGB, 0},
        {"width beyond int", device_, source, px, (intptr_t)1 << 40, 1, 0, TAVO_FORMAT_ARGB, 0},
        {"short ARGB stride", device_, source, px, 4, 4, 15, TAVO_FORMAT_ARGB, 0},
        {"short I420 stride", device_, source, px, 4, 4, 3, TAVO_FORMAT_I420, 0},
        {"negative stride", device_, source, px, 4, 4, -16, TAVO_FORMAT_ARGB, 0},
        {"unknown format", device_, source, px, 4, 4, 0, 5, 0},
        {"unknown source", device_, source + 1000, px, 4, 4, 0, TAVO_FORMAT_ARGB, 0},
        {"source of another device", other, source, px, 4, 4, 0, TAVO_FORMAT_ARGB, 0},
        {"exact ARGB stride", device_, source, px, 4, 4, 16, TAVO_FORMAT_ARGB, 1},
        {"I420 in the same bytes", device_, source, px, 8, 4, 0, TAVO_FORMAT_I420, 1},
        {"widest", device_, source, (intptr_t)big.data(), 8192, 2, 0, TAVO_FORMAT_ARGB, 1},
    };
    for (const Case &c : cases) {
        // Both sides are reduced to true or false, since success is any value other than 0.
        EXPECT_EQ(Tavo_D3DUpdateVideoSource(c.device, c.source, c.pixels, c.width, c.height, c.stride, c.format, 0) !=
                      0,
                  c.ok != 0)
            << c.name;
    }
    Tavo_D3DDeleteDevice(other);
    Tavo_D3DDeleteVideoSource(source);
}

// An update must take the pixels before it returns, while the upload to the GPU waits for a draw.
// The first half checks the copy, the second counts the uploads.
TEST_F(D3DRender, TheCallerMayReuseItsBufferAtOnce) {
    ArgbPicture picture(4, 4, kRed);
    uintptr_t source = NewArgbSource(picture);
    std::fill(picture.pixels.begin(), picture.pixels.end(), kBlue);  // after the update returned
    ExpectBox(Render([&] { Tavo_D3DRender(device_, source, nullptr, 0); }), 0, 0, kWidth, kHeight, kRed, kBlack);
    // Only the newest of several updates is uploaded, once.
    D3DTest_ResetCounts();
    // Each `next` is destroyed at the end of its round, so by the time the scene is drawn none of
    // the three buffers exists any more.
    for (Bgra c : {kGreen, kWhite, kBlue}) {
        ArgbPicture next(4, 4, c);
        ASSERT_NE(Tavo_D3DUpdateVideoSource(device_, source, next.address(), 4, 4, 0, TAVO_FORMAT_ARGB, 0), 0);
    }
    ExpectBox(Render([&] { Tavo_D3DRender(device_, source, nullptr, 0); }), 0, 0, kWidth, kHeight, kBlue, kBlack);
    ExpectBox(Render([&] { Tavo_D3DRender(device_, source, nullptr, 0); }), 0, 0, kWidth, kHeight, kBlue, kBlack);
    // Three updates and two scenes give one upload: green and white are replaced before a draw
    // needs them, and the second scene reuses the texture of the first.
    EXPECT_EQ(D3DTest_Uploads(), 1);
    Tavo_D3DDeleteVideoSource(source);
}

// ---- Image sources ----

class D3DImage : public DeviceTest {
  protected:
    // The process id in the name keeps test processes sharing a working directory from overwriting
    // each other's files. The path is remembered so that TearDown can remove the file even when
    // the test fails.
    std::string Write(const pngfix::Picture &picture, const pngfix::Layout &layout, const char *name) {
        std::string path = std::string("d3d_image_") + name + "_" + std::to_string(getpid()) + ".png";
        EXPECT_TRUE(pngfix::WritePng(path, picture, layout));
        paths_.push_back(path);
        return path;
    }
    void TearDown() override {
        for (const auto &p : paths_) {
            unlink(p.c_str());
        }
        // The override hides the base version, so it must be called here or the device would stay
        // alive.
        DeviceTest::TearDown();
    }
    std::vector<std::string> paths_;
};

// The PNG fixture writes colours as r, g, b, a, unlike Bgra, so {255, 0, 0, 255} is red here.
TEST_F(D3DImage, DrawsAtItsPositionAndSizeWithItsAlpha) {
    pngfix::Picture picture(40, 30, {255, 0, 0, 255});
    for (int y = 0; y < 30; ++y) {
        for (int x = 20; x < 40; ++x) {
            picture.at(x, y) = {0, 255, 0, 128};  // right half: half-transparent green
        }
    }
    std::string path = Write(picture, pngfix::Layout{}, "alpha");
    uintptr_t image = Tavo_D3DCreateVideoSourceFromImageFile(device_, path.c_str(), 100, 60);
    ASSERT_NE(image, 0u);
    ArgbPicture blue(2, 2, kBlue);
    uintptr_t background = NewArgbSource(blue);
    Scene scene = Render([&] {
        Tavo_D3DRender(device_, background, nullptr, 0);
        // Without a rectangle an image uses its creation position and its own size: 40x30 at (100,
        // 60) covers x 100 to 139 and y 60 to 89.
        Tavo_D3DRender(device_, image, nullptr, 0);
    });
    EXPECT_TRUE(Near(scene.at(100, 60), kRed, 0));
    EXPECT_TRUE(Near(scene.at(119, 89), kRed, 0));
    // Green at alpha 128 over blue leaves 128 green and 255 - 128 = 127 blue.
    EXPECT_TRUE(Near(scene.at(125, 70), Bgra{127, 128, 0, 255}, 2)) << scene.at(125, 70);
    EXPECT_TRUE(Near(scene.at(99, 60), kBlue, 0));
    EXPECT_TRUE(Near(scene.at(140, 60), kBlue, 0));  // own width ends at 139
    EXPECT_TRUE(Near(scene.at(100, 90), kBlue, 0));  // own height ends at 89
    // With a rectangle it is scaled into it like any source.
    const TavoD3DRect rect{0, 0, 80, 60};
    // The rectangle replaces both the position and the size, doubling the picture so that its
    // halves meet at x 40. There is no background this time, so the green half blends with black
    // and gives 128.
    Scene scaled = Render([&] { Tavo_D3DRender(device_, image, &rect, 0); });
    EXPECT_TRUE(Near(scaled.at(10, 30), kRed, 0));
    EXPECT_TRUE(Near(scaled.at(70, 30), Bgra{0, 128, 0, 255}, 2)) << scaled.at(70, 30);
    Tavo_D3DDeleteVideoSource(image);
    Tavo_D3DDeleteVideoSource(background);
}

// For the accepted colour types only the loading is checked, not the pixels. Each refusal must
// return 0: wrong content despite the .png name, a missing file, a null path, and a good file with
// an unknown device.
TEST_F(D3DImage, AnyColourTypeAndTheFilesTheLoaderRefuses) {
    pngfix::Picture picture(8, 8, {0, 0, 255, 255});
    pngfix::Layout grey;
    grey.colorType = PNG_COLOR_TYPE_GRAY;
    pngfix::Layout palette;
    palette.colorType = PNG_COLOR_TYPE_PALETTE;
    std::string blue = Write(picture, pngfix::Layout{}, "rgba");
    std::string gray = Write(picture, grey, "grey");
    std::string indexed = Write(picture, palette, "palette");
    for (const std::string &path : {blue, gray, indexed}) {
        uintptr_t image = Tavo_D3DCreateVideoSourceFromImageFile(device_, path.c_str(), 0, 0);
        EXPECT_NE(image, 0u) << path;
        Tavo_D3DDeleteVideoSource(image);
    }
    std::string notPng = std::string("d3d_image_text_") + std::to_string(getpid()) + ".png";
    FILE *f = fopen(notPng.c_str(), "wb");
    fputs("not a picture", f);
    fclose(f);
    paths_.push_back(notPng);
    EXPECT_EQ(Tavo_D3DCreateVideoSourceFromImageFile(device_, notPng.c_str(), 0, 0), 0u);
    EXPECT_EQ(Tavo_D3DCreateVideoSourceFromImageFile(device_, "/nonexistent/logo.png", 0, 0), 0u);
    EXPECT_EQ(Tavo_D3DCreateVideoSourceFromImageFile(device_, nullptr, 0, 0), 0u);
    EXPECT_EQ(Tavo_D3DCreateVideoSourceFromImageFile(device_ + 1000, blue.c_str(), 0, 0), 0u);
}

TEST_F(D3DImage, AnImagePartlyOutsideIsClipped) {
    pngfix::Picture picture(50, 50, {255, 255, 255, 255});
    std::string path = Write(picture, pngfix::Layout{}, "clip");
    // At (300, -30) the 50x50 image reaches x 349 and y 19, so what remains in the scene is x 300
    // to 319 and y 0 to 19.
    uintptr_t image = Tavo_D3DCreateVideoSourceFromImageFile(device_, path.c_str(), kWidth - 20, -30);
    ASSERT_NE(image, 0u);
    ExpectBox(Render([&] { Tavo_D3DRender(device_, image, nullptr, 0); }), kWidth - 20, 0, kWidth, 20, kWhite, kBlack);
    Tavo_D3DDeleteVideoSource(image);
}

}  // namespace
}  // namespace d3dtest
