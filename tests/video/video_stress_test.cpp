// Everything at once: four host threads push into four children while another thread
// recreates, reorders, hides and moves the children, changes the output size and stops and
// starts the compositor, and a third releases the frames the callback kept. Run under the
// thread and address sanitizers this shows the locking and the frame ownership hold.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "video_test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSlots = 4;
constexpr auto kRunFor = std::chrono::seconds(3);

// A child the host may push into while it holds the slot's mutex; the control thread swaps it
// under the same mutex, as a host must (no push while or after a child is deleted).
struct Slot {
    std::mutex mutex;
    ChildVideoObj *child = nullptr;
};

struct Kept {
    std::mutex mutex;
    std::deque<YuvFrame *> frames;
    std::atomic<uint64_t> delivered{0};
};

int OnFrame(void *user, YuvFrame *frame, int, uint64_t) {
    Kept *kept = static_cast<Kept *>(user);
    const uint64_t n = kept->delivered.fetch_add(1);
    if (n % 2 == 0) {
        return 1;  // the library releases it
    }
    std::lock_guard<std::mutex> lock(kept->mutex);
    kept->frames.push_back(frame);  // ours: released by the releaser thread
    return 0;
}

TEST(VideoStress, ConcurrentHostsAndControl) {
    const size_t poolsBefore = RiloTest_PoolsAlive();
    VideoProcParam p = videotest::Param(160, 120, 100);
    VideoObj *obj = Tavo_VideoProc_CreateObj(&p);
    ASSERT_NE(obj, nullptr);
    Kept kept;
    Tavo_VideoProc_SetFrameOutCB(obj, &kept, OnFrame);
    ASSERT_EQ(Tavo_VideoProc_Start(obj), 0);

    Slot slots[kSlots];
    for (Slot &slot : slots) {
        slot.child = Tavo_VideoChildProc_CreateObj(obj);
    }
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> accepted{0};

    std::vector<std::thread> pushers;
    for (int i = 0; i < kSlots; ++i) {
        pushers.emplace_back([&, i] {
            std::mt19937 rng(i);
            while (!stop.load()) {
                const int32_t w = 8 + static_cast<int32_t>(rng() % 120);
                const int32_t h = 8 + static_cast<int32_t>(rng() % 100);
                YuvFrame *frame = videotest::MakeHeapFrame(w, h, {uint8_t(40 * i), 90, 160});
                int result;
                {
                    std::lock_guard<std::mutex> lock(slots[i].mutex);
                    result = Tavo_VideoChildProcFrame(slots[i].child, frame, i);
                }
                if (result == 0) {
                    accepted.fetch_add(1);
                } else {
                    videotest::FreeHeapFrame(frame);  // refused: still ours
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1 + rng() % 3));
            }
        });
    }

    std::thread releaser([&] {
        while (!stop.load()) {
            YuvFrame *frame = nullptr;
            {
                std::lock_guard<std::mutex> lock(kept.mutex);
                if (!kept.frames.empty()) {
                    frame = kept.frames.front();
                    kept.frames.pop_front();
                }
            }
            if (frame != nullptr) {
                Tavo_VideoProc_FreeOutFrame(frame);
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
    });

    std::mt19937 rng(99);
    int operations = 0;
    const Clock::time_point end = Clock::now() + kRunFor;
    while (Clock::now() < end) {
        Slot &slot = slots[rng() % kSlots];
        const int32_t rect[4] = {int32_t(rng() % 200) - 40, int32_t(rng() % 160) - 30, 64, 48};
        switch (rng() % 9) {
        case 0: {  // replace the child
            std::lock_guard<std::mutex> lock(slot.mutex);
            Tavo_VideoChildProc_DelObj(slot.child);
            slot.child = Tavo_VideoChildProc_CreateObj(obj);
            Tavo_VideoChildProc_SetPos(slot.child, rect);
            break;
        }
        case 1: {
            std::lock_guard<std::mutex> lock(slot.mutex);
            Tavo_VideoChildProc_AdustLayer(slot.child, int(rng() % 2));
            break;
        }
        case 2: {
            std::lock_guard<std::mutex> lock(slot.mutex);
            Tavo_VideoChildProc_SetMain(slot.child);
            break;
        }
        case 3: {
            std::lock_guard<std::mutex> lock(slot.mutex);
            Tavo_VideoChildProc_SwitchDisplay(slot.child, int(rng() % 2));
            break;
        }
        case 4:
        case 5: {
            std::lock_guard<std::mutex> lock(slot.mutex);
            Tavo_VideoChildProc_SetPos(slot.child, rect);
            break;
        }
        case 6:
            Tavo_VideoProc_Stop(obj);
            Tavo_VideoProc_Start(obj);
            break;
        case 7: {  // a size change needs the callback off
            Tavo_VideoProc_SetFrameOutCB(obj, nullptr, nullptr);
            VideoProcParam next = videotest::Param(rng() % 2 ? 160 : 96, rng() % 2 ? 120 : 64, 100);
            EXPECT_EQ(Tavo_VideoProc_UpdateParam(obj, &next), 1);
            Tavo_VideoProc_SetFrameOutCB(obj, &kept, OnFrame);
            break;
        }
        default:
            Tavo_VideoProc_Start(obj);  // already running: no second worker
            break;
        }
        ++operations;
        std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 4));
    }

    stop.store(true);
    for (std::thread &t : pushers) {
        t.join();
    }
    releaser.join();
    Tavo_VideoProc_DelObj(obj);  // stops the worker and deletes the children with their queues
    for (YuvFrame *frame : kept.frames) {
        Tavo_VideoProc_FreeOutFrame(frame);
    }
    printf("stress: %d control operations, %llu frames accepted, %llu delivered\n", operations,
           static_cast<unsigned long long>(accepted.load()), static_cast<unsigned long long>(kept.delivered.load()));
    EXPECT_GT(operations, 10);
    EXPECT_GT(accepted.load(), 0u);
    EXPECT_GT(kept.delivered.load(), 0u);
    EXPECT_EQ(RiloTest_PoolsAlive(), poolsBefore);  // every output frame came back
}

}  // namespace
