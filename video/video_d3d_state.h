// The compositor's GPU state: the device its GPU worker owns and the handshake of that worker's
// start.
//
// Threads and locks: the compositor's main mutex guards both fields; the GPU worker sets
// `device` once at its start and clears it at its end.
#ifndef TAVO_VIDEO_VIDEO_D3D_STATE_H
#define TAVO_VIDEO_VIDEO_D3D_STATE_H

#include <cstdint>

namespace tavo {

struct GpuState {
    uintptr_t device;    // the GPU device, 0 in software mode or once the worker has ended
    uintptr_t readySem;  // posted once by the worker when it has tried to create the device
};

}  // namespace tavo

#endif  // TAVO_VIDEO_VIDEO_D3D_STATE_H
