// Custom-data missions and the batches that carry them with frames.
//
// Threads: host threads queue missions (Tavo_VideoProc_AddSendCustomDataMisson); the
// compositing worker builds one batch per output frame; whoever owns a frame releases its batch.
// Locks (order: main mutex, the queue's mutex, a batch's mutex): the main mutex guards whether
// the queue is open; the queue's mutex guards its list and the missions in it; a batch's mutex
// guards its itemList while the worker fills it. After delivery a batch belongs to whoever owns
// its frame.

#include "video/video_custom_data.h"

#include <cstdlib>
#include <cstring>

#include "base/rilo.h"
#include "base/tavo_list.h"
#include "base/tavo_log.h"

namespace {

void FreeMission(CustomDataMission *mission) {
    free(mission->data);
    free(mission);
}

using Refusal = tavo::MissionRefusal;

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
// The queue must be open.
Refusal Enqueue(tavo::MissionQueue *queue, const CustomDataParam *p, int *count) {
    Rilo_MutexLock(&queue->mutex);
    *count = static_cast<int>(queue->list.count);
    Refusal refusal = Refusal::ListFull;
    if (*count < TAVO_CUSTOM_DATA_MAX_MISSIONS) {
        CustomDataMission *mission = NewMission(p);
        refusal = mission != nullptr ? Refusal::None : Refusal::NoMemory;
        if (mission != nullptr) {
            Rilo_List_NodeAddTail(&queue->list, &mission->node);
        }
    }
    Rilo_MutexUnLock(&queue->mutex);
    return refusal;
}

CustomDataBatch *NewBatch(int relative, uint64_t syncTsRelative, uint64_t syncTsClock) {
    CustomDataBatch *batch = static_cast<CustomDataBatch *>(Rilo_MallocClr(sizeof(CustomDataBatch)));
    if (batch == nullptr) {
        return nullptr;
    }
    if (Rilo_MutexCreate(&batch->mutex) != 0) {
        free(batch);
        return nullptr;
    }
    batch->relative = relative != 0 ? 1 : 0;
    batch->syncTsRelative = syncTsRelative;
    batch->syncTsClock = syncTsClock;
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

// Walks the missions for one frame. Must be called with the queue's mutex held.
void FillBatch(tavo::MissionQueue *queue, CustomDataBatch *batch) TAVO_REQUIRES(queue->mutex) {
    RiloListIter iter;
    for (void *owner = Rilo_ListLoopHead(&queue->list, &iter); owner != nullptr;
         owner = Rilo_ListLoopNext(&queue->list, &iter)) {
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
            Rilo_list_NodeRmv(&queue->list, &mission->node);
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

namespace tavo {

CustomDataBatch *BuildMissionBatch(MissionQueue *queue, int relative, uint64_t syncTsRelative, uint64_t syncTsClock) {
    if (queue->mutex.handle == 0) {
        return nullptr;
    }
    CustomDataBatch *batch = NewBatch(relative, syncTsRelative, syncTsClock);
    if (batch == nullptr) {
        return nullptr;
    }
    // The set-up line is Tavo_VideoProc_BuildCustomData's, the compositor's step this serves.
    ListInitAt(&batch->itemList, "Tavo_VideoProc_BuildCustomData", __LINE__);
    Rilo_MutexLock(&queue->mutex);
    FillBatch(queue, batch);
    Rilo_MutexUnLock(&queue->mutex);
    return batch;
}

}  // namespace tavo

namespace tavo {

bool OpenMissionQueue_unlocked(MissionQueue *queue) {
    if (queue->mutex.handle != 0) {
        return true;
    }
    return Rilo_MutexCreate(&queue->mutex) == 0;
}

void CloseMissionQueue_unlocked(MissionQueue *queue) {
    if (queue->mutex.handle == 0) {
        return;
    }
    Rilo_MutexLock(&queue->mutex);
    while (void *owner = Rilo_list_NodeRmvHead(&queue->list)) {
        FreeMission(static_cast<CustomDataMission *>(owner));
    }
    Rilo_MutexUnLock(&queue->mutex);
    Rilo_MutexDelete(&queue->mutex);
}

MissionRefusal AddMission_unlocked(MissionQueue *queue, const CustomDataParam *param, size_t *length, int *count) {
    const Refusal refusal = CheckRequest(param, length);
    return refusal == Refusal::None ? Enqueue(queue, param, count) : refusal;
}

}  // namespace tavo
