// Test seams of the PNG decoder: the decoder tests and the fuzz target drive it directly.
// Built into the test library only.

#ifdef TAVO_TEST_SEAMS

#include "dovo_png.h"
#include "dovo_testing.h"

namespace {

int Hand(bool decoded, const dovo::ArgbImage &image, uint8_t **pixels, int *width, int *height) {
    if (!decoded) {
        return 0;
    }
    *pixels = image.pixels;
    *width = image.width;
    *height = image.height;
    return 1;
}

}  // namespace

extern "C" int DovoTest_DecodePngMemory(const uint8_t *data, size_t size, uint8_t **pixels, int *width, int *height) {
    dovo::ArgbImage image;
    return Hand(dovo::DecodePngMemory(data, size, &image), image, pixels, width, height);
}

extern "C" int DovoTest_DecodePngFile(const char *path, uint8_t **pixels, int *width, int *height) {
    dovo::ArgbImage image;
    return Hand(dovo::DecodePngFile(path, &image), image, pixels, width, height);
}

#endif  // TAVO_TEST_SEAMS
