// RGB pictures and their PNG files.
#include "rgb_image.h"

#include "tool_text.h"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "input_file.h"

// Holds RGB pictures in memory, three bytes per pixel with no gap between rows, and writes them
// out as PNG files through libpng. Set drops pixels outside the picture, which lets Rgb_DrawScaled
// paint a rectangle that sticks out of its target. Png_WriteRgb hands libpng pointers into the
// pixel buffer, so the picture must stay unchanged while it runs. Png_ReadSize does without libpng
// and looks at the first 24 bytes of a file only.
RgbImage::RgbImage(int32_t w, int32_t h, Rgb fill) : width(w), height(h), pixels(static_cast<size_t>(w) * h * 3) {
    FillRect(0, 0, w, h, fill);
}

void RgbImage::Set(int32_t x, int32_t y, Rgb colour) {
    if (x < 0 || y < 0 || x >= width || y >= height) {
        return;
    }
    // Rows follow each other without padding: in a picture 10 wide, pixel (3, 2) starts at byte (2
    // * 10 + 3) * 3 = 69.
    uint8_t *p = &pixels[(static_cast<size_t>(y) * width + x) * 3];
    p[0] = colour.r;
    p[1] = colour.g;
    p[2] = colour.b;
}

void RgbImage::FillRect(int32_t x, int32_t y, int32_t w, int32_t h, Rgb colour) {
    // Clipping before the loops keeps a huge rectangle from costing more than its visible part.
    // With x = -2 and w = 5 the columns 0 to 2 are filled; a zero or negative size fills nothing.
    const int32_t x0 = std::max(0, x), y0 = std::max(0, y);
    const int32_t x1 = std::min(width, x + w), y1 = std::min(height, y + h);
    for (int32_t row = y0; row < y1; ++row) {
        for (int32_t col = x0; col < x1; ++col) {
            Set(col, row, colour);
        }
    }
}

RgbImage Rgb_FromArgb(const uint8_t *argb, int32_t width, int32_t height, int32_t stride) {
    RgbImage image(width, height, Rgb{0, 0, 0});
    for (int32_t y = 0; y < height; ++y) {
        // The stride counts bytes and may be more than 4 * width; padding at the end of a row is
        // then stepped over.
        const uint8_t *row = argb + static_cast<ptrdiff_t>(y) * stride;
        for (int32_t x = 0; x < width; ++x) {
            // Blue comes first in memory, so red is at offset 2; the alpha byte at offset 3 is
            // dropped.
            image.Set(x, y, Rgb{row[4 * x + 2], row[4 * x + 1], row[4 * x]});
        }
    }
    return image;
}

void Rgb_DrawScaled(const RgbImage &src, RgbImage &dst, int32_t x, int32_t y, int32_t w, int32_t h) {
    if (src.width <= 0 || src.height <= 0 || w <= 0 || h <= 0) {
        return;
    }
    for (int32_t row = 0; row < h; ++row) {
        // Rounds down to a source row, with the product in 64 bits so that it cannot overflow.
        // Drawing 4 rows onto 10, row 9 takes 9 * 4 / 10 = 3, the last one; as row stays below h,
        // sy stays below src.height.
        const int32_t sy = static_cast<int32_t>(static_cast<int64_t>(row) * src.height / h);
        for (int32_t col = 0; col < w; ++col) {
            const int32_t sx = static_cast<int32_t>(static_cast<int64_t>(col) * src.width / w);
            const uint8_t *p = &src.pixels[(static_cast<size_t>(sy) * src.width + sx) * 3];
            dst.Set(x + col, y + row, Rgb{p[0], p[1], p[2]});
        }
    }
}

namespace {

// Writes 8-bit RGB rows to an open file. libpng reports errors by jumping back to the setjmp:
// nothing here has a destructor, so the jump skips no clean-up.
bool writeRows(std::FILE *file, png_uint_32 width, png_uint_32 height, png_bytep *rows) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    // Must come before the first call that can fail. setjmp returns 0 here; a later libpng error
    // comes back to this line with another value. Both pointers are left unchanged after this
    // point, so they still hold good after the jump.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

bool Png_WriteRgb(const std::string &path, const RgbImage &image, std::string &error) {
    if (image.width <= 0 || image.height <= 0) {
        error = "cannot write an empty picture to " + Text_Quote(path);
        return false;
    }
    std::vector<png_bytep> rows(static_cast<size_t>(image.height));
    for (int32_t y = 0; y < image.height; y++) {
        // libpng's row type is not const, but writing only reads the rows, so nothing is copied.
        rows[y] = const_cast<png_bytep>(&image.pixels[static_cast<size_t>(y) * image.width * 3]);
    }
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (!file) {
        error = "cannot create " + Text_Quote(path) + ": " + std::strerror(errno);
        return false;
    }
    const bool written =
        writeRows(file, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), rows.data());
    // fclose stands first so that the file is closed even after a failed write, and because
    // buffered bytes may meet a full disk only at this point.
    if (std::fclose(file) != 0 || !written) {
        error = "cannot write " + Text_Quote(path) + " (removed)";
        std::remove(path.c_str());  // a part of a PNG shows nothing
        return false;
    }
    return true;
}

bool Png_ReadSize(const std::string &path, int64_t &width, int64_t &height, std::string &error) {
    std::FILE *file = Input_OpenRegular(path, error);
    if (file == nullptr) {
        return false;
    }
    // The signature, then the first chunk, which must be IHDR: length, type, width, height.
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    uint8_t head[24] = {};
    const bool read = std::fread(head, 1, sizeof head, file) == sizeof head;
    std::fclose(file);
    if (!read || std::memcmp(head, kSignature, 8) != 0 || std::memcmp(head + 12, "IHDR", 4) != 0) {
        error = Text_Quote(path) + " is not a PNG file";
        return false;
    }
    // PNG stores numbers highest byte first: 00 00 04 00 is 1024. The first byte is widened before
    // the shift so that a value of 0x80 or more there does not turn negative.
    const auto be32 = [&](int at) {
        return static_cast<int64_t>(head[at]) << 24 | head[at + 1] << 16 | head[at + 2] << 8 | head[at + 3];
    };
    width = be32(16);
    height = be32(20);
    return true;
}
