// The usable CPUs on Linux: the affinity mask of sched_getaffinity.
#include <sched.h>

#include "video/usable_cpus.h"

int32_t UsableCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) {
        return 1;
    }
    const int count = CPU_COUNT(&set);
    return count > 0 ? count : 1;
}
