// The mixer object: creation, refusal of bad records and objects, start and stop.
#include "audio/audio_obj.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "audio/audio_frame.h"
#include "audio/audio_mix.h"
#include "audio_test_util.h"

namespace {

using namespace audiotest;

TEST(AudioObjCreateTest, RefusesRecordsItCannotServe) {
    struct Row {
        const char *name;
        AudioProcParam param;
        const char *warning;  // null: refused silently
    };
    // Most rows break one rule and keep the rest valid, so the warning shows which check refused
    // them. The one byte frame is also shorter than 1 ms, yet it must get the whole-samples
    // warning, so that check comes first. At 48000 Hz 1 ms is 96 bytes, which puts 94 just below
    // the lower limit and 96002 just above the upper one of 96000.
    const Row rows[] = {
        {"two channels", {0, 48000, 2, 1920}, "Only support single channel."},
        {"no channels", {0, 48000, 0, 1920}, "Only support single channel."},
        {"zero rate", {0, 0, 1, 1920}, "Invalid sampleRate 0 or frameBytes 1920."},
        {"negative rate", {0, -48000, 1, 1920}, "Invalid sampleRate -48000 or frameBytes 1920."},
        {"zero frame", {0, 48000, 1, 0}, "Invalid sampleRate 48000 or frameBytes 0."},
        {"negative frame", {0, 48000, 1, -2}, "Invalid sampleRate 48000 or frameBytes -2."},
        {"rate above the engine's", {0, 768001, 1, 15362}, "Invalid sampleRate 768001 or frameBytes 15362."},
        {"largest rate", {0, INT32_MAX, 1, 1920}, "Invalid sampleRate 2147483647 or frameBytes 1920."},
        {"odd frame", {0, 48000, 1, 1921}, "frameBytes 1921 is not a whole number of samples."},
        {"one byte frame", {0, 8000, 1, 1}, "frameBytes 1 is not a whole number of samples."},
        {"frame under 1 ms", {0, 48000, 1, 94}, "frameBytes 94 at 48000 Hz is not between 1 ms and 1000 ms"},
        {"one sample at the top rate", {0, 768000, 1, 2}, "frameBytes 2 at 768000 Hz is not between"},
        {"frame over 1 s", {0, 48000, 1, 96002}, "frameBytes 96002 at 48000 Hz is not between"},
        {"10 s frames", {0, 48000, 1, 960000}, "frameBytes 960000 at 48000 Hz is not between"},
        {"1 MiB frames at 8000 Hz", {0, 8000, 1, 1048576}, "frameBytes 1048576 at 8000 Hz is not between"},
    };
    for (const Row &r : rows) {
        LogCapture log;
        EXPECT_EQ(Tavo_AudioProc_CreateObj(&r.param), nullptr) << r.name;
        EXPECT_EQ(log.Count(r.warning), 1u) << r.name;
        // Refusal stops at the first failed check, so a record never collects a second warning.
        EXPECT_EQ(RiloTest_LogCount(), 1u) << r.name;
        EXPECT_EQ(RiloTest_LogAt(0)->level, RILO_LOG_WARNING) << r.name;
    }
    LogCapture log;
    EXPECT_EQ(Tavo_AudioProc_CreateObj(nullptr), nullptr);
    EXPECT_EQ(RiloTest_LogCount(), 0u) << "a null record is refused silently";
}

TEST(AudioObjCreateTest, SetsUpAStoppedMixer) {
    struct Row {
        int32_t rate;
        int32_t frameBytes;
        double frameDuration;
    };
    // The duration is frameBytes / 2 samples over the rate: 1920 bytes are 960 samples, 20 ms at
    // 48000 Hz. The rows with 1.0 and 1000.0 sit exactly on the limits, which are allowed, and a
    // single sample at 1 Hz lasts the full 1000 ms.
    for (const Row r : {Row{48000, 1920, 20.0}, Row{44100, 2048, 23.219954648526077}, Row{16000, 320, 10.0},
                        Row{768000, 1536, 1.0}, Row{48000, 96000, 1000.0}, Row{1, 2, 1000.0}, Row{1000, 2, 1.0}}) {
        LogCapture log;
        const size_t pools = RiloTest_PoolsAlive();
        // The 77 has no effect on the set-up; it is there to show that the field reaches the
        // object's own record.
        const AudioProcParam param = {77, r.rate, 1, r.frameBytes};
        AudioObj *obj = Tavo_AudioProc_CreateObj(&param);
        ASSERT_NE(obj, nullptr);
        // The source is not deleted here. Deleting the mixer has to take it along, or the pool
        // count at the end of the loop would not return to its old value.
        EXPECT_NE(Tavo_AudioChildProc_CreateObj(obj, 0), nullptr) << "sources attach to it";
        EXPECT_EQ(Tavo_AudioProc_GetCurrentAudioTs(obj), 0u) << "nothing delivered yet";
        AudioFrame *silence = Tavo_AudioProc_GetMuteBuf(obj);
        ASSERT_NE(silence, nullptr) << "its pool serves frames of its format";
        EXPECT_EQ(silence->len, r.frameBytes);
        EXPECT_EQ(silence->sampleRate, r.rate);
        // The frame must go back before the mixer is deleted, because a pool lives on while a
        // frame of it is still held.
        tavo::FreeAudioFrame(silence);
        EXPECT_EQ(obj->runState.load(), AUDIO_RUN_CREATED);
        EXPECT_EQ(obj->param.reserved, 77);
        EXPECT_DOUBLE_EQ(obj->frameDuration, r.frameDuration);
        EXPECT_NE(obj->pstStats, nullptr);
        EXPECT_NE(obj->pstPacing, nullptr);
        EXPECT_EQ(RiloTest_PoolsAlive(), pools + 1);
        Tavo_AudioProc_DelObj(obj);
        EXPECT_EQ(RiloTest_PoolsAlive(), pools);
    }
}

TEST(AudioObjCreateTest, FailedAllocationsGiveNullAndLeakNothing) {
    const size_t pools = RiloTest_PoolsAlive();
    const AudioProcParam param = {0, 48000, 1, 1920};
    int made = 0;
    // Each round lets `skip` allocations succeed and fails the one after, so the failure walks
    // through the set-up step by step. Rounds beyond the last allocation simply create a mixer.
    for (int skip = 0; skip < 8; skip++) {
        RiloTest_FailAfter(RILO_FAIL_MALLOC, skip, 1);
        AudioObj *obj = Tavo_AudioProc_CreateObj(&param);
        // Disarms a failure that was not used up, so it cannot hit the clean-up or the next round.
        RiloTest_FailReset();
        made += obj != nullptr;
        // A failed creation passes null here, which DelObj must accept.
        Tavo_AudioProc_DelObj(obj);
        EXPECT_EQ(RiloTest_PoolsAlive(), pools) << "failing allocation " << skip;
    }
    EXPECT_LT(made, 8) << "some allocation of the set-up must have failed";
}

TEST(AudioObjCreateTest, NullOrForeignObjectsAreRefused) {
    // A zeroed object that CreateObj never made. The calls must recognise it as foreign and leave
    // its fields untouched.
    AudioObj foreign = {};
    // The cast gives both list entries the same type, which the braced list needs.
    for (AudioObj *obj : {static_cast<AudioObj *>(nullptr), &foreign}) {
        EXPECT_EQ(Tavo_AudioProc_Start(obj), 1);
        EXPECT_EQ(Tavo_AudioProc_GetCurrentAudioTs(obj), 0u);
        Tavo_AudioProc_Stop(obj);
        // A non-null user pointer is passed so that a wrongly accepted call would show up in
        // frameOutUser below.
        Tavo_AudioProc_SetFrameOutCB(obj, &foreign, nullptr);
        Tavo_AudioProc_DelObj(obj);
    }
    EXPECT_EQ(foreign.runState.load(), 0);
    EXPECT_EQ(foreign.frameOutUser, nullptr);
    Tavo_AudioProc_FreeOutFrame(nullptr);
}

// Runs on the mixer's worker while the test thread reads the count, hence the atomic. Returning 1
// leaves the frame with the mixer; 0 would make the callback its owner.
int CountFrame(void *user, AudioFrame *) {
    static_cast<std::atomic<int> *>(user)->fetch_add(1);
    return 1;
}

// The count is a running total, so a caller that wants new frames must add to the value it read
// before. The 30 s bound only keeps a broken mixer from hanging the test, and the last load
// decides the result.
bool WaitForFrames(std::atomic<int> &frames, int count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (frames.load() < count && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return frames.load() >= count;
}

class AudioObjLifecycleTest : public MixerTest {
  protected:
    void SetUp() override {
        MixerTest::SetUp();
        MakeMixer(48000, 960);
        // The callback is in place before any Start, so the count includes the very first frame.
        Tavo_AudioProc_SetFrameOutCB(mixer_, &frames_, CountFrame);
    }
    std::atomic<int> frames_{0};
};

TEST_F(AudioObjLifecycleTest, StartOnARunningMixerKeepsOneWorker) {
    LogCapture log;
    ASSERT_EQ(Tavo_AudioProc_Start(mixer_), 0);
    ASSERT_TRUE(WaitForFrames(frames_, 1));
    EXPECT_EQ(Tavo_AudioProc_Start(mixer_), 0);
    // Three frames in total show that delivery goes on after the second Start.
    ASSERT_TRUE(WaitForFrames(frames_, 3));
    // Stop returns after the worker has left, so the log counts and the reset clock fields can be
    // read without racing it.
    Tavo_AudioProc_Stop(mixer_);
    EXPECT_EQ(log.Count("enterthread"), 1u);
    EXPECT_EQ(log.Count("exit thread"), 1u);
    EXPECT_EQ(mixer_->runState.load(), AUDIO_RUN_STOPPED);
    EXPECT_EQ(mixer_->startTime, 0u) << "the worker resets its clock on leaving";
    EXPECT_EQ(mixer_->frameCount, 0u);
}

TEST_F(AudioObjLifecycleTest, FailedThreadCreationRestoresTheState) {
    // Both states a Start can begin from are tried, because a failed Start has to put back the one
    // it found, not a fixed value.
    for (int32_t stateBefore : {AUDIO_RUN_CREATED, AUDIO_RUN_STOPPED}) {
        LogCapture log;
        // Stopping a mixer that never ran is enough to bring it into the stopped state.
        if (stateBefore == AUDIO_RUN_STOPPED) {
            Tavo_AudioProc_Stop(mixer_);
        }
        // Only one thread creation fails, which is why the Start after the loop can succeed.
        RiloTest_FailAfter(RILO_FAIL_THREAD_CREATE, 0, 1);
        EXPECT_EQ(Tavo_AudioProc_Start(mixer_), 1);
        EXPECT_EQ(log.Count("Rilo_ThreadCreate failed"), 1u);
        EXPECT_EQ(mixer_->runState.load(), stateBefore);
        EXPECT_EQ(Tavo_AudioProc_GetCurrentAudioTs(mixer_), 0u);
    }
    const int before = frames_.load();
    ASSERT_EQ(Tavo_AudioProc_Start(mixer_), 0) << "a later Start works";
    EXPECT_TRUE(WaitForFrames(frames_, before + 2));
}

TEST_F(AudioObjLifecycleTest, StopIsIdempotentAndAllowedBeforeStart) {
    LogCapture log;
    Tavo_AudioProc_Stop(mixer_);
    EXPECT_EQ(mixer_->runState.load(), AUDIO_RUN_STOPPED);
    Tavo_AudioProc_Stop(mixer_);
    ASSERT_EQ(Tavo_AudioProc_Start(mixer_), 0);
    EXPECT_EQ(mixer_->runState.load(), AUDIO_RUN_RUNNING);
    ASSERT_TRUE(WaitForFrames(frames_, 1));
    Tavo_AudioProc_Stop(mixer_);
    Tavo_AudioProc_Stop(mixer_);
    // Four Stops but one exit: only the Stop that found a running worker had one to end.
    EXPECT_EQ(log.Count("exit thread"), 1u);
}

// Holds the first delivery inside the callback until released, then records which threads
// deliver the frames that follow.
struct HeldDelivery {
    // Guards all the other fields, which the callbacks and the test thread share.
    std::mutex m;
    std::condition_variable cv;
    bool hold = true;
    // Set once the first delivery is blocked, so the test knows the worker is really held before
    // it calls Stop.
    bool inside = false;
    // Holds one entry per thread however many frames it delivers, so its size is the number of
    // workers seen after the release.
    std::set<std::thread::id> deliverers;
    int delivered = 0;
};

int HoldThenRecord(void *user, AudioFrame *) {
    HeldDelivery *d = static_cast<HeldDelivery *>(user);
    std::unique_lock<std::mutex> lock(d->m);
    if (d->hold) {
        d->inside = true;
        d->cv.notify_all();
        // Waiting gives up the mutex, which lets the test thread take it and clear `hold`.
        d->cv.wait(lock, [d] { return !d->hold; });
        // The held delivery is not recorded. The old worker therefore enters the set only if it
        // goes on to deliver another frame, which is the failure being looked for.
        return 1;
    }
    d->deliverers.insert(std::this_thread::get_id());
    d->delivered++;
    d->cv.notify_all();
    return 1;
}

// A Start that comes while a Stop waits for the worker (here: held in its callback) must not
// revive that worker beside the new one.
TEST_F(AudioObjLifecycleTest, StartDuringAStopNeverMakesTwoWorkers) {
    HeldDelivery d;
    Tavo_AudioProc_SetFrameOutCB(mixer_, &d, HoldThenRecord);
    ASSERT_EQ(Tavo_AudioProc_Start(mixer_), 0);
    {
        std::unique_lock<std::mutex> lock(d.m);
        ASSERT_TRUE(d.cv.wait_for(lock, std::chrono::seconds(30), [&] { return d.inside; }));
    }
    // Stop needs its own thread: it waits for the worker, and the worker stays in the callback
    // until this test releases it.
    std::thread stopper([this] { Tavo_AudioProc_Stop(mixer_); });
    const auto stopDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Waits until Stop has told the worker to end. A Start issued earlier would find a running
    // mixer and return without testing the overlap.
    while (tavo::WorkerShouldRun(&mixer_->worker) && std::chrono::steady_clock::now() < stopDeadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::atomic<bool> started{false};
    std::thread starter([&] {
        EXPECT_EQ(Tavo_AudioProc_Start(mixer_), 0);
        started.store(true);
    });
    // Give the Start its chance to run while the old worker is still held (it may instead wait
    // for the Stop to finish; either way the bound only shortens the test).
    const auto startDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (!started.load() && std::chrono::steady_clock::now() < startDeadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    {
        std::unique_lock<std::mutex> lock(d.m);
        d.hold = false;
        d.cv.notify_all();
        // Six recorded frames give a revived old worker time to show up beside the new one; a
        // single frame would prove little.
        EXPECT_TRUE(d.cv.wait_for(lock, std::chrono::seconds(30), [&] { return d.delivered >= 6; }));
    }
    Tavo_AudioProc_Stop(mixer_);  // also ends a revived worker, so the stopper can return
    starter.join();
    stopper.join();
    // Both helper threads are joined by now, and the lock still orders this read after the
    // callbacks' writes.
    std::lock_guard<std::mutex> lock(d.m);
    EXPECT_EQ(d.deliverers.size(), 1u) << "frames came from more than one worker";
}

// Deleting a running mixer deletes its sources and joins the worker; nothing of the pool is
// left (the fixture checks that the pool is gone).
TEST_F(AudioObjLifecycleTest, DeletingARunningMixerReleasesEverything) {
    LogCapture log;
    for (int i = 0; i < 3; i++) {
        ChildAudioObj *child = Tavo_AudioChildProc_CreateObj(mixer_, i == 2);
        // The source material is 44100 Hz stereo while the mixer runs at 48000 Hz mono, so
        // deletion also has to release what the sources keep for conversion.
        ASSERT_EQ(Push(child, Tone(4800, 2, 44100, 300 + 100 * i, 5000), 44100, 2), 0);
        ASSERT_EQ(Push(child, Tone(480, 2, 44100, 300 + 100 * i, 5000), 44100, 2), 0);
    }
    ASSERT_EQ(Tavo_AudioProc_Start(mixer_), 0);
    ASSERT_TRUE(WaitForFrames(frames_, 4));
    Tavo_AudioProc_DelObj(mixer_);
    // The mixer is already gone, so the fixture must not delete it a second time.
    mixer_ = nullptr;
    EXPECT_EQ(log.Count("exit thread"), 1u);
}

// Start, Stop and DelObj from the frame-out callback (the mixer's own thread) are refused with
// a warning and the failure value; the mixer goes on delivering.
struct MixerSelfCalls {
    AudioObj *mixer = nullptr;
    // Counts the deliveries and also marks the first one, the only one that makes the control
    // calls.
    std::atomic<int> frames{0};
    // A plain int is enough: it is written before the atomic increment and read after the test has
    // seen that increment. It starts at 0, the success value, so a 1 can only come from the
    // refused Start.
    int startResult = 0;
};

int ControlFromCallback(void *user, AudioFrame *) {
    MixerSelfCalls *calls = static_cast<MixerSelfCalls *>(user);
    // The calls are made on the first frame alone, so each warning is expected exactly once.
    if (calls->frames.load() == 0) {
        calls->startResult = Tavo_AudioProc_Start(calls->mixer);
        Tavo_AudioProc_Stop(calls->mixer);
        // Accepting this call would make the worker wait for its own end and free the mixer it is
        // still running in.
        Tavo_AudioProc_DelObj(calls->mixer);
    }
    calls->frames.fetch_add(1);
    return 1;
}

TEST_F(AudioObjLifecycleTest, ControlCallsFromTheWorkerThreadAreRefused) {
    LogCapture log;
    MixerSelfCalls calls;
    calls.mixer = mixer_;
    Tavo_AudioProc_SetFrameOutCB(mixer_, &calls, ControlFromCallback);
    ASSERT_EQ(Tavo_AudioProc_Start(mixer_), 0);
    ASSERT_TRUE(WaitForFrames(calls.frames, 3));  // still delivering after the refused calls
    EXPECT_EQ(calls.startResult, 1);
    for (const char *name : {"Tavo_AudioProc_Start", "Tavo_AudioProc_Stop", "Tavo_AudioProc_DelObj"}) {
        EXPECT_EQ(log.Count((std::string(name) + " refused on the mixer's own thread").c_str()), 1u) << name;
    }
    // The refused Stop must not have touched the state either.
    EXPECT_EQ(mixer_->runState.load(), AUDIO_RUN_RUNNING);
    // The worker holds a pointer to the local `calls`, so it has to be stopped before that goes
    // out of scope.
    Tavo_AudioProc_Stop(mixer_);
}

}  // namespace
