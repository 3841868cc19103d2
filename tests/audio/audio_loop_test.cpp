// The mixer loop: single cycles driven by hand, then a running mixer end to end.
#include "audio/audio_loop.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "audio/audio_frame.h"
#include "audio_test_util.h"

namespace {

using namespace audiotest;

// ---- One cycle, without the worker ----

class MixCycleTest : public MixerTest {
  protected:
    void SetUp() override {
        MixerTest::SetUp();
        MakeMixer(4000, 8);  // 4 samples per frame, 1 ms
    }
    // A source whose 8 queued frames all hold `value`.
    ChildAudioObj *SourceOf(int16_t value) {
        ChildAudioObj *child = Tavo_AudioChildProc_CreateObj(mixer_, 0);
        EXPECT_EQ(Push(child, Pcm(4 * 8, value), 4000), 0);
        child->state.store(AUDIO_CHILD_ACTIVE);
        return child;
    }
    Pcm Cycle(uint64_t now, uint64_t *ts = nullptr) {
        AudioFrame *frame = tavo::ProduceAudioFrame(mixer_, now);
        EXPECT_NE(frame, nullptr);
        if (frame == nullptr) {
            return {};
        }
        EXPECT_EQ(frame->len, 8);
        EXPECT_EQ(frame->sampleRate, 4000);
        EXPECT_EQ(frame->channels, 1);
        if (ts != nullptr) {
            *ts = frame->ts;
        }
        Pcm pcm = Samples(frame);
        tavo::FreeAudioFrame(frame);
        mixer_->frameCount += 1;  // as the worker does after delivery
        return pcm;
    }
};

TEST_F(MixCycleTest, WithoutSourcesEveryPeriodIsSilenceOnTheIdealClock) {
    uint64_t ts = 0;
    EXPECT_EQ(Cycle(7000, &ts), Pcm(4, 0));
    EXPECT_EQ(mixer_->startTime, 7000u) << "the first cycle starts the clock";
    EXPECT_EQ(ts, 7000u);
    // The stamp follows the frame count, whatever the clock reads at the cycle.
    for (uint64_t n = 1; n < 5; n++) {
        EXPECT_EQ(Cycle(7000 + 50 * n, &ts), Pcm(4, 0));
        EXPECT_EQ(ts, tavo::AudioClockFrameTs(7000, n, mixer_->frameDuration));
    }
}

TEST_F(MixCycleTest, ASingleSourcePassesThroughUnchanged) {
    ChildAudioObj *child = Tavo_AudioChildProc_CreateObj(mixer_, 0);
    const Pcm loud = {32767, -32768, 30000, -1};
    Pcm queued;
    for (int i = 0; i < 8; i++) {
        queued.insert(queued.end(), loud.begin(), loud.end());
    }
    ASSERT_EQ(Push(child, queued, 4000), 0);
    child->state.store(AUDIO_CHILD_ACTIVE);
    for (int i = 0; i < 8; i++) {
        EXPECT_EQ(Cycle(1000), loud) << "cycle " << i;
    }
    EXPECT_EQ(Cycle(1000), Pcm(4, 0)) << "silence once it runs dry";
}

TEST_F(MixCycleTest, OtherSourcesAreMixedIntoTheFirstSourcesFrame) {
    SourceOf(1000);
    SourceOf(200);
    SourceOf(30);
    EXPECT_EQ(Cycle(1000), Pcm(4, 1230));
}

// When the first source gives nothing, the base is silent, the others are still mixed, and
// the walk never takes a frame from the first source.
TEST_F(MixCycleTest, FirstSourceWithNothingToGiveLeavesASilentBase) {
    struct Row {
        const char *name;
        int32_t state;
        bool paused;
        size_t framesQueued;
        size_t framesLeft;
    };
    const Row rows[] = {
        {"new", AUDIO_CHILD_NEW, false, 8, 8},
        {"paused", AUDIO_CHILD_ACTIVE, true, 8, 7},
        {"prebuffering", AUDIO_CHILD_ACTIVE, false, 5, 5},
    };
    for (const Row &r : rows) {
        ChildAudioObj *first = Tavo_AudioChildProc_CreateObj(mixer_, 0);
        ASSERT_EQ(Push(first, Pcm(4 * r.framesQueued, 5000), 4000), 0);
        first->state.store(r.state);
        if (r.paused) {
            Tavo_AudioChildProc_Pause(first);
        }
        ChildAudioObj *second = SourceOf(300);
        EXPECT_EQ(Cycle(1000), Pcm(4, 300)) << r.name;
        EXPECT_EQ(QueuedFrames(first), r.framesLeft) << r.name;
        EXPECT_EQ(QueuedFrames(second), 7u) << r.name;
        Tavo_AudioChildProc_DelObj(first);
        Tavo_AudioChildProc_DelObj(second);
    }
}

TEST_F(MixCycleTest, DeletedSourceIsNoLongerPulled) {
    SourceOf(1000);
    ChildAudioObj *second = SourceOf(7);
    EXPECT_EQ(Cycle(1000), Pcm(4, 1007));
    Tavo_AudioChildProc_DelObj(second);
    EXPECT_EQ(Cycle(1000), Pcm(4, 1000));
}

TEST_F(MixCycleTest, ExhaustedPoolSkipsTheFrameButNotTheClock) {
    RiloTest_FailAfter(RILO_FAIL_POOL_ALLOC, 0, -1);
    EXPECT_EQ(tavo::ProduceAudioFrame(mixer_, 4000), nullptr);
    EXPECT_EQ(mixer_->startTime, 4000u);
}

// ---- The running mixer ----

// Gathers what the callback receives; keeps the frames when asked to.
struct Collector {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<Pcm> pcm;
    std::vector<uint64_t> ts;
    std::vector<AudioFrame *> kept;
    std::vector<uint64_t> currentTs;  // Tavo_AudioProc_GetCurrentAudioTs seen in the callback
    AudioObj *mixer = nullptr;
    bool keep = false;

    static int OnFrame(void *user, AudioFrame *frame) {
        Collector *self = static_cast<Collector *>(user);
        const uint64_t current = Tavo_AudioProc_GetCurrentAudioTs(self->mixer);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->pcm.push_back(Samples(frame));
        self->ts.push_back(frame->ts);
        self->currentTs.push_back(current);
        if (self->keep) {
            self->kept.push_back(frame);  // the host owns it now
        }
        self->arrived.notify_all();
        return self->keep ? 0 : 1;
    }
    // Waits (generously) until `count` frames have arrived.
    bool WaitFor(size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        return arrived.wait_for(lock, std::chrono::seconds(30), [&] { return pcm.size() >= count; });
    }
    size_t Count() {
        std::lock_guard<std::mutex> lock(mutex);
        return pcm.size();
    }
};

class RunningMixerTest : public MixerTest {
  protected:
    void SetUp() override {
        MixerTest::SetUp();
        // 11.61 ms frames: the stamps step by 11 or 12 ms in the nominal sequence.
        MakeMixer(44100, 1024);
        collector_.mixer = mixer_;
    }
    void TearDown() override {
        Tavo_AudioProc_DelObj(mixer_);
        mixer_ = nullptr;
        for (AudioFrame *frame : collector_.kept) {
            Tavo_AudioProc_FreeOutFrame(frame);
        }
        MixerTest::TearDown();
    }
    uint64_t Ts(uint64_t start, uint64_t frame) { return tavo::AudioClockFrameTs(start, frame, mixer_->frameDuration); }
    // A source holding 15 frames; frame k is filled with 100 * (k + 1).
    ChildAudioObj *FilledSource() {
        ChildAudioObj *child = Tavo_AudioChildProc_CreateObj(mixer_, 0);
        Pcm pcm;
        for (int k = 0; k < 15; k++) {
            pcm.insert(pcm.end(), kSamples, static_cast<int16_t>(100 * (k + 1)));
        }
        EXPECT_EQ(Push(child, Pcm(pcm.begin(), pcm.begin() + kSamples * 8), 44100), 0);
        EXPECT_EQ(Push(child, Pcm(pcm.begin() + kSamples * 8, pcm.end()), 44100), 0);
        EXPECT_EQ(child->state.load(), AUDIO_CHILD_ACTIVE);
        return child;
    }
    static const size_t kSamples = 512;  // per frame
    Collector collector_;
};

TEST_F(RunningMixerTest, DeliversTheSourceOnTheNominalClock) {
    LogCapture log;
    FilledSource();
    Tavo_AudioProc_SetFrameOutCB(mixer_, &collector_, Collector::OnFrame);
    EXPECT_EQ(Tavo_AudioProc_GetCurrentAudioTs(mixer_), 0u) << "nothing delivered yet";
    ASSERT_EQ(Tavo_AudioProc_Start(mixer_), 0);
    ASSERT_TRUE(collector_.WaitFor(20));
    Tavo_AudioProc_Stop(mixer_);

    std::lock_guard<std::mutex> lock(collector_.mutex);
    for (size_t k = 0; k < 20; k++) {
        const int16_t value = k < 15 ? static_cast<int16_t>(100 * (k + 1)) : 0;
        EXPECT_EQ(collector_.pcm[k], Pcm(kSamples, value)) << "frame " << k;
        EXPECT_EQ(collector_.ts[k], Ts(collector_.ts[0], k)) << "frame " << k;
        EXPECT_EQ(collector_.currentTs[k], collector_.ts[k]) << "frame " << k;
    }
    EXPECT_EQ(collector_.ts[5] - collector_.ts[4], 12u) << "the fractional part is spread over the periods";
    EXPECT_EQ(Tavo_AudioProc_GetCurrentAudioTs(mixer_), 0u) << "0 again after Stop";
    EXPECT_EQ(log.Count("enterthread"), 1u);
    EXPECT_EQ(log.Count("exit thread"), 1u);
}

// With a settable clock the stamps are exact: the first frame after each Start carries the
// clock reading of its first cycle.
TEST_F(RunningMixerTest, StopAndStartBeginANewClock) {
    Tavo_AudioProc_SetFrameOutCB(mixer_, &collector_, Collector::OnFrame);
    for (uint64_t start : {1000000u, 5000000u, 200000u}) {
        RiloTest_ClockSet(start);
        const size_t before = collector_.Count();
        ASSERT_EQ(Tavo_AudioProc_Start(mixer_), 0);
        ASSERT_TRUE(collector_.WaitFor(before + 3));
        Tavo_AudioProc_Stop(mixer_);
        std::lock_guard<std::mutex> lock(collector_.mutex);
        EXPECT_EQ(collector_.ts[before], start);
        EXPECT_EQ(collector_.ts[before + 1], start + 11);
        EXPECT_EQ(collector_.ts[before + 2], start + 23);
    }
}

// A Start right after a Stop must not hand the new worker the stopped state (it would leave
// at once and deliver nothing).
TEST_F(RunningMixerTest, EveryRestartDelivers) {
    Tavo_AudioProc_SetFrameOutCB(mixer_, &collector_, Collector::OnFrame);
    for (int round = 0; round < 15; round++) {
        const size_t before = collector_.Count();
        ASSERT_EQ(Tavo_AudioProc_Start(mixer_), 0);
        ASSERT_TRUE(collector_.WaitFor(before + 1)) << "round " << round;
        Tavo_AudioProc_Stop(mixer_);
    }
}

TEST_F(RunningMixerTest, KeptFramesOutliveTheMixer) {
    FilledSource();
    collector_.keep = true;
    Tavo_AudioProc_SetFrameOutCB(mixer_, &collector_, Collector::OnFrame);
    ASSERT_EQ(Tavo_AudioProc_Start(mixer_), 0);
    ASSERT_TRUE(collector_.WaitFor(5));
    Tavo_AudioProc_DelObj(mixer_);
    mixer_ = nullptr;

    std::lock_guard<std::mutex> lock(collector_.mutex);
    ASSERT_GE(collector_.kept.size(), 5u);
    EXPECT_GT(RiloTest_PoolsAlive(), poolsBefore_) << "the pool waits for the kept frames";
    for (size_t k = 0; k < 5; k++) {
        EXPECT_EQ(Samples(collector_.kept[k]), Pcm(kSamples, static_cast<int16_t>(100 * (k + 1)))) << "frame " << k;
        EXPECT_EQ(collector_.kept[k]->ts, collector_.ts[k]);
    }
    // TearDown releases them and checks that the pool then goes.
}

// A second release of a kept frame is refused with a warning, and it frees nothing of the
// frames the host still holds: the released record is not handed to the next frames. Before,
// the next frame got the released record at once, and the second release freed that frame
// while the host held it (the mixer then gave the block to yet another frame).
TEST_F(RunningMixerTest, ASecondReleaseOfAKeptFrameIsRefused) {
    LogCapture log;
    collector_.keep = true;
    Tavo_AudioProc_SetFrameOutCB(mixer_, &collector_, Collector::OnFrame);
    ASSERT_EQ(Tavo_AudioProc_Start(mixer_), 0);
    ASSERT_TRUE(collector_.WaitFor(8));
    AudioFrame *released = nullptr;
    {
        std::lock_guard<std::mutex> lock(collector_.mutex);
        released = collector_.kept[3];
        collector_.kept.erase(collector_.kept.begin() + 3);
    }
    Tavo_AudioProc_FreeOutFrame(released);
    ASSERT_TRUE(collector_.WaitFor(40));
    Tavo_AudioProc_Stop(mixer_);
    Tavo_AudioProc_FreeOutFrame(released);  // the second release
    EXPECT_EQ(log.Count("audio frame"), 1u);
    std::lock_guard<std::mutex> lock(collector_.mutex);
    for (size_t k = 0; k < collector_.kept.size(); ++k) {
        EXPECT_NE(collector_.kept[k], released) << "frame " << k << " shares the released record";
        EXPECT_EQ(Samples(collector_.kept[k]).size(), size_t{kSamples}) << "frame " << k;
    }
    // TearDown releases the kept frames once each: ASan sees a block freed twice.
}

// A released record goes to a new frame only after 64 later releases of the pool's records,
// oldest first: a second release is caught for at least that long. Before, the pool handed the
// most recently released record out first.
TEST_F(MixerTest, AReleasedFramesRecordWaitsForSixtyFourLaterReleases) {
    MakeMixer(48000, 1920);
    std::vector<AudioFrame *> frames;
    for (int i = 0; i < 80; ++i) {
        frames.push_back(tavo::AllocAudioFrame(mixer_->pool, 1920, 48000, 1));
        ASSERT_NE(frames.back(), nullptr);
    }
    AudioFrame *first = frames[0];
    tavo::FreeAudioFrame(first);
    for (int i = 1; i < 64; ++i) {
        tavo::FreeAudioFrame(frames[i]);  // 63 later releases
    }
    AudioFrame *made = tavo::AllocAudioFrame(mixer_->pool, 1920, 48000, 1);
    EXPECT_NE(made, first) << "reused after 63 later releases";
    LogCapture log;
    Tavo_AudioProc_FreeOutFrame(first);  // a stale second release: refused, nothing freed
    EXPECT_EQ(log.Count("audio frame"), 1u);
    tavo::FreeAudioFrame(frames[64]);  // the 64th
    AudioFrame *next = tavo::AllocAudioFrame(mixer_->pool, 1920, 48000, 1);
    EXPECT_EQ(next, first) << "the oldest released record comes back first";
    tavo::FreeAudioFrame(made);
    tavo::FreeAudioFrame(next);
    for (int i = 65; i < 80; ++i) {
        tavo::FreeAudioFrame(frames[i]);
    }
}

TEST_F(RunningMixerTest, WithoutACallbackTheClockKeepsRunning) {
    ChildAudioObj *child = FilledSource();
    RiloTest_ClockSet(3000000);
    ASSERT_EQ(Tavo_AudioProc_Start(mixer_), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (QueuedFrames(child) > 7 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_LE(QueuedFrames(child), 7u) << "frames are produced without a callback";
    EXPECT_EQ(Tavo_AudioProc_GetCurrentAudioTs(mixer_), 0u) << "no callback, no current timestamp";

    Tavo_AudioProc_SetFrameOutCB(mixer_, &collector_, Collector::OnFrame);
    ASSERT_TRUE(collector_.WaitFor(2));
    Tavo_AudioProc_SetFrameOutCB(mixer_, nullptr, nullptr);
    const size_t delivered = collector_.Count();
    EXPECT_EQ(Tavo_AudioProc_GetCurrentAudioTs(mixer_), 0u);
    // Time passes on the worker's own pacing; delivery stays off (one frame already on its
    // way may still arrive).
    const size_t queued = QueuedFrames(child);
    while (QueuedFrames(child) + 3 > queued && QueuedFrames(child) > 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    Tavo_AudioProc_Stop(mixer_);
    EXPECT_LE(collector_.Count(), delivered + 1);

    std::lock_guard<std::mutex> lock(collector_.mutex);
    // Frames 0 to 7 were pulled before the callback was set; frame 7 may still have been on
    // its way to delivery. The stamps still follow start + n x frame duration, however many
    // frames the worker pulled on the test clock meanwhile (quiet logs make it pull thousands).
    uint64_t n = 7;
    while (n < 10000000 && Ts(3000000, n) < collector_.ts[0]) {
        n++;
    }
    EXPECT_EQ(collector_.ts[0], Ts(3000000, n)) << "the clock ran on while nobody listened";
    EXPECT_EQ(collector_.ts[1], Ts(3000000, n + 1));
}

}  // namespace
