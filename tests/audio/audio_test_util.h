// Shared helpers of the mixer suites: PCM makers, pushing buffers, reading queues, and a
// fixture that owns one stopped mixer and checks that nothing of its pool is left behind.
#ifndef TAVO_TESTS_AUDIO_TEST_UTIL_H
#define TAVO_TESTS_AUDIO_TEST_UTIL_H

#include <gtest/gtest.h>

#include <math.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "audio/audio_obj.h"
#include "audio/child_audio.h"
#include "platform/rilo/rilo_testing.h"
#include "tavo/tavo_audio.h"

namespace audiotest {

using Pcm = std::vector<int16_t>;

inline Pcm Ramp(size_t count, int16_t start = 1, int16_t step = 1) {
    Pcm pcm(count);
    int32_t v = start;
    for (size_t i = 0; i < count; i++) {
        pcm[i] = static_cast<int16_t>(v);
        v += step;
        if (v > 30000 || v < -30000) {
            v = start;
        }
    }
    return pcm;
}

inline Pcm Tone(size_t frames, int channels, int rate, double hz, double amplitude) {
    Pcm pcm(frames * static_cast<size_t>(channels));
    for (size_t i = 0; i < frames; i++) {
        const double v = amplitude * sin(2.0 * M_PI * hz * static_cast<double>(i) / rate);
        for (int c = 0; c < channels; c++) {
            pcm[i * channels + c] = static_cast<int16_t>(v);
        }
    }
    return pcm;
}

// Speech-like noise: bursts of pseudo-random samples, deterministic.
inline Pcm NoiseBursts(size_t count, uint32_t seed, int16_t amplitude) {
    Pcm pcm(count);
    uint32_t x = seed | 1u;
    for (size_t i = 0; i < count; i++) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        const bool burst = (i / 2400) % 3 != 2;  // 50 ms on, 50 on, 50 off at 48 kHz
        pcm[i] = burst ? static_cast<int16_t>(static_cast<int32_t>(x % (2u * amplitude + 1)) - amplitude) : 0;
    }
    return pcm;
}

inline int Push(ChildAudioObj *child, const Pcm &pcm, int rate, int channels = 1) {
    AudioFrame in = {};
    in.data = reinterpret_cast<uint8_t *>(const_cast<int16_t *>(pcm.data()));
    in.len = static_cast<int32_t>(pcm.size() * sizeof(int16_t));
    in.sampleRate = rate;
    in.channels = channels;
    return Tavo_AudioChildProcFrame(child, &in);
}

inline Pcm Samples(const AudioFrame *frame) {
    Pcm pcm(static_cast<size_t>(frame->len) / 2);
    memcpy(pcm.data(), frame->data, pcm.size() * 2);
    return pcm;
}

inline size_t QueuedFrames(ChildAudioObj *child) {
    Rilo_MutexLock(&child->mutex);
    const size_t count = child->frameList.count;
    Rilo_MutexUnLock(&child->mutex);
    return count;
}

// Takes every queued frame off the queue, as the mixer would; their samples, oldest first.
inline Pcm TakeQueued(ChildAudioObj *child) {
    Pcm all;
    Rilo_MutexLock(&child->mutex);
    for (void *o = Rilo_list_NodeRmvHead(&child->frameList); o != nullptr;
         o = Rilo_list_NodeRmvHead(&child->frameList)) {
        AudioFrame *frame = static_cast<AudioFrame *>(o);
        const Pcm samples = Samples(frame);
        all.insert(all.end(), samples.begin(), samples.end());
        Tavo_AudioProc_FreeOutFrame(frame);
    }
    Rilo_MutexUnLock(&child->mutex);
    return all;
}

// Every queued sample, oldest first: what the mixer's pulls would get, frame by frame.
inline Pcm Queued(ChildAudioObj *child) {
    Pcm all;
    Rilo_MutexLock(&child->mutex);
    RiloListIter iter;
    for (void *o = Rilo_ListLoopHead(&child->frameList, &iter); o != nullptr;
         o = Rilo_ListLoopNext(&child->frameList, &iter)) {
        const Pcm frame = Samples(static_cast<AudioFrame *>(o));
        all.insert(all.end(), frame.begin(), frame.end());
    }
    Rilo_MutexUnLock(&child->mutex);
    return all;
}

// The whole frames of `stream` (frames of `frameSamples` samples): what a source fed exactly
// `stream` has queued, the rest still waiting to fill a frame.
inline Pcm Framed(const Pcm &stream, size_t frameSamples = 960) {
    return Pcm(stream.begin(), stream.begin() + static_cast<long>(stream.size() / frameSamples * frameSamples));
}

// Captures log lines for the life of the object.
struct LogCapture {
    LogCapture() { RiloTest_LogCaptureStart(); }
    ~LogCapture() { RiloTest_LogCaptureStop(); }
    size_t Count(const char *needle) const { return RiloTest_LogCountMatching("TAVO_AUDIOPROC", needle); }
};

// One stopped mixer (48000 Hz, 1920-byte frames unless a test says otherwise). TearDown
// deletes it and checks that no pool is left alive.
class MixerTest : public ::testing::Test {
  protected:
    void SetUp() override { poolsBefore_ = RiloTest_PoolsAlive(); }
    void TearDown() override {
        Tavo_AudioProc_DelObj(mixer_);
        RiloTest_FailReset();
        RiloTest_ClockReal();
        EXPECT_EQ(RiloTest_PoolsAlive(), poolsBefore_) << "a frame or pool was left behind";
    }
    AudioObj *MakeMixer(int32_t rate = 48000, int32_t frameBytes = 1920) {
        AudioProcParam param = {0, rate, 1, frameBytes};
        mixer_ = Tavo_AudioProc_CreateObj(&param);
        EXPECT_NE(mixer_, nullptr);
        return mixer_;
    }
    // A source that the mixer pulls from at once (active, done prebuffering when it holds 8).
    ChildAudioObj *ActiveSource(int32_t enhance = 0) {
        ChildAudioObj *child = Tavo_AudioChildProc_CreateObj(mixer_, enhance);
        EXPECT_NE(child, nullptr);
        child->state.store(AUDIO_CHILD_ACTIVE);
        return child;
    }
    // Queues `frames` frames of the mixer's size, sample values counting on from `*next`.
    void Queue(ChildAudioObj *child, size_t frames, int16_t *next) {
        const size_t perFrame = static_cast<size_t>(child->frameBytes) / 2;
        Pcm pcm(frames * perFrame);
        for (int16_t &s : pcm) {
            s = (*next)++;
        }
        ASSERT_EQ(Push(child, pcm, child->sampleRate), 0);
    }

    AudioObj *mixer_ = nullptr;
    size_t poolsBefore_ = 0;
};

}  // namespace audiotest

#endif  // TAVO_TESTS_AUDIO_TEST_UTIL_H
