// PNG decoding for PNG frames and watermarks.
#ifndef TAVO_PLATFORM_DOVO_PNG_H
#define TAVO_PLATFORM_DOVO_PNG_H

#include <stddef.h>
#include <stdint.h>

// A decoded picture: width x height ARGB pixels (bytes B, G, R, A), width * 4 per row.
struct DovoArgbImage {
    uint8_t *pixels;  // malloc'ed; the holder frees it
    int width;
    int height;
};

// Decodes a PNG of any colour type to ARGB; false (and nothing allocated) for a file that is
// missing, not PNG, truncated, corrupt or beyond the engine's size limits.
bool DovoPng_DecodeFile(const char *path, DovoArgbImage *image);
// The same on bytes in memory.
bool DovoPng_DecodeMemory(const uint8_t *data, size_t size, DovoArgbImage *image);
// Reads only the header; false under the same conditions as far as the header shows them.
bool DovoPng_ReadSize(const char *path, int *width, int *height);

#endif  // TAVO_PLATFORM_DOVO_PNG_H
