// The CPUs this process may run on: one file per OS (usable_cpus_posix.cpp,
// usable_cpus_win32.cpp).
#ifndef TAVO_VIDEO_USABLE_CPUS_H
#define TAVO_VIDEO_USABLE_CPUS_H

#include <stdint.h>

// The CPUs of the process's affinity mask, at least 1.
int32_t UsableCpus();

#endif  // TAVO_VIDEO_USABLE_CPUS_H
