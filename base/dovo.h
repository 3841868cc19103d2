/*
 * The SDK's media-engine interface (libdovo.so): colour conversion, YUV merge, watermark,
 * PNG loading, mono conversion and the resampler table.
 *
 * Frames are borrowed for the duration of a call. Every pixel operation clips to its
 * destination and never reads or writes outside the planes the frames describe.
 * Status results are 0 for success and non-zero for failure.
 *
 * What the engine trusts of a YuvFrame: width and height in 1..DOVO_MAX_SIDE, three non-null
 * planes, strideY >= width, strideU and strideV >= width / 2. The chroma planes are taken to
 * hold width / 2 columns and height / 2 rows (truncated), the smallest plane a frame of odd
 * size may carry; the last column / row of an odd-sized frame then has no chroma of its own,
 * is read with the chroma of its neighbour and is written in luma only. A frame that breaks
 * these rules is refused with a failure result.
 */
#ifndef TAVO_BASE_DOVO_H
#define TAVO_BASE_DOVO_H

#include <stddef.h>
#include <stdint.h>

#include "tavo/tavo_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Exported by the platform library whatever the build's default visibility. */
#pragma GCC visibility push(default)

/* ---- Start and stop (results are ignored by the library) ---- */
int Dovo_LoadSysFuncs(void);
int Dovo_Load(void);
int Dovo_Unload(void);
int Dovo_UnloadSysFuncs(void);

/* ---- Function table ----
 * Read anew at every use; a null slot means the operation is not available. */
typedef void (*DovoSysFunc)(void);
enum {
    DOVO_SLOT_RESAMPLE_CREATE = 3,
    DOVO_SLOT_RESAMPLE_PROCESS = 4,
    DOVO_SLOT_RESAMPLE_RELEASE = 5,
    DOVO_SYSFUNC_COUNT = 8
};
/* slot 3: a streaming resampler for 16-bit interleaved PCM, 0 on failure (rates in
 * 1..DOVO_MAX_RATE, channels in 1..DOVO_MAX_CHANNELS). */
typedef uintptr_t (*DovoResampleCreateFn)(int inRate, int outRate, int channels);
/* slot 4: feeds inBytes of input and writes *outBytes bytes of output; 0 on success. channels
 * and rates must be the handle's. The resampler keeps its filter state and any partial sample
 * frame across calls, so a stream cut into buffers of any size resamples as one. `out` must
 * hold P + P / 2 bytes, P = inBytes * outRate / inRate (the caller's usual sizing); no more is
 * ever written, and output that does not fit waits for the next call. */
typedef int (*DovoResampleProcessFn)(uintptr_t handle, int channels, int inRate, int outRate, const uint8_t *in,
                                     int inBytes, uint8_t *out, int *outBytes);
/* slot 5: releases the resampler and sets *handle to 0 */
typedef void (*DovoResampleReleaseFn)(uintptr_t *handle);

const DovoSysFunc *Dovo_GetSysFuncSenv(void); /* DOVO_SYSFUNC_COUNT slots */

/* The resampler slots, typed and read anew from the table at each call; null when missing. */
static inline DovoResampleCreateFn Dovo_ResampleCreateSlot(void) {
    return (DovoResampleCreateFn)Dovo_GetSysFuncSenv()[DOVO_SLOT_RESAMPLE_CREATE];
}
static inline DovoResampleProcessFn Dovo_ResampleProcessSlot(void) {
    return (DovoResampleProcessFn)Dovo_GetSysFuncSenv()[DOVO_SLOT_RESAMPLE_PROCESS];
}
static inline DovoResampleReleaseFn Dovo_ResampleReleaseSlot(void) {
    return (DovoResampleReleaseFn)Dovo_GetSysFuncSenv()[DOVO_SLOT_RESAMPLE_RELEASE];
}

#define DOVO_MAX_RATE 768000
#define DOVO_MAX_CHANNELS 32
#define DOVO_MAX_SIDE 16384            /* frames, pictures and PNG files, per side */
#define DOVO_MAX_PNG_PIXELS (1u << 25) /* a PNG file beyond this many pixels is refused */

/* ---- The frame rule ----
 * The one definition of the rule above, inline here so that the engine (which refuses what
 * breaks it) and the compositor (which refuses such a frame at the push, and never draws one)
 * share it and cannot drift apart. */

/* 1 for a picture size the engine accepts: 1..DOVO_MAX_SIDE per side. */
static inline int Dovo_SizeUsable(int32_t width, int32_t height) {
    return width > 0 && height > 0 && width <= DOVO_MAX_SIDE && height <= DOVO_MAX_SIDE;
}

/* 1 for a frame the engine works on: usable size, three planes, strides that hold a row
 * (strideY >= width, strideU and strideV >= width / 2). 0 for null. */
static inline int Dovo_FrameUsable(const YuvFrame *frame) {
    if (frame == NULL || frame->planeY == NULL || frame->planeU == NULL || frame->planeV == NULL ||
        !Dovo_SizeUsable(frame->width, frame->height)) {
        return 0;
    }
    return frame->strideY >= frame->width && frame->strideU >= frame->width / 2 && frame->strideV >= frame->width / 2;
}

/* ---- Audio ---- */

/* Down-mixes interleaved 16-bit PCM of `channels` channels to mono: each output sample is
 * the mean of its frame, truncated toward zero; a partial last frame is dropped. `out` needs
 * inBytes / channels bytes and may be `in`. */
int Dovo_AudioConvertSingle(const uint8_t *in, int32_t channels, int32_t inBytes, uint8_t *out, int32_t *outBytes);

/* ---- Pixels ---- */

/* Copies src into dst with its top-left corner at (x, y), clipped to dst: any position is
 * accepted and only the part inside dst is drawn (nothing at all is success too). Chroma lands
 * at (floor(x / 2), floor(y / 2)): at an odd position the source's chroma sits half a pixel
 * left of / above its luma. src and dst must not share planes. */
int Dovo_MergeYuv420(const YuvFrame *src, YuvFrame *dst, int x, int y);

/* Writes width x height ARGB pixels (TAVO_FORMAT_ARGB, width * 4 bytes per row) into dst:
 * the frame's picture at the top left, opaque black where the frame is smaller than that. */
int Dovo_CovertYuv420toARGB(const YuvFrame *frame, int width, int height, uint8_t *dst);

/* Raw pictures (`pixels`, `bytes` long, width x height) come in one of two formats:
 *   TAVO_FORMAT_ARGB: width * 4 bytes per row, no padding;
 *   TAVO_FORMAT_I420: the planes packed one after another: Y (width x height), then U and V
 *                     ((width + 1) / 2 x (height + 1) / 2 each).
 * A buffer shorter than its format needs is refused. Scaling uses the box filter (bilinear
 * when enlarging). */

/* Converts the picture and scales it to dstWidth x dstHeight into the top left of dst, which
 * must be at least that large. */
int Dovo_CovertRawToYuv420(const uint8_t *pixels, int format, int width, int height, int bytes, int dstWidth,
                           int dstHeight, YuvFrame *dst);

/* Converts the picture to ARGB scaled to dstWidth x dstHeight, into dst (dstWidth * 4 bytes
 * per row). */
int Dovo_CovertRawToARGB(const uint8_t *pixels, int format, int width, int height, int bytes, int dstWidth,
                         int dstHeight, uint8_t *dst);

/* ---- Alpha ----
 * The one blend rule, the watermark's and the alpha children's. A sample s of a picture with
 * alpha a, laid over the frame's sample d, becomes (s * a + d * (255 - a) + 255) >> 8 (libyuv's
 * BlendPlane): alpha 255 gives s exactly, 0 keeps d. A chroma sample blends with the alpha of
 * its cell of 2 x 2 luma pixels, (the sum of their alphas + 2) / 4, pixels outside the picture
 * counting 0. A chroma sample made from ARGB pixels is the alpha-weighted mean of the cell's
 * pixels' chroma, rounded (128 in a wholly transparent cell); luma and chroma of each pixel are
 * libyuv's ARGBToI444 (BT.601, limited range). Alpha is straight (not premultiplied). */

/* What an alpha plane holds. */
enum { DOVO_ALPHA_TRANSPARENT = 0, DOVO_ALPHA_PARTIAL = 1, DOVO_ALPHA_OPAQUE = 2 };

/* Writes the cell alphas of a width x height alpha plane, (width + 1) / 2 x (height + 1) / 2
 * of them, into chromaAlpha. Returns what the plane holds (DOVO_ALPHA_*: every sample 0, every
 * sample 255, or else partial); -1 for null planes, a size the engine refuses or short strides. */
int Dovo_MakeChromaAlpha(const uint8_t *alpha, int alphaStride, int width, int height, uint8_t *chromaAlpha,
                         int chromaAlphaStride);

/* Converts width x height ARGB pixels (TAVO_FORMAT_ARGB, argbStride bytes per row) by the rule
 * above into dst's three planes (dst's width, height and strides describe them; chroma
 * (width + 1) / 2 x (height + 1) / 2), the alpha plane and the cell alphas ((width + 1) / 2 x
 * (height + 1) / 2). Returns what the alpha holds (DOVO_ALPHA_*), -1 for bad arguments or when
 * memory runs out. */
int Dovo_CovertArgbToYuvAlpha(const uint8_t *argb, int argbStride, int width, int height, YuvFrame *dst, uint8_t *alpha,
                              int alphaStride, uint8_t *chromaAlpha, int chromaAlphaStride);

/* Blends width x height samples of src, weighted by alpha, over dst in place (the rule above). */
int Dovo_BlendPlane(const uint8_t *src, int srcStride, const uint8_t *alpha, int alphaStride, uint8_t *dst,
                    int dstStride, int width, int height);

/* Dovo_MergeYuv420 with alpha: blends src over dst with its top-left corner at (x, y), clipped as
 * the merge clips (chroma at floor(x / 2), floor(y / 2), with the cell alphas of
 * Dovo_MakeChromaAlpha). alpha holds src->width x src->height samples. */
int Dovo_MergeYuv420Alpha(const YuvFrame *src, const uint8_t *alpha, int alphaStride, const uint8_t *chromaAlpha,
                          int chromaAlphaStride, YuvFrame *dst, int x, int y);

/* ---- Watermark ---- */

typedef struct DovoWaterMark DovoWaterMark;

/* Loads the PNG at param->imagePath (any colour type; transparency and alpha are honoured)
 * for drawing at (x, y). With frameWidth and frameHeight positive, only the part of the image
 * inside such a frame is kept. The blend planes are made here, so that a frame costs only the
 * blend. The record is read during the call only. Null on failure (see Dovo_GetPngFrame). */
DovoWaterMark *Dovo_Video_WaterMark_Open(const WaterMarkParam *param);
/* Alpha-blends the watermark into the frame by the blend rule above (its cells on the frame's
 * chroma grid), clipped to it. A null mark draws nothing (0). */
int Dovo_Video_WaterMark_ProFrame(DovoWaterMark *mark, YuvFrame *frame);
int Dovo_Video_WaterMark_Close(DovoWaterMark *mark); /* 1 for a null mark */

/* The part of a watermark image that shows in the frame, for a renderer that blends it itself. */
typedef struct DovoArgbPicture {
    uint8_t *pixels; /* TAVO_FORMAT_ARGB, width * 4 bytes per row, alpha not premultiplied;
                      * malloc'ed, the caller frees it. Null when nothing of the image shows. */
    int32_t width;
    int32_t height;
    int32_t x; /* where its top-left pixel lies in the frame */
    int32_t y;
} DovoArgbPicture;
/* Loads the PNG at param->imagePath as Dovo_Video_WaterMark_Open does and keeps the same part
 * of it: with frameWidth and frameHeight positive, only what such a frame shows of the image at
 * (x, y), so that what is kept is bounded by the frame, not by the file. 0 on success (pixels
 * null, width and height 0 when nothing lies inside the frame); 1, with *picture zeroed, for a
 * null argument, the files Dovo_GetPngFrame refuses, or when memory runs out. */
int Dovo_Video_WaterMark_GetArgb(const WaterMarkParam *param, DovoArgbPicture *picture);

/* ---- PNG ---- */

/* A PNG decoded to I420; begins with the eight frame fields of a YuvFrame. The record and
 * its three planes are separate heap blocks (release each with free). */
typedef struct DovoPngFrame {
    int32_t width;
    int32_t height;
    uint8_t *planeY;
    uint8_t *planeU;
    uint8_t *planeV;
    int32_t strideY;
    int32_t strideU;
    int32_t strideV;
} DovoPngFrame;

/* Decodes the PNG file to I420 (transparent parts over black). Its chroma planes are
 * (width + 1) / 2 x (height + 1) / 2 with strides to match. Null for a missing, unreadable,
 * truncated or corrupt file, one that is not PNG, or one larger than DOVO_MAX_SIDE per side
 * or DOVO_MAX_PNG_PIXELS in all. The caller owns the record and its planes. */
DovoPngFrame *Dovo_GetPngFrame(const char *imagePath);
/* Reads the size of a PNG file from its header, without decoding it; 0 on success (the same
 * limits as Dovo_GetPngFrame), else 1 and both sizes 0. */
int Dovo_GetPngParam(const char *imagePath, int *width, int *height);

#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif

#endif /* TAVO_BASE_DOVO_H */
