// Reads /proc/self for memory and threads, and the OS layer's pool counters.
#include "soak_probe.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "rilo_testing.h"

namespace {

// Builds a sample from three sources read one after another: two /proc files and the pool counter.
// A /proc file that cannot be opened gives 0 for its figure and no error.
size_t threadCount() {
    std::FILE *status = std::fopen("/proc/self/status", "r");
    char line[256];
    size_t threads = 0;
    while (status != nullptr && std::fgets(line, sizeof line, status) != nullptr) {
        if (std::strncmp(line, "Threads:", 8) == 0) {
            threads = std::strtoul(line + 8, nullptr, 10);
        }
    }
    if (status != nullptr) {
        std::fclose(status);
    }
    return threads;
}

// The second number in statm is the resident size in pages; the first is read only to get past it.
// With 4096-byte pages, 25600 resident pages give 100 MB.
double residentMb() {
    std::FILE *statm = std::fopen("/proc/self/statm", "r");
    unsigned long pages = 0, resident = 0;
    if (statm != nullptr) {
        if (std::fscanf(statm, "%lu %lu", &pages, &resident) != 2) {
            resident = 0;
        }
        std::fclose(statm);
    }
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

}  // namespace

SoakSample Probe_Take(double seconds) {
    SoakSample s;
    s.seconds = seconds;
    s.rssMb = residentMb();
    s.poolBlocks = RiloTest_PoolBlocksOutAll();
    s.threads = threadCount();
    return s;
}
