// The usable CPUs on Windows: the process affinity mask.
#include <windows.h>

#include "video/usable_cpus.h"

int32_t UsableCpus() {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) {
        return 1;
    }
    int32_t count = 0;
    for (; process != 0; process &= process - 1) {
        ++count;
    }
    return count > 0 ? count : 1;
}
