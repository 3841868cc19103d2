// Which queued frame of a child is drawn for an output timestamp.
//
// Sources run at their own rates; the compositor converts each to its own rate by nearness in
// time: frames already superseded by a frame that is also older than the target are released,
// the frame nearest the target is drawn (a tie goes to the newer one), and the newest frame
// never leaves the queue while it is the only one, so a source that stops keeps showing its
// last picture. A hidden child goes through the same choice so that its queue advances as if
// it were drawn, but yields nothing.
//
// Runs on the compositing worker under the child's mutex (the caller takes it).

#include <cstdlib>

#include "video/video_child.h"

namespace {

ChildVideoRaw *OwnerOf(RiloListNode *node) {
    return static_cast<ChildVideoRaw *>(node->owner);
}

// |a - b| as the signed 64-bit difference of two clock values.
int64_t Distance(uint64_t a, uint64_t b) {
    const int64_t d = static_cast<int64_t>(a - b);
    return d < 0 ? -d : d;
}

// Walks from the oldest record towards the target; sets *taken when the choice left the queue.
ChildVideoRaw *ChooseForTarget(RiloList *queue, uint64_t ts, int *taken) {
    ChildVideoRaw *current = OwnerOf(queue->first);
    for (;;) {
        ChildVideoRaw *next = static_cast<ChildVideoRaw *>(Rilo_list_GetNext(queue, &current->node));
        if (next == nullptr) {
            return current;  // the newest stays queued
        }
        Rilo_list_NodeRmv(queue, &current->node);
        if (current->recvTime >= ts) {
            *taken = 1;
            return current;
        }
        if (next->recvTime < ts) {
            Tavo_VideoChild_RawFree(current);  // superseded by a frame still older than the target
            current = next;
            continue;
        }
        if (Distance(ts, current->recvTime) < Distance(next->recvTime, ts)) {
            *taken = 1;
            return current;
        }
        Tavo_VideoChild_RawFree(current);
        if (queue->count > 1) {
            Rilo_list_NodeRmv(queue, &next->node);
            *taken = 1;
        }
        return next;
    }
}

}  // namespace

ChildVideoRaw *Tavo_VideoChild_GetFrameByTs(ChildVideoObj *child, int *release, uint64_t ts) {
    *release = 0;
    if (child == nullptr || child->frameList.count == 0) {
        return nullptr;
    }
    RiloList *queue = &child->frameList;
    int taken = 0;
    ChildVideoRaw *choice;
    if (ts == 0) {
        // No target yet: hand out the oldest, keep the newest; hidden is not consulted.
        choice = OwnerOf(queue->first);
        if (queue->count > 1) {
            Rilo_list_NodeRmv(queue, &choice->node);
            taken = 1;
        }
        *release = taken;
        return choice;
    }
    choice = ChooseForTarget(queue, ts, &taken);
    if (child->hidden.load(std::memory_order_relaxed) != 0) {
        if (taken) {
            Tavo_VideoChild_RawFree(choice);
        }
        return nullptr;
    }
    *release = taken;
    return choice;
}
