// Custom data that travels with frames: the queue of missions a host adds and the batch each
// output frame carries while sync timestamps are active.
//
// Locks (order: the compositor's main mutex, the queue's mutex, a batch's mutex): the queue's
// mutex guards its list and the missions in it; the main mutex guards whether the queue is
// open (the mutex exists), so both are read and changed under it.
#ifndef TAVO_VIDEO_VIDEO_CUSTOM_DATA_H
#define TAVO_VIDEO_VIDEO_CUSTOM_DATA_H

#include <cstddef>
#include <cstdint>

#include "base/rilo.h"
#include "base/tavo_mutex.h"
#include "tavo/tavo_video.h"

// Releases a batch with all its items (texts and records) and its mutex. Null is accepted.
// Whoever owns the frame the batch hangs on calls this when it releases the frame.
void Tavo_VideoProc_FreeCustomData(CustomDataBatch *batch);

namespace tavo {

struct MissionQueue {
    RiloList list TAVO_GUARDED_BY(mutex);  // CustomDataMission records, oldest first
    Mutex mutex;                           // exists while the queue is open (the sync type is not 0)
};

// Creates the mutex of a closed queue (an open one stays as it is); the caller sets the list up
// first (TAVO_LIST_INIT), so that the set-up line carries its name. false when no mutex could be
// had. Caller holds the main mutex (or owns the compositor alone).
bool OpenMissionQueue_unlocked(MissionQueue *queue);
// Frees every queued mission, then the mutex; nothing for a closed queue. Caller holds the main
// mutex (or owns the compositor alone).
void CloseMissionQueue_unlocked(MissionQueue *queue);

// Why a mission request is refused, in the order the checks run.
enum class MissionRefusal { None, NoSync, Empty, TooLong, IntervalTooLarge, NoTimes, TooManyTimes, ListFull, NoMemory };
// Checks the request and queues the mission; *length is the text's length (read at most one
// byte past the limit), *count the missions queued before. The queue must be open.
MissionRefusal AddMission_unlocked(MissionQueue *queue, const CustomDataParam *param, size_t *length, int *count)
    TAVO_EXCLUDES(queue->mutex);

}  // namespace tavo

namespace tavo {

// The batch of one frame: its two sync timestamps (`relative` 1 for the relative time line) and
// an item for every mission due on it; missions that have made their last send leave the queue.
// Null for a closed queue or when memory cannot be had. The caller owns the batch. The
// compositor's step is Tavo_VideoProc_BuildCustomData (video_obj.h).
CustomDataBatch *BuildMissionBatch(MissionQueue *queue, int relative, uint64_t syncTsRelative, uint64_t syncTsClock)
    TAVO_EXCLUDES(queue->mutex);

}  // namespace tavo

#endif  // TAVO_VIDEO_VIDEO_CUSTOM_DATA_H
