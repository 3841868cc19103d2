// Mixer costs and clock accuracy:
// - one mixing cycle with 16 active sources at 48000 Hz, 20 ms frames (goal: under 1% of
//   the period; the counter pct_of_period says how much it takes);
// - the input path of one 10 ms stereo 44100 Hz buffer (down-mix, resample, frame, queue),
//   plain and through the speech enhancer;
// - a running mixer over 30 s: how late each frame is delivered after the end of the period
//   it is stamped with, the stamp spacing, and the frames produced against the wall clock.
#include <benchmark/benchmark.h>

#include <math.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/audio_frame.h"
#include "audio/audio_loop.h"
#include "audio/child_audio.h"
#include "tavo/tavo_audio.h"

namespace {

std::vector<int16_t> Tone(size_t frames, int channels, int rate, double hz) {
    std::vector<int16_t> pcm(frames * static_cast<size_t>(channels));
    for (size_t i = 0; i < frames; i++) {
        const int16_t v = static_cast<int16_t>(6000 * sin(2 * M_PI * hz * static_cast<double>(i) / rate));
        for (int c = 0; c < channels; c++) {
            pcm[i * channels + c] = v;
        }
    }
    return pcm;
}

int Push(ChildAudioObj *child, const std::vector<int16_t> &pcm, int rate, int channels) {
    AudioFrame in = {};
    in.data = reinterpret_cast<uint8_t *>(const_cast<int16_t *>(pcm.data()));
    in.len = static_cast<int32_t>(pcm.size() * 2);
    in.sampleRate = rate;
    in.channels = channels;
    return Tavo_AudioChildProcFrame(child, &in);
}

AudioObj *Mixer(int32_t rate, int32_t frameBytes) {
    const AudioProcParam param = {0, rate, 1, frameBytes};
    return Tavo_AudioProc_CreateObj(&param);
}

// The worker's cycle without its pacing: 16 sources pulled and mixed into the first one's
// frame under the limiter. The sources are topped up (untimed) so that each stays between 8
// and 15 frames and never trims.
void BM_MixCycle16Sources(benchmark::State &state) {
    AudioObj *mixer = Mixer(48000, 1920);
    std::vector<ChildAudioObj *> sources;
    std::vector<std::vector<int16_t>> refill;
    for (int i = 0; i < 16; i++) {
        sources.push_back(Tavo_AudioChildProc_CreateObj(mixer, 0));
        refill.push_back(Tone(960 * 7, 1, 48000, 150.0 + 40 * i));
        Push(sources.back(), Tone(960 * 8, 1, 48000, 150.0 + 40 * i), 48000, 1);
        sources.back()->state.store(AUDIO_CHILD_ACTIVE);
    }
    double mixSeconds = 0;
    uint64_t now = 1000;
    int64_t cycle = 0;
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        AudioFrame *frame = tavo::ProduceAudioFrame(mixer, now);
        tavo::FreeAudioFrame(frame);
        mixSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        mixer->frameCount += 1;
        now += 20;
        if (++cycle % 7 == 0) {
            state.PauseTiming();
            for (int i = 0; i < 16; i++) {
                Push(sources[i], refill[i], 48000, 1);
            }
            state.ResumeTiming();
        }
    }
    state.counters["pct_of_period"] = 100.0 * mixSeconds / static_cast<double>(state.iterations()) / 0.020;
    Tavo_AudioProc_DelObj(mixer);
}
BENCHMARK(BM_MixCycle16Sources)->Unit(benchmark::kMicrosecond);

// One 10 ms stereo 44100 Hz buffer through a source of a 48000 Hz, 20 ms mixer. The queue
// is emptied (untimed) every 30 buffers, before it reaches the source's share of the pool.
void BM_InputPathStereo44100(benchmark::State &state) {
    AudioObj *mixer = Mixer(48000, 1920);
    ChildAudioObj *child = Tavo_AudioChildProc_CreateObj(mixer, static_cast<int32_t>(state.range(0)));
    const std::vector<int16_t> pcm = Tone(441, 2, 44100, 440);
    int64_t pushed = 0;
    double pushSeconds = 0;
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(Push(child, pcm, 44100, 2));
        pushSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        if (++pushed % 30 == 0) {
            state.PauseTiming();
            Rilo_MutexLock(&child->mutex);
            Tavo_AudioChild_BufListClear(&child->frameList);
            Rilo_MutexUnLock(&child->mutex);
            state.ResumeTiming();
        }
    }
    state.counters["pct_of_10ms"] = 100.0 * pushSeconds / static_cast<double>(state.iterations()) / 0.010;
    Tavo_AudioProc_DelObj(mixer);
}
BENCHMARK(BM_InputPathStereo44100)->ArgName("enhance")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

struct ClockProbe {
    std::mutex mutex;
    std::vector<uint64_t> ts;
    std::vector<uint64_t> wall;

    static int OnFrame(void *user, AudioFrame *frame) {
        ClockProbe *self = static_cast<ClockProbe *>(user);
        const uint64_t wall = Rilo_GetPreciseMsTime();
        std::lock_guard<std::mutex> lock(self->mutex);
        self->ts.push_back(frame->ts);
        self->wall.push_back(wall);
        return 1;
    }
};

// A running mixer with three sources fed every 10 ms by a capture thread, for 30 s.
void BM_ClockAccuracy30s(benchmark::State &state) {
    const double frameMs = 20.0;
    for (auto _ : state) {
        AudioObj *mixer = Mixer(48000, 1920);
        ChildAudioObj *a = Tavo_AudioChildProc_CreateObj(mixer, 0);
        ChildAudioObj *b = Tavo_AudioChildProc_CreateObj(mixer, 0);
        ChildAudioObj *c = Tavo_AudioChildProc_CreateObj(mixer, 0);
        ClockProbe probe;
        Tavo_AudioProc_SetFrameOutCB(mixer, &probe, ClockProbe::OnFrame);
        std::atomic<bool> feeding{true};
        std::thread feeder([&] {
            const auto pa = Tone(480, 1, 48000, 300), pb = Tone(441, 2, 44100, 500), pc = Tone(160, 1, 16000, 700);
            auto next = std::chrono::steady_clock::now();
            while (feeding.load()) {
                Push(a, pa, 48000, 1);
                Push(b, pb, 44100, 2);
                Push(c, pc, 16000, 1);
                next += std::chrono::milliseconds(10);
                std::this_thread::sleep_until(next);
            }
        });
        Tavo_AudioProc_Start(mixer);
        std::this_thread::sleep_for(std::chrono::seconds(30));
        Tavo_AudioProc_Stop(mixer);
        feeding.store(false);
        feeder.join();
        Tavo_AudioProc_DelObj(mixer);

        std::lock_guard<std::mutex> lock(probe.mutex);
        const size_t n = probe.ts.size();
        if (n < 2) {
            state.SkipWithError("no frames delivered");
            return;
        }
        // A frame is stamped at the start of its period and due for delivery at its end.
        double lateSum = 0, lateMax = -1e9, lateMin = 1e9;
        uint64_t spacingMin = UINT64_MAX, spacingMax = 0;
        for (size_t i = 0; i < n; i++) {
            const double late = static_cast<double>(probe.wall[i]) - static_cast<double>(probe.ts[i]) - frameMs;
            lateSum += late;
            lateMax = std::max(lateMax, late);
            lateMin = std::min(lateMin, late);
            if (i > 0) {
                spacingMin = std::min(spacingMin, probe.ts[i] - probe.ts[i - 1]);
                spacingMax = std::max(spacingMax, probe.ts[i] - probe.ts[i - 1]);
            }
        }
        // The first frame is stamped with the clock's start and each is delivered at the end of
        // its period: by the last delivery the wall clock has run n periods.
        const double wallMs = static_cast<double>(probe.wall[n - 1]) - static_cast<double>(probe.ts[0]);
        const double driftMs = static_cast<double>(n) * frameMs - wallMs;
        state.counters["frames"] = static_cast<double>(n);
        state.counters["frames_due"] = std::round(wallMs / frameMs);
        state.counters["drift_frames"] = std::round(driftMs / frameMs);
        state.counters["drift_ms"] = driftMs;
        state.counters["late_mean_ms"] = lateSum / static_cast<double>(n);
        state.counters["late_min_ms"] = lateMin;
        state.counters["late_max_ms"] = lateMax;
        state.counters["ts_spacing_min"] = static_cast<double>(spacingMin);
        state.counters["ts_spacing_max"] = static_cast<double>(spacingMax);
    }
}
BENCHMARK(BM_ClockAccuracy30s)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
