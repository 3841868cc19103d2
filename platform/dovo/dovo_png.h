// PNG decoding for PNG frames and watermarks.
#ifndef TAVO_PLATFORM_DOVO_PNG_H
#define TAVO_PLATFORM_DOVO_PNG_H

#include <stddef.h>
#include <stdint.h>

namespace dovo {

// A decoded picture: width x height ARGB pixels (bytes B, G, R, A), width * 4 per row.
struct ArgbImage {
    uint8_t *pixels;  // malloc'ed; the holder frees it
    int width;
    int height;
};

// Decodes a PNG of any colour type to ARGB; false (and nothing allocated) for a file that is
// missing, not PNG, truncated, corrupt or beyond the engine's size limits.
bool DecodePngFile(const char *path, ArgbImage *image);
// The same on bytes in memory.
bool DecodePngMemory(const uint8_t *data, size_t size, ArgbImage *image);
// Reads only the header; false under the same conditions as far as the header shows them.
bool ReadPngSize(const char *path, int *width, int *height);

}  // namespace dovo

#endif  // TAVO_PLATFORM_DOVO_PNG_H
