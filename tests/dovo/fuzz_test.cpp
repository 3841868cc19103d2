// Fuzz-style checks with a fixed seed: mutated and random PNG bytes must never crash the
// decoder (run under ASan), and random rectangles must never make the merge or the
// watermark touch a byte outside the planes.

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <zlib.h>

#include <random>
#include <vector>

#include "base/dovo.h"
#include "tests/dovo/guarded_frame.h"
#include "tests/dovo/png_decode.h"
#include "tests/dovo/png_writer.h"

namespace {

using guarded::Frame;
using pngfix::Layout;
using pngfix::Picture;
using pngfix::TempFile;

// Random but repeatable input goes to the PNG decoder, the merge and the watermark, and the tests
// look for crashes, sizes beyond the limits and damaged guard bytes around the planes. Both tests
// draw from this one generator, so the values a test sees depend on how many draws came before it,
// and running it alone gives it other inputs. PNG files are first written in several layouts, then
// damaged by Mutate() and decoded from memory, with every tenth also going through the functions
// that take a path.
std::mt19937 &Rng() {
    static std::mt19937 rng(20240611);
    return rng;
}

int Uniform(int lo, int hi) {
    // Both ends are included, and lo must not exceed hi.
    return std::uniform_int_distribution<int>(lo, hi)(Rng());
}

// A position, mostly near the frame, now and then at the ends of the int range.
int Position(int span) {
    // One draw in ten lands within 3 of INT_MIN or INT_MAX, where adding a width to the position
    // would overflow an int. The others range from one span before the frame to one span past it:
    // -24 to 48 for a span of 24.
    switch (Uniform(0, 9)) {
    case 0:
        return Uniform(0, 1) ? INT_MIN + Uniform(0, 3) : INT_MAX - Uniform(0, 3);
    default:
        return Uniform(-span, 2 * span);
    }
}

// Recomputes every chunk's CRC, so that damage reaches the decoder's inner stages.
void FixCrcs(std::vector<uint8_t> &png) {
    // Chunks start after the 8-byte signature. Each takes 12 bytes besides its data: length, type
    // and CRC, 4 bytes apiece.
    size_t at = 8;
    while (at + 12 <= png.size()) {
        uint32_t length = (uint32_t)png[at] << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3];
        // The loop condition keeps this subtraction from wrapping, whereas adding 12 to a damaged
        // length could. A length that runs past the end stops the walk, and later chunks keep
        // their old CRCs.
        if (length > png.size() - at - 12) {
            return;
        }
        // The CRC covers the type and the data but not the length field, hence the start at at + 4
        // and the 4 extra bytes. It is stored high byte first.
        uint32_t crc = (uint32_t)crc32(0, &png[at + 4], 4 + length);
        for (int i = 0; i < 4; ++i) {
            png[at + 8 + length + i] = (uint8_t)(crc >> (24 - 8 * i));
        }
        at += 12 + length;
    }
}

std::vector<uint8_t> Mutate(const std::vector<uint8_t> &base) {
    std::vector<uint8_t> png = base;
    switch (Uniform(0, 4)) {
    case 0:  // flip a few bytes
        // Starts after the signature, so the file is still taken for a PNG. XOR with a non-zero
        // value makes each flip a real change.
        for (int i = Uniform(1, 8); i > 0; --i)
            png[Uniform(8, (int)png.size() - 1)] ^= (uint8_t)Uniform(1, 255);
        break;
    case 1:  // cut off
        png.resize(Uniform(0, (int)png.size() - 1));
        break;
    case 2:  // random bytes spliced in
        // Inserts one value repeated up to 64 times, possibly at the very end. Everything behind
        // it shifts, so chunk boundaries no longer match the lengths.
        png.insert(png.begin() + Uniform(8, (int)png.size()), (size_t)Uniform(1, 64), (uint8_t)Uniform(0, 255));
        break;
    case 3:  // a valid signature, then noise
        png.resize(8 + Uniform(0, 300));
        for (size_t i = 8; i < png.size(); ++i)
            png[i] = (uint8_t)Uniform(0, 255);
        break;
    default:  // flip and make the checksums right again
        // Starting at 16 spares the first chunk's length and type, so FixCrcs() can step over that
        // chunk and the damaged header values arrive with a valid CRC.
        for (int i = Uniform(1, 4); i > 0; --i)
            png[Uniform(16, (int)png.size() - 1)] ^= (uint8_t)Uniform(1, 255);
        FixCrcs(png);
        break;
    }
    return png;
}

TEST(Fuzz, RandomPngBytesNeverCrashTheDecoder) {
    const Layout layouts[] = {{PNG_COLOR_TYPE_RGB_ALPHA, 8, false, false},
                              {PNG_COLOR_TYPE_PALETTE, 4, true, true},
                              {PNG_COLOR_TYPE_GRAY, 2, false, false},
                              {PNG_COLOR_TYPE_RGB, 16, true, false},
                              {PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, false}};
    std::vector<std::vector<uint8_t>> bases;
    for (const Layout &layout : layouts) {
        Picture pic(Uniform(1, 20), Uniform(1, 20), {0, 0, 0, 255});
        // Red has 4 possible values and green and alpha 2 each: 16 colours, as many as a 4-bit
        // palette can hold.
        for (auto &p : pic.pixels)
            p = {(uint8_t)(Uniform(0, 3) * 85), (uint8_t)(Uniform(0, 1) * 255), 0, (uint8_t)(Uniform(0, 1) * 255)};
        TempFile file("base.png");
        ASSERT_TRUE(pngfix::WritePng(file.path(), pic, layout));
        bases.push_back(pngfix::ReadFileBytes(file.path()));
    }
    int decoded = 0;
    TempFile file("fuzz.png");
    for (int i = 0; i < 1500; ++i) {
        std::vector<uint8_t> png = Mutate(bases[i % bases.size()]);
        pngtest::Image img;
        if (pngtest::DecodePngMemory(png.data(), png.size(), &img)) {
            ++decoded;
            ASSERT_GT(img.width, 0);
            ASSERT_LE(img.width, DOVO_MAX_SIDE);
            // The product is taken in 64 bits so that it cannot wrap and slip under the limit.
            ASSERT_LE((uint64_t)img.width * img.height, DOVO_MAX_PNG_PIXELS);
            unsigned sum = 0;
            for (size_t k = 0; k < (size_t)img.width * img.height * 4; ++k)
                sum += img.pixels[k];  // ASan reads it all
            (void)sum;
            // A successful decode hands the pixel buffer to the caller, who releases it with
            // free().
            free(img.pixels);
        }
        if (i % 10 == 0) {  // through the file paths too
            ASSERT_TRUE(pngfix::WriteFileBytes(file.path(), png));
            DovoPngFrame *frame = Dovo_GetPngFrame(file.c_str());
            // Null is a normal answer for a damaged file. Otherwise the caller frees the three
            // planes and then the struct that holds their pointers.
            if (frame) {
                free(frame->planeY), free(frame->planeU), free(frame->planeV), free(frame);
            }
            WaterMarkParam param = {file.c_str(), Position(8), Position(8), Uniform(0, 16), Uniform(0, 16)};
            // The mark may be null here, and the call below must then still return 0 and leave the
            // guards intact. Only Close is skipped for null.
            DovoWaterMark *mark = Dovo_Video_WaterMark_Open(&param);
            Frame target(Uniform(1, 24), Uniform(1, 24), Uniform(0, 3));
            EXPECT_EQ(Dovo_Video_WaterMark_ProFrame(mark, &target.frame), 0);
            EXPECT_EQ(target.GuardsBroken(), 0);
            if (mark)
                Dovo_Video_WaterMark_Close(mark);
        }
    }
    // Some mutations leave a decodable file: both sides of the decoder were exercised.
    RecordProperty("decoded", decoded);
    EXPECT_GT(decoded, 0);
}

TEST(Fuzz, RandomRectanglesStayInsideThePlanes) {
    for (int i = 0; i < 600; ++i) {
        Frame src(Uniform(1, 24), Uniform(1, 24), Uniform(0, 4));
        Frame dst(Uniform(1, 40), Uniform(1, 40), Uniform(0, 4));
        src.y.Fill([](int x, int y) { return (uint8_t)(x * 31 + y); });
        src.u.Fill([](int x, int y) { return (uint8_t)(x + y * 17); });
        src.v.Fill([](int x, int y) { return (uint8_t)(x * y); });
        int x = Position(dst.frame.width), y = Position(dst.frame.height);
        // A position wholly outside the target is not an error: the merge must return 0 whatever
        // part of the source is visible.
        ASSERT_EQ(Dovo_MergeYuv420(&src.frame, &dst.frame, x, y), 0);
        ASSERT_EQ(dst.GuardsBroken(), 0) << "merge " << src.frame.width << "x" << src.frame.height << " into "
                                         << dst.frame.width << "x" << dst.frame.height << " at " << x << "," << y;
        ASSERT_EQ(src.GuardsBroken(), 0);
    }
    TempFile file("rect.png");
    for (int i = 0; i < 120; ++i) {
        Picture pic(Uniform(1, 20), Uniform(1, 20), {200, 30, 90, (uint8_t)Uniform(0, 255)});
        ASSERT_TRUE(pngfix::WritePng(file.path(), pic));
        // Sizes from -2 to 30 include zero and negative ones, and opening must succeed with those
        // too.
        WaterMarkParam param = {file.c_str(), Position(16), Position(16), Uniform(-2, 30), Uniform(-2, 30)};
        DovoWaterMark *mark = Dovo_Video_WaterMark_Open(&param);
        ASSERT_NE(mark, nullptr);
        // One mark serves four frames of different sizes, so clipping worked out for one frame
        // must not be reused on a smaller one.
        for (int k = 0; k < 4; ++k) {
            Frame frame(Uniform(1, 40), Uniform(1, 40), Uniform(0, 4));
            ASSERT_EQ(Dovo_Video_WaterMark_ProFrame(mark, &frame.frame), 0);
            ASSERT_EQ(frame.GuardsBroken(), 0)
                << "watermark " << pic.width << "x" << pic.height << " at " << param.x << "," << param.y << " into "
                << frame.frame.width << "x" << frame.frame.height;
        }
        Dovo_Video_WaterMark_Close(mark);
    }
}

}  // namespace
