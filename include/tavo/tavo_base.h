/* libtavo: SDK start and stop, version and build time. */
#ifndef TAVO_BASE_H
#define TAVO_BASE_H

#include "tavo/tavo_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Starts the SDK's base services; call once before creating any compositor or mixer.
 * The paths go to the OS-abstraction library unchanged. 0 on success, 1 on failure. */
TAVO_API int Quen_SysInit(const char *workPath, const char *cachePath);
/* Stops them again, after every compositor and mixer has been deleted. Always 0. */
TAVO_API int Quen_SysDestroy(void);
/* "V2.7.0-win"; a static text, valid for the life of the process. Callable at any time. */
TAVO_API const char *Quen_GetSDKVersion(void);
/* The build's date and time, e.g. "Dec 2 2026 15:04:05"; static, callable at any time. */
TAVO_API const char *Quen_GetSDKBuildTime(void);

#ifdef __cplusplus
}
#endif

#endif /* TAVO_BASE_H */
