// Frame selection: which queued frame a child yields for a target, what leaves the queue and
// what is released. Records leaving the queue without being returned must be released, which
// the sanitizer builds check (a lost record is a leak).

#include <gtest/gtest.h>

#include <vector>

#include "base/tavo_list.h"
#include "video/video_child.h"
#include "video_test_support.h"

namespace {

using videotest::MakeHeapFrame;

// A child outside any compositor, holding a queue of records with the given arrival times.
class QueuedChild {
  public:
    explicit QueuedChild(const std::vector<uint64_t> &recvTimes, int hidden = 0) {
        TAVO_LIST_INIT(&child_.frameList);
        child_.state = CHILD_VIDEO_ACTIVE;
        child_.hidden.store(hidden);
        for (uint64_t t : recvTimes) {
            ChildVideoRaw *raw = static_cast<ChildVideoRaw *>(Rilo_MallocClr(sizeof(ChildVideoRaw)));
            raw->recvTime = t;
            raw->pstFrame = MakeHeapFrame(4, 4, {50, 60, 70});
            Rilo_list_NodeInit(&raw->node, raw);
            Rilo_List_NodeAddTail(&child_.frameList, &raw->node);
        }
    }
    ~QueuedChild() { Tavo_VideoChild_BufListClear(&child_.frameList); }

    ChildVideoObj *get() { return &child_; }

    std::vector<uint64_t> Queue() const {
        std::vector<uint64_t> times;
        for (RiloListNode *n = child_.frameList.first; n != nullptr; n = n->next) {
            times.push_back(static_cast<ChildVideoRaw *>(n->owner)->recvTime);
        }
        return times;
    }

  private:
    ChildVideoObj child_{};
};

struct Case {
    const char *name;
    std::vector<uint64_t> before;
    int hidden;
    uint64_t target;
    bool returns;
    uint64_t returned;  // recvTime of the returned record
    int flag;
    std::vector<uint64_t> after;
};

TEST(VideoFrameSelect, Table) {
    const Case cases[] = {
        {"single older frame stays", {100}, 0, 140, true, 100, 0, {100}},
        {"single newer frame stays", {150}, 0, 140, true, 150, 0, {150}},
        {"both older: the newest stays", {100, 130}, 0, 140, true, 130, 0, {130}},
        {"nearer newest stays queued", {100, 150}, 0, 140, true, 150, 0, {150}},
        {"nearer middle leaves the queue", {100, 150, 160}, 0, 140, true, 150, 1, {160}},
        {"a tie goes to the newer", {130, 150}, 0, 140, true, 150, 0, {150}},
        {"nearer older leaves the queue", {135, 150}, 0, 140, true, 135, 1, {150}},
        {"frame at the target", {140, 150}, 0, 140, true, 140, 1, {150}},
        {"first frame already past the target", {145, 150}, 0, 140, true, 145, 1, {150}},
        {"superseded frames are released", {100, 110, 120, 150, 200}, 0, 140, true, 150, 1, {200}},
        {"the walk stops at the first frame at or past the target", {150, 90, 100}, 0, 140, true, 150, 1, {90, 100}},
        {"empty queue", {}, 0, 140, false, 0, 0, {}},
        {"hidden: the chosen frame is released", {135, 150}, 1, 140, false, 0, 0, {150}},
        {"hidden with any non-zero value", {100, 150, 160}, 2, 140, false, 0, 0, {160}},
        {"hidden: a single frame stays", {150}, 1, 140, false, 0, 0, {150}},
        {"zero target hands out the oldest", {100, 150}, 0, 0, true, 100, 1, {150}},
        {"zero target keeps a single frame", {150}, 0, 0, true, 150, 0, {150}},
        {"zero target ignores hidden", {100, 150}, 1, 0, true, 100, 1, {150}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QueuedChild child(c.before, c.hidden);
        int release = 7;
        ChildVideoRaw *raw = Tavo_VideoChild_GetFrameByTs(child.get(), &release, c.target);
        ASSERT_EQ(raw != nullptr, c.returns);
        EXPECT_EQ(release, c.flag);
        if (raw != nullptr) {
            EXPECT_EQ(raw->recvTime, c.returned);
            if (release) {
                Tavo_VideoChild_RawFree(raw);  // the caller's duty once drawn
            }
        }
        EXPECT_EQ(child.Queue(), c.after);
    }
}

TEST(VideoFrameSelect, NullChildYieldsNothing) {
    int release = 1;
    EXPECT_EQ(Tavo_VideoChild_GetFrameByTs(nullptr, &release, 140), nullptr);
    EXPECT_EQ(release, 0);
}

TEST(VideoFrameSelect, RepeatedTargetsConvertRates) {
    // A 50 fps source drained at 25 fps: every other frame is drawn, the rest released, and
    // the newest frame is never taken from the queue.
    QueuedChild child({1000, 1020, 1040, 1060, 1080});
    std::vector<uint64_t> drawn;
    for (uint64_t target : {1040u, 1080u, 1120u}) {
        int release = 0;
        ChildVideoRaw *raw = Tavo_VideoChild_GetFrameByTs(child.get(), &release, target);
        ASSERT_NE(raw, nullptr);
        drawn.push_back(raw->recvTime);
        if (release) {
            Tavo_VideoChild_RawFree(raw);
        }
    }
    EXPECT_EQ(drawn, (std::vector<uint64_t>{1040, 1080, 1080}));
    EXPECT_EQ(child.Queue(), (std::vector<uint64_t>{1080}));
}

}  // namespace
