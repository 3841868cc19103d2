// Audio sources of the demo: each feed pushes 10 ms buffers of its own rate and channel count
// into its mixer source from its own thread, on the wall clock's beat.
//
// Threads: Feed_Start starts one thread per feed, which runs until `stop` is set; the
// counters are atomics read by the main thread.
#ifndef TAVO_TOOLS_DEMO_AUDIO_FEEDS_H
#define TAVO_TOOLS_DEMO_AUDIO_FEEDS_H

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "media_input.h"
#include "tavo/tavo_audio.h"

// Fills `frames` sample frames (interleaved channels) starting at sample frame `first`.
using AudioFill = std::function<void(int16_t *pcm, size_t frames, uint64_t first)>;

struct AudioFeed {
    std::string name;
    int32_t rate = 48000;
    int32_t channels = 1;
    int32_t volume = 100;
    bool enhance = false;
    AudioFill fill;
    std::shared_ptr<MediaAudioStream> stream;  // a URL's audio, which `fill` reads; else null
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
