// Calls racing Tavo_AudioProc_DelObj on the same mixer: a call that passed the handle check
// finishes before the mixer is freed, and a call after the deletion is refused as a stale
// handle is. Two host threads call one export over and over while a third deletes; ASan (and
// TSan) see any use of the freed record, which the calls made before the deletion waited for
// them. Pushes into the mixer's sources are not among them: the host stops feeding the sources
// before it deletes their mixer, which deletes them.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "audio_test_util.h"

namespace {

using namespace audiotest;

constexpr int kRounds = 60;            // per call, each with a fresh mixer
constexpr int kCallsPerThread = 4000;  // bounds a round when the deleting thread is slow to run

int Release(void *, AudioFrame *) {
    return 1;
}

struct RacingCall {
    const char *name;
    std::function<void(AudioObj *)> call;
};

const std::vector<RacingCall> &RacingCalls() {
    static const std::vector<RacingCall> calls = {
        {"Tavo_AudioProc_SetFrameOutCB", [](AudioObj *obj) { Tavo_AudioProc_SetFrameOutCB(obj, nullptr, Release); }},
        {"Tavo_AudioProc_GetCurrentAudioTs", [](AudioObj *obj) { Tavo_AudioProc_GetCurrentAudioTs(obj); }},
        {"Tavo_AudioProc_Stop and Start",
         [](AudioObj *obj) {
             Tavo_AudioProc_Stop(obj);
             Tavo_AudioProc_Start(obj);
         }},
        {"Tavo_AudioChildProc_CreateObj",
         [](AudioObj *obj) { Tavo_AudioChildProc_CreateObj(obj, 0); }},  // goes with the mixer
    };
    return calls;
}

TEST(AudioDeleteRace, CallsInFlightFinishBeforeTheMixerIsFreed) {
    LogCapture log;  // the refusals after each deletion stay off stderr
    for (const RacingCall &racing : RacingCalls()) {
        SCOPED_TRACE(racing.name);
        for (int round = 0; round < kRounds; ++round) {
            const AudioProcParam param = {0, 48000, 1, 960};
            AudioObj *obj = Tavo_AudioProc_CreateObj(&param);
            ASSERT_NE(obj, nullptr);
            ChildAudioObj *source = Tavo_AudioChildProc_CreateObj(obj, 0);
            Push(source, Pcm(960 * 9, 100), 48000);  // the worker mixes a source while the calls run
            Tavo_AudioProc_SetFrameOutCB(obj, nullptr, Release);
            ASSERT_EQ(Tavo_AudioProc_Start(obj), 0);
            std::atomic<int> calling{0};
            std::atomic<bool> deleted{false};
            auto host = [&] {
                for (int i = 0; i < kCallsPerThread && !deleted.load(); ++i) {
                    racing.call(obj);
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
            Tavo_AudioProc_DelObj(obj);
            deleted.store(true);
            a.join();
            b.join();
            EXPECT_EQ(Tavo_AudioProc_GetCurrentAudioTs(obj), 0u);  // refused untouched: the record is gone
            RiloTest_LogClear();
        }
    }
}

}  // namespace
