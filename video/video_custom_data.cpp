// Custom-data missions and the batches that carry them with frames.
//
// Threads: host threads queue missions (Tavo_VideoProc_AddSendCustomDataMisson); the
// compositing worker builds one batch per output frame; whoever owns a frame releases its batch.
// Locks (order: main mutex, missionMutex, a batch's mutex): the main mutex guards
// param.syncTsType and the existence of missionMutex; missionMutex guards missionList and the
// missions in it; a batch's mutex guards its itemList while the worker fills it. After
// delivery a batch belongs to whoever owns its frame.

#include "video/video_custom_data.h"

#include <cstdlib>
#include <cstring>

#include "base/rilo.h"
#include "base/tavo_list.h"
#include "base/tavo_log.h"
#include "video/video_obj.h"

namespace {

void FreeMission(CustomDataMission *mission) {
    free(mission->data);
    free(mission);
}

// Why a request is refused, in the order the checks run; the exported function logs it.
enum class Refusal { None, NoSync, Empty, TooLong, IntervalTooLarge, NoTimes, TooManyTimes, ListFull, NoMemory };

// The checks that need nothing but the request. The text is read up to one byte past the
// limit, never further.
Refusal CheckRequest(const CustomDataParam *p, size_t *length) {
    *length = strnlen(p->data != nullptr ? p->data : "", TAVO_CUSTOM_DATA_MAX_BYTES + 1);
    if (*length == 0) {
        return Refusal::Empty;
    }
    if (*length > TAVO_CUSTOM_DATA_MAX_BYTES) {
        return Refusal::TooLong;
    }
    if (p->interval > TAVO_CUSTOM_DATA_MAX_INTERVAL) {
        return Refusal::IntervalTooLarge;
    }
    if (p->totalTimes == 0) {
        return Refusal::NoTimes;
    }
    return p->totalTimes > TAVO_CUSTOM_DATA_MAX_TIMES ? Refusal::TooManyTimes : Refusal::None;
}

CustomDataMission *NewMission(const CustomDataParam *p) {
    CustomDataMission *mission = static_cast<CustomDataMission *>(Rilo_MallocClr(sizeof(CustomDataMission)));
    if (mission == nullptr) {
        return nullptr;
    }
    mission->data = Rilo_StrCpyAlloc(p->data);
    if (mission->data == nullptr) {
        free(mission);
        return nullptr;
    }
    mission->interval = p->interval;
    mission->totalTimes = p->totalTimes;
    mission->skipCount = p->interval;  // the first send goes on the next frame built
    Rilo_list_NodeInit(&mission->node, mission);
    return mission;
}

// Queues the mission unless the list is full; *count tells how many were queued before.
// Must be called with the main mutex held and missionMutex existing.
Refusal Enqueue_unlocked(VideoObj *obj, const CustomDataParam *p, int *count) {
    Rilo_MutexLock(&obj->missionMutex);
    *count = static_cast<int>(obj->missionList.count);
    Refusal refusal = Refusal::ListFull;
    if (*count < TAVO_CUSTOM_DATA_MAX_MISSIONS) {
        CustomDataMission *mission = NewMission(p);
        refusal = mission != nullptr ? Refusal::None : Refusal::NoMemory;
        if (mission != nullptr) {
            Rilo_List_NodeAddTail(&obj->missionList, &mission->node);
        }
    }
    Rilo_MutexUnLock(&obj->missionMutex);
    return refusal;
}

CustomDataBatch *NewBatch(const VideoObj *obj) {
    CustomDataBatch *batch = static_cast<CustomDataBatch *>(Rilo_MallocClr(sizeof(CustomDataBatch)));
    if (batch == nullptr) {
        return nullptr;
    }
    if (Rilo_MutexCreate(&batch->mutex) != 0) {
        free(batch);
        return nullptr;
    }
    batch->relative = obj->param.syncTsType == 1 ? 1 : 0;
    batch->syncTsRelative = obj->syncTsRelative;
    batch->syncTsClock = obj->syncTsClock;
    return batch;
}

// One send of the mission into the batch. false when memory could not be had (the mission
// then sends on the next frame instead).
bool Send(CustomDataMission *mission, CustomDataBatch *batch) {
    CustomDataItem *item = static_cast<CustomDataItem *>(Rilo_MallocClr(sizeof(CustomDataItem)));
    char *text = item != nullptr ? Rilo_StrCpyAlloc(mission->data) : nullptr;
    if (text == nullptr) {
        free(item);
        return false;
    }
    if (mission->sentCount == 0) {  // fixed by the first send, even when it is 0
        mission->stamp = batch->relative != 0 ? batch->syncTsRelative : batch->syncTsClock;
    }
    item->data = text;
    item->ts = mission->stamp;
    Rilo_list_NodeInit(&item->node, item);
    Rilo_MutexLock(&batch->mutex);
    Rilo_List_NodeAddTail(&batch->itemList, &item->node);
    Rilo_MutexUnLock(&batch->mutex);
    return true;
}

// Walks the missions for one frame. Must be called with missionMutex held.
void FillBatch_unlocked(VideoObj *obj, CustomDataBatch *batch) {
    RiloListIter iter;
    for (void *owner = Rilo_ListLoopHead(&obj->missionList, &iter); owner != nullptr;
         owner = Rilo_ListLoopNext(&obj->missionList, &iter)) {
        CustomDataMission *mission = static_cast<CustomDataMission *>(owner);
        if (mission->skipCount < mission->interval) {
            ++mission->skipCount;
            continue;
        }
        if (!Send(mission, batch)) {
            continue;
        }
        mission->skipCount = 0;
        if (++mission->sentCount >= mission->totalTimes) {
            Rilo_list_NodeRmv(&obj->missionList, &mission->node);
            FreeMission(mission);
        }
    }
}

}  // namespace

void Tavo_VideoProc_FreeCustomData(CustomDataBatch *batch) {
    if (batch == nullptr) {
        return;
    }
    // A batch assembled by hand may come without a mutex; there is nothing to lock then.
    const bool locked = batch->mutex != 0;
    if (locked) {
        Rilo_MutexLock(&batch->mutex);
    }
    while (void *owner = Rilo_list_NodeRmvHead(&batch->itemList)) {
        CustomDataItem *item = static_cast<CustomDataItem *>(owner);
        free(item->data);
        free(item);
    }
    if (locked) {
        Rilo_MutexUnLock(&batch->mutex);
        Rilo_MutexDelete(&batch->mutex);
    }
    free(batch);
}

CustomDataBatch *Tavo_VideoProc_BuildCustomData(VideoObj *obj) {
    if (obj->frameOutCb == nullptr || obj->param.syncTsType == 0 || obj->missionMutex == 0) {
        return nullptr;
    }
    CustomDataBatch *batch = NewBatch(obj);
    if (batch == nullptr) {
        return nullptr;
    }
    TAVO_LIST_INIT(&batch->itemList);
    Rilo_MutexLock(&obj->missionMutex);
    FillBatch_unlocked(obj, batch);
    Rilo_MutexUnLock(&obj->missionMutex);
    return batch;
}

namespace tavo {

int OpenMissions_unlocked(VideoObj *obj) {
    if (obj->missionMutex != 0) {
        return 0;
    }
    return Rilo_MutexCreate(&obj->missionMutex) == 0 ? 0 : 1;
}

void CloseMissions_unlocked(VideoObj *obj) {
    if (obj->missionMutex == 0) {
        return;
    }
    Rilo_MutexLock(&obj->missionMutex);
    while (void *owner = Rilo_list_NodeRmvHead(&obj->missionList)) {
        FreeMission(static_cast<CustomDataMission *>(owner));
    }
    Rilo_MutexUnLock(&obj->missionMutex);
    Rilo_MutexDelete(&obj->missionMutex);
}

void SyncFrame_unlocked(VideoObj *obj, YuvFrame *frame, uint64_t now, uint64_t *syncBase) {
    if (obj->frameOutCb == nullptr || obj->param.syncTsType == 0) {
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
    obj->syncTsRelative = obj->outTs > *syncBase ? obj->outTs - *syncBase : 0;
    obj->syncTsClock = now;
    frame->pstCustomData = Tavo_VideoProc_BuildCustomData(obj);
}

}  // namespace tavo

extern "C" TAVO_API int Tavo_VideoProc_AddSendCustomDataMisson(VideoObj *obj, const CustomDataParam *param) {
    if (!TAVO_VIDEO_OBJ_VALID(obj) || param == nullptr) {
        return 1;
    }
    size_t length = 0;
    int count = 0;
    Rilo_MutexLock(&obj->mutex);
    Refusal refusal = obj->param.syncTsType == 0 ? Refusal::NoSync : CheckRequest(param, &length);
    if (refusal == Refusal::None) {
        refusal = Enqueue_unlocked(obj, param, &count);
    }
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
