/*
 * Test seams of libdovo: built into dovo_testing only, an archive the tests link instead of
 * libdovo.so. Only tests include this header.
 */
#ifndef TAVO_PLATFORM_DOVO_TESTING_H
#define TAVO_PLATFORM_DOVO_TESTING_H

#include <stddef.h>
#include <stdint.h>

#include "base/dovo.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Replaces one slot of the function table (null empties it), so that a test can take an
 * operation away or wrap it. Call only while no other thread reads the table. */
void DovoTest_SetSysFunc(int slot, DovoSysFunc fn);
/* Puts every slot back to the engine's own operation. */
void DovoTest_ResetSysFuncs(void);

/* The engine's PNG decoder driven directly: 1 and a malloc'ed ARGB picture (the caller frees
 * *pixels) for a file the engine takes, 0 and nothing allocated for one it refuses. */
int DovoTest_DecodePngMemory(const uint8_t *data, size_t size, uint8_t **pixels, int *width, int *height);
int DovoTest_DecodePngFile(const char *path, uint8_t **pixels, int *width, int *height);

#ifdef __cplusplus
}
#endif

#endif /* TAVO_PLATFORM_DOVO_TESTING_H */
