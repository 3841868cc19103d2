// The compositor's output frames: taken from its pool for a cycle, and handed to the host's
// frame-out callback by both loops.
//
// Threads: the compositing worker. Locks: AllocOutFrame runs under the main mutex (pool and
// param); DeliverOutFrame takes it only to read the callback, which runs with no lock held.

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
