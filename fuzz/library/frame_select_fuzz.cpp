// libFuzzer entry: the choice of the frame to draw over arbitrary queues (arrival times in any
// order, hidden or shown) and targets. The choice must be a record of the queue, the newest
// record never leaves a queue, and every record that leaves it is released exactly once
// (ASan: no double free, LeakSanitizer: no loss).
#include <cstdlib>
#include <set>

#include "base/tavo_list.h"
#include "fuzz/fuzz_input.h"
#include "video/video_child.h"

namespace {

YuvFrame *tinyFrame() {
    YuvFrame *f = static_cast<YuvFrame *>(calloc(1, sizeof(YuvFrame)));
    f->width = f->height = 2;
    f->strideY = 2;
    f->strideU = f->strideV = 1;
    f->planeY = static_cast<uint8_t *>(malloc(4));
    f->planeU = static_cast<uint8_t *>(malloc(1));
    f->planeV = static_cast<uint8_t *>(malloc(1));
    return f;
}

void push(ChildVideoObj &child, uint64_t recvTime) {
    auto *raw = static_cast<ChildVideoRaw *>(Rilo_MallocClr(sizeof(ChildVideoRaw)));
    raw->recvTime = recvTime;
    raw->pstFrame = tinyFrame();
    Rilo_list_NodeInit(&raw->node, raw);
    Rilo_List_NodeAddTail(&child.frameList, &raw->node);
}

std::set<ChildVideoRaw *> records(ChildVideoObj &child) {
    std::set<ChildVideoRaw *> all;
    for (RiloListNode *n = child.frameList.first; n != nullptr; n = n->next) {
        all.insert(static_cast<ChildVideoRaw *>(n->owner));
    }
    return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzInput in{data, size};
    ChildVideoObj child{};
    TAVO_LIST_INIT(&child.frameList);
    child.state = CHILD_VIDEO_ACTIVE;
    uint64_t clock = in.Take(2);
    for (int step = 0; in.size > 0 && step < 256; ++step) {
        const uint32_t op = in.Below(4);
        if (op < 2) {
            // Arrivals mostly move forward, sometimes jump back (a host's clock is not ours).
            clock = in.Below(8) == 0 ? in.Take(2) : clock + in.Below(80);
            push(child, clock);
            continue;
        }
        if (op == 2) {
            child.hidden.store(static_cast<int32_t>(in.Below(3)));
            continue;
        }
        const uint64_t target = in.Below(4) == 0 ? 0 : in.Take(2);
        const std::set<ChildVideoRaw *> before = records(child);
        const size_t count = child.frameList.count;
        int release = -1;
        ChildVideoRaw *choice = Tavo_VideoChild_GetFrameByTs(&child, &release, target);
        if ((choice != nullptr && before.count(choice) == 0) || (count > 0 && child.frameList.count == 0) ||
            (choice == nullptr && release != 0) ||
            (choice != nullptr && release != 0 && records(child).count(choice))) {
            abort();
        }
        if (release == 1) {
            Tavo_VideoChild_RawFree(choice);
        }
        Tavo_VideoChild_BufListSlim(&child.frameList);
    }
    Tavo_VideoChild_BufListClear(&child.frameList);
    return 0;
}
