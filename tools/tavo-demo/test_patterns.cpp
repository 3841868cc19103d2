// Test patterns in limited-range YUV, and the generated PNG pictures.
#include "test_patterns.h"

#include <cmath>
#include <cstdlib>

#include "rgb_image.h"
#include "y4m_file.h"

namespace {

struct Colour {
    uint8_t y, u, v;
};
// The eight bars of a test card at 75 %, limited range.
constexpr Colour kBars[] = {{180, 128, 128}, {168, 44, 136}, {145, 147, 44}, {133, 63, 52},
                            {63, 193, 204},  {51, 109, 212}, {28, 212, 120}, {16, 128, 128}};

// Paints the colour of pick(x, y) into every luma sample and every chroma cell (sampled at
// the cell's top-left luma position).
template <typename Pick> void paint(YuvFrame *frame, Pick pick) {
    for (int32_t y = 0; y < frame->height; ++y) {
        // Widened before multiplying, so that the offset of a late row in a large picture can't
        // overflow 32 bits.
        uint8_t *row = frame->planeY + static_cast<ptrdiff_t>(y) * frame->strideY;
        for (int32_t x = 0; x < frame->width; ++x) {
            row[x] = pick(x, y).y;
        }
    }
    // Halves are rounded down, which is why the sides must be even: a width of 5 would paint 2 of
    // the 3 chroma columns that Pattern_NewFrame allocates.
    for (int32_t cy = 0; cy < frame->height / 2; ++cy) {
        for (int32_t cx = 0; cx < frame->width / 2; ++cx) {
            const Colour c = pick(cx * 2, cy * 2);
            frame->planeU[cy * frame->strideU + cx] = c.u;
            frame->planeV[cy * frame->strideV + cx] = c.v;
        }
    }
}

}  // namespace

// The planes come back uninitialised; the caller has to fill them.
YuvFrame *Pattern_NewFrame(int32_t width, int32_t height) {
    // Zeroed memory leaves the plane pointers null until they are set, and the remaining fields at
    // zero.
    YuvFrame *frame = static_cast<YuvFrame *>(std::calloc(1, sizeof(YuvFrame)));
    if (frame == nullptr) {
        return nullptr;
    }
    frame->width = width;
    frame->height = height;
    frame->strideY = width;
    // Chroma of (width + 1) / 2 x (height + 1) / 2: what a packed picture of an odd size holds.
    const size_t chroma = static_cast<size_t>((width + 1) / 2) * static_cast<size_t>((height + 1) / 2);
    frame->strideU = frame->strideV = (width + 1) / 2;
    frame->planeY = static_cast<uint8_t *>(std::malloc(static_cast<size_t>(width) * height));
    frame->planeU = static_cast<uint8_t *>(std::malloc(chroma));
    frame->planeV = static_cast<uint8_t *>(std::malloc(chroma));
    // Checked once for all three planes, so whatever was allocated is released together with the
    // record.
    if (frame->planeY == nullptr || frame->planeU == nullptr || frame->planeV == nullptr) {
        Y4m_FreeFrame(frame);
        return nullptr;
    }
    return frame;
}

void Pattern_Bars(YuvFrame *frame, int n) {
    // At least 1, as a frame narrower than 8 pixels would otherwise divide by zero below.
    const int32_t barWidth = frame->width / 8 > 0 ? frame->width / 8 : 1;
    // Moves 8 pixels per picture: at a width of 640 a bar is 80 wide, so the card shifts by one
    // bar every 10 pictures and repeats after 80.
    paint(frame, [&](int32_t x, int32_t) { return kBars[((x + n * 8) / barWidth) % 8]; });
}

void Pattern_Checker(YuvFrame *frame, int n) {
    const Colour a{200, 110, 150}, b{60, 160, 90};
    // Squares of 40 pixels, coloured by whether column plus row is odd. Adding to the coordinates
    // moves the pattern 3 pixels left and 2 up per picture.
    paint(frame, [&](int32_t x, int32_t y) { return (((x + n * 3) / 40 + (y + n * 2) / 40) % 2) ? a : b; });
}

void Pattern_Sweep(YuvFrame *frame, int n) {
    const int32_t box = frame->height / 4 > 8 ? frame->height / 4 : 8;
    // Runs from -box, just outside the left edge, to width - 1. For 640x480 the box is 120 wide:
    // picture 0 starts at -120, picture 10 at 0, and the cycle is 760 pixels long.
    const int32_t boxX = (n * 12) % (frame->width + box) - box;
    const int32_t boxY = (frame->height - box) / 2;
    paint(frame, [&](int32_t x, int32_t y) {
        if (x >= boxX && x < boxX + box && y >= boxY && y < boxY + box) {
            return Colour{235, 128, 128};
        }
        // Luma climbs from 16 at the top to at most 215, so it fits a byte and stays darker than
        // the box.
        return Colour{static_cast<uint8_t>(16 + y * 200 / frame->height), 90, 200};
    });
}

bool Pattern_WriteScenePng(const std::string &path, int32_t size, std::string &error) {
    RgbImage image(size, size, Rgb{20, 24, 40});
    const double r = size * 0.42, c = size / 2.0;
    for (int32_t y = 0; y < size; ++y) {
        for (int32_t x = 0; x < size; ++x) {
            const double dx = x - c, dy = y - c;
            // Distance in units of the radius, so the rim is at 1.0.
            const double d = std::sqrt(dx * dx + dy * dy) / r;
            if (d <= 1.0) {
                // Brightness falls off from a highlight a third of the radius left of and above
                // the centre: 1.0 there, about 0.72 at the centre. The far rim would get about
                // 0.12 and is held at 0.2.
                const double light =
                    1.0 - 0.6 * std::sqrt((dx + r / 3) * (dx + r / 3) + (dy + r / 3) * (dy + r / 3)) / r;
                const double l = light < 0.2 ? 0.2 : light;
                image.Set(x, y, Rgb{static_cast<uint8_t>(250 * l), static_cast<uint8_t>(150 * l), 40});
            }
        }
    }
    // Drawn after the disc, so the border and the label stay on top.
    image.FillRect(0, 0, size, 3, Rgb{240, 240, 240});
    image.FillRect(0, size - 3, size, 3, Rgb{240, 240, 240});
    image.FillRect(0, 0, 3, size, Rgb{240, 240, 240});
    image.FillRect(size - 3, 0, 3, size, Rgb{240, 240, 240});
    Text_Draw(image, 8, 8, "PNG", Rgb{240, 240, 240}, 2);
    return Png_WriteRgb(path, image, error);
}

bool Pattern_WriteWatermarkPng(const std::string &path, std::string &error) {
    const std::string caption = "libtavo demo";
    const int32_t scale = 3;
    // The extra 24 and 20 pixels are twice the 12 and 10 the caption is drawn at, which centres
    // it; change them together.
    RgbImage image(Text_Width(caption, scale) + 24, kTextHeight * scale + 20, Rgb{30, 30, 30});
    Text_Draw(image, 12, 10, caption, Rgb{255, 255, 255}, scale);
    return Png_WriteRgb(path, image, error);
}
