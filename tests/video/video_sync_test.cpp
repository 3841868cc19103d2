// Sync timestamps and custom-data missions, driven cycle by cycle on the settable clock: each
// composition is one output frame, whose batch the test reads as a host's callback would.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "video/video_loop.h"
#include "video/video_obj.h"
#include "video_test_support.h"

namespace {

using videotest::FrozenClock;
using videotest::LogCapture;

// Registered so that the compositor has a frame-out callback, without which frames carry no batch.
// The tests take their frames straight from ComposeFrame and release them in NextFrame, so nothing
// needs to be kept here.
int KeepNothing(void *, YuvFrame *, int, uint64_t) {
    return 1;
}

// A copy of one batch item, taken because the batch goes away with its frame while the test still
// compares texts and stamps.
struct Item {
    std::string text;
    uint64_t ts;
};

// What one output frame carried.
struct FrameData {
    // Stays false when the frame came without a batch. The numbers below are then 0 as well, so a
    // test that expects a 0 stamp has to check this flag to tell the two cases apart.
    bool hasBatch = false;
    uint32_t relative = 0;
    // Milliseconds since the time line began, while syncTsClock is the clock itself: a time line
    // begun at 1000 gives 40 and 1040 on the next frame.
    uint64_t syncTsRelative = 0;
    uint64_t syncTsClock = 0;
    std::vector<Item> items;
};

// A compositor with a sync type whose frames the test composes one at a time, the clock
// stepping 40 ms per frame from 1000.
class SyncTest : public ::testing::Test {
  protected:
    void Open(int syncTsType, bool withCallback = true) {
        VideoProcParam p = videotest::Param(32, 32, 25);
        p.syncTsType = syncTsType;
        obj_ = Tavo_VideoProc_CreateObj(&p);
        ASSERT_NE(obj_, nullptr);
        if (withCallback) {
            Tavo_VideoProc_SetFrameOutCB(obj_, nullptr, KeepNothing);
        }
    }
    // obj_ may be null here: the test that goes through both types deletes its compositors itself
    // and clears the pointer, which prevents a second deletion.
    void TearDown() override { Tavo_VideoProc_DelObj(obj_); }

    // Builds the next frame (clock + 40 ms) and releases it with its batch, as a host would.
    FrameData NextFrame() {
        clock_.Set(now_);
        now_ += 40;
        tavo::ComposeCycle cycle;
        YuvFrame *frame = tavo::ComposeFrameOnce(obj_, &cycle);
        FrameData data;
        if (frame == nullptr) {
            ADD_FAILURE() << "no frame";
            return data;
        }
        if (CustomDataBatch *batch = frame->pstCustomData) {
            data.hasBatch = true;
            data.relative = batch->relative;
            data.syncTsRelative = batch->syncTsRelative;
            data.syncTsClock = batch->syncTsClock;
            RiloListIter iter;
            for (void *owner = Rilo_ListLoopHead(&batch->itemList, &iter); owner != nullptr;
                 owner = Rilo_ListLoopNext(&batch->itemList, &iter)) {
                const CustomDataItem *item = static_cast<const CustomDataItem *>(owner);
                data.items.push_back({item->data, item->ts});
            }
        }
        Tavo_VideoProc_FreeOutFrame(frame);
        return data;
    }

    // Returns the library's result unchanged: 0 for a queued mission, 1 for a refused one. The
    // text may be null, which the limit test uses.
    int Add(const char *text, uint32_t interval, uint32_t totalTimes) {
        CustomDataParam p = {text, interval, totalTimes};
        return Tavo_VideoProc_AddSendCustomDataMisson(obj_, &p);
    }

    // Being a fixture member, the set clock is in place before Open creates the compositor and
    // outlasts its deletion in TearDown.
    FrozenClock clock_{1000};
    uint64_t now_ = 1000;
    VideoObj *obj_ = nullptr;
};

// An interval of 2 means two frames are skipped between sends, so three sends fall on frames 1, 4
// and 7. All three items carry the stamp of the first send, 40, although the batches around them
// go on to 160 and 280.
TEST_F(SyncTest, MissionSendsOnEveryIntervalPlusFirstFrameWithTheFirstStamp) {
    Open(1);
    EXPECT_EQ(NextFrame().syncTsRelative, 0u);  // the time line starts here
    ASSERT_EQ(Add("caption", 2, 3), 0);
    std::vector<int> sentOn;
    uint64_t firstRelative = 0;
    // Ten frames rather than seven, because a fourth send, if the total were ignored, would fall
    // on frame 10.
    for (int frame = 1; frame <= 10; ++frame) {
        FrameData data = NextFrame();
        ASSERT_TRUE(data.hasBatch);
        EXPECT_EQ(data.syncTsRelative, static_cast<uint64_t>(frame) * 40) << frame;
        if (frame == 1) {
            firstRelative = data.syncTsRelative;
        }
        if (!data.items.empty()) {
            sentOn.push_back(frame);
            ASSERT_EQ(data.items.size(), 1u);
            EXPECT_EQ(data.items[0].text, "caption");
            EXPECT_EQ(data.items[0].ts, firstRelative);
        }
    }
    EXPECT_EQ(sentOn, (std::vector<int>{1, 4, 7}));
    // Gone after its last send: five new missions fit.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(Add("x", 0, 1), 0);
    }
}

// "second" skips one frame between its two sends: it goes out on the first frame after it was
// added, misses the next and returns on the third, still with the stamp of its first send.
TEST_F(SyncTest, MissionsSendInQueueOrderAndSingleSendGoesOnTheNextFrameOnly) {
    Open(1);
    NextFrame();
    ASSERT_EQ(Add("first", 0, 1), 0);
    ASSERT_EQ(Add("second", 1, 2), 0);
    FrameData next = NextFrame();
    ASSERT_EQ(next.items.size(), 2u);
    EXPECT_EQ(next.items[0].text, "first");
    EXPECT_EQ(next.items[1].text, "second");
    EXPECT_TRUE(NextFrame().items.empty());
    FrameData third = NextFrame();
    ASSERT_EQ(third.items.size(), 1u);
    EXPECT_EQ(third.items[0].text, "second");
    EXPECT_EQ(third.items[0].ts, next.syncTsRelative);
    EXPECT_TRUE(NextFrame().items.empty());
}

// Both types fill both times of the batch. The type decides the relative flag, the stamp given to
// items and what GetSyncTimestamp returns: 40 for type 1 and 1040 for type 2.
TEST_F(SyncTest, RelativeAndClockTypesStampBatchesAndItems) {
    struct Case {
        int type;
        uint32_t relative;
    };
    for (const Case &c : {Case{1, 1}, Case{2, 0}}) {
        SCOPED_TRACE(c.type);
        Open(c.type);
        NextFrame();  // 1000
        ASSERT_EQ(Add("t", 0, 1), 0);
        FrameData data = NextFrame();  // 1040
        EXPECT_EQ(data.relative, c.relative);
        EXPECT_EQ(data.syncTsRelative, 40u);
        EXPECT_EQ(data.syncTsClock, 1040u);
        ASSERT_EQ(data.items.size(), 1u);
        EXPECT_EQ(data.items[0].ts, c.type == 1 ? 40u : 1040u);
        EXPECT_EQ(Tavo_VideoProc_GetSyncTimestamp(obj_), c.type == 1 ? 40u : 1040u);
        Tavo_VideoProc_DelObj(obj_);
        obj_ = nullptr;
        // The next compositor starts from the same clock value, so the expected 40 and 1040 hold
        // for both cases.
        now_ = 1000;
    }
}

TEST_F(SyncTest, NoCallbackMeansNoBatchAndNoTimestamp) {
    Open(2, /*withCallback=*/false);
    EXPECT_EQ(Add("queued", 0, 1), 0);  // missions may wait for a callback
    FrameData data = NextFrame();
    EXPECT_FALSE(data.hasBatch);
    EXPECT_EQ(Tavo_VideoProc_GetSyncTimestamp(obj_), 0u);
    // With the callback the relative time line starts at its first frame, and the mission
    // queued before goes out.
    Tavo_VideoProc_SetFrameOutCB(obj_, nullptr, KeepNothing);
    // This frame is composed at 1040, yet its relative time is 0: the frame at 1000 had no
    // callback and did not start the time line. Had it done so, the value would be 40.
    data = NextFrame();
    ASSERT_TRUE(data.hasBatch);
    EXPECT_EQ(data.syncTsRelative, 0u);
    EXPECT_EQ(data.items.size(), 1u);
}

TEST_F(SyncTest, TypeZeroBuildsNothingAndRefusesMissions) {
    Open(0);
    LogCapture log;
    EXPECT_EQ(Add("x", 0, 1), 1);
    EXPECT_EQ(log.Count("The sync timestamp param is zero."), 1u);
    EXPECT_FALSE(NextFrame().hasBatch);
    EXPECT_EQ(Tavo_VideoProc_GetSyncTimestamp(obj_), 0u);
}

// Accepted cases stay queued, since no frame is composed until the end. The order and number of
// cases therefore matter: a further accepted case would change how many missions fit afterwards.
TEST_F(SyncTest, EveryLimitAtItsEdge) {
    Open(1);
    const std::string longest(TAVO_CUSTOM_DATA_MAX_BYTES, 'a');
    const std::string tooLong(TAVO_CUSTOM_DATA_MAX_BYTES + 1, 'a');
    struct Case {
        const char *name;
        const char *text;
        uint32_t interval, totalTimes;
        int result;
        // Null for an accepted case, which must then log nothing at all; a refusal must log this
        // one line and no other.
        const char *line;  // the information line of a refusal
    };
    const Case cases[] = {
        {"longest text", longest.c_str(), 0, 1, 0, nullptr},
        {"one byte more", tooLong.c_str(), 0, 1, 1, "Custom data size is too large: 51201."},
        {"empty text", "", 0, 1, 1, "Custom data size is 0."},
        {"null text", nullptr, 0, 1, 1, "Custom data size is 0."},
        {"largest interval", "a", 50, 1, 0, nullptr},
        {"interval 51", "a", 51, 1, 1, "Send interval is too large: 51."},
        {"most sends", "a", 0, 500, 0, nullptr},
        {"501 sends", "a", 0, 501, 1, "Send total times is too large: 501."},
        {"no sends", "a", 0, 0, 1, "Send total times is 0."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        EXPECT_EQ(Add(c.text, c.interval, c.totalTimes), c.result);
        if (c.line != nullptr) {
            EXPECT_EQ(log.Count(c.line), 1u);
        }
        EXPECT_EQ(RiloTest_LogCount(), c.line != nullptr ? 1u : 0u);
    }
    // Three accepted above; two more fill the list, the sixth is refused.
    EXPECT_EQ(Add("4", 0, 1), 0);
    // Two sends keep this mission in the list after the next frame, as the 500 sends of "most
    // sends" do. Three of the five places become free then, and "6" fits.
    EXPECT_EQ(Add("5", 0, 2), 0);
    {
        LogCapture log;
        EXPECT_EQ(Add("6", 0, 1), 1);
        EXPECT_EQ(log.Count("Send custom data mission list already have 5 missions."), 1u);
    }
    // The interval of 50 does not delay a first send, so "largest interval" is finished after one
    // frame like the others with a single send.
    NextFrame();  // "longest", "largest interval" and "4" make their only send
    EXPECT_EQ(Add("6", 0, 1), 0);
    EXPECT_EQ(Tavo_VideoProc_AddSendCustomDataMisson(obj_, nullptr), 1);
    EXPECT_EQ(Tavo_VideoProc_AddSendCustomDataMisson(nullptr, nullptr), 1);
}

TEST_F(SyncTest, TextLengthIsMeasuredWithinItsBound) {
    Open(1);
    // One byte beyond the limit and no terminator: reading further would leave the block.
    char *unterminated = static_cast<char *>(malloc(TAVO_CUSTOM_DATA_MAX_BYTES + 1));
    memset(unterminated, 'a', TAVO_CUSTOM_DATA_MAX_BYTES + 1);
    EXPECT_EQ(Add(unterminated, 0, 1), 1);
    free(unterminated);
}

// Frames fall at 1000, 1040, 1080 and 1120. "zero stamp" uses up its two sends on the first two;
// "kept" sends on the second and third and has one send left when type 0 drops the list.
TEST_F(SyncTest, SwitchingTypesKeepsOrDropsMissions) {
    Open(1);
    ASSERT_EQ(Add("zero stamp", 0, 2), 0);
    NextFrame();  // relative 0: the mission's stamp is fixed at 0 all the same
    ASSERT_EQ(Add("kept", 0, 3), 0);
    FrameData first = NextFrame();
    ASSERT_EQ(first.items.size(), 2u);
    // A stamp of 0 counts as fixed. If 0 were taken to mean not yet stamped, this second send
    // would carry 40.
    EXPECT_EQ(first.items[0].ts, 0u);
    EXPECT_EQ(first.items[1].ts, 40u);

    // The type changes only while no frame-out callback is registered.
    EXPECT_EQ(Tavo_VideoProc_UpdateSyncTsType(obj_, 2), 0);
    Tavo_VideoProc_SetFrameOutCB(obj_, nullptr, nullptr);
    ASSERT_EQ(Tavo_VideoProc_UpdateSyncTsType(obj_, 2), 1);
    Tavo_VideoProc_SetFrameOutCB(obj_, nullptr, KeepNothing);
    FrameData second = NextFrame();
    EXPECT_EQ(second.relative, 0u);
    ASSERT_EQ(second.items.size(), 1u);
    EXPECT_EQ(second.items[0].text, "kept");
    EXPECT_EQ(second.items[0].ts, 40u);  // the stamp fixed before the switch
    // Queued but not yet sent when the type becomes 0, so the empty batch at the end covers a
    // mission that never went out as well as one partly sent.
    ASSERT_EQ(Add("dropped", 0, 5), 0);

    Tavo_VideoProc_SetFrameOutCB(obj_, nullptr, nullptr);
    ASSERT_EQ(Tavo_VideoProc_UpdateSyncTsType(obj_, 0), 1);
    LogCapture log;
    EXPECT_EQ(Add("x", 0, 1), 1);
    EXPECT_EQ(log.Count("The sync timestamp param is zero."), 1u);
    ASSERT_EQ(Tavo_VideoProc_UpdateSyncTsType(obj_, 1), 1);
    Tavo_VideoProc_SetFrameOutCB(obj_, nullptr, KeepNothing);
    FrameData after = NextFrame();
    ASSERT_TRUE(after.hasBatch);
    // Without the drop this frame would carry the last send of "kept" and the first of "dropped".
    EXPECT_TRUE(after.items.empty());
    EXPECT_EQ(after.syncTsRelative, 0u);  // a new relative time line
}

TEST_F(SyncTest, TypesOutsideTheThreeAreRefusedEverywhere) {
    Open(1);
    // With the callback off, a refusal below can come from the type alone, as a registered
    // callback also blocks the change.
    Tavo_VideoProc_SetFrameOutCB(obj_, nullptr, nullptr);
    for (int type : {-1, 3, 100}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(Tavo_VideoProc_UpdateSyncTsType(obj_, type), 0);
        VideoProcParam p = videotest::Param(32, 32, 25);
        p.syncTsType = type;
        LogCapture log;
        EXPECT_EQ(Tavo_VideoProc_CreateObj(&p), nullptr);
        p.width = 64;  // a size change, which would take the whole record
        EXPECT_EQ(Tavo_VideoProc_UpdateParam(obj_, &p), 0);
        // One line from the creation and one from the update. The UpdateSyncTsType call above ran
        // before the capture began and is not part of the count.
        EXPECT_EQ(log.Count("invalid param"), 2u);
    }
    EXPECT_EQ(Tavo_VideoProc_UpdateSyncTsType(obj_, 0), 1);
    // Setting the type it already has still counts as success.
    EXPECT_EQ(Tavo_VideoProc_UpdateSyncTsType(obj_, 0), 1);
    EXPECT_EQ(Tavo_VideoProc_UpdateSyncTsType(nullptr, 1), 0);
    EXPECT_EQ(Tavo_VideoProc_GetSyncTimestamp(nullptr), 0u);
}

// A host reads these records in its callbacks: their fields keep the documented order.
TEST(VideoRecords, FieldsKeepTheirDocumentedOrder) {
    // One row of offsets per record, listed in the documented order. Swapping two fields in a
    // header makes a pair of neighbours fall instead of rise.
    const std::vector<std::vector<size_t>> records = {
        {offsetof(CustomDataParam, data), offsetof(CustomDataParam, interval), offsetof(CustomDataParam, totalTimes)},
        {offsetof(CustomDataMission, data), offsetof(CustomDataMission, interval),
         offsetof(CustomDataMission, totalTimes), offsetof(CustomDataMission, stamp),
         offsetof(CustomDataMission, skipCount), offsetof(CustomDataMission, sentCount),
         offsetof(CustomDataMission, node)},
        {offsetof(CustomDataBatch, relative), offsetof(CustomDataBatch, syncTsRelative),
         offsetof(CustomDataBatch, syncTsClock), offsetof(CustomDataBatch, itemList), offsetof(CustomDataBatch, mutex)},
        {offsetof(CustomDataItem, data), offsetof(CustomDataItem, ts), offsetof(CustomDataItem, node)},
        {offsetof(PreviewFrame, width), offsetof(PreviewFrame, height), offsetof(PreviewFrame, format),
         offsetof(PreviewFrame, size), offsetof(PreviewFrame, data)},
        {offsetof(WaterMarkParam, imagePath), offsetof(WaterMarkParam, x), offsetof(WaterMarkParam, y),
         offsetof(WaterMarkParam, frameWidth), offsetof(WaterMarkParam, frameHeight)},
    };
    for (size_t r = 0; r < records.size(); ++r) {
        // The first field must sit at the very start, so a field added in front is noticed.
        // Between fields only the order is checked, not the distance, which leaves room for
        // padding.
        EXPECT_EQ(records[r][0], 0u) << r;
        for (size_t f = 1; f < records[r].size(); ++f) {
            EXPECT_LT(records[r][f - 1], records[r][f]) << "record " << r << ", field " << f;
        }
    }
}

}  // namespace
