// Test and benchmark helper: writes PNG files of any colour type from an RGBA picture, so
// that no binary fixtures are needed.
#ifndef TAVO_TESTS_DOVO_PNG_WRITER_H
#define TAVO_TESTS_DOVO_PNG_WRITER_H

#include <png.h>
#include <setjmp.h>
#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "tests/os/test_os.h"

namespace pngfix {

// Converts an in-memory RGBA picture to a PNG through libpng, with helpers for whole-file bytes
// and temporary paths. WritePng turns each pixel into samples of the chosen layout, building the
// palette as it goes, and packs each row into bytes. Only then does it open the file, so a colour
// type or palette refused during packing leaves the path untouched. The libpng writing calls run
// inside WriteGuarded, while WritePng owns the buffers, the file and the libpng structs and
// releases them on success or failure.
struct Rgba {
    uint8_t r, g, b, a;
    bool operator==(const Rgba &o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
};

// A picture, row by row.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<Rgba> pixels;
    Picture(int w, int h, Rgba fill) : width(w), height(h), pixels((size_t)w * h, fill) {}
    // Row-major and unchecked: in a picture 8 wide, (3, 2) is index 19. The cast comes before the
    // product so that it cannot overflow int.
    Rgba &at(int x, int y) { return pixels[(size_t)y * width + x]; }
    const Rgba &at(int x, int y) const { return pixels[(size_t)y * width + x]; }
};

// How the file stores the picture.
struct Layout {
    int colorType = PNG_COLOR_TYPE_RGB_ALPHA;
    int bitDepth = 8;
    bool interlaced = false;
    bool transparentKey = false;  // tRNS: for palette files the alpha of each entry, else key = first pixel
};

namespace detail {

// Maps 0..255 onto 0..2^bitDepth - 1, rounding down: 128 at 4 bits is 128 * 15 / 255 = 7. At 16
// bits it is exactly v * 257, and at 8 bits v is unchanged.
inline uint16_t Scale(uint8_t v, int bitDepth) {
    return (uint16_t)(v * ((1u << bitDepth) - 1) / 255);
}

// Packs one row of samples of `bitDepth` bits, big-endian as PNG wants it.
inline void PackRow(const std::vector<uint16_t> &samples, int bitDepth, std::vector<uint8_t> &row) {
    // Rounds up to whole bytes: 5 samples of 2 bits take (10 + 7) / 8 = 2. The zero fill matters
    // because small samples are ORed in below.
    row.assign((samples.size() * bitDepth + 7) / 8, 0);
    for (size_t i = 0; i < samples.size(); ++i) {
        if (bitDepth == 16) {
            row[2 * i] = (uint8_t)(samples[i] >> 8);
            row[2 * i + 1] = (uint8_t)samples[i];
        } else if (bitDepth == 8) {
            row[i] = (uint8_t)samples[i];
        } else {
            size_t bit = i * bitDepth;
            // The leftmost sample takes the highest bits: at 4 bits, sample 0 shifts by 4 and
            // sample 1 by 0. Depths 1, 2 and 4 divide 8, so no sample straddles two bytes.
            row[bit / 8] |= (uint8_t)(samples[i] << (8 - bitDepth - bit % 8));
        }
    }
}

inline bool WriteGuarded(png_structp png, png_infop info, FILE *file, const std::vector<png_bytep> *rows,
                         const Layout *layout, const Picture *pic, const std::vector<png_color> *palette,
                         const std::vector<png_byte> *paletteAlpha) {
    // A libpng error jumps back here and returns false. The vectors belong to the caller, so the
    // jump skips no destructors.
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, pic->width, pic->height, layout->bitDepth, layout->colorType,
                 layout->interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (layout->colorType == PNG_COLOR_TYPE_PALETTE) {
        png_set_PLTE(png, info, palette->data(), (int)palette->size());
        if (layout->transparentKey) {
            png_set_tRNS(png, info, paletteAlpha->data(), (int)paletteAlpha->size(), nullptr);
        }
    } else if (layout->transparentKey) {
        // The key is scaled just as the samples are, so it equals the stored first pixel. The
        // picture needs at least one pixel.
        const Rgba &k = pic->pixels[0];
        png_color_16 key = {};
        key.red = Scale(k.r, layout->bitDepth);
        key.green = Scale(k.g, layout->bitDepth);
        key.blue = Scale(k.b, layout->bitDepth);
        key.gray = Scale(k.r, layout->bitDepth);
        png_set_tRNS(png, info, nullptr, 0, &key);
    }
    png_write_info(png, info);
    // Takes full-width rows even for Adam7, since libpng makes the interlace passes itself.
    png_write_image(png, const_cast<png_bytepp>(rows->data()));
    png_write_end(png, nullptr);
    return true;
}

}  // namespace detail

// Writes `pic` to `path` in `layout`: grey layouts take the red channel, palette layouts
// need at most 256 distinct colours. True on success.
inline bool WritePng(const std::string &path, const Picture &pic, const Layout &layout = Layout()) {
    std::vector<png_color> palette;
    std::vector<png_byte> paletteAlpha;
    std::vector<std::vector<uint8_t>> packed(pic.height);
    for (int y = 0; y < pic.height; ++y) {
        std::vector<uint16_t> samples;
        for (int x = 0; x < pic.width; ++x) {
            const Rgba &p = pic.at(x, y);
            int d = layout.bitDepth;
            switch (layout.colorType) {
            case PNG_COLOR_TYPE_GRAY:
                samples.push_back(detail::Scale(p.r, d));
                break;
            case PNG_COLOR_TYPE_GRAY_ALPHA:
                samples.insert(samples.end(), {detail::Scale(p.r, d), detail::Scale(p.a, d)});
                break;
            case PNG_COLOR_TYPE_RGB:
                samples.insert(samples.end(), {detail::Scale(p.r, d), detail::Scale(p.g, d), detail::Scale(p.b, d)});
                break;
            case PNG_COLOR_TYPE_RGB_ALPHA:
                samples.insert(samples.end(), {detail::Scale(p.r, d), detail::Scale(p.g, d), detail::Scale(p.b, d),
                                               detail::Scale(p.a, d)});
                break;
            case PNG_COLOR_TYPE_PALETTE: {
                size_t i = 0;
                // Alpha is part of the match, so one RGB colour with two alphas takes two entries.
                // Both vectors grow together and share indices.
                while (i < palette.size() && !(palette[i].red == p.r && palette[i].green == p.g &&
                                               palette[i].blue == p.b && paletteAlpha[i] == p.a)) {
                    ++i;
                }
                if (i == palette.size()) {
                    if (palette.size() == 256) {
                        return false;
                    }
                    palette.push_back({p.r, p.g, p.b});
                    paletteAlpha.push_back(p.a);
                }
                // A palette sample is the entry's index and is not scaled by depth.
                samples.push_back((uint16_t)i);
                break;
            }
            default:
                return false;
            }
        }
        detail::PackRow(samples, layout.bitDepth, packed[y]);
    }
    std::vector<png_bytep> rows;
    for (auto &row : packed) {
        // Pointers are taken only after all packing, because PackRow may reallocate a row's
        // buffer.
        rows.push_back(row.data());
    }
    FILE *file = fopen(path.c_str(), "wb");
    if (!file) {
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    bool ok = info && detail::WriteGuarded(png, info, file, &rows, &layout, &pic, &palette, &paletteAlpha);
    // Also runs after a failed write; a null stands in for whatever was not created.
    png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
    // fclose comes first so that the file is closed even when writing failed; its result also
    // reports a failed final flush.
    ok = fclose(file) == 0 && ok;
    return ok;
}

// Returns an empty vector both for an empty file and for one that cannot be opened.
inline std::vector<uint8_t> ReadFileBytes(const std::string &path) {
    std::vector<uint8_t> bytes;
    FILE *file = fopen(path.c_str(), "rb");
    if (!file) {
        return bytes;
    }
    uint8_t buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, file)) > 0) {
        bytes.insert(bytes.end(), buf, buf + n);
    }
    fclose(file);
    return bytes;
}

inline bool WriteFileBytes(const std::string &path, const std::vector<uint8_t> &bytes) {
    FILE *file = fopen(path.c_str(), "wb");
    if (!file) {
        return false;
    }
    // An empty vector skips fwrite and leaves an empty file, which counts as success.
    bool ok = bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return fclose(file) == 0 && ok;
}

// A file name in the temporary directory, unique to this process, removed when it goes.
class TempFile {
  public:
    // Only builds the path and creates no file. Two objects with the same name in one process
    // share a path.
    explicit TempFile(const std::string &name) {
        path_ = testos::TempDir() + "/tavo_" + std::to_string(testos::ProcessId()) + "_" + name;
    }
    ~TempFile() { remove(path_.c_str()); }
    // A copy would delete the file while the other object still names it.
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;
    const std::string &path() const { return path_; }
    const char *c_str() const { return path_.c_str(); }

  private:
    std::string path_;
};

}  // namespace pngfix

#endif  // TAVO_TESTS_DOVO_PNG_WRITER_H
