/*
 * 8-bit RGB pictures for the tools' PNG output: snapshots, contact sheets, spectrograms,
 * with a small bitmap font for captions and axis labels.
 */
#ifndef TAVO_TOOLS_COMMON_RGB_IMAGE_H
#define TAVO_TOOLS_COMMON_RGB_IMAGE_H

#include <cstdint>
#include <string>
#include <vector>

struct Rgb {
    uint8_t r, g, b;
};

struct RgbImage {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> pixels;  // rows top first, 3 bytes per pixel

    RgbImage() = default;
    RgbImage(int32_t w, int32_t h, Rgb fill);
    // Writes one pixel; anything outside the picture is ignored.
    void Set(int32_t x, int32_t y, Rgb colour);
    void FillRect(int32_t x, int32_t y, int32_t w, int32_t h, Rgb colour);
};

// A picture from libyuv ARGB bytes (B, G, R, A per pixel), `stride` bytes per row.
RgbImage Rgb_FromArgb(const uint8_t *argb, int32_t width, int32_t height, int32_t stride);
// Draws `src` scaled (nearest pixel) into the w x h rectangle at (x, y) of `dst`, clipped.
void Rgb_DrawScaled(const RgbImage &src, RgbImage &dst, int32_t x, int32_t y, int32_t w, int32_t h);

// Text in a 5x7 font, each font pixel `scale` x `scale` pixels, 6 x scale wide per character;
// characters outside printable ASCII are drawn as '?'. (x, y) is the top left of the text.
void Text_Draw(RgbImage &image, int32_t x, int32_t y, const std::string &text, Rgb colour, int32_t scale = 1);
int32_t Text_Width(const std::string &text, int32_t scale = 1);
constexpr int32_t kTextHeight = 7;  // rows of the font, times the scale

// The size a PNG file's header gives, read without decoding the picture. False with the reason
// in `error` (missing, not a regular file, not a PNG).
bool Png_ReadSize(const std::string &path, int64_t &width, int64_t &height, std::string &error);

// Writes the picture as an 8-bit RGB PNG. False with a message in `error`.
bool Png_WriteRgb(const std::string &path, const RgbImage &image, std::string &error);

#endif  // TAVO_TOOLS_COMMON_RGB_IMAGE_H
