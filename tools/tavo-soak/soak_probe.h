// What the soak watches: the process's resident memory, the memory pools' open blocks and the
// process's threads, sampled at one moment.
#ifndef TAVO_TOOLS_SOAK_SOAK_PROBE_H
#define TAVO_TOOLS_SOAK_SOAK_PROBE_H

#include <cstddef>

struct SoakSample {
    double seconds = 0;  // since the start of the soak
    double rssMb = 0;
    size_t poolBlocks = 0;
    size_t threads = 0;
};

SoakSample Probe_Take(double seconds);

#endif  // TAVO_TOOLS_SOAK_SOAK_PROBE_H
