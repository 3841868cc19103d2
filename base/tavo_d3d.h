/*
 * The SDK's Direct3D rendering module (libtavod3d.so): a GPU scene renderer on EGL + OpenGL ES
 * 3.0, headless (no window system). A device renders a scene of sources into an RGBA8
 * framebuffer that the caller reads back as 32-bit ARGB pixels. Where the machine has no GPU,
 * Mesa's llvmpipe renders on the CPU; where no EGL display or context can be had at all,
 * Tavo_D3DCreateDevice returns 0 and the caller composites in software.
 *
 * Handles: devices and sources are pointer-sized handles, never reused within a process; 0
 * means failure. A handle that the module does not know (deleted, foreign, made up) is refused:
 * the call does nothing and returns its failure value.
 *
 * Threads: a device belongs to the thread that created it (its compositing worker). Scenes,
 * draws and back-buffer reads run on that thread only; called from any other thread they are
 * refused. Sources may be created, updated and deleted from any thread while the device's
 * thread renders: an update copies the frame into the source's staging buffer under the
 * source's own lock, the device's thread uploads the newest copy when it next draws the source,
 * and a deleted source's GPU objects are released by the device's thread at its next scene.
 */
#ifndef TAVO_BASE_TAVO_D3D_H
#define TAVO_BASE_TAVO_D3D_H

#include <stdint.h>

#include "tavo/tavo_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Exported by the platform library whatever the build's default visibility. */
#pragma GCC visibility push(default)

/* Where a source is drawn in the scene, in pixels from the top-left corner; right and bottom
 * are exclusive. An empty rectangle (right <= left or bottom <= top) draws nothing. */
typedef struct TavoD3DRect {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
} TavoD3DRect;

#define TAVO_D3D_MAX_SIDE 8192   /* scenes and source pictures, per side */
#define TAVO_D3D_OPACITY_FULL 10 /* source opacity is given in tenths */
#define TAVO_D3D_MIN_WAIT_MS 500 /* shortest wait limit of a back-buffer read */

/* ---- Device and scene (the device's thread) ---- */

/* Makes an OpenGL ES 3.0 context current on the calling thread, with an RGBA8 framebuffer of
 * width x height (1..TAVO_D3D_MAX_SIDE each). 0 when no EGL display or context can be had or
 * the size is out of range. */
uintptr_t Tavo_D3DCreateDevice(int width, int height);
/* Releases the device and every source still made for it (their handles become unknown), on
 * the device's thread; from any other thread, and for 0, it does nothing. */
void Tavo_D3DDeleteDevice(uintptr_t device);

/* Starts a scene: the framebuffer is cleared to opaque black. A size other than the
 * framebuffer's recreates it at that size, so that the scene, the read-back and any later
 * conversion agree. A size outside 1..TAVO_D3D_MAX_SIDE starts no scene (draws are then refused
 * until the next valid one). The GPU objects of sources deleted since the last scene are
 * released here. */
void Tavo_D3DDeviceBeginScene(uintptr_t device, int width, int height);
/* Draws the source scaled (bilinear) into rect, clipped to the scene. A null rect draws a video
 * source over the whole scene and an image source at its own position and size. A null or
 * unknown source, a source that has no picture yet, and a draw outside a scene draw nothing.
 * mode 0 blends source-over with the source's alpha times its opacity; other modes are refused.
 * A source that was updated since its last draw is uploaded first. */
void Tavo_D3DRender(uintptr_t device, uintptr_t source, const TavoD3DRect *rect, int mode);
/* Finishes the scene: its commands are handed to the GPU. */
void Tavo_D3DDeviceEndScene(uintptr_t device);

/* Reads the last finished scene back. On the way in *value is the caller's wait limit in ms
 * for the GPU to finish the scene (the library passes 10). Limits below TAVO_D3D_MIN_WAIT_MS
 * are raised to it: the limit guards against a GPU that has stopped answering, and a scene
 * that a busy GPU, or a CPU renderer on a loaded machine, takes longer than 10 ms to draw must
 * not be lost every cycle; 0 or less waits as long as it takes. Non-zero on success: *pixels then points to *width x *height pixels in
 * TAVO_FORMAT_ARGB byte order (B, G, R, A; *width * 4 bytes per row, top row first), *bytes
 * long, and *value is TAVO_FORMAT_ARGB (6). The pixels stay valid until
 * Tavo_D3DDeviceReleaseBackData. 0, with the outputs untouched, when no scene has been
 * finished, the previous read has not been released, the wait limit passed, or an output
 * pointer is null. */
int Tavo_D3DDeviceGetBackData(uintptr_t device, uint8_t **pixels, int *width, int *height, int *bytes, int *value);
/* Gives the pixels of the last successful read back; anything but that pointer is ignored. */
void Tavo_D3DDeviceReleaseBackData(uintptr_t device, uint8_t *pixels);

/* ---- Sources (any thread) ---- */

/* A video source to be fed with frames. widthHint and heightHint are size hints (0: none;
 * negative values are refused); opacity is in tenths, 0..TAVO_D3D_OPACITY_FULL (the library
 * passes 0, 0, 10: no hint, opaque). 0 for an unknown device or a value out of range. */
uintptr_t Tavo_D3DCreateVideoSource(uintptr_t device, int widthHint, int heightHint, int opacity);
/* An opaque-at-full-opacity source showing a PNG (any colour type; its alpha and transparency
 * are honoured), placed with its top-left corner at (x, y) at its own size. 0 for an unknown
 * device and for files the media engine's PNG loader refuses, or larger than
 * TAVO_D3D_MAX_SIDE per side. */
uintptr_t Tavo_D3DCreateVideoSourceFromImageFile(uintptr_t device, const char *imagePath, int x, int y);
/* Hands a frame to a source; the module copies it before returning, so the caller's buffer may
 * go at once. The five values, in order:
 *   pixels  the address of the frame:
 *             TAVO_FORMAT_I420: the Y plane (height rows of `stride` bytes), followed at once
 *               by the U and then the V plane, each (height + 1) / 2 rows of (stride + 1) / 2
 *               bytes holding (width + 1) / 2 samples;
 *             TAVO_FORMAT_ARGB: height rows of `stride` bytes, libyuv ARGB (B, G, R, A);
 *   width, height  1..TAVO_D3D_MAX_SIDE;
 *   stride  the luma or ARGB row pitch in bytes, 0 for packed rows (width, or width * 4);
 *   format  TAVO_FORMAT_I420 or TAVO_FORMAT_ARGB.
 * I420 is shown with the BT.601 limited-range matrix of libyuv's I420ToARGB. flag 1 mirrors the
 * picture horizontally (a camera's self-view); any other value shows it as it is. Non-zero on
 * success; 0 for an unknown device or source, a source of another device, null pixels, a size
 * out of range, a stride shorter than a row, or an unknown format. */
int Tavo_D3DUpdateVideoSource(uintptr_t device, uintptr_t source, intptr_t pixels, intptr_t width, intptr_t height,
                              intptr_t stride, intptr_t format, int flag);
/* Tavo_D3DUpdateVideoSource for an I420 frame with alpha: pixels, width, height and stride as
 * for TAVO_FORMAT_I420, and alpha, height rows of alphaStride bytes (0 for packed rows, width)
 * holding width samples each, not premultiplied. The module converts the two to ARGB (libyuv's
 * I420AlphaToARGB, the matrix of I420 sources) while it copies them, so the source is shown and
 * blended as an ARGB source. Non-zero on success; 0 for what Tavo_D3DUpdateVideoSource refuses,
 * a null alpha or an alphaStride shorter than width. */
int Tavo_D3DUpdateVideoSourceAlpha(uintptr_t device, uintptr_t source, intptr_t pixels, intptr_t width, intptr_t height,
                                   intptr_t stride, intptr_t alpha, intptr_t alphaStride, int flag);
/* Deletes a source; its handle is unknown from here on. 0 and unknown handles are ignored. */
void Tavo_D3DDeleteVideoSource(uintptr_t source);

/* ---- Information ---- */

/* Copies the GL_RENDERER string of the most recently created device into buffer (at most
 * size - 1 characters and a NUL) and returns its full length; 0 with an empty buffer when no
 * device has been created in this process. */
int Tavo_D3DGetRendererName(char *buffer, int size);

#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif

#endif /* TAVO_BASE_TAVO_D3D_H */
