/* libtavo: colour conversion, merge, PNG and watermark exports.
 *
 * They forward to the media engine, whose rules apply: frames are borrowed for the call,
 * every pixel operation clips to its destination, status results are 0 for success and
 * non-zero for failure. Raw pictures are TAVO_FORMAT_ARGB (width * 4 bytes per row) or
 * TAVO_FORMAT_I420 packed (Y, then U and V of (width + 1) / 2 x (height + 1) / 2). Frames
 * of odd size are trusted to carry chroma planes of width / 2 x height / 2 only. */
#ifndef TAVO_CONVERT_H
#define TAVO_CONVERT_H

#include "tavo/tavo_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Converts a raw picture of `format` (bytes long, width x height) and scales it into the top
 * left dstWidth x dstHeight of dst's planes. */
TAVO_API int Tavo_CovertRawToYuv420(const uint8_t *pixels, int format, int width, int height, int bytes, int dstWidth,
                                    int dstHeight, YuvFrame *dst);
/* Converts a raw picture to ARGB scaled to dstWidth x dstHeight (dstWidth * 4 bytes per row). */
TAVO_API int Tavo_CovertRawToARGB(const uint8_t *pixels, int format, int width, int height, int bytes, int dstWidth,
                                  int dstHeight, uint8_t *dst);
/* Writes width x height ARGB pixels of the frame into dst (width * 4 bytes per row); opaque
 * black where the frame is smaller. */
TAVO_API int Tavo_CovertYuv420toARGB(const YuvFrame *frame, int width, int height, uint8_t *dst);
/* Copies src into dst with its top-left corner at (x, y), clipped to dst; chroma lands at
 * (floor(x / 2), floor(y / 2)). */
TAVO_API int Tavo_MergeYuv420(const YuvFrame *src, YuvFrame *dst, int x, int y);

/* Decodes a PNG file to a new I420 frame, or null (missing, not PNG, damaged, over 16384
 * pixels per side or too many pixels in all). The caller owns the record and its three
 * planes, each a heap block released with free. */
TAVO_API YuvFrame *Tavo_GetPngFrame(const char *imagePath);
/* The size of a PNG file from its header: 0 on success, else non-zero and both sizes 0. */
TAVO_API int Tavo_GetPngParam(const char *imagePath, int *width, int *height);

/* Opens the PNG of param->imagePath as a watermark for frames of frameWidth x frameHeight at
 * (x, y); null when the record is null or the image cannot be loaded. The record may be freed
 * once the call returns. */
TAVO_API void *Tavo_Video_WaterMark_Open(const WaterMarkParam *param);
/* Blends the watermark into the frame, clipped; a null handle draws nothing. A handle that was
 * closed, or that Tavo_Video_WaterMark_Open did not return, is refused with 1 untouched. */
TAVO_API int Tavo_Video_WaterMark_ProFrame(void *waterMark, YuvFrame *frame);
/* Releases the watermark; 0 for a null handle. A second close, or a handle that
 * Tavo_Video_WaterMark_Open did not return, is refused with 1: nothing is freed and no line is
 * logged. Of two closes of one handle at the same moment only one releases it. */
TAVO_API int Tavo_Video_WaterMark_Close(void *waterMark);

#ifdef __cplusplus
}
#endif

#endif /* TAVO_CONVERT_H */
