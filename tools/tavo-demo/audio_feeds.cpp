// Generated audio and the feed loop.
#include "audio_feeds.h"

#include <chrono>
#include <cmath>
#include <memory>

#include "input_reader.h"

namespace {

using Clock = std::chrono::steady_clock;

// A small deterministic noise source in [-1, 1).
struct Noise {
    uint32_t seed;
    double Next() {
        // Unsigned arithmetic wraps modulo 2^32, which this linear congruential step relies on.
        seed = seed * 1664525u + 1013904223u;
        // The low 8 bits, the least random of such a generator, are dropped. The remaining 0 to
        // 2^24 - 1 is shifted down by 2^23 and scaled, so -1 can occur and 1 cannot.
        return static_cast<double>(static_cast<int32_t>(seed >> 8) - (1 << 23)) / (1 << 23);
    }
};

int16_t clip(double v) {
    // Limits come before the cast because converting a double outside the int16_t range is
    // undefined; fractions are cut toward zero.
    return static_cast<int16_t>(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
}

void runFeed(AudioFeed *feed, const std::atomic<bool> *stop) {
    // Rounded down to whole sample frames: 11025 Hz gives 110, and the period below becomes 110 /
    // 11025 s, about 9.977 ms, rather than 10.
    const size_t frames = static_cast<size_t>(feed->rate) / 100;
    std::vector<int16_t> pcm(frames * static_cast<size_t>(feed->channels));
    // Buffers of rate / 100 sample frames, due exactly that much audio apart (rates that 100
    // does not divide keep their true pace).
    const auto period = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(static_cast<double>(frames) / feed->rate));
    uint64_t position = 0;
    if (feed->input != nullptr && feed->beat != nullptr) {
        double firstOutput = 0;
        // Waiting in slices of 100 ms lets the loop notice `stop` even when the mixer delivers
        // nothing. A false result, from a timeout or a late wake-up, simply means trying again.
        while (!stop->load() && !feed->beat->WaitToStart(std::chrono::milliseconds(100), firstOutput)) {
        }
        feed->input->AudioStarted(firstOutput);
    }
    // Taken after the wait, so that the first push follows the delivery at once and later
    // deadlines count from there.
    Clock::time_point next = Clock::now();
    while (!stop->load() && !feed->halt.load()) {
        feed->fill(pcm.data(), frames, position);
        // Advances whether or not the mixer accepts the buffer, so a refused one leaves a gap
        // instead of delaying all later sound.
        position += frames;
        AudioFrame in = {};
        in.data = reinterpret_cast<uint8_t *>(pcm.data());
        in.len = static_cast<int32_t>(pcm.size() * sizeof(int16_t));
        in.sampleRate = feed->rate;
        in.channels = feed->channels;
        if (Tavo_AudioChildProcFrame(feed->child, &in) == 0) {
            feed->pushed.fetch_add(1);
        } else if (!stop->load()) {  // after the run, the mixer's stop refuses it
            feed->refused.fetch_add(1);
        }
        // Deadlines build on the previous deadline, not on the current time, so the time spent
        // filling and pushing does not add up. After a delay the passed deadlines return at once
        // and the feed catches up.
        next += period;
        std::this_thread::sleep_until(next);
    }
}

}  // namespace

void MixerBeat::Delivered(uint64_t ts) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The count, not the timestamp, tells waiters that something new came. All three fields change
    // under one lock, so a waiter reads a timestamp and a time of the same delivery.
    ++count_;
    lastTs_ = ts;
    lastAt_ = Clock::now();
    wake_.notify_all();
}

bool MixerBeat::WaitToStart(std::chrono::milliseconds limit, double &firstOutput) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Only a delivery after this point counts; an earlier one says nothing about how much of the
    // current cycle is left.
    const uint64_t seen = count_;
    if (!wake_.wait_for(lock, limit, [&] { return count_ != seen; })) {
        return false;
    }
    // Woken late (a loaded machine): the pull may have happened already; wait for the next.
    if (Clock::now() - lastAt_ > std::chrono::milliseconds(3)) {
        return false;
    }
    // The timestamp is in milliseconds, the result in seconds. With 20 ms frames, a prebuffer of 2
    // and a delivery stamped 1000, sample 0 comes out at 1 + 3 * 0.02 = 1.06 s.
    firstOutput = static_cast<double>(lastTs_) / 1000 + (prebuffer_ + 1) * frame_;
    return true;
}

AudioFill Fill_Tone(int32_t rate) {
    return [rate](int16_t *pcm, size_t frames, uint64_t first) {
        for (size_t i = 0; i < frames; ++i) {
            // Time comes from the absolute sample position, so the waves run on without a break
            // from one buffer to the next.
            const double t = static_cast<double>(first + i) / rate;
            const double swell = 0.5 + 0.5 * std::sin(2 * M_PI * 0.5 * t);
            pcm[i] = clip(7000 * swell * std::sin(2 * M_PI * 440 * t));
        }
    };
}

AudioFill Fill_Chord(int32_t rate) {
    return [rate](int16_t *pcm, size_t frames, uint64_t first) {
        for (size_t i = 0; i < frames; ++i) {
            const double t = static_cast<double>(first + i) / rate;
            // Writes two values per sample frame, so the feed must have two channels or the buffer
            // is overrun.
            pcm[2 * i] = clip(5000 * std::sin(2 * M_PI * 330 * t));
            pcm[2 * i + 1] = clip(5000 * std::sin(2 * M_PI * 495 * t));
        }
    };
}

// Voiced "syllables": a gliding harmonic tone under a 4 Hz envelope, silent every third beat,
// over white noise that never stops. The feed thread is its only caller.
AudioFill Fill_NoisySpeech(int32_t rate) {
    // The generator sits behind a shared pointer because its state must last between calls, and
    // copies of the returned function go on with the same sequence. The fixed seed repeats the
    // same noise in each run.
    auto noise = std::make_shared<Noise>(Noise{12345});
    return [rate, noise](int16_t *pcm, size_t frames, uint64_t first) {
        for (size_t i = 0; i < frames; ++i) {
            const double t = static_cast<double>(first + i) / rate;
            const double beat = t * 4;
            const uint64_t whole = static_cast<uint64_t>(beat);
            // Each beat lasts a quarter second and rises and falls as half a sine. At t = 0.375
            // the beat is 1.5 and the envelope 1; at t = 0.6 it is 2.4, the third of its group,
            // and the voice is silent.
            const double envelope = whole % 3 == 2 ? 0.0 : std::sin(M_PI * (beat - static_cast<double>(whole)));
            const double pitch = 140 + 30 * std::sin(2 * M_PI * 0.7 * t);
            double voice = 0;
            for (int h = 1; h <= 6; ++h) {
                voice += std::sin(2 * M_PI * pitch * h * t) / h;
            }
            // The six harmonics add up to at most 2.45, so the peak stays below 6000 * 2.45 + 1500
            // = 16200, well within 16 bits.
            pcm[i] = clip(6000 * envelope * voice + 1500 * noise->Next());
        }
    };
}

// The thread keeps plain pointers to both arguments, so they must outlive it, and the feed's
// thread must be joined before the feed is destroyed or started again.
void Feed_Start(AudioFeed &feed, const std::atomic<bool> &stop) {
    feed.thread = std::thread(runFeed, &feed, &stop);
}

// The feed lives on the heap because its atomics rule out copying and moving, and its thread needs
// a fixed address. The caller still has to set `child`, and `input` with `beat` where a media
// input supplies the sound, before Feed_Start.
std::unique_ptr<AudioFeed> Feed_NewAudio(const std::string &name, int32_t rate, int32_t channels, int32_t volume,
                                         bool enhance, AudioFill fill) {
    auto feed = std::make_unique<AudioFeed>();
    feed->name = name;
    feed->rate = rate;
    feed->channels = channels;
    feed->volume = volume;
    feed->enhance = enhance;
    feed->fill = std::move(fill);
    return feed;
}
