// Calls racing Tavo_VideoProc_DelObj on the same compositor: a call that passed the handle check
// finishes before the object is freed, and a call after the deletion is refused as a stale
// handle is. Two host threads call one export over and over while a third deletes; ASan (and
// TSan) see any use of the freed record. Each used the freed record within 300 rounds before
// the deletion waited for the calls in flight. A watermark decode in flight does not hold the
// deletion up: it is abandoned and its image released.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/dovo/png_writer.h"
#include "video/video_obj.h"
#include "video_test_support.h"

namespace {

constexpr int kRounds = 60;            // per call, each with a fresh compositor
constexpr int kCallsPerThread = 4000;  // bounds a round when the deleting thread is slow to run

int KeepNothing(void *, YuvFrame *, int, uint64_t) {
    return 1;
}
int NoPreview(void *, PreviewFrame *) {
    return 0;
}

// A small PNG for the watermark calls, and the large one whose decode outlasts a deletion.
class Png {
  public:
    Png(const char *tag, int width, int height) {
        path_ = std::string("race_") + tag + "_" + std::to_string(getpid()) + ".png";
        written_ = pngfix::WritePng(path_, pngfix::Picture(width, height, {255, 255, 255, 255}));
    }
    ~Png() { remove(path_.c_str()); }
    bool Written() const { return written_; }
    const char *Path() const { return path_.c_str(); }

  private:
    std::string path_;
    bool written_ = false;
};

struct RacingCall {
    const char *name;
    std::function<void(VideoObj *, const char *png)> call;
};

const std::vector<RacingCall> &RacingCalls() {
    static const std::vector<RacingCall> calls = {
        {"Tavo_VideoProc_SetFrameOutCB",
         [](VideoObj *obj, const char *) { Tavo_VideoProc_SetFrameOutCB(obj, nullptr, KeepNothing); }},
        {"Tavo_VideoProc_AddSendCustomDataMisson",
         [](VideoObj *obj, const char *) {
             const CustomDataParam mission = {"race", 0, 1};
             Tavo_VideoProc_AddSendCustomDataMisson(obj, &mission);
         }},
        {"Tavo_VideoProc_UpdateSyncTsType",
         [](VideoObj *obj, const char *) { Tavo_VideoProc_UpdateSyncTsType(obj, 2); }},
        {"Tavo_VideoProc_GetSyncTimestamp", [](VideoObj *obj, const char *) { Tavo_VideoProc_GetSyncTimestamp(obj); }},
        {"Tavo_VideoProc_StartPreview and StopPreview",
         [](VideoObj *obj, const char *) {
             Tavo_VideoProc_StartPreview(obj);
             Tavo_VideoProc_StopPreview(obj);
         }},
        {"Tavo_VideoProc_SetWaterMark",
         [](VideoObj *obj, const char *png) {
             const WaterMarkParam mark = {png, 4, 4, 64, 48};
             Tavo_VideoProc_SetWaterMark(obj, &mark);
         }},
        {"Tavo_VideoChildProc_CreateObj",
         [](VideoObj *obj, const char *) { Tavo_VideoChildProc_CreateObj(obj); }},  // goes with the compositor
        {"Tavo_VideoProc_Stop and Start",
         [](VideoObj *obj, const char *) {
             Tavo_VideoProc_Stop(obj);
             Tavo_VideoProc_Start(obj);
         }},
    };
    return calls;
}

TEST(DeleteRace, CallsInFlightFinishBeforeTheCompositorIsFreed) {
    Png png("small", 16, 16);
    ASSERT_TRUE(png.Written());
    videotest::LogCapture log;  // the refusals after each deletion stay off stderr
    for (const RacingCall &racing : RacingCalls()) {
        SCOPED_TRACE(racing.name);
        for (int round = 0; round < kRounds; ++round) {
            VideoProcParam p = videotest::Param(64, 48, 50);
            p.syncTsType = 1;
            VideoObj *obj = Tavo_VideoProc_CreateObj(&p);
            ASSERT_NE(obj, nullptr);
            Tavo_VideoProc_SetPreviewCB(obj, nullptr, NoPreview);
            ASSERT_EQ(Tavo_VideoProc_Start(obj), 0);
            std::atomic<int> calling{0};
            std::atomic<bool> deleted{false};
            auto host = [&] {
                for (int i = 0; i < kCallsPerThread && !deleted.load(); ++i) {
                    racing.call(obj, png.Path());
                    if (i == 0) {
                        calling.fetch_add(1);
                    }
                }
            };
            std::thread a(host);
            std::thread b(host);
            while (calling.load() < 2) {
                std::this_thread::yield();
            }
            std::this_thread::sleep_for(std::chrono::microseconds(50 * (round % 10)));
            Tavo_VideoProc_DelObj(obj);
            deleted.store(true);
            a.join();
            b.join();
            // Refused as a stale handle, untouched: the record is gone.
            EXPECT_EQ(Tavo_VideoProc_GetSyncTimestamp(obj), 0u);
            RiloTest_LogClear();
        }
    }
}

// A 20 ms head start for a watermark set with a large PNG, then DelObj: the deletion does not
// wait for the decode (it returns well before the set does), the set returns untouched by the
// freed object, and its image is released (LeakSanitizer sees it otherwise). The deletion freed
// the record under the decode, which then locked the freed mutex.
TEST(DeleteRace, AWatermarkDecodeInFlightIsAbandoned) {
    Png large("large", 8192, 4096);
    ASSERT_TRUE(large.Written());
    for (const int32_t d3dMode : videotest::kD3dModes) {
        SCOPED_TRACE(d3dMode ? "GPU mode" : "software mode");
        VideoProcParam p = videotest::Param(1280, 720, 25);
        p.d3dMode = d3dMode;
        VideoObj *obj = Tavo_VideoProc_CreateObj(&p);
        ASSERT_NE(obj, nullptr);
        ASSERT_EQ(p.d3dMode, d3dMode);
        ASSERT_EQ(Tavo_VideoProc_Start(obj), 0);
        std::atomic<int64_t> setEnded{0};
        std::thread setter([&] {
            const WaterMarkParam mark = {large.Path(), 0, 0, 1280, 720};
            Tavo_VideoProc_SetWaterMark(obj, &mark);
            setEnded.store(Rilo_GetPreciseNsTime());
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const int64_t begin = Rilo_GetPreciseNsTime();
        Tavo_VideoProc_DelObj(obj);
        const int64_t deleted = Rilo_GetPreciseNsTime();
        setter.join();
        if (setEnded.load() > deleted) {  // the decode was still running when DelObj returned
            EXPECT_LT(deleted - begin, (setEnded.load() - begin) / 2) << "DelObj waited for the decode";
        }
    }
}

}  // namespace
