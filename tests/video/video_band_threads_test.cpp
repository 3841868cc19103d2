// Band threads of the whole process: sixteen running 1080p compositors share one pool of band
// threads, whatever TAVO_COMPOSE_THREADS allows each, and the pool ends with the last of them.
// Counts come from /proc/self/task.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "tests/os/test_os.h"
#include "video/compose_bands.h"
#include "video/usable_cpus.h"
#include "video_test_support.h"

namespace {

constexpr int kCompositors = 16;
constexpr int kFramesEach = 12;

int OnFrame(void *user, YuvFrame *, int, uint64_t) {
    static_cast<std::atomic<int> *>(user)->fetch_add(1);
    return 1;  // the compositor releases the frame
}

// Runs sixteen 1080p compositors with a full-frame child each until each has delivered
// kFramesEach frames (20 s at most); the most threads the process had meanwhile, and whether
// the thread count came back to what it was once all were deleted.
struct SixteenRun {
    int before = 0;
    int most = 0;
    int after = 0;
    bool delivered = false;
};

SixteenRun RunSixteen() {
    SixteenRun run;
    std::thread([] {}).join();  // a runtime's own thread (TSan's) starts with the first other one
    run.before = videotest::ThreadCount();
    std::vector<VideoObj *> objs;
    std::vector<std::atomic<int>> counts(kCompositors);
    for (int i = 0; i < kCompositors; ++i) {
        VideoProcParam p = videotest::Param(1920, 1080, 25);
        VideoObj *obj = Tavo_VideoProc_CreateObj(&p);
        EXPECT_NE(obj, nullptr);
        if (obj == nullptr) {
            continue;
        }
        Tavo_VideoProc_SetFrameOutCB(obj, &counts[i], OnFrame);
        ChildVideoObj *child = Tavo_VideoChildProc_CreateObj(obj);
        const int32_t rect[4] = {0, 0, 1920, 1080};
        Tavo_VideoChildProc_SetPos(child, rect);
        Tavo_VideoChildProc_SwitchDisplay(child, 0);
        for (int f = 0; f < 2; ++f) {
            YuvFrame *frame = videotest::MakeHeapFrame(1920, 1080, {uint8_t(20 + i), 90, 160});
            if (Tavo_VideoChildProcFrame(child, frame, f) != 0) {
                videotest::FreeHeapFrame(frame);
            }
        }
        EXPECT_EQ(Tavo_VideoProc_Start(obj), 0);
        objs.push_back(obj);
    }
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        run.most = std::max(run.most, videotest::ThreadCount());
        const bool all = std::all_of(counts.begin(), counts.end(),
                                     [](const std::atomic<int> &count) { return count.load() >= kFramesEach; });
        if (all || std::chrono::steady_clock::now() > giveUp) {
            run.delivered = all;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (VideoObj *obj : objs) {
        Tavo_VideoProc_Stop(obj);
        Tavo_VideoProc_DelObj(obj);
    }
    run.after = videotest::ThreadCountOnceItIs(run.before);
    return run;
}

// With the variable at 64 each compositor may split a cycle 64 ways, yet the process keeps at
// most 63 band threads beside the sixteen workers (a pool per compositor made 1008); by default
// at most the usable CPUs (up to 8) less one.
TEST(BandThreads, SixteenCompositorsShareOnePool) {
    struct Case {
        const char *variable;  // null: unset
        int helpersAtMost;
    };
    const Case cases[] = {
        {"64", tavo::kMaxBandThreads - 1},
        {nullptr, std::min(UsableCpus(), tavo::kDefaultBandThreads) - 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.variable != nullptr ? c.variable : "unset");
        if (c.variable != nullptr) {
            testos::SetEnv("TAVO_COMPOSE_THREADS", c.variable);
        } else {
            testos::UnsetEnv("TAVO_COMPOSE_THREADS");
        }
        const SixteenRun run = RunSixteen();
        testos::UnsetEnv("TAVO_COMPOSE_THREADS");
        EXPECT_TRUE(run.delivered);
        EXPECT_LE(run.most, run.before + kCompositors + c.helpersAtMost);
        EXPECT_EQ(run.after, run.before);
        EXPECT_EQ(tavo::BandPoolHelpers(), 0);
    }
}

}  // namespace
