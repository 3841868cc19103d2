// The media engine's PNG decoder as the decoder tests and the fuzz target drive it, through
// the test library's seam.
#ifndef TAVO_TESTS_DOVO_PNG_DECODE_H
#define TAVO_TESTS_DOVO_PNG_DECODE_H

#include <cstddef>
#include <cstdint>

#include "platform/dovo/dovo_testing.h"

namespace pngtest {

struct Image {
    uint8_t *pixels = nullptr;  // malloc'ed ARGB; the holder frees it
    int width = 0;
    int height = 0;
};

inline bool DecodePngMemory(const uint8_t *data, size_t size, Image *image) {
    return DovoTest_DecodePngMemory(data, size, &image->pixels, &image->width, &image->height) == 1;
}

inline bool DecodePngFile(const char *path, Image *image) {
    return DovoTest_DecodePngFile(path, &image->pixels, &image->width, &image->height) == 1;
}

}  // namespace pngtest

#endif  // TAVO_TESTS_DOVO_PNG_DECODE_H
