/*
 * Test seams of libtavod3d. Only the test-only build of the module (the archive tavod3d_testing)
 * defines these; only tests include this header.
 */
#ifndef TAVO_PLATFORM_D3D_TESTING_H
#define TAVO_PLATFORM_D3D_TESTING_H

#include "base/tavo_d3d.h"

#ifdef __cplusplus
extern "C" {
#endif

/* While on (non-zero), Tavo_D3DCreateDevice fails as on a machine without EGL. */
void D3DTest_FailDeviceCreation(int on);
/* While on (non-zero), Tavo_D3DCreateVideoSource and Tavo_D3DCreateVideoSourceFromImageFile
 * return 0. */
void D3DTest_FailSourceCreation(int on);
/* Successful Tavo_D3DDeviceGetBackData calls since the last reset. */
int D3DTest_BackDataReads(void);
/* Frames uploaded to the GPU (one per source picture, whatever its planes) since the last reset. */
int D3DTest_Uploads(void);
/* Sets both counters to 0. */
void D3DTest_ResetCounts(void);
/* Names (or paths) of the EGL and GLES libraries to load in place of libEGL.so.1 and
 * libGLESv2.so.2; null or "" keeps the standard one. The module loads them once per process,
 * at the first Tavo_D3DCreateDevice: call this before it. */
void D3DTest_UseGlLibraries(const char *egl, const char *gles);

#ifdef __cplusplus
}
#endif

#endif /* TAVO_PLATFORM_D3D_TESTING_H */
