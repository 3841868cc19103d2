// Sync timestamps and custom-data missions of the compositor: the type a host sets, the
// timestamp it reads back, the missions it adds, and the synchronisation step of a cycle.
//
// Threads: host threads; the compositing worker stamps each frame (SyncFrame).
// Locks: the main mutex guards param.syncTsType, the sync values and whether the mission queue
// is open; the queue's mutex (taken inside it) guards its list (video_custom_data.h).

#include "base/rilo.h"
#include "base/tavo_list.h"
#include "base/tavo_log.h"
#include "video/video_obj.h"

namespace {

constexpr int kSyncNone = 0;
constexpr int kSyncRelative = 1;
constexpr int kSyncClock = 2;

}  // namespace

extern "C" TAVO_API int Tavo_VideoProc_UpdateSyncTsType(VideoObj *obj, int type) {
    const tavo::VideoCall call = TAVO_VIDEO_CALL(obj);
    if (!call || type < kSyncNone || type > kSyncClock) {
        return 0;
    }
    Rilo_MutexLock(&obj->mutex);
    int result = 0;
    if (obj->frameOutCb == nullptr) {  // the worker touches the missions only with a callback
        const int old = obj->param.syncTsType;
        result = 1;
        if (old == kSyncNone && type != kSyncNone) {
            tavo::CloseMissionQueue_unlocked(&obj->missions);  // a fresh, empty mission list
            TAVO_LIST_INIT(&obj->missions.list);
            result = tavo::OpenMissionQueue_unlocked(&obj->missions) ? 1 : 0;
            obj->syncBase = 0;  // a new relative time line, even when no frame was built since
        } else if (old != kSyncNone && type == kSyncNone) {
            tavo::CloseMissionQueue_unlocked(&obj->missions);
        }
        if (result == 1) {
            obj->param.syncTsType = type;
        }
    }
    Rilo_MutexUnLock(&obj->mutex);
    return result;
}

extern "C" TAVO_API uint64_t Tavo_VideoProc_GetSyncTimestamp(VideoObj *obj) {
    const tavo::VideoCall call = TAVO_VIDEO_CALL(obj);
    if (!call) {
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

CustomDataBatch *Tavo_VideoProc_BuildCustomData(VideoObj *obj) {
    if (obj->frameOutCb == nullptr || obj->param.syncTsType == kSyncNone) {
        return nullptr;
    }
    return tavo::BuildMissionBatch(&obj->missions, obj->param.syncTsType == kSyncRelative ? 1 : 0, obj->syncTsRelative,
                                   obj->syncTsClock);
}

namespace tavo {

void SyncFrame(VideoObj *obj, YuvFrame *frame, uint64_t now, uint64_t *syncBase) {
    if (obj->frameOutCb == nullptr || obj->param.syncTsType == kSyncNone) {
        *syncBase = 0;  // a later activation starts a new relative time line
        obj->syncTsRelative = 0;
        obj->syncTsClock = 0;
        return;
    }
    if (*syncBase == 0) {
        *syncBase = now;
    }
    // outTs may lie a few ms before the cycle's clock reading; the relative time line then
    // stays at 0 instead of wrapping to a huge value.
    const uint64_t outTs = obj->clock.outTs;
    obj->syncTsRelative = outTs > *syncBase ? outTs - *syncBase : 0;
    obj->syncTsClock = now;
    frame->pstCustomData = Tavo_VideoProc_BuildCustomData(obj);
}

}  // namespace tavo

extern "C" TAVO_API int Tavo_VideoProc_AddSendCustomDataMisson(VideoObj *obj, const CustomDataParam *param) {
    const tavo::VideoCall call = TAVO_VIDEO_CALL(obj);
    if (!call || param == nullptr) {
        return 1;
    }
    using Refusal = tavo::MissionRefusal;
    size_t length = 0;
    int count = 0;
    Rilo_MutexLock(&obj->mutex);
    const Refusal refusal = obj->param.syncTsType == kSyncNone
                                ? Refusal::NoSync
                                : tavo::AddMission_unlocked(&obj->missions, param, &length, &count);
    Rilo_MutexUnLock(&obj->mutex);
    switch (refusal) {
    case Refusal::None:
        return 0;
    case Refusal::NoSync:
        TAVO_LOG(TAVO_VPLS, RILO_LOG_INFO, "The sync timestamp param is zero.");
        break;
    case Refusal::Empty:
    case Refusal::TooLong:
        TAVO_LOG(TAVO_VPLS, RILO_LOG_INFO, "Custom data size is %s%u.",
                 refusal == Refusal::TooLong ? "too large: " : "", static_cast<unsigned>(length));
        break;
    case Refusal::IntervalTooLarge:
        TAVO_LOG(TAVO_VPLS, RILO_LOG_INFO, "Send interval is too large: %u.", param->interval);
        break;
    case Refusal::NoTimes:
    case Refusal::TooManyTimes:
        TAVO_LOG(TAVO_VPLS, RILO_LOG_INFO, "Send total times is %s%u.",
                 refusal == Refusal::TooManyTimes ? "too large: " : "", param->totalTimes);
        break;
    case Refusal::ListFull:
        TAVO_LOG(TAVO_VPLS, RILO_LOG_INFO, "Send custom data mission list already have %d missions.", count);
        break;
    case Refusal::NoMemory:
        TAVO_LOG(TAVO_VPLS, RILO_LOG_ERROR, "custom data mission allocation failed");
        break;
    }
    return 1;
}
