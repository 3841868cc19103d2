// The audio scene: three generated sources of different formats (a 48000 Hz mono tone, a
// 44100 Hz stereo chord, 16000 Hz mono speech-like noise bursts), each pushed from its own
// thread in 10 ms buffers, mixed at 48000 Hz in 20 ms frames. The mix goes to a WAV file;
// the frames delivered, the spacing of their timestamps and the drift between the frames
// produced and the wall clock are printed at the end.
//
// Threads: three source threads push; the mixer's worker calls OnFrame, which appends the
// frame's samples and notes its timestamp and arrival (Scene::mutex guards both) and lets the
// mixer release the frame.

#include <math.h>
#include <stdint.h>
#include <stdio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/rilo.h"
#include "scenes.h"
#include "tavo/tavo_audio.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t kRate = 48000;
constexpr int32_t kFrameBytes = 1920;  // 20 ms of mono 16-bit samples
constexpr double kFrameMs = 20.0;

struct Scene {
    std::mutex mutex;
    std::vector<int16_t> mix;
    std::vector<uint64_t> ts;
    std::vector<uint64_t> arrivals;  // ms on the clock the mixer stamps with
};

int OnFrame(void *user, AudioFrame *frame) {
    Scene *scene = static_cast<Scene *>(user);
    const uint64_t now = Rilo_GetPreciseMsTime();
    const int16_t *samples = reinterpret_cast<const int16_t *>(frame->data);
    std::lock_guard<std::mutex> lock(scene->mutex);
    scene->mix.insert(scene->mix.end(), samples, samples + frame->len / 2);
    scene->ts.push_back(frame->ts);
    scene->arrivals.push_back(now);
    return 1;  // the mixer releases the frame
}

struct Source {
    const char *name;
    int32_t rate;
    int32_t channels;
    void (*fill)(int16_t *pcm, size_t frames, int32_t rate, uint64_t first);
    ChildAudioObj *child;
    std::atomic<int> pushed{0};
    std::atomic<int> refused{0};
};

// A 440 Hz tone that swells and fades every two seconds.
void FillTone(int16_t *pcm, size_t frames, int32_t rate, uint64_t first) {
    for (size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(first + i) / rate;
        const double swell = 0.5 + 0.5 * sin(2 * M_PI * 0.5 * t);
        pcm[i] = static_cast<int16_t>(7000 * swell * sin(2 * M_PI * 440 * t));
    }
}

// A fifth (330 Hz left, 495 Hz right) on two channels.
void FillChord(int16_t *pcm, size_t frames, int32_t rate, uint64_t first) {
    for (size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(first + i) / rate;
        pcm[2 * i] = static_cast<int16_t>(5000 * sin(2 * M_PI * 330 * t));
        pcm[2 * i + 1] = static_cast<int16_t>(5000 * sin(2 * M_PI * 495 * t));
    }
}

// Syllable-like bursts: band-limited noise under a 4 Hz envelope, silent every third beat.
void FillBursts(int16_t *pcm, size_t frames, int32_t rate, uint64_t first) {
    static thread_local uint32_t seed = 12345;
    static thread_local double low = 0;
    for (size_t i = 0; i < frames; ++i) {
        const uint64_t n = first + i;
        const double t = static_cast<double>(n) / rate;
        const uint64_t beat = static_cast<uint64_t>(t * 4);
        seed = seed * 1664525u + 1013904223u;
        const double white = static_cast<double>(static_cast<int32_t>(seed >> 8) - (1 << 23)) / (1 << 23);
        low += 0.3 * (white - low);  // a gentle low-pass makes it sound voiced
        const double envelope = beat % 3 == 2 ? 0.0 : sin(M_PI * (t * 4 - static_cast<double>(beat)));
        pcm[i] = static_cast<int16_t>(12000 * envelope * low);
    }
}

// Pushes 10 ms buffers on the wall clock's beat until told to stop.
void RunSource(Source *source, const std::atomic<bool> *stop) {
    const size_t frames = static_cast<size_t>(source->rate) / 100;
    std::vector<int16_t> pcm(frames * static_cast<size_t>(source->channels));
    uint64_t position = 0;
    Clock::time_point next = Clock::now();
    while (!stop->load()) {
        source->fill(pcm.data(), frames, source->rate, position);
        position += frames;
        AudioFrame in = {};
        in.data = reinterpret_cast<uint8_t *>(pcm.data());
        in.len = static_cast<int32_t>(pcm.size() * sizeof(int16_t));
        in.sampleRate = source->rate;
        in.channels = source->channels;
        if (Tavo_AudioChildProcFrame(source->child, &in) == 0) {
            source->pushed.fetch_add(1);
        } else {
            source->refused.fetch_add(1);
        }
        next += std::chrono::milliseconds(10);
        std::this_thread::sleep_until(next);
    }
}

void PutLe(FILE *out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        fputc(static_cast<int>((value >> (8 * i)) & 0xFF), out);
    }
}

// A canonical 44-byte-header PCM WAV file: mono, 16-bit, kRate.
bool WriteWav(const std::string &path, const std::vector<int16_t> &samples) {
    FILE *out = fopen(path.c_str(), "wb");
    if (out == nullptr) {
        return false;
    }
    const uint32_t dataBytes = static_cast<uint32_t>(samples.size() * 2);
    fwrite("RIFF", 1, 4, out);
    PutLe(out, 36 + dataBytes, 4);
    fwrite("WAVEfmt ", 1, 8, out);
    PutLe(out, 16, 4);         // fmt chunk size
    PutLe(out, 1, 2);          // PCM
    PutLe(out, 1, 2);          // channels
    PutLe(out, kRate, 4);      // sample rate
    PutLe(out, kRate * 2, 4);  // byte rate
    PutLe(out, 2, 2);          // block align
    PutLe(out, 16, 2);         // bits per sample
    fwrite("data", 1, 4, out);
    PutLe(out, dataBytes, 4);
    for (int16_t s : samples) {
        PutLe(out, static_cast<uint16_t>(s), 2);
    }
    return fclose(out) == 0;
}

}  // namespace

int RunAudioScene(const DemoOptions &opts) {
    const std::string path = (std::filesystem::path(opts.outDir) / "audio.wav").string();
    const AudioProcParam param = {0, kRate, 1, kFrameBytes};
    AudioObj *mixer = Tavo_AudioProc_CreateObj(&param);
    if (mixer == nullptr) {
        fprintf(stderr, "audio scene: no mixer\n");
        return 1;
    }
    Scene scene;
    Tavo_AudioProc_SetFrameOutCB(mixer, &scene, OnFrame);

    // The first source created gives the base frame of each mix.
    Source sources[] = {
        {"tone", 48000, 1, FillTone, nullptr},
        {"chord", 44100, 2, FillChord, nullptr},
        {"speech", 16000, 1, FillBursts, nullptr},
    };
    for (Source &source : sources) {
        source.child = Tavo_AudioChildProc_CreateObj(mixer, 0);
        Tavo_AudioChildProc_SetVolume(source.child, 80);
    }
    if (Tavo_AudioProc_Start(mixer) != 0) {
        fprintf(stderr, "audio scene: the mixer did not start\n");
        Tavo_AudioProc_DelObj(mixer);
        return 1;
    }
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (Source &source : sources) {
        threads.emplace_back(RunSource, &source, &stop);
    }

    const int seconds = opts.seconds > 0 ? opts.seconds : 1;
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    Tavo_AudioProc_Stop(mixer);
    stop.store(true);
    for (std::thread &t : threads) {
        t.join();
    }
    Tavo_AudioProc_DelObj(mixer);  // deletes the sources too

    std::lock_guard<std::mutex> lock(scene.mutex);
    const size_t delivered = scene.ts.size();
    if (delivered < 2) {
        fprintf(stderr, "audio scene: only %zu frames delivered\n", delivered);
        return 1;
    }
    if (!WriteWav(path, scene.mix)) {
        fprintf(stderr, "audio scene: cannot write %s\n", path.c_str());
        return 1;
    }
    uint64_t spacingMin = UINT64_MAX, spacingMax = 0;
    for (size_t i = 1; i < delivered; ++i) {
        spacingMin = std::min(spacingMin, scene.ts[i] - scene.ts[i - 1]);
        spacingMax = std::max(spacingMax, scene.ts[i] - scene.ts[i - 1]);
    }
    const double spacingMean = static_cast<double>(scene.ts.back() - scene.ts.front()) / (delivered - 1);
    // The first frame is stamped with the clock's start and each is delivered at the end of
    // its period: by the last delivery the wall clock has run `delivered` periods.
    const double wallMs = static_cast<double>(scene.arrivals.back() - scene.ts.front());
    const double driftMs = wallMs - static_cast<double>(delivered) * kFrameMs;
    // Each frame is stamped at the start of its period and delivered at its end.
    int64_t lateMin = INT64_MAX, lateMax = INT64_MIN;
    for (size_t i = 0; i < delivered; ++i) {
        const int64_t late = static_cast<int64_t>(scene.arrivals[i] - scene.ts[i]) - static_cast<int64_t>(kFrameMs);
        lateMin = std::min(lateMin, late);
        lateMax = std::max(lateMax, late);
    }
    printf("audio scene: %s\n", path.c_str());
    for (const Source &source : sources) {
        printf("  source %-6s %5d Hz %d ch: %d buffers pushed, %d refused\n", source.name, source.rate, source.channels,
               source.pushed.load(), source.refused.load());
    }
    printf("  frames delivered: %zu (%.2f s of audio)\n", delivered, delivered * kFrameMs / 1000.0);
    printf("  timestamp spacing: min %llu, mean %.3f, max %llu ms (nominal %.0f)\n",
           static_cast<unsigned long long>(spacingMin), spacingMean, static_cast<unsigned long long>(spacingMax),
           kFrameMs);
    printf("  drift: %+lld frames, %+lld ms (frames produced against %.3f s of wall clock)\n",
           static_cast<long long>(-round(driftMs / kFrameMs)), static_cast<long long>(-driftMs), wallMs / 1000.0);
    printf("  delivery after the end of its period: %+lld to %+lld ms\n", static_cast<long long>(lateMin),
           static_cast<long long>(lateMax));
    return 0;
}
