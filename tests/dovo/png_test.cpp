// PNG loading: every colour type decodes to the right ARGB picture, PNG frames carry I420
// planes in their own heap blocks, and damaged or hostile files give null.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <zlib.h>

#include <fstream>
#include <string>
#include <vector>

#include "base/dovo.h"
#include "tests/dovo/png_decode.h"
#include "tests/dovo/png_writer.h"
#include "tests/os/test_os.h"

namespace {

using pngfix::Layout;
using pngfix::Picture;
using pngfix::Rgba;
using pngfix::TempFile;

// A 9 x 7 picture (odd on purpose) of four colours in quadrants.
Picture Quadrants(uint8_t alphaBottomRight = 255) {
    Picture pic(9, 7, {255, 0, 0, 255});
    for (int y = 0; y < 7; ++y) {
        for (int x = 0; x < 9; ++x) {
            if (x >= 4 && y < 3)
                pic.at(x, y) = {0, 255, 0, 255};
            if (x < 4 && y >= 3)
                pic.at(x, y) = {0, 0, 255, 255};
            if (x >= 4 && y >= 3)
                pic.at(x, y) = {255, 255, 255, alphaBottomRight};
        }
    }
    return pic;
}

// The same picture as a grey one: the red channel repeated, alpha kept.
Picture AsGrey(const Picture &pic) {
    Picture grey = pic;
    for (Rgba &p : grey.pixels)
        p.g = p.b = p.r;
    return grey;
}

Rgba ArgbAt(const pngtest::Image &img, int x, int y) {
    const uint8_t *p = img.pixels + ((size_t)y * img.width + x) * 4;
    return {p[2], p[1], p[0], p[3]};
}

struct LayoutCase {
    const char *name;
    Layout layout;
    bool grey;
    uint8_t alpha;  // of the bottom-right quadrant in the file
};

class PngDecode : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(PngDecode, EveryColourTypeBecomesTheSameArgbPicture) {
    const LayoutCase &c = GetParam();
    Picture pic = Quadrants(c.alpha);
    if (c.grey)
        pic = AsGrey(pic);
    TempFile file(std::string(c.name) + ".png");
    ASSERT_TRUE(pngfix::WritePng(file.path(), pic, c.layout));

    pngtest::Image img;
    ASSERT_TRUE(pngtest::DecodePngFile(file.c_str(), &img));
    ASSERT_EQ(img.width, 9);
    ASSERT_EQ(img.height, 7);
    int wrong = 0;
    for (int y = 0; y < 7; ++y) {
        for (int x = 0; x < 9; ++x) {
            Rgba want = pic.at(x, y);
            if (c.layout.transparentKey && c.layout.colorType != PNG_COLOR_TYPE_PALETTE && want == pic.pixels[0]) {
                want.a = 0;  // the colour key makes the first pixel's colour transparent
            }
            wrong += !(ArgbAt(img, x, y) == want);
        }
    }
    EXPECT_EQ(wrong, 0);
    free(img.pixels);
}

Layout L(int colorType, int bitDepth, bool interlaced = false, bool key = false) {
    Layout l;
    l.colorType = colorType;
    l.bitDepth = bitDepth;
    l.interlaced = interlaced;
    l.transparentKey = key;
    return l;
}

INSTANTIATE_TEST_SUITE_P(
    ColourTypes, PngDecode,
    ::testing::Values(LayoutCase{"rgba8", L(PNG_COLOR_TYPE_RGB_ALPHA, 8), false, 128},
                      LayoutCase{"rgba16", L(PNG_COLOR_TYPE_RGB_ALPHA, 16), false, 0},
                      LayoutCase{"rgb8", L(PNG_COLOR_TYPE_RGB, 8), false, 255},
                      LayoutCase{"rgb16", L(PNG_COLOR_TYPE_RGB, 16), false, 255},
                      LayoutCase{"rgbKey", L(PNG_COLOR_TYPE_RGB, 8, false, true), false, 255},
                      LayoutCase{"grey8", L(PNG_COLOR_TYPE_GRAY, 8), true, 255},
                      LayoutCase{"grey1", L(PNG_COLOR_TYPE_GRAY, 1), true, 255},
                      LayoutCase{"grey4", L(PNG_COLOR_TYPE_GRAY, 4), true, 255},
                      LayoutCase{"grey16", L(PNG_COLOR_TYPE_GRAY, 16), true, 255},
                      LayoutCase{"greyKey", L(PNG_COLOR_TYPE_GRAY, 8, false, true), true, 255},
                      LayoutCase{"greyAlpha8", L(PNG_COLOR_TYPE_GRAY_ALPHA, 8), true, 64},
                      LayoutCase{"greyAlpha16", L(PNG_COLOR_TYPE_GRAY_ALPHA, 16), true, 255},
                      LayoutCase{"palette8", L(PNG_COLOR_TYPE_PALETTE, 8), false, 255},
                      LayoutCase{"palette2", L(PNG_COLOR_TYPE_PALETTE, 2), false, 255},
                      LayoutCase{"paletteAlpha", L(PNG_COLOR_TYPE_PALETTE, 8, false, true), false, 100},
                      LayoutCase{"interlacedRgba", L(PNG_COLOR_TYPE_RGB_ALPHA, 8, true), false, 200},
                      LayoutCase{"interlacedPalette", L(PNG_COLOR_TYPE_PALETTE, 4, true, true), false, 0}),
    [](const ::testing::TestParamInfo<LayoutCase> &info) { return std::string(info.param.name); });

TEST(PngFrame, FourHeapBlocksWithI420OfThePicture) {
    TempFile file("frame.png");
    ASSERT_TRUE(pngfix::WritePng(file.path(), Quadrants(0)));
    DovoPngFrame *frame = Dovo_GetPngFrame(file.c_str());
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->width, 9);
    EXPECT_EQ(frame->height, 7);
    EXPECT_EQ(frame->strideY, 9);
    EXPECT_EQ(frame->strideU, 5);
    EXPECT_EQ(frame->strideV, 5);
    // Red top left, blue bottom left, the transparent quadrant black (BT.601 limited range).
    EXPECT_NEAR(frame->planeY[0], 81, 2);
    EXPECT_NEAR(frame->planeV[0], 240, 2);
    EXPECT_NEAR(frame->planeY[6 * 9 + 0], 41, 2);
    EXPECT_NEAR(frame->planeU[3 * 5 + 0], 240, 2);
    EXPECT_NEAR(frame->planeY[6 * 9 + 8], 16, 2);
    EXPECT_NEAR(frame->planeU[3 * 5 + 4], 128, 2);
    // The odd last chroma column and row are filled too.
    EXPECT_NEAR(frame->planeV[0 * 5 + 4], 34, 3);  // green's V
    // Each block is released on its own (ASan checks they are separate heap blocks).
    free(frame->planeY);
    free(frame->planeU);
    free(frame->planeV);
    free(frame);
}

TEST(PngParam, ReadsTheSizeFromTheHeader) {
    TempFile file("param.png");
    ASSERT_TRUE(pngfix::WritePng(file.path(), Picture(300, 17, {1, 2, 3, 4})));
    int width = 0, height = 0;
    EXPECT_EQ(Dovo_GetPngParam(file.c_str(), &width, &height), 0);
    EXPECT_EQ(width, 300);
    EXPECT_EQ(height, 17);
    EXPECT_NE(Dovo_GetPngParam(file.c_str(), nullptr, &height), 0);
    EXPECT_NE(Dovo_GetPngParam(nullptr, &width, &height), 0);
    EXPECT_EQ(width, 0);
}

// ---- Damaged and hostile files ----

// Rewrites the IHDR size of a PNG and fixes its CRC, so that only the size is wrong.
std::vector<uint8_t> WithSize(std::vector<uint8_t> png, uint32_t width, uint32_t height) {
    const size_t ihdr = 8 + 4;  // signature, chunk length; then "IHDR" and the data
    for (int i = 0; i < 4; ++i) {
        png[ihdr + 4 + i] = (uint8_t)(width >> (24 - 8 * i));
        png[ihdr + 8 + i] = (uint8_t)(height >> (24 - 8 * i));
    }
    uint32_t crc = (uint32_t)crc32(0, &png[ihdr], 4 + 13);
    for (int i = 0; i < 4; ++i) {
        png[ihdr + 17 + i] = (uint8_t)(crc >> (24 - 8 * i));
    }
    return png;
}

// Offset of the first byte of the named chunk's data.
size_t ChunkData(const std::vector<uint8_t> &png, const char *type) {
    size_t at = 8;
    while (at + 8 <= png.size()) {
        uint32_t length = (uint32_t)png[at] << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3];
        if (memcmp(&png[at + 4], type, 4) == 0) {
            return at + 8;
        }
        at += 12 + length;
    }
    return 0;
}

TEST(PngRefusal, DamagedMissingAndHostileFilesGiveNull) {
    TempFile good("good.png");
    Picture pic(64, 48, {10, 20, 30, 255});
    for (int i = 0; i < 64 * 48; ++i)
        pic.pixels[i].g = (uint8_t)(i * 7);  // something to compress
    ASSERT_TRUE(pngfix::WritePng(good.path(), pic));
    const std::vector<uint8_t> png = pngfix::ReadFileBytes(good.path());
    const size_t idat = ChunkData(png, "IDAT");
    ASSERT_GT(idat, 0u);

    std::vector<uint8_t> badCrc = png;
    badCrc[8 + 4 + 4 + 13] ^= 0xFF;  // IHDR's CRC
    std::vector<uint8_t> badData = png;
    for (size_t i = idat + 2; i < idat + 40; ++i)
        badData[i] ^= 0x5A;
    std::vector<uint8_t> notPng(png.begin(), png.end());
    notPng[1] = 'X';

    const struct {
        const char *name;
        std::vector<uint8_t> bytes;
        bool headerReadable;  // Dovo_GetPngParam still reports a size
    } cases[] = {
        {"empty", {}, false},
        {"text", std::vector<uint8_t>({'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n'}), false},
        {"bad signature", notPng, false},
        {"signature only", std::vector<uint8_t>(png.begin(), png.begin() + 8), false},
        {"cut in the header", std::vector<uint8_t>(png.begin(), png.begin() + 20), false},
        {"cut in the image data", std::vector<uint8_t>(png.begin(), png.begin() + idat + 30), true},
        {"cut before the end chunk", std::vector<uint8_t>(png.begin(), png.end() - 12), true},
        {"header checksum wrong", badCrc, false},
        {"image data corrupt", badData, true},
        {"wider than the side limit", WithSize(png, DOVO_MAX_SIDE + 1, 48), false},
        {"taller than the side limit", WithSize(png, 64, 0x7FFFFFFF), false},
        {"too many pixels", WithSize(png, DOVO_MAX_SIDE, DOVO_MAX_SIDE), false},
        {"zero width", WithSize(png, 0, 48), false},
        {"size larger than the data", WithSize(png, 640, 480), true},
    };
    for (const auto &c : cases) {
        TempFile file("bad.png");
        ASSERT_TRUE(pngfix::WriteFileBytes(file.path(), c.bytes));
        EXPECT_EQ(Dovo_GetPngFrame(file.c_str()), nullptr) << c.name;
        pngtest::Image img;
        EXPECT_FALSE(pngtest::DecodePngMemory(c.bytes.data(), c.bytes.size(), &img)) << c.name;
        int width = -1, height = -1;
        EXPECT_EQ(Dovo_GetPngParam(file.c_str(), &width, &height) == 0, c.headerReadable) << c.name;
        if (!c.headerReadable) {
            EXPECT_EQ(width, 0) << c.name;
        }
    }

    // Not there, not a file, no path.
    TempFile missing("missing.png");
    EXPECT_EQ(Dovo_GetPngFrame(missing.c_str()), nullptr);
    EXPECT_EQ(Dovo_GetPngFrame("/"), nullptr);
    EXPECT_EQ(Dovo_GetPngFrame(nullptr), nullptr);
    int width = 0, height = 0;
    EXPECT_NE(Dovo_GetPngParam(missing.c_str(), &width, &height), 0);
    EXPECT_NE(Dovo_GetPngParam("/", &width, &height), 0);

    // And the untouched file still loads, from disk and from memory.
    DovoPngFrame *frame = Dovo_GetPngFrame(good.c_str());
    ASSERT_NE(frame, nullptr);
    free(frame->planeY), free(frame->planeU), free(frame->planeV), free(frame);
    pngtest::Image img;
    ASSERT_TRUE(pngtest::DecodePngMemory(png.data(), png.size(), &img));
    free(img.pixels);
}

// ---- What a file claims never sizes memory ----

void Put32(std::vector<uint8_t> &out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back((uint8_t)(v >> (24 - 8 * i)));
}

// Appends a chunk whose length field says `claimed` while only `data` follows.
void PutChunk(std::vector<uint8_t> &out, const char *type, const std::vector<uint8_t> &data, uint32_t claimed) {
    Put32(out, claimed);
    const size_t at = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    Put32(out, (uint32_t)crc32(0, &out[at], (uInt)(4 + data.size())));
}

// Signature, the IHDR of a 1 x 1 RGB picture, then one chunk claiming 2 GiB with no data:
// 45 bytes in all.
std::vector<uint8_t> ClaimingTwoGibibytes(const char *type) {
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    PutChunk(png, "IHDR", {0, 0, 0, 1, 0, 0, 0, 1, 8, 2, 0, 0, 0}, 13);
    PutChunk(png, type, {}, 0x7FFFFFFFu);
    return png;
}

TEST(PngMemory, AChunkClaimingTwoGibibytesTakesNoMemory) {
    if (!testos::ResetPeakMemory()) {
        GTEST_SKIP() << "the peak resident size cannot be reset here";
    }
    const long limitKb = 64 * 1024;  // the fault took 2 GiB; a decode of 1 pixel needs a few KiB
    for (const char *type : {"tEXt", "zTXt", "iTXt", "iCCP", "eXIf", "prVt"}) {
        SCOPED_TRACE(type);
        const std::vector<uint8_t> png = ClaimingTwoGibibytes(type);
        ASSERT_EQ(45u, png.size());
        TempFile file("claims.png");
        ASSERT_TRUE(pngfix::WriteFileBytes(file.path(), png));

        ASSERT_TRUE(testos::ResetPeakMemory());
        const long before = testos::MemoryKb();
        pngtest::Image img;
        EXPECT_FALSE(pngtest::DecodePngMemory(png.data(), png.size(), &img));
        EXPECT_EQ(Dovo_GetPngFrame(file.c_str()), nullptr);
        int width = -1, height = -1;
        EXPECT_NE(Dovo_GetPngParam(file.c_str(), &width, &height), 0);
        const long peak = testos::PeakMemoryKb();
        ASSERT_GT(before, 0);
        EXPECT_LT(peak - before, limitKb) << "peak grew from " << before << " KiB to " << peak << " KiB";
    }
}

TEST(PngMemory, AncillaryChunksWithRealDataDoNotStopTheDecode) {
    TempFile good("meta.png");
    ASSERT_TRUE(pngfix::WritePng(good.path(), Picture(5, 3, {10, 200, 30, 255})));
    std::vector<uint8_t> png = pngfix::ReadFileBytes(good.path());
    const size_t afterIhdr = 8 + 12 + 13;
    std::vector<uint8_t> text(64 * 1024, 'a');
    memcpy(text.data(), "Comment\0", 8);
    std::vector<uint8_t> chunk;
    PutChunk(chunk, "tEXt", text, (uint32_t)text.size());
    PutChunk(chunk, "gAMA", {0, 0, 0xB1, 0x8F}, 4);
    png.insert(png.begin() + afterIhdr, chunk.begin(), chunk.end());

    pngtest::Image img;
    ASSERT_TRUE(pngtest::DecodePngMemory(png.data(), png.size(), &img));
    EXPECT_EQ(5, img.width);
    EXPECT_EQ(3, img.height);
    EXPECT_EQ(200, img.pixels[1]);  // B, G, R, A: green untouched by the gamma chunk
    free(img.pixels);
}

}  // namespace
