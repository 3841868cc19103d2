// The compositor record and the internals its files share.
//
// Threads: host threads call the exported functions; one worker (video_loop.cpp) composes.
// Locks, in the order they may be nested:
//   the worker's control mutex (base/worker.h) serialises Start, Stop, UpdateParam and DelObj
//                 (held while the worker is joined; the worker never takes it)
//   mutex         the main mutex: childList, waterMark, pool, param, frameInterval, outTs,
//                 lastCycleTs, the sync values and the callbacks
//   a child's mutex (video_child.h), then missionMutex, then a custom-data batch's mutex.
// runState and the worker's run flag are atomics: the children's input and the worker read
// them without the main mutex.
#ifndef TAVO_VIDEO_VIDEO_OBJ_H
#define TAVO_VIDEO_VIDEO_OBJ_H

#include <atomic>
#include <cstdint>

#include "base/handle_registry.h"
#include "base/rilo.h"
#include "base/worker.h"
#include "tavo/tavo_video.h"

struct ScheduleSleepCtx;
struct PreviewObj;

#define TAVO_VPLS "TAVO_VPLS"

enum VideoRunState { VIDEO_RUN_CREATED = 0, VIDEO_RUN_RUNNING = 1, VIDEO_RUN_STOPPED = 2 };

struct VideoObj {
    uint32_t magic;
    uintptr_t mutex;
    int32_t frameInterval;  // ms, 1000 / param.fps
    uint64_t outTs;         // timestamp of the frame being built, 0 before the first cycle
    uint64_t lastCycleTs;   // clock at the previous cycle, 0 before the first
    std::atomic<int32_t> runState;
    VideoProcParam param;           // format always TAVO_FORMAT_I420
    WaterMarkParam waterMarkParam;  // imagePath is an owned copy
    YuvFrame *pstWorkFrame;         // heap frame of the output size, for the Direct3D loop
    tavo::Worker worker;            // the software compositing loop's thread
    void *previewUser;
    TavoVideoPreviewCb previewCb;
    void *frameOutUser;
    TavoVideoFrameOutCb frameOutCb;
    uintptr_t waterMark;       // DovoWaterMark* in software mode, null when none
    uintptr_t waterMarkMutex;  // taken inside mutex to close or exchange waterMark; alone to draw it
    uintptr_t pool;            // output frames and their planes
    ScheduleSleepCtx *pstPacing;
    PreviewObj *pstPreview;
    uintptr_t d3dDevice;
    uintptr_t d3dReadySem;
    RiloList childList;  // ChildVideoObj records, lowest layer first
    uint64_t syncTsRelative;
    uint64_t syncTsClock;
    uint64_t syncBase;     // clock at the worker's first cycle with sync active, 0 while inactive
    RiloList missionList;  // exists while param.syncTsType is non-zero
    uintptr_t missionMutex;
};

/* Takes an output frame of the current size from the pool; its planes are not initialised
 * (tavo::PaintFrameBlack paints them). Null when the pool has no room.
 * Caller holds the main mutex. The caller owns the frame; release it with
 * Tavo_VideoProc_FreeOutFrame. */
YuvFrame *Tavo_VideoProc_AllocOutFrame(VideoObj *obj);

/* Valid object: a live compositor (registered, so its memory is read only then) and tagged.
 * A non-null handle that is not live gets a rate-limited warning under the caller's name. */
#define TAVO_VIDEO_OBJ_VALID(obj) ::tavo::IsValidVideoObjAt((obj), __func__, __LINE__)
namespace tavo {
inline bool IsValidVideoObjAt(const VideoObj *obj, const char *function, int line) {
    return CheckHandleAt(HandleKind::kCompositor, obj, function, line) && obj->magic == TAVO_OBJ_MAGIC;
}
}  // namespace tavo

#endif  // TAVO_VIDEO_VIDEO_OBJ_H
