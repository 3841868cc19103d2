// The compositor's output frames, all of their road: taken from its pool for a cycle (record,
// Y, U, V: four blocks), registered as a handle, handed to the host's frame-out callback by both
// loops, and released to the pool. A pool lives on after Rilo_MemOwnerDel until its last block
// is back, so a frame the host kept can be released with Tavo_VideoProc_FreeOutFrame after a
// size change or after the compositor is gone; releasing needs nothing but the frame. A second
// release, or one of a frame the library did not make, is refused untouched.
//
// Threads: the compositing worker; any thread releases. Locks: AllocOutFrame runs under the
// main mutex (pool and param); DeliverOutFrame takes it only to read the callback, which runs
// with no lock held; the release takes none (the pool and the registry are thread-safe).

#include "base/handle_registry.h"
#include "base/tavo_log.h"
#include "video/video_obj.h"

YuvFrame *Tavo_VideoProc_AllocOutFrame(VideoObj *obj) {
    const int32_t width = obj->param.width;
    const int32_t height = obj->param.height;
    const size_t chroma = tavo::FrameChromaBytes(width, height);
    YuvFrame *frame = static_cast<YuvFrame *>(Rilo_MemAlloc(obj->pool, sizeof(YuvFrame)));
    uint8_t *y = static_cast<uint8_t *>(Rilo_MemAlloc(obj->pool, tavo::FrameLumaBytes(width, height)));
    uint8_t *u = static_cast<uint8_t *>(Rilo_MemAlloc(obj->pool, chroma));
    uint8_t *v = static_cast<uint8_t *>(Rilo_MemAlloc(obj->pool, chroma));
    // Registered from here to its release, so that a second release is refused untouched.
    if (frame == nullptr || y == nullptr || u == nullptr || v == nullptr ||
        !tavo::RegisterHandle(tavo::HandleKind::kVideoOutFrame, frame)) {
        void *blocks[] = {frame, y, u, v};
        for (void *block : blocks) {
            if (block != nullptr) {
                Rilo_MemFree(block);
            }
        }
        return nullptr;
    }
    tavo::SetFramePlanes(frame, width, height, y, u, v);
    return frame;
}

namespace tavo {

void NoteOutFrame(bool gotFrame, bool *stalled) {
    if (!gotFrame && !*stalled) {
        TAVO_LOG(TAVO_VPLS, RILO_LOG_WARNING | RILO_LOG_RATE_LIMITED,
                 "no output frame from the pool: frames the host kept hold it all (or memory ran out); "
                 "output resumes when one can be had");
    }
    *stalled = !gotFrame;
}

void DeliverOutFrame(VideoObj *obj, YuvFrame *frame, uint64_t outTs) {
    Rilo_MutexLock(&obj->mutex);
    TavoVideoFrameOutCb cb = obj->frameOutCb;
    void *user = obj->frameOutUser;
    Rilo_MutexUnLock(&obj->mutex);
    if (cb == nullptr || cb(user, frame, TAVO_FORMAT_I420, outTs) != 0) {
        Tavo_VideoProc_FreeOutFrame(frame);
    }
}

}  // namespace tavo

// The frame changes hands here: from its last owner (the worker or a host that kept it) back
// to the pool.
extern "C" TAVO_API void Tavo_VideoProc_FreeOutFrame(YuvFrame *frame) {
    if (!TAVO_HANDLE_TAKE(tavo::HandleKind::kVideoOutFrame, frame)) {
        return;  // null, released already (or this moment by another thread), or not an output frame
    }
    uint8_t *planes[] = {frame->planeY, frame->planeU, frame->planeV};
    for (uint8_t *plane : planes) {
        if (plane != nullptr) {
            Rilo_MemFree(plane);
        }
    }
    Tavo_VideoProc_FreeCustomData(frame->pstCustomData);
    frame->pstCustomData = nullptr;
    Rilo_MemFree(frame);
}
