// Audio sources of the demo: each feed pushes 10 ms buffers of its own rate and channel count
// into its mixer source from its own thread, on the wall clock's beat.
//
// Threads: Feed_Start starts one thread per feed, which runs until `stop` is set; the
// counters are atomics read by the main thread.
#ifndef TAVO_TOOLS_DEMO_AUDIO_FEEDS_H
#define TAVO_TOOLS_DEMO_AUDIO_FEEDS_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tavo/tavo_audio.h"

class InputReader;

// The mixer's beat, as its frame callback sees it. The mixer pulls its sources at the start of
// each cycle, right after the previous cycle's delivery, and takes a source's first frame once
// `prebufferFrames` of them are queued: a feed whose first push follows a delivery at once, and
// goes on in real time, completes its frames half a period before the pulls, so its sample 0
// comes out in the output frame stamped prebufferFrames + 1 periods after the one delivered.
//
// Threads: Delivered runs on the mixer's worker; WaitToStart on feed threads; `mutex_` guards
// the last delivery.
class MixerBeat {
  public:
    MixerBeat(double frameSeconds, int prebufferFrames) : frame_(frameSeconds), prebuffer_(prebufferFrames) {}
    void Delivered(uint64_t ts);
    // Waits at most `limit` for a delivery; true, with the output timestamp (s) of the frame
    // that will carry sample 0, when the caller may push its first buffer now.
    bool WaitToStart(std::chrono::milliseconds limit, double &firstOutput);

  private:
    const double frame_;
    const int prebuffer_;
    std::mutex mutex_;
    std::condition_variable wake_;
    uint64_t count_ = 0, lastTs_ = 0;
    std::chrono::steady_clock::time_point lastAt_{};
};

// Fills `frames` sample frames (interleaved channels) starting at sample frame `first`.
using AudioFill = std::function<void(int16_t *pcm, size_t frames, uint64_t first)>;

struct AudioFeed {
    std::string name;
    int32_t rate = 48000;
    int32_t channels = 1;
    int32_t volume = 100;
    bool enhance = false;
    AudioFill fill;
    // A media input's sound, which `fill` reads (else null): its feed starts on the mixer's
    // beat and tells the input where its sample 0 comes out.
    std::shared_ptr<InputReader> input;
    MixerBeat *beat = nullptr;
    ChildAudioObj *child = nullptr;
    std::string id;  // the control API's id (or empty)
    bool loop = false;
    std::atomic<int> pushed{0};
    std::atomic<int> refused{0};
    std::atomic<bool> halt{false};  // ends this feed alone (removed while the run goes on)
    std::thread thread;
};

// The built-in scene's three sources.
AudioFill Fill_Tone(int32_t rate);         // 440 Hz swelling and fading, mono
AudioFill Fill_Chord(int32_t rate);        // 330 Hz left, 495 Hz right
AudioFill Fill_NoisySpeech(int32_t rate);  // syllable-like bursts in steady noise, mono

// A feed of `fill` at `rate` and `channels`, not yet attached to a mixer (the demo's and the soak
// run's scenes make theirs here).
std::unique_ptr<AudioFeed> Feed_NewAudio(const std::string &name, int32_t rate, int32_t channels, int32_t volume,
                                         bool enhance, AudioFill fill);
void Feed_Start(AudioFeed &feed, const std::atomic<bool> &stop);

#endif  // TAVO_TOOLS_DEMO_AUDIO_FEEDS_H
