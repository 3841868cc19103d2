// Sources created, fed from their own threads, paused, re-leveled and deleted while the
// mixer runs and the host switches its callback and keeps frames. Run under TSan and ASan,
// this is where races and leaks between host threads and the worker show.
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "audio_test_util.h"

namespace {

using namespace audiotest;

struct Host {
    std::mutex mutex;
    std::vector<AudioFrame *> kept;
    std::atomic<int> delivered{0};
    std::atomic<int> badFrames{0};

    static int OnFrame(void *user, AudioFrame *frame) {
        Host *self = static_cast<Host *>(user);
        if (frame->len != 960 || frame->sampleRate != 48000 || frame->channels != 1) {
            self->badFrames.fetch_add(1);
        }
        // Every third frame is kept and released later by another thread.
        if (self->delivered.fetch_add(1) % 3 == 0) {
            std::lock_guard<std::mutex> lock(self->mutex);
            self->kept.push_back(frame);
            return 0;
        }
        return 1;
    }
    void ReleaseKept() {
        std::vector<AudioFrame *> frames;
        {
            std::lock_guard<std::mutex> lock(mutex);
            frames.swap(kept);
        }
        for (AudioFrame *frame : frames) {
            Tavo_AudioProc_FreeOutFrame(frame);
        }
    }
};

struct Format {
    int rate;
    int channels;
};

// One capture thread: sources come and go, each fed about 10 ms buffers.
void Feeder(AudioObj *mixer, int index, int rounds, int buffers) {
    const Format formats[] = {{48000, 1}, {44100, 2}, {16000, 1}, {32000, 2}};
    const Format format = formats[index % 4];
    const size_t frames = static_cast<size_t>(format.rate) / 100;
    for (int round = 0; round < rounds; round++) {
        ChildAudioObj *child = Tavo_AudioChildProc_CreateObj(mixer, index == 0 && round == 1);
        ASSERT_NE(child, nullptr);
        const Pcm pcm = Tone(frames, format.channels, format.rate, 200.0 + 50 * index, 6000);
        for (int b = 0; b < buffers; b++) {
            if (b == buffers / 3) {
                Tavo_AudioChildProc_Pause(child);
            } else if (b == 2 * buffers / 3) {
                Tavo_AudioChildProc_Resume(child);
            }
            Tavo_AudioChildProc_SetVolume(child, 50 + b);
            EXPECT_EQ(Push(child, pcm, format.rate, format.channels), 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
        Tavo_AudioChildProc_DelObj(child);
    }
}

TEST(AudioStressTest, SourcesComeAndGoWhileTheMixerRuns) {
    const size_t pools = RiloTest_PoolsAlive();
    const AudioProcParam param = {0, 48000, 1, 960};
    AudioObj *mixer = Tavo_AudioProc_CreateObj(&param);
    ASSERT_NE(mixer, nullptr);
    Host host;
    Tavo_AudioProc_SetFrameOutCB(mixer, &host, Host::OnFrame);
    ASSERT_EQ(Tavo_AudioProc_Start(mixer), 0);

    std::atomic<bool> feeding{true};
    std::thread hostThread([&] {
        // Switches delivery off and on, reads the clock and gives kept frames back.
        for (int i = 0; feeding.load(); i++) {
            if (i % 4 == 3) {
                Tavo_AudioProc_SetFrameOutCB(mixer, nullptr, nullptr);
            } else {
                Tavo_AudioProc_SetFrameOutCB(mixer, &host, Host::OnFrame);
            }
            (void)Tavo_AudioProc_GetCurrentAudioTs(mixer);
            host.ReleaseKept();
            std::this_thread::sleep_for(std::chrono::milliseconds(7));
        }
        Tavo_AudioProc_SetFrameOutCB(mixer, &host, Host::OnFrame);
    });
    std::vector<std::thread> feeders;
    for (int i = 0; i < 4; i++) {
        feeders.emplace_back(Feeder, mixer, i, 3, 24);
    }
    for (std::thread &t : feeders) {
        t.join();
    }
    feeding.store(false);
    hostThread.join();

    // A restart, then deletion of the running mixer with sources still fed.
    Tavo_AudioProc_Stop(mixer);
    ASSERT_EQ(Tavo_AudioProc_Start(mixer), 0);
    std::vector<std::thread> last;
    for (int i = 0; i < 2; i++) {
        ChildAudioObj *child = Tavo_AudioChildProc_CreateObj(mixer, 0);
        ASSERT_NE(child, nullptr);
        last.emplace_back([child, i] {
            for (int b = 0; b < 12; b++) {
                EXPECT_EQ(Push(child, Tone(480, 1, 48000, 300 + 100 * i, 5000), 48000), 0);
            }
        });
    }
    for (std::thread &t : last) {
        t.join();  // the host stops feeding before it deletes the mixer
    }
    const int before = host.delivered.load();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (host.delivered.load() < before + 3 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    Tavo_AudioProc_DelObj(mixer);

    EXPECT_GT(host.delivered.load(), before);
    EXPECT_EQ(host.badFrames.load(), 0);
    host.ReleaseKept();  // kept frames outlive the mixer and go back now
    EXPECT_EQ(RiloTest_PoolsAlive(), pools) << "no frame or pool left behind";
}

}  // namespace
