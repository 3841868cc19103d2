// Child sources: creation, deletion, layer order, display switch and placement.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "video/video_child.h"
#include "video/video_obj.h"
#include "video_test_support.h"

namespace {

// Fixture for layer tests: a compositor whose children carry test names, so that their stacking
// can be compared as a short string such as "ACB". The front of childList is the lowest layer and
// the tail the topmost.
class Layers : public ::testing::Test {
  protected:
    void SetUp() override {
        VideoProcParam p = videotest::Param(64, 48, 25);
        obj_ = Tavo_VideoProc_CreateObj(&p);
        ASSERT_NE(obj_, nullptr);
    }
    void TearDown() override { Tavo_VideoProc_DelObj(obj_); }

    // Plain assignment matters here: a child made after a deletion may get the address of the old
    // one, and its name must then replace the stale entry.
    ChildVideoObj *Add(const std::string &name) {
        ChildVideoObj *child = Tavo_VideoChildProc_CreateObj(obj_);
        names_[child] = name;
        return child;
    }
    // Layer order from the lowest, as names.
    std::string Order() const {
        std::string order;
        for (RiloListNode *n = obj_->childList.first; n != nullptr; n = n->next) {
            // at() throws for a child that was not made through Add, so an unexpected list entry
            // fails the test instead of showing up as an empty name.
            order += names_.at(static_cast<ChildVideoObj *>(n->owner));
        }
        return order;
    }

    VideoObj *obj_ = nullptr;
    std::map<ChildVideoObj *, std::string> names_;
};

TEST_F(Layers, NewChildIsBlankAndOnTop) {
    Add("A");
    Add("B");
    ChildVideoObj *c = Add("C");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(Order(), "ABC");
    EXPECT_EQ(c->state, CHILD_VIDEO_NEW);
    EXPECT_EQ(c->hidden.load(), 0);
    EXPECT_EQ(c->rect.x, 0);
    EXPECT_EQ(c->rect.y, 0);
    EXPECT_EQ(c->rect.width, 0);
    EXPECT_EQ(c->rect.height, 0);
    EXPECT_EQ(c->pstParent, obj_);
    EXPECT_EQ(c->frameList.count, 0u);
}

// Direction 1 moves a child one layer down and the other tested values move it one up. As -1
// stands for SetMain in this table, the negative direction is tried with -5.
TEST_F(Layers, LayerOperations) {
    struct Case {
        const char *name;
        char child;
        int op;  // -1 SetMain, otherwise the AdustLayer direction
        const char *order;
    };
    // Every row starts from ABC. A step swaps neighbours, so C down gives ACB, while SetMain takes
    // C to the bottom and keeps the others in order: CAB, not CBA. Moves past either end change
    // nothing.
    const Case cases[] = {
        {"C one down", 'C', 1, "ACB"},
        {"A one up", 'A', 0, "BAC"},
        {"any other direction is up", 'A', 7, "BAC"},
        {"negative direction is up", 'A', -5, "BAC"},
        {"C becomes the background", 'C', -1, "CAB"},
        {"the lowest cannot go down", 'A', 1, "ABC"},
        {"the topmost cannot go up", 'C', 0, "ABC"},
        {"the background stays the background", 'A', -1, "ABC"},
        {"B one down", 'B', 1, "BAC"},
        {"B one up", 'B', 0, "ACB"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Elements of a braced list are evaluated from left to right, so A is created first and
        // lies lowest.
        std::map<char, ChildVideoObj *> children = {{'A', Add("A")}, {'B', Add("B")}, {'C', Add("C")}};
        if (c.op == -1) {
            Tavo_VideoChildProc_SetMain(children[c.child]);
        } else {
            Tavo_VideoChildProc_AdustLayer(children[c.child], c.op);
        }
        EXPECT_EQ(Order(), c.order);
        // Removes the children so that the next row starts from an empty compositor.
        for (auto &entry : children) {
            Tavo_VideoChildProc_DelObj(entry.second);
        }
        EXPECT_EQ(obj_->childList.count, 0u);
    }
}

TEST_F(Layers, DeletionKeepsTheOthersInOrder) {
    Add("A");
    ChildVideoObj *b = Add("B");
    Add("C");
    Tavo_VideoChildProc_DelObj(b);
    EXPECT_EQ(Order(), "AC");
    Add("D");
    EXPECT_EQ(Order(), "ACD");
}

// The value is kept exactly as given; 2 and -1 are not reduced to 0 or 1.
TEST_F(Layers, SwitchDisplayStoresTheValue) {
    ChildVideoObj *c = Add("A");
    for (int value : {1, 2, 0, -1, 0}) {
        Tavo_VideoChildProc_SwitchDisplay(c, value);
        EXPECT_EQ(c->hidden.load(), value);
    }
}

TEST_F(Layers, SetPosCopiesUncheckedValues) {
    ChildVideoObj *c = Add("A");
    // The order is x, y, width, height.
    const int32_t rect[4] = {100, 50, 320, 240};
    Tavo_VideoChildProc_SetPos(c, rect);
    EXPECT_EQ(c->rect.x, 100);
    EXPECT_EQ(c->rect.y, 50);
    EXPECT_EQ(c->rect.width, 320);
    EXPECT_EQ(c->rect.height, 240);
    const int32_t odd[4] = {-7, 100000, 0, -3};
    Tavo_VideoChildProc_SetPos(c, odd);
    EXPECT_EQ(c->rect.x, -7);
    EXPECT_EQ(c->rect.y, 100000);
    EXPECT_EQ(c->rect.height, -3);
    // A null rectangle leaves the previous placement in force.
    Tavo_VideoChildProc_SetPos(c, nullptr);
    EXPECT_EQ(c->rect.x, -7);
}

TEST_F(Layers, BadArgumentsDoNothing) {
    EXPECT_EQ(Tavo_VideoChildProc_CreateObj(nullptr), nullptr);
    Tavo_VideoChildProc_DelObj(nullptr);
    Tavo_VideoChildProc_SetMain(nullptr);
    Tavo_VideoChildProc_AdustLayer(nullptr, 1);
    Tavo_VideoChildProc_SwitchDisplay(nullptr, 1);
    Tavo_VideoChildProc_SetPos(nullptr, nullptr);

    Add("A");
    Add("B");
    // A foreign compositor (a block the library never made) gets no children.
    alignas(VideoObj) unsigned char foreignBytes[sizeof(VideoObj)] = {};
    // The block is zeroed bytes, aligned like a VideoObj so that the cast pointer can be read as
    // one. Creation must return null, and the real compositor's list must stay as it was.
    EXPECT_EQ(Tavo_VideoChildProc_CreateObj(reinterpret_cast<VideoObj *>(foreignBytes)), nullptr);
    EXPECT_EQ(Order(), "AB");
}

TEST_F(Layers, DeletionReleasesQueuedFrames) {
    // The sanitizer build proves the queued frames and their custom data are released once.
    obj_->runState.store(VIDEO_RUN_RUNNING);
    ChildVideoObj *a = Add("A");
    ChildVideoObj *b = Add("B");
    // Three frames per child stay below the slimming threshold of four, so all of them are still
    // queued when the children are deleted.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(Tavo_VideoChildProcFrame(a, videotest::MakeHeapFrame(16, 16, {1, 2, 3}), i), 0);
        ASSERT_EQ(Tavo_VideoChildProcFrame(b, videotest::MakeHeapFrame(16, 16, {1, 2, 3}), i), 0);
    }
    // The two children cover both ways out: a is deleted directly while its frames wait, b
    // together with its compositor.
    Tavo_VideoChildProc_DelObj(a);
    EXPECT_EQ(Order(), "B");
    // b goes with its compositor in TearDown.
}

}  // namespace
