// The GPU benchmarks name the renderer they ran on and the core count (llvmpipe renders on the
// CPU's cores, so both matter when reading the figures).
#ifndef TAVO_BENCH_D3D_GPU_CONTEXT_H
#define TAVO_BENCH_D3D_GPU_CONTEXT_H

#include <benchmark/benchmark.h>

#include <string>
#include <thread>

#include "base/tavo_d3d.h"

// Adds "renderer" and "cores" to the benchmark context; false when no GPU device can be had,
// in which case the renderer reads `without`.
inline bool AddGpuContext(const char *without) {
    uintptr_t probe = Tavo_D3DCreateDevice(16, 16);
    std::string renderer = without;
    if (probe != 0) {
        char name[256] = "";
        Tavo_D3DGetRendererName(name, sizeof name);
        renderer = name;
    }
    Tavo_D3DDeleteDevice(probe);
    benchmark::AddCustomContext("renderer", renderer);
    benchmark::AddCustomContext("cores", std::to_string(std::thread::hardware_concurrency()));
    return probe != 0;
}

#endif  // TAVO_BENCH_D3D_GPU_CONTEXT_H
