// Frame input of child sources: refusal rules, activation, slimming and its log pacing.

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "base/dovo.h"
#include "base/tavo_list.h"
#include "video/video_child.h"
#include "video/video_obj.h"
#include "video_test_support.h"

namespace {

using videotest::FreeHeapFrame;
using videotest::MakeHeapFrame;

// A compositor that accepts frames (runState 1) without a worker consuming them.
class AcceptingCompositor : public ::testing::Test {
  protected:
    // The running state is stored by hand instead of starting the compositor, so pushes are
    // accepted and queued records stay where the tests can count them.
    void SetUp() override {
        VideoProcParam p = videotest::Param(64, 48, 25);
        obj_ = Tavo_VideoProc_CreateObj(&p);
        ASSERT_NE(obj_, nullptr);
        obj_->runState.store(VIDEO_RUN_RUNNING);
        child_ = Tavo_VideoChildProc_CreateObj(obj_);
        ASSERT_NE(child_, nullptr);
    }
    void TearDown() override { Tavo_VideoProc_DelObj(obj_); }  // deletes the child and its queue

    // The user values of the queued records, oldest first.
    std::vector<int32_t> Queue() const {
        // The list links nodes, not records: each node's owner points back to the ChildVideoRaw
        // that holds it, hence the cast. Reading from first along next gives arrival order,
        // because new records go to the tail.
        std::vector<int32_t> values;
        for (RiloListNode *n = child_->frameList.first; n != nullptr; n = n->next) {
            values.push_back(static_cast<ChildVideoRaw *>(n->owner)->userValue);
        }
        return values;
    }
    // Use this for pushes that should succeed. The library owns the frame after a return of 0, but
    // on a refusal it stays with the caller, and this helper keeps no pointer with which to free
    // it.
    int Push(int32_t value) { return Tavo_VideoChildProcFrame(child_, MakeHeapFrame(8, 8, {1, 2, 3}), value); }

    VideoObj *obj_ = nullptr;
    ChildVideoObj *child_ = nullptr;
};

// The first push queues its frame but leaves the child NEW; only the second moves it to ACTIVE.
// Both frames stay queued, so activation drops nothing.
TEST_F(AcceptingCompositor, SecondPushActivatesTheChild) {
    EXPECT_EQ(Push(1), 0);
    EXPECT_EQ(child_->state, CHILD_VIDEO_NEW);
    EXPECT_EQ(Queue(), (std::vector<int32_t>{1}));
    EXPECT_EQ(Push(2), 0);
    EXPECT_EQ(child_->state, CHILD_VIDEO_ACTIVE);
    EXPECT_EQ(Queue(), (std::vector<int32_t>{1, 2}));
}

TEST_F(AcceptingCompositor, PushRecordsArrivalTimeAndValue) {
    videotest::FrozenClock clock(5000);
    ASSERT_EQ(Push(42), 0);
    const ChildVideoRaw *raw = static_cast<ChildVideoRaw *>(child_->frameList.first->owner);
    EXPECT_EQ(raw->recvTime, 5000u);
    EXPECT_EQ(raw->userValue, 42);
}

TEST_F(AcceptingCompositor, RefusedPushesLeaveTheFrameWithTheHost) {
    videotest::LogCapture log;
    videotest::FailGuard fail;
    // One reason for refusal per row: the two states are set before the push, failMalloc makes the
    // record allocation fail, and warnings is the number of "has stoped" lines expected. Only the
    // deleted child logs one; the other refusals are silent as far as that message goes.
    struct Case {
        const char *name;
        int32_t runState;
        int32_t childState;
        bool failMalloc;
        size_t warnings;
    };
    const Case cases[] = {
        {"compositor not started", VIDEO_RUN_CREATED, CHILD_VIDEO_NEW, false, 0},
        {"compositor stopped", VIDEO_RUN_STOPPED, CHILD_VIDEO_NEW, false, 0},
        {"child deleted", VIDEO_RUN_RUNNING, CHILD_VIDEO_DELETED, false, 1},
        {"queue record not allocated", VIDEO_RUN_RUNNING, CHILD_VIDEO_NEW, true, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RiloTest_LogClear();
        obj_->runState.store(c.runState);
        child_->state = c.childState;
        if (c.failMalloc) {
            // Armed before the frame is built, so the test relies on MakeHeapFrame not using the
            // allocation that is made to fail; the failure has to hit the queue record inside the
            // push.
            RiloTest_FailAfter(RILO_FAIL_MALLOC, 0, 1);
        }
        YuvFrame *frame = MakeHeapFrame(8, 8, {1, 2, 3});
        EXPECT_EQ(Tavo_VideoChildProcFrame(child_, frame, 1), 1);
        EXPECT_EQ(log.Count("videochild has stoped"), c.warnings);
        EXPECT_EQ(child_->frameList.count, 0u);
        FreeHeapFrame(frame);  // still ours: must not have been freed by the library
        // Undoes the deleted state so that the next row, and TearDown, find an ordinary child
        // again.
        child_->state = CHILD_VIDEO_NEW;
    }
    obj_->runState.store(VIDEO_RUN_RUNNING);
}

TEST_F(AcceptingCompositor, NullArgumentsAreRefused) {
    YuvFrame *frame = MakeHeapFrame(8, 8, {1, 2, 3});
    EXPECT_EQ(Tavo_VideoChildProcFrame(nullptr, frame, 0), 1);
    EXPECT_EQ(Tavo_VideoChildProcFrame(child_, nullptr, 0), 1);
    FreeHeapFrame(frame);
}

// The compositor is recognised by its magic number, reached here through the child's parent
// pointer. Changing that number alone is enough to have the push refused while everything else
// about the object is in order.
TEST_F(AcceptingCompositor, ForeignCompositorIsRefused) {
    VideoObj *real = child_->pstParent;
    const uint32_t magic = real->magic;
    real->magic = 0x12345678u;
    YuvFrame *frame = MakeHeapFrame(8, 8, {1, 2, 3});
    EXPECT_EQ(Tavo_VideoChildProcFrame(child_, frame, 0), 1);
    // Put back before TearDown passes the same object to Tavo_VideoProc_DelObj.
    real->magic = magic;
    FreeHeapFrame(frame);
}

// A frame the media engine could not draw is refused at the push with a rate-limited warning
// and stays the host's; frames the rule accepts (odd sizes, padded rows) are queued.
TEST_F(AcceptingCompositor, FramesTheEngineCannotDrawAreRefused) {
    videotest::LogCapture log;
    struct Case {
        const char *name;
        void (*spoil)(YuvFrame *);
        bool accepted;
    };
    // Each row spoils one 8x8 frame. Its luma rows need 8 bytes and its chroma rows 4, so strides
    // of 7 and 3 are each one byte short. The null-plane rows free the plane first, since clearing
    // the pointer would otherwise lose the memory.
    const Case cases[] = {
        {"well formed", [](YuvFrame *) {}, true},
        {"odd size", [](YuvFrame *f) { f->width = 7, f->height = 5; }, true},
        {"padded rows", [](YuvFrame *f) { f->strideY += 4, f->strideU += 2, f->strideV += 2; }, true},
        {"zero width", [](YuvFrame *f) { f->width = 0; }, false},
        {"zero height", [](YuvFrame *f) { f->height = 0; }, false},
        {"negative width", [](YuvFrame *f) { f->width = -8; }, false},
        {"wider than the engine takes", [](YuvFrame *f) { f->width = DOVO_MAX_SIDE + 2; }, false},
        {"null luma plane", [](YuvFrame *f) { free(f->planeY), f->planeY = nullptr; }, false},
        {"null U plane", [](YuvFrame *f) { free(f->planeU), f->planeU = nullptr; }, false},
        {"null V plane", [](YuvFrame *f) { free(f->planeV), f->planeV = nullptr; }, false},
        {"luma stride shorter than a row", [](YuvFrame *f) { f->strideY = 7; }, false},
        {"U stride shorter than a chroma row", [](YuvFrame *f) { f->strideU = 3; }, false},
        {"V stride shorter than a chroma row", [](YuvFrame *f) { f->strideV = 3; }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RiloTest_LogClear();
        // Accepted frames stay queued from row to row, so the check is relative to this count.
        // Three rows are accepted, taking the queue to 3. With 4 already waiting, a further
        // accepted row would trigger slimming and the "plus one" check would no longer hold.
        const size_t queued = child_->frameList.count;
        YuvFrame *frame = MakeHeapFrame(8, 8, {1, 2, 3});
        c.spoil(frame);
        EXPECT_EQ(Tavo_VideoChildProcFrame(child_, frame, 1), c.accepted ? 0 : 1);
        EXPECT_EQ(log.Count("frame refused"), c.accepted ? 0u : 1u);
        EXPECT_EQ(child_->frameList.count, queued + (c.accepted ? 1 : 0));
        if (!c.accepted) {
            // The log was cleared at the start of the row, so this proves that the refusal wrote
            // its warning and nothing else, and that record 0 is that warning.
            ASSERT_EQ(RiloTest_LogCount(), 1u);
            EXPECT_EQ(RiloTest_LogAt(0)->level, RILO_LOG_WARNING | RILO_LOG_RATE_LIMITED);
            FreeHeapFrame(frame);  // still ours: the sanitizer build catches a release by the library
        }
    }
}

// The record is allocated after the state check, the activation and the slimming: when it
// cannot be had, the push fails with the frame left to the host, but those steps have run.
TEST_F(AcceptingCompositor, FailedRecordAllocationLeavesTheQueueSlimmedAndTheChildActive) {
    videotest::FailGuard fail;
    ASSERT_EQ(Push(1), 0);
    RiloTest_FailAfter(RILO_FAIL_MALLOC, 0, 1);
    YuvFrame *second = MakeHeapFrame(8, 8, {1, 2, 3});
    EXPECT_EQ(Tavo_VideoChildProcFrame(child_, second, 9), 1);
    EXPECT_EQ(child_->state, CHILD_VIDEO_ACTIVE);  // activated by the failed push
    EXPECT_EQ(Queue(), (std::vector<int32_t>{1}));
    FreeHeapFrame(second);

    // Values 2 to 4 join the surviving 1. The last of these pushes finds three records waiting,
    // which is still below the slimming threshold, so all four remain.
    for (int32_t v = 2; v <= 4; ++v) {
        ASSERT_EQ(Push(v), 0);
    }
    ASSERT_EQ(Queue(), (std::vector<int32_t>{1, 2, 3, 4}));
    RiloTest_FailAfter(RILO_FAIL_MALLOC, 0, 1);
    YuvFrame *fifth = MakeHeapFrame(8, 8, {1, 2, 3});
    // This push finds four waiting, so slimming releases 1 and 3 first. The record allocation
    // fails afterwards, which leaves 2 and 4 without a 5 behind them.
    EXPECT_EQ(Tavo_VideoChildProcFrame(child_, fifth, 5), 1);
    EXPECT_EQ(Queue(), (std::vector<int32_t>{2, 4}));  // slimmed before the failure
    EXPECT_EQ(child_->state, CHILD_VIDEO_ACTIVE);
    FreeHeapFrame(fifth);
}

TEST_F(AcceptingCompositor, SlimmingThroughPushes) {
    struct Case {
        const char *name;
        int waiting;  // records queued before the push that is judged
        std::vector<int32_t> after;
    };
    // Slimming looks at what waits before the new frame is appended. From four waiting records on,
    // it releases the first, third, fifth and so on: 1 2 3 4 5 becomes 2 4, and then the pushed 6
    // is added.
    const Case cases[] = {
        {"three waiting: nothing released", 3, {1, 2, 3, 4}},
        {"A B C D + E gives B D E", 4, {2, 4, 5}},
        {"A B C D E + F gives B D F", 5, {2, 4, 6}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Empties the queue left by the previous row, so that the count of waiting records is
        // exact.
        Tavo_VideoChild_BufListClear(&child_->frameList);
        // Five records can wait when several threads push at once; built directly here.
        for (int i = 1; i <= c.waiting; ++i) {
            ChildVideoRaw *raw = static_cast<ChildVideoRaw *>(Rilo_MallocClr(sizeof(ChildVideoRaw)));
            raw->pstFrame = MakeHeapFrame(8, 8, {1, 2, 3});
            raw->userValue = i;
            Rilo_list_NodeInit(&raw->node, raw);
            Rilo_List_NodeAddTail(&child_->frameList, &raw->node);
        }
        ASSERT_EQ(Push(c.waiting + 1), 0);
        EXPECT_EQ(Queue(), c.after);
    }
}

// Without a consumer the count climbs to 4 and then alternates: a push that finds 4 slims to 2 and
// adds one, giving 3, and the next push gives 4 again. Fifty pushes go through that cycle many
// times.
TEST_F(AcceptingCompositor, UnconsumedQueueStaysShort) {
    for (int i = 1; i <= 50; ++i) {
        ASSERT_EQ(Push(i), 0);
        ASSERT_LE(child_->frameList.count, 4u);
    }
    EXPECT_EQ(Queue().back(), 50);  // the newest frame always survives
}

// Values start at 0 here, so each equals its position and the survivors are the odd positions.
// With an odd count the newest record goes too: 0 to 4 leaves 1 and 3. In a push that costs
// nothing recent, as the incoming frame is appended after slimming.
TEST(VideoChildSlim, ListTable) {
    struct Case {
        int count;
        std::vector<int32_t> after;
    };
    const Case cases[] = {
        {0, {}}, {1, {0}}, {3, {0, 1, 2}}, {4, {1, 3}}, {5, {1, 3}}, {6, {1, 3, 5}}, {9, {1, 3, 5, 7}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.count);
        RiloList list;
        TAVO_LIST_INIT(&list);
        for (int i = 0; i < c.count; ++i) {
            ChildVideoRaw *raw = static_cast<ChildVideoRaw *>(Rilo_MallocClr(sizeof(ChildVideoRaw)));
            raw->pstFrame = MakeHeapFrame(2, 2, {1, 2, 3});
            raw->userValue = i;
            Rilo_list_NodeInit(&raw->node, raw);
            Rilo_List_NodeAddTail(&list, &raw->node);
        }
        Tavo_VideoChild_BufListSlim(&list);
        std::vector<int32_t> kept;
        for (RiloListNode *n = list.first; n != nullptr; n = n->next) {
            kept.push_back(static_cast<ChildVideoRaw *>(n->owner)->userValue);
        }
        EXPECT_EQ(kept, c.after);
        // The list lives on the stack for one row, but its surviving records are on the heap, so
        // they must be cleared before it goes out of scope.
        Tavo_VideoChild_BufListClear(&list);
        EXPECT_EQ(list.count, 0u);
    }
}

TEST(VideoChildSlim, LogsFirstAndEvery35thSlimming) {
    // The counter is process-wide, so the test looks at the spacing of the lines, not at
    // where they start.
    videotest::LogCapture log;
    std::vector<int> loggedAt;
    // With a line every 35 slimmings, 71 steps show at least two lines wherever the counter
    // stands. A first line at step 0 gives 0, 35 and 70; a first line at step 34 gives 34 and 69.
    for (int step = 0; step < 71; ++step) {
        RiloList list;
        TAVO_LIST_INIT(&list);
        for (int i = 0; i < 4; ++i) {
            // No frame is attached, because only the number of records matters for the message.
            // Four is the smallest count that slims.
            ChildVideoRaw *raw = static_cast<ChildVideoRaw *>(Rilo_MallocClr(sizeof(ChildVideoRaw)));
            Rilo_list_NodeInit(&raw->node, raw);
            Rilo_List_NodeAddTail(&list, &raw->node);
        }
        const size_t before = log.Count("Video frame count in buffer is: 4 too many");
        Tavo_VideoChild_BufListSlim(&list);
        // A rise in the number of matching lines means that this very step logged.
        if (log.Count("Video frame count in buffer is: 4 too many") != before) {
            loggedAt.push_back(step);
        }
        Tavo_VideoChild_BufListClear(&list);
    }
    ASSERT_GE(loggedAt.size(), 2u);
    ASSERT_LE(loggedAt.size(), 3u);
    EXPECT_LT(loggedAt[0], 35);
    EXPECT_EQ(loggedAt[1] - loggedAt[0], 35);
    const RiloLogRecord *line = nullptr;
    // Keeps the last matching record; the level and function name are then checked on that one.
    for (size_t i = 0; i < RiloTest_LogCount(); ++i) {
        if (strstr(RiloTest_LogAt(i)->text, "too many") != nullptr) {
            line = RiloTest_LogAt(i);
        }
    }
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->level, 68);
    EXPECT_STREQ(line->function, "Tavo_VideoChild_BufListSlim");
}

}  // namespace
