// Custom data that travels with frames: the missions a host queues and the batch each output
// frame carries while sync timestamps are active.
//
// Locks (order: main mutex, missionMutex, a batch's mutex): missionMutex guards missionList;
// the compositor's main mutex guards param.syncTsType and the existence of missionMutex, so
// both are read and changed under it.
#ifndef TAVO_VIDEO_VIDEO_CUSTOM_DATA_H
#define TAVO_VIDEO_VIDEO_CUSTOM_DATA_H

#include "tavo/tavo_video.h"

/* Releases a batch with all its items (texts and records) and its mutex. Null is accepted.
 * Whoever owns the frame the batch hangs on calls this when it releases the frame. */
void Tavo_VideoProc_FreeCustomData(CustomDataBatch *batch);

/* The batch of the frame being built: its two sync timestamps and an item for every mission
 * due on it; missions that have made their last send leave the list. Null while no frame-out
 * callback is registered or the sync type is 0, or when memory cannot be had. Must be called
 * with the main mutex held, after the frame's timestamps are set. The caller owns the batch
 * (it goes with the frame). */
CustomDataBatch *Tavo_VideoProc_BuildCustomData(VideoObj *obj);

namespace tavo {

/* Creates missionMutex. 0 on success. The caller sets missionList up first (TAVO_LIST_INIT),
 * so that the set-up line carries its name. Must be called with the main mutex held (or
 * before the object is shared). */
int OpenMissions_unlocked(VideoObj *obj);
/* Frees every queued mission, then missionMutex; nothing when there is no mission mutex.
 * Must be called with the main mutex held (or once the object is no longer shared). */
void CloseMissions_unlocked(VideoObj *obj);

/* The synchronisation step of a compositing cycle: with a frame-out callback and a sync type
 * set, stamps the cycle (syncBase set to `now` at the first such cycle) and hangs the batch on
 * the frame; otherwise clears the timestamps and syncBase. Must be called with the main mutex
 * held. */
void SyncFrame_unlocked(VideoObj *obj, YuvFrame *frame, uint64_t now, uint64_t *syncBase);

}  // namespace tavo

#endif  // TAVO_VIDEO_VIDEO_CUSTOM_DATA_H
