/*
 * The SDK's media-engine interface (libdovo.so): colour conversion, YUV merge, watermark,
 * PNG loading, mono conversion and the resampler table.
 *
 * Frames are borrowed for the duration of a call. Every pixel operation clips to its
 * destination and never reads or writes outside the planes the frames describe.
 * Status results are 0 for success and non-zero for failure.
 */
#ifndef TAVO_BASE_DOVO_H
#define TAVO_BASE_DOVO_H

#include <stddef.h>
#include <stdint.h>

#include "tavo/tavo_types.h"

#ifdef __cplusplus
extern "C" {
#endif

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
/* slot 3: a streaming resampler for 16-bit interleaved PCM, 0 on failure */
typedef uintptr_t (*DovoResampleCreateFn)(int inRate, int outRate, int channels);
/* slot 4: converts inBytes of input, writes *outBytes bytes of output; 0 on success */
typedef int (*DovoResampleProcessFn)(uintptr_t handle, int channels, int inRate, int outRate,
                                     const uint8_t *in, int inBytes, uint8_t *out, int *outBytes);
/* slot 5: releases the resampler and sets *handle to 0 */
typedef void (*DovoResampleReleaseFn)(uintptr_t *handle);

const DovoSysFunc *Dovo_GetSysFuncSenv(void); /* DOVO_SYSFUNC_COUNT slots */

/* ---- Audio ---- */

/* Down-mixes interleaved 16-bit PCM of `channels` channels to mono (mean, saturated). */
int Dovo_AudioConvertSingle(const uint8_t *in, int32_t channels, int32_t inBytes, uint8_t *out, int32_t *outBytes);

/* ---- Pixels ---- */

/* Copies src into dst with its top-left corner at (x, y), clipped to dst. */
int Dovo_MergeYuv420(const YuvFrame *src, YuvFrame *dst, int x, int y);

/* Writes width x height ARGB pixels (TAVO_FORMAT_ARGB) of frame into dst. */
int Dovo_CovertYuv420toARGB(const YuvFrame *frame, int width, int height, uint8_t *dst);

/* Converts width x height pixels of `format` (bytes long) and scales them into dst's planes. */
int Dovo_CovertRawToYuv420(const uint8_t *pixels, int format, int width, int height, int bytes,
                           int dstWidth, int dstHeight, YuvFrame *dst);

/* Converts width x height pixels of `format` (bytes long) to ARGB, scaled to
 * dstWidth x dstHeight, into dst (dstWidth * 4 bytes per row). Formats: TAVO_FORMAT_I420
 * (planes packed one after another) and TAVO_FORMAT_ARGB. */
int Dovo_CovertRawToARGB(const uint8_t *pixels, int format, int width, int height, int bytes,
                         int dstWidth, int dstHeight, uint8_t *dst);

/* ---- Watermark ---- */

typedef struct DovoWaterMark DovoWaterMark;

DovoWaterMark *Dovo_Video_WaterMark_Open(const WaterMarkParam *param); /* null on failure */
int Dovo_Video_WaterMark_ProFrame(DovoWaterMark *mark, YuvFrame *frame); /* null mark: nothing drawn */
int Dovo_Video_WaterMark_Close(DovoWaterMark *mark);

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

DovoPngFrame *Dovo_GetPngFrame(const char *imagePath); /* null on failure */
/* Reads the size of a PNG file without decoding it; 0 on success. */
int Dovo_GetPngParam(const char *imagePath, int *width, int *height);

#ifdef __cplusplus
}
#endif

#endif /* TAVO_BASE_DOVO_H */
