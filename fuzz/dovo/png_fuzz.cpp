// libFuzzer entry: arbitrary bytes as a PNG file. The decoder must refuse or decode them
// without touching memory it does not own; a decoded picture must respect the size caps.

#include <stdint.h>
#include <stdlib.h>

#include "base/dovo.h"
#include "tests/dovo/png_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    pngtest::Image image;
    if (!pngtest::DecodePngMemory(data, size, &image)) {
        return 0;
    }
    if (image.width <= 0 || image.width > DOVO_MAX_SIDE || image.height <= 0 || image.height > DOVO_MAX_SIDE ||
        (uint64_t)image.width * image.height > DOVO_MAX_PNG_PIXELS) {
        abort();
    }
    volatile uint8_t last = image.pixels[(size_t)image.width * image.height * 4 - 1];  // ASan checks the extent
    (void)last;
    free(image.pixels);
    return 0;
}
