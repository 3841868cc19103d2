// Sync timestamps: the type a host sets and the timestamp it reads back.
//
// Threads: host threads; the compositing worker sets the timestamps of each frame
// (video_custom_data.cpp, SyncFrame_unlocked).
// Locks: the main mutex guards param.syncTsType, the two timestamps and the existence of
// missionMutex; missionMutex (taken inside it) guards missionList.

#include "base/rilo.h"
#include "base/tavo_list.h"
#include "video/video_custom_data.h"
#include "video/video_obj.h"

namespace {

constexpr int kSyncNone = 0;
constexpr int kSyncRelative = 1;
constexpr int kSyncClock = 2;

}  // namespace

extern "C" TAVO_API int Tavo_VideoProc_UpdateSyncTsType(VideoObj *obj, int type) {
    if (!TAVO_VIDEO_OBJ_VALID(obj) || type < kSyncNone || type > kSyncClock) {
        return 0;
    }
    Rilo_MutexLock(&obj->mutex);
    int result = 0;
    if (obj->frameOutCb == nullptr) {  // the worker touches the missions only with a callback
        const int old = obj->param.syncTsType;
        result = 1;
        if (old == kSyncNone && type != kSyncNone) {
            tavo::CloseMissions_unlocked(obj);  // a fresh, empty mission list
            TAVO_LIST_INIT(&obj->missionList);
            result = tavo::OpenMissions_unlocked(obj) == 0 ? 1 : 0;
            obj->syncBase = 0;  // a new relative time line, even when no frame was built since
        } else if (old != kSyncNone && type == kSyncNone) {
            tavo::CloseMissions_unlocked(obj);
        }
        if (result == 1) {
            obj->param.syncTsType = type;
        }
    }
    Rilo_MutexUnLock(&obj->mutex);
    return result;
}

extern "C" TAVO_API uint64_t Tavo_VideoProc_GetSyncTimestamp(VideoObj *obj) {
    if (!TAVO_VIDEO_OBJ_VALID(obj)) {
        return 0;
    }
    Rilo_MutexLock(&obj->mutex);
    uint64_t ts = 0;
    if (obj->param.syncTsType == kSyncRelative) {
        ts = obj->syncTsRelative;
    } else if (obj->param.syncTsType == kSyncClock) {
        ts = obj->syncTsClock;
    }
    Rilo_MutexUnLock(&obj->mutex);
    return ts;
}
