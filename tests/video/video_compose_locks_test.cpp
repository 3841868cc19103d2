// The lock scope of a composition: the planning step holds the locks, the merge holds none. A
// host call that needs the main mutex waits for the planning at most, and the frames a merge
// reads stay alive while hosts push, slim and delete under it (ASan sees any frame freed
// under a merge).

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "video/video_loop.h"
#include "video/video_obj.h"
#include "video_test_support.h"

namespace {

constexpr int kChildren = 64;
constexpr size_t kHostCalls = 50;        // host calls sampled during the compositions
constexpr int kMaxCompositions = 20000;  // bounds the test when the host thread never runs

struct BigComposite {
    VideoObj *obj = nullptr;
    std::vector<ChildVideoObj *> children;

    BigComposite(int32_t childWidth, int32_t childHeight) {
        VideoProcParam p = videotest::Param(1920, 1080, 25);
        obj = Tavo_VideoProc_CreateObj(&p);
        obj->runState.store(VIDEO_RUN_RUNNING);  // accepts frames; the test composes itself
        for (int i = 0; i < kChildren; ++i) {
            ChildVideoObj *child = Tavo_VideoChildProc_CreateObj(obj);
            const int32_t rect[4] = {(i % 8) * (1920 - childWidth) / 7, (i / 8) * (1080 - childHeight) / 7, childWidth,
                                     childHeight};
            Tavo_VideoChildProc_SetPos(child, rect);
            Push(child, childWidth, childHeight, static_cast<uint8_t>(20 + i));
            Push(child, childWidth, childHeight, static_cast<uint8_t>(20 + i));
            children.push_back(child);
        }
    }
    ~BigComposite() { Tavo_VideoProc_DelObj(obj); }
    static void Push(ChildVideoObj *child, int32_t w, int32_t h, uint8_t luma) {
        YuvFrame *frame = videotest::MakeHeapFrame(w, h, videotest::Yuv{luma, 128, 128});
        if (Tavo_VideoChildProcFrame(child, frame, 0) != 0) {
            videotest::FreeHeapFrame(frame);
        }
    }
};

uint64_t Median(std::vector<uint64_t> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Compositions back to back hold the main mutex only while they plan, so a SetMain meanwhile
// waits far less than a composition takes. Holding it across the merges made the median wait
// about half a composition. Both are measured on the library's clock in the same run.
TEST(ComposeLocks, AHostCallWaitsForThePlanningNotForTheMerge) {
    BigComposite big(960, 540);
    ASSERT_NE(big.obj, nullptr);
    std::atomic<bool> composing{true};
    std::atomic<size_t> sampled{0};
    std::vector<uint64_t> composeNs;
    std::thread worker([&] {
        tavo::ComposePlan plan{};
        // At least 30 compositions, and on until the host has made its calls: a loaded machine
        // may leave the host thread without a core for many of them.
        for (int i = 0; i < kMaxCompositions && (i < 30 || sampled.load() < kHostCalls); ++i) {
            tavo::ComposeCycle cycle{};
            const int64_t begin = Rilo_GetPreciseNsTime();
            Tavo_VideoProc_FreeOutFrame(tavo::ComposeFrame(big.obj, &plan, &cycle));
            composeNs.push_back(static_cast<uint64_t>(Rilo_GetPreciseNsTime() - begin));
        }
        tavo::FreeComposePlan(&plan);
        composing.store(false);
    });
    std::vector<uint64_t> waitNs;
    for (size_t i = 0; composing.load(); ++i) {
        const int64_t begin = Rilo_GetPreciseNsTime();
        Tavo_VideoChildProc_SetMain(big.children[i % big.children.size()]);
        waitNs.push_back(static_cast<uint64_t>(Rilo_GetPreciseNsTime() - begin));
        sampled.store(waitNs.size());
        std::this_thread::yield();
    }
    worker.join();
    ASSERT_GE(waitNs.size(), kHostCalls);
    EXPECT_LT(Median(waitNs) * 10, Median(composeNs))
        << "median wait " << Median(waitNs) << " ns, median composition " << Median(composeNs) << " ns";
}

// While compositions merge, hosts push enough frames to slim every queue (which frees the
// frame a plan still draws), move children and delete them: each frame stays alive until the
// merge that draws it has returned.
TEST(ComposeLocks, FramesAPlanDrawsOutliveTheirQueue) {
    BigComposite big(320, 180);
    ASSERT_NE(big.obj, nullptr);
    std::atomic<bool> composing{true};
    std::thread worker([&] {
        tavo::ComposePlan plan{};
        for (int i = 0; i < 40; ++i) {
            tavo::ComposeCycle cycle{};
            Tavo_VideoProc_FreeOutFrame(tavo::ComposeFrame(big.obj, &plan, &cycle));
        }
        tavo::FreeComposePlan(&plan);
        composing.store(false);
    });
    for (size_t round = 0; composing.load(); ++round) {
        ChildVideoObj *child = big.children[round % big.children.size()];
        if (round % 97 == 96 && big.children.size() > 8) {
            big.children.erase(big.children.begin() + static_cast<std::ptrdiff_t>(round % big.children.size()));
            Tavo_VideoChildProc_DelObj(child);  // its queue goes, frames a plan holds stay
            continue;
        }
        for (int k = 0; k < 4; ++k) {
            BigComposite::Push(child, 320, 180, 200);
        }
        const int32_t rect[4] = {static_cast<int32_t>(round % 1600), 10, 320, 180};
        Tavo_VideoChildProc_SetPos(child, rect);
    }
    worker.join();
}

}  // namespace
