// Child source records and the internals shared by the child files and the loops.
//
// Threads: host threads create, delete, place, layer and feed children; the compositing
// worker selects, draws and releases their frames.
// Locks: the compositor's main mutex guards childList (and so the node of every child) and is
// taken before a child's mutex, never after. A child's mutex guards state, frameList, rect and
// the frame pool's fields.
// hidden is an atomic written by the host without a lock.
#ifndef TAVO_VIDEO_VIDEO_CHILD_H
#define TAVO_VIDEO_VIDEO_CHILD_H

#include <atomic>
#include <cstdint>

#include "base/rilo.h"
#include "base/tavo_mutex.h"
#include "tavo/tavo_video.h"
#include "video/video_frame.h"

enum ChildVideoState { CHILD_VIDEO_NEW = 0, CHILD_VIDEO_ACTIVE = 1, CHILD_VIDEO_DELETED = 2 };

namespace tavo {

// Placement in output pixels: frames are merged at (x, y) at their own size; width and height
// are the area the Direct3D loop renders into.
struct ChildRect {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
};

}  // namespace tavo

struct ChildVideoObj {
    int32_t state TAVO_GUARDED_BY(mutex);
    std::atomic<int32_t> hidden;  // non-zero: not drawn, the queue still advances
    VideoObj *pstParent;
    tavo::Mutex mutex;
    RiloList frameList TAVO_GUARDED_BY(mutex);  // ChildVideoRaw records, oldest first
    tavo::ChildRect rect TAVO_GUARDED_BY(mutex);
    uintptr_t d3dSource;                         // 0 outside Direct3D mode
    RiloListNode node;                           // link in pstParent->childList
    uintptr_t framePool TAVO_GUARDED_BY(mutex);  // blocks of Tavo_VideoChildProc_AllocFrame; 0 until the first
    int32_t poolWidth TAVO_GUARDED_BY(mutex);    // the frame size whose block sizes the pool keeps last
    int32_t poolHeight TAVO_GUARDED_BY(mutex);
};

// One queued frame. Its owner (the queue, or whoever took it out) may share it with a
// composition being merged: `holds` counts those extra holders, and the last release frees it.
struct ChildVideoRaw {
    uint64_t recvTime;           // clock when the frame was pushed
    YuvFrame *pstFrame;          // owned: a heap frame
    int32_t userValue;           // the host's value, kept with the frame and not read
    RiloListNode node;           // link in the child's frameList
    std::atomic<int32_t> holds;  // holders besides the owner; 0 in a new (zero-filled) record
    tavo::FrameAlpha alpha;      // owned with the frame; null planes for an opaque frame
};

// Releases one holder's share of a record; the last one frees it with its frame (planes,
// alpha, custom data, record). Null is accepted.
void Tavo_VideoChild_RawFree(ChildVideoRaw *raw);
// One more holder: the record outlives its owner's release until this holder releases it too
// (Tavo_VideoChild_RawFree). Caller holds the child's mutex while the record is queued.
void Tavo_VideoChild_RawHold(ChildVideoRaw *raw);
// With 4 or more records waiting, releases every even-indexed one (oldest first); logs the
// first slimming of the process and every 35th after it. Caller holds the child's mutex.
void Tavo_VideoChild_BufListSlim(RiloList *frameList);
// Releases every record of the queue. Caller holds the child's mutex.
void Tavo_VideoChild_BufListClear(RiloList *frameList);

// Chooses the queued frame to draw for target ts; see video_frame_select.cpp. With *release 1
// the record has left the queue and the caller frees it (Tavo_VideoChild_RawFree) after
// drawing; with 0 it stays queued. Caller holds the child's mutex across the call, the drawing
// and the release.
ChildVideoRaw *Tavo_VideoChild_GetFrameByTs(ChildVideoObj *child, int *release, uint64_t ts)
    TAVO_REQUIRES(child->mutex);

#endif  // TAVO_VIDEO_VIDEO_CHILD_H
