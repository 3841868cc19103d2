// GPU compositing mode: the loop that owns the GPU device (video_d3d_loop.cpp) and the
// start-up handshake and shutdown that creation and deletion run (video_d3d_mode.cpp).
#ifndef TAVO_VIDEO_VIDEO_D3D_H
#define TAVO_VIDEO_VIDEO_D3D_H

#include <cstdint>

#include "video/video_obj.h"

/* Worker entry of a GPU-mode compositor, started at creation and ended at deletion. Creates the
 * device on its own thread, stores it in d3dDevice and posts d3dReadySem once, whether or not
 * the device could be had; then renders one scene per frame interval while runState is 1.
 * Returns 1 when the device could not be created, otherwise 0. */
int Tavo_D3DVideoProc_Run(void *arg);

namespace tavo {

enum class D3DStart {
    Started,   // worker running with its device
    NoThread,  // the worker could not be started
    NoDevice,  // the worker found no device and has ended
};

/* Starts the GPU worker (the compositor's Worker, set up with Tavo_D3DVideoProc_Run) and waits
 * for its device. On anything but Started the object is left in software mode (param.d3dMode
 * 0, the worker stopped and given the software loop, no semaphore); the caller logs. Takes the
 * worker's control mutex. */
D3DStart StartD3DWorker(VideoObj *obj);

/* Ends the GPU worker (it deletes the device on its own thread) and deletes d3dReadySem;
 * nothing in software mode. Must be called with the worker's control mutex held and without
 * the main mutex, after the children and the watermark are gone. */
void EndD3DWorker_unlocked(VideoObj *obj);

/* True when the object composites on a GPU device. Must be called with the main mutex held. */
inline bool InD3DMode_unlocked(const VideoObj *obj) {
    return obj->param.d3dMode != 0 && obj->d3dDevice != 0;
}

}  // namespace tavo

#endif  // TAVO_VIDEO_VIDEO_D3D_H
