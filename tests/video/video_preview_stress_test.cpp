// The compositor composes while host threads open, close, pause and resume the preview, set
// and remove the watermark and queue custom-data missions, a child is fed, and a consumer keeps
// frames with their batches and releases them later. Under the thread and address sanitizers
// this shows that closing the preview and replacing the watermark under a composition is safe
// and that every batch goes with its frame.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/dovo/png_writer.h"
#include "video_test_support.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kRunFor = std::chrono::seconds(3);

struct Consumer {
    std::mutex mutex;
    std::deque<YuvFrame *> kept;
    std::atomic<uint64_t> delivered{0};
    std::atomic<uint64_t> items{0};
};

int OnFrame(void *user, YuvFrame *frame, int, uint64_t) {
    Consumer *consumer = static_cast<Consumer *>(user);
    if (frame->pstCustomData != nullptr) {
        consumer->items.fetch_add(frame->pstCustomData->itemList.count);
    }
    if (consumer->delivered.fetch_add(1) % 3 == 0) {
        return 1;  // the library releases it with its batch
    }
    std::lock_guard<std::mutex> lock(consumer->mutex);
    consumer->kept.push_back(frame);  // ours: released later by the consumer thread
    return 0;
}

std::atomic<uint64_t> g_previews{0};

int OnPreview(void *, PreviewFrame *frame) {
    volatile uint8_t sink = frame->data[frame->size - 1];
    (void)sink;
    g_previews.fetch_add(1);
    return 0;
}

TEST(VideoPreviewStress, ComposingWhileHostsChangePreviewWatermarkAndMissions) {
    VideoProcParam p = videotest::Param(160, 120, 100);
    p.syncTsType = 1;
    VideoObj *obj = Tavo_VideoProc_CreateObj(&p);
    ASSERT_NE(obj, nullptr);
    const std::string path = "wm_stress_" + std::to_string(getpid()) + ".png";
    ASSERT_TRUE(pngfix::WritePng(path, pngfix::Picture(24, 24, {255, 255, 255, 200})));
    Consumer consumer;
    Tavo_VideoProc_SetFrameOutCB(obj, &consumer, OnFrame);
    Tavo_VideoProc_SetPreviewCB(obj, nullptr, OnPreview);
    ChildVideoObj *child = Tavo_VideoChildProc_CreateObj(obj);
    ASSERT_EQ(Tavo_VideoProc_Start(obj), 0);

    std::atomic<bool> stop{false};
    std::atomic<uint64_t> missions{0};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {  // the preview, opened and closed, paused and resumed
        for (unsigned i = 0; !stop.load(); ++i) {
            Tavo_VideoProc_StartPreview(obj);
            std::this_thread::sleep_for(std::chrono::milliseconds(i % 7));
            (i % 2 ? Tavo_VideoProc_PausePreview : Tavo_VideoProc_ResumePreview)(obj);
            std::this_thread::sleep_for(std::chrono::milliseconds(i % 5));
            if (i % 3 == 0) {
                Tavo_VideoProc_StopPreview(obj);
            }
        }
    });
    threads.emplace_back([&] {  // the watermark, set, replaced and removed
        for (unsigned i = 0; !stop.load(); ++i) {
            WaterMarkParam mark = {path.c_str(), static_cast<int32_t>(i % 150), 10, 160, 120};
            Tavo_VideoProc_SetWaterMark(obj, i % 4 == 3 ? nullptr : &mark);
            std::this_thread::sleep_for(std::chrono::milliseconds(1 + i % 3));
        }
    });
    threads.emplace_back([&] {  // custom-data missions, up to the limit
        for (unsigned i = 0; !stop.load(); ++i) {
            const std::string text = "mission " + std::to_string(i);
            CustomDataParam mission = {text.c_str(), i % 3, 1 + i % 4};
            missions.fetch_add(Tavo_VideoProc_AddSendCustomDataMisson(obj, &mission) == 0);
            Tavo_VideoProc_GetSyncTimestamp(obj);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    threads.emplace_back([&] {  // a capture thread
        while (!stop.load()) {
            YuvFrame *frame = videotest::MakeHeapFrame(160, 120, {90, 60, 200});
            if (Tavo_VideoChildProcFrame(child, frame, 0) != 0) {
                videotest::FreeHeapFrame(frame);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    threads.emplace_back([&] {  // the consumer releases what it kept, a while later
        while (!stop.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
            std::lock_guard<std::mutex> lock(consumer.mutex);
            while (consumer.kept.size() > 4) {
                Tavo_VideoProc_FreeOutFrame(consumer.kept.front());
                consumer.kept.pop_front();
            }
        }
    });

    const auto until = Clock::now() + kRunFor;
    while (Clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    stop.store(true);
    for (std::thread &t : threads) {
        t.join();
    }
    Tavo_VideoProc_Stop(obj);
    Tavo_VideoProc_DelObj(obj);  // closes a preview left open
    for (YuvFrame *frame : consumer.kept) {
        Tavo_VideoProc_FreeOutFrame(frame);  // kept frames outlive their compositor
    }
    remove(path.c_str());
    printf("frames %llu, items %llu, missions queued %llu, previews %llu\n",
           static_cast<unsigned long long>(consumer.delivered.load()),
           static_cast<unsigned long long>(consumer.items.load()), static_cast<unsigned long long>(missions.load()),
           static_cast<unsigned long long>(g_previews.load()));
    EXPECT_GT(consumer.delivered.load(), 0u);
    EXPECT_GT(consumer.items.load(), 0u);
    EXPECT_GT(g_previews.load(), 0u);
}

}  // namespace
