// Releasing output frames: a frame the host kept is released once; a second release, a frame
// the library did not make, and null are refused without touching anything (under ASan a
// second release reads the record and planes already back in the pool).

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "video_test_support.h"

namespace {

constexpr const char *kRefused = "output frame";

// Keeps the first `want` frames delivered; the library releases every later one.
struct Keeper {
    std::mutex mutex;
    std::condition_variable more;
    std::vector<YuvFrame *> kept;
    size_t want = 0;
    size_t delivered = 0;

    static int OnFrame(void *user, YuvFrame *frame, int, uint64_t) {
        Keeper *keeper = static_cast<Keeper *>(user);
        std::lock_guard<std::mutex> lock(keeper->mutex);
        ++keeper->delivered;
        keeper->more.notify_all();
        if (keeper->kept.size() >= keeper->want) {
            return 1;
        }
        keeper->kept.push_back(frame);  // ours from here
        return 0;
    }
    // Until `want` frames are kept and `released` more were given back to the library.
    bool WaitFor(size_t released) {
        std::unique_lock<std::mutex> lock(mutex);
        return more.wait_for(lock, std::chrono::seconds(10), [&] { return delivered >= want + released; });
    }
};

class OutFrameFreeTest : public ::testing::Test {
  protected:
    void SetUp() override { poolsBefore_ = RiloTest_PoolsAlive(); }
    void TearDown() override { EXPECT_EQ(RiloTest_PoolsAlive(), poolsBefore_) << "a frame or pool was left behind"; }
    size_t poolsBefore_ = 0;
};

// Whatever happened to the compositor since, the first release of a kept frame gives it back
// and the second is refused with one warning. The frames the worker released itself (the
// callback's non-zero result, no callback at all) were never refused.
TEST_F(OutFrameFreeTest, SecondReleaseOfAKeptFrameIsRefused) {
    enum class Then { kStopped, kResized, kDeleted };
    struct Row {
        const char *name;
        Then then;
    };
    const Row rows[] = {
        {"compositor stopped", Then::kStopped},
        {"compositor resized", Then::kResized},
        {"compositor deleted", Then::kDeleted},
    };
    for (const Row &r : rows) {
        videotest::LogCapture log;
        VideoProcParam p = videotest::Param(64, 48, 100);
        VideoObj *obj = Tavo_VideoProc_CreateObj(&p);
        ASSERT_NE(obj, nullptr) << r.name;
        Keeper keeper;
        keeper.want = 2;
        Tavo_VideoProc_SetFrameOutCB(obj, &keeper, Keeper::OnFrame);
        ASSERT_EQ(Tavo_VideoProc_Start(obj), 0) << r.name;
        ASSERT_TRUE(keeper.WaitFor(3)) << r.name;
        Tavo_VideoProc_SetFrameOutCB(obj, nullptr, nullptr);  // the worker releases what follows
        Tavo_VideoProc_Stop(obj);
        if (r.then == Then::kResized) {
            const VideoProcParam bigger = videotest::Param(128, 96, 100);
            ASSERT_EQ(Tavo_VideoProc_UpdateParam(obj, &bigger), 1) << r.name;
            ASSERT_EQ(Tavo_VideoProc_Start(obj), 0) << r.name;  // frames of the new pool, released by the worker
            Tavo_VideoProc_Stop(obj);
        }
        if (r.then == Then::kDeleted) {
            Tavo_VideoProc_DelObj(obj);
            obj = nullptr;
        }
        for (YuvFrame *frame : keeper.kept) {
            Tavo_VideoProc_FreeOutFrame(frame);
        }
        EXPECT_EQ(log.Count(kRefused), 0u) << r.name << ": a frame of the library's own was refused";
        for (YuvFrame *frame : keeper.kept) {
            Tavo_VideoProc_FreeOutFrame(frame);
        }
        EXPECT_EQ(log.Count(kRefused), keeper.kept.size()) << r.name;
        Tavo_VideoProc_DelObj(obj);  // null for the deleted row: ignored
    }
}

// A record the library did not make, and null, are refused; neither the record nor what it
// points to is touched.
TEST_F(OutFrameFreeTest, ForeignAndNullFramesAreRefusedUntouched) {
    alignas(16) uint8_t planes[3][16];
    memset(planes, 0x5A, sizeof planes);
    YuvFrame foreign = {};
    foreign.width = 4;
    foreign.height = 4;
    foreign.planeY = planes[0];
    foreign.planeU = planes[1];
    foreign.planeV = planes[2];
    foreign.strideY = 4;
    foreign.strideU = 2;
    foreign.strideV = 2;
    foreign.pstCustomData = reinterpret_cast<CustomDataBatch *>(planes[2] + 8);  // not a batch
    uint8_t before[sizeof foreign];
    memcpy(before, &foreign, sizeof foreign);
    struct Row {
        const char *name;
        YuvFrame *frame;
        size_t warnings;
    };
    const Row rows[] = {
        {"never made here", &foreign, 1},
        {"null", nullptr, 0},
    };
    for (const Row &r : rows) {
        videotest::LogCapture log;
        Tavo_VideoProc_FreeOutFrame(r.frame);
        EXPECT_EQ(log.Count(kRefused), r.warnings) << r.name;
    }
    EXPECT_EQ(memcmp(&foreign, before, sizeof foreign), 0) << "the record was written";
    for (const auto &plane : planes) {
        for (uint8_t byte : plane) {
            ASSERT_EQ(byte, 0x5A) << "a plane was written";
        }
    }
}

}  // namespace
