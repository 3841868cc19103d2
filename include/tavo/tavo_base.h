/* libtavo: SDK start and stop, version and build time. */
#ifndef TAVO_BASE_H
#define TAVO_BASE_H

#include "tavo/tavo_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Starts the SDK's base services; call once before creating any compositor or mixer.
 * The paths go to the OS-abstraction library unchanged. 0 on success, 1 on failure. The first
 * call reads the environment variable TAVO_LOG_LEVEL (see Logging below), the one setting the
 * library takes from the environment besides TAVO_COMPOSE_THREADS (tavo_video.h). */
TAVO_API int Quen_SysInit(const char *workPath, const char *cachePath);
/* Stops them again, after every compositor and mixer has been deleted. Always 0. */
TAVO_API int Quen_SysDestroy(void);
/* "V2.7.0-win"; a static text, valid for the life of the process. Callable at any time. */
TAVO_API const char *Quen_GetSDKVersion(void);
/* The build's date and time, e.g. "Dec 2 2026 15:04:05"; static, callable at any time. */
TAVO_API const char *Quen_GetSDKBuildTime(void);

/* ---- Logging ----
 * Every line the library writes has a level, a module tag ("PID_BASE", "TAVO_VPLS",
 * "TAVO_VIDEOPREVIEWLS", "TAVO_AUDIOPROC", "RILO_LIST"), the name of the function that wrote
 * it and its source line. Levels: 1 error, 2 warning, 4 information. Bit 0x40 marks a line of
 * a kind that repeats (such as the thinning of a source's queue): of those, one per call site
 * and second reaches the sink, and the next one to pass ends in
 * " (N similar lines dropped)".
 *
 * By default errors and warnings go to stderr, one line each. The TAVO_LOG_LEVEL environment
 * variable, read once (at the first Quen_SysInit, Tavo_SetLogLevel or Tavo_SetLogSink),
 * chooses another level: "none" or 0, "error" or 1, "warning" or 2, "info" or 4 (3 counts as
 * 2); any other value is ignored. Tavo_SetLogLevel overrides it. */
#define TAVO_LOG_LEVEL_NONE 0
#define TAVO_LOG_LEVEL_ERROR 1
#define TAVO_LOG_LEVEL_WARNING 2
#define TAVO_LOG_LEVEL_INFO 4
#define TAVO_LOG_RATE_LIMITED 0x40

/* Receives one line: its level (with bit 0x40 when it is of a repeating kind), module tag,
 * function name, source line and text (no newline). The strings live for the call only.
 * Runs on the thread that logs, which may be a worker of the library holding its locks: the
 * callback must not call back into the library, and should return quickly. */
typedef void (*TavoLogCb)(void *user, int level, const char *tag, const char *function, int line, const char *text);

/* Sends the lines that pass the level to callback(user, ...) instead of stderr; a null
 * callback brings stderr back. Once this returns, the previous callback is no longer running
 * and is never called again; the call waits only for the previous callback's calls already
 * running, however busy the log. Callable at any time from any thread, but not from inside the
 * callback. 0 on success, 1 when refused (called from inside the callback, or no memory). */
TAVO_API int Tavo_SetLogSink(void *user, TavoLogCb callback);
/* Shows lines up to `level`: TAVO_LOG_LEVEL_NONE (nothing), _ERROR, _WARNING (the default) or
 * _INFO; 3 counts as _WARNING. Takes effect for the next line on any thread. 0 on success,
 * 1 (nothing changed) for a level outside 0..4. */
TAVO_API int Tavo_SetLogLevel(int level);

#ifdef __cplusplus
}
#endif

#endif /* TAVO_BASE_H */
