/*
 * The SDK's Direct3D rendering module (libtavod3d.so): a device renders a scene of video
 * sources into a 32-bit back buffer that the caller reads back.
 *
 * Devices and sources are pointer-sized handles; 0 means failure. Scenes and back-buffer
 * reads of a device run on one thread; the video-source calls may come from other threads.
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

/* Where a source is drawn in the scene, in pixels; right and bottom are exclusive. */
typedef struct TavoD3DRect {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
} TavoD3DRect;

uintptr_t Tavo_D3DCreateDevice(int width, int height);
void Tavo_D3DDeleteDevice(uintptr_t device);

void Tavo_D3DDeviceBeginScene(uintptr_t device, int width, int height);
/* Draws source into rect, or over the whole scene when rect is null; a null source draws
 * nothing. The library passes 0 as flags. */
void Tavo_D3DRender(uintptr_t device, uintptr_t source, const TavoD3DRect *rect, int flags);
void Tavo_D3DDeviceEndScene(uintptr_t device);

/* Non-zero when the rendered scene is available: *pixels then points to *width x *height
 * TAVO_FORMAT_ARGB pixels (*bytes long) until Tavo_D3DDeviceReleaseBackData. *value comes in
 * preset to 10. */
int Tavo_D3DDeviceGetBackData(uintptr_t device, uint8_t **pixels, int *width, int *height, int *bytes, int *value);
void Tavo_D3DDeviceReleaseBackData(uintptr_t device, uint8_t *pixels);

/* A source to be fed with frames; the library passes (device, 0, 0, 10). */
uintptr_t Tavo_D3DCreateVideoSource(uintptr_t device, int arg1, int arg2, int arg3);
/* A source showing a PNG image with its top-left corner at (x, y). */
uintptr_t Tavo_D3DCreateVideoSourceFromImageFile(uintptr_t device, const char *imagePath, int x, int y);
/* Hands the five values the host gave with a frame to the source; non-zero on success. */
int Tavo_D3DUpdateVideoSource(uintptr_t device, uintptr_t source, intptr_t value1, intptr_t value2, intptr_t value3,
                              intptr_t value4, intptr_t value5, int flag);
void Tavo_D3DDeleteVideoSource(uintptr_t source); /* 0 is ignored */

#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif

#endif /* TAVO_BASE_TAVO_D3D_H */
