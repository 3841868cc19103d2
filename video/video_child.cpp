// Child source records: release of queued frames, and the slimming that keeps a queue short.
//
// Threads: host threads push and delete; the compositing worker selects and releases; a
// composition being merged may hold a record. Locks: the caller holds the child's mutex for the
// queue; a record's holds are atomics, so its last holder frees it wherever that is. The
// slimming counter is one process-wide atomic.

#include "video/video_child.h"

#include <atomic>
#include <cstdlib>

#include "base/tavo_log.h"
#include "video/video_frame.h"
#include "video/video_log_tag.h"

namespace {

// Paces the slimming log line across all children of all compositors.
std::atomic<uint32_t> g_slimCount{0};
constexpr uint32_t kSlimLogEvery = 35;
constexpr uintptr_t kSlimThreshold = 4;

// Advances the counter by one step mod kSlimLogEvery; true when the step started from 0.
bool SlimCountStep() {
    uint32_t seen = g_slimCount.load(std::memory_order_relaxed);
    while (!g_slimCount.compare_exchange_weak(seen, (seen + 1) % kSlimLogEvery, std::memory_order_relaxed)) {
    }
    return seen == 0;
}

}  // namespace

// The record's frame goes back to the heap or its pool here: the library owned it since the
// push.
void Tavo_VideoChild_RawFree(ChildVideoRaw *raw) {
    if (raw == nullptr) {
        return;
    }
    int32_t holds = raw->holds.load();
    while (holds > 0) {
        if (raw->holds.compare_exchange_weak(holds, holds - 1)) {
            return;  // another holder releases it last
        }
    }
    tavo::FreePushedFrame(raw->pstFrame);
    raw->pstFrame = nullptr;
    tavo::FreeFrameAlpha(&raw->alpha);
    free(raw);
}

void Tavo_VideoChild_RawHold(ChildVideoRaw *raw) {
    raw->holds.fetch_add(1);
}

void Tavo_VideoChild_BufListSlim(RiloList *frameList) {
    const uintptr_t waiting = frameList->count;
    if (waiting < kSlimThreshold) {
        return;
    }
    if (SlimCountStep()) {
        TAVO_LOG(TAVO_VPLS, RILO_LOG_RATE_LIMITED | RILO_LOG_INFO, "Video frame count in buffer is: %d too many",
                 static_cast<int>(waiting));
    }
    // Dropping every other frame halves the queue and keeps the motion even, rather than
    // losing a whole stretch of the source.
    RiloListIter iter;
    uintptr_t index = 0;
    for (void *owner = Rilo_ListLoopHead(frameList, &iter); owner != nullptr;
         owner = Rilo_ListLoopNext(frameList, &iter), ++index) {
        if (index % 2 == 0) {
            ChildVideoRaw *raw = static_cast<ChildVideoRaw *>(owner);
            Rilo_list_NodeRmv(frameList, &raw->node);
            Tavo_VideoChild_RawFree(raw);
        }
    }
}

void Tavo_VideoChild_BufListClear(RiloList *frameList) {
    while (void *owner = Rilo_list_NodeRmvHead(frameList)) {
        Tavo_VideoChild_RawFree(static_cast<ChildVideoRaw *>(owner));
    }
}
