// Speech enhancer throughput: 60 s of noisy 44100 Hz audio through the enhance call, as a
// real-time factor (seconds of audio per CPU second), beside the cost of its parts for the same
// frames: the two FFTs alone, analysis plus synthesis, the tracker, the gain, and the expint and
// exp evaluations the gain and the tracker make per bin.
#include "tavo/tavo_enhance.h"

#include "enhance/speech_enhancer.h"
#include "enhance_signals.h"

#include <benchmark/benchmark.h>
#include <boost/math/special_functions/expint.hpp>

#include <cmath>
#include <vector>

using tavo::NoiseTracker;
using tavo::SpectrumBlock;
using tavo::SpeechGain;
using tavo::Stft;

namespace {

const double kRate = 44100.0;
const size_t kSeconds = 60;
const size_t kSamples = kSeconds * 44100;
const size_t kFrames = (kSamples - 1024) / 512 + 1;
const size_t kBuffer = 1024;  // samples per enhance call, as a capture callback would deliver

// Tone bursts over noise: speech comes and goes, the noise stays.
const std::vector<int16_t> &noisyAudio() {
    static const std::vector<int16_t> audio =
        enhance_signals::noisyTone(kSamples, kRate, 440.0, 0.25, 0.03, 2024, 11025);
    return audio;
}

SpectrumBlock analyzeAll(const std::vector<int16_t> &audio) {
    Stft stft(1024, 512);
    const std::vector<float> samples = enhance_signals::toFloats(audio);
    return stft.analyze(samples.data(), samples.size());
}

// The spectra of every frame of the audio, and the noise power the initial estimate gives.
struct Spectra {
    Spectra() : block(analyzeAll(noisyAudio())), noise(513, 0.0f) {
        for (int32_t j = 0; j < 6; j++) {
            for (int32_t k = 0; k < 513; k++) {
                noise[k] += tavo::BinPower(block.row(j)[k]) / 12.0f;
            }
        }
    }
    SpectrumBlock block;
    std::vector<float> noise;
};

const Spectra &audioSpectra() {
    static const Spectra spectra;
    return spectra;
}

// Seconds of audio handled per CPU second.
void reportRealTime(benchmark::State &state, double audioSecondsPerIteration) {
    state.counters["x_realtime"] = benchmark::Counter(
        audioSecondsPerIteration * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Enhance60s(benchmark::State &state) {
    const std::vector<int16_t> &audio = noisyAudio();
    std::vector<int16_t> out(TAVO_ENHANCE_MAX_OUT_BYTES(kBuffer * 2) / 2);
    for (auto _ : state) {
        SpeechEnhancer *enhancer = Tavo_Audio_OpenEnhance();
        for (size_t at = 0; at + kBuffer <= audio.size(); at += kBuffer) {
            int32_t outBytes = 0;
            Tavo_Audio_EnhanceSpeech(enhancer, enhance_signals::bytesOf(audio.data() + at), kBuffer * 2,
                                     enhance_signals::bytesOf(out.data()), &outBytes);
        }
        benchmark::DoNotOptimize(out.data());
        Tavo_Audio_CloseEnhance(enhancer);
    }
    reportRealTime(state, kSeconds);
}
BENCHMARK(BM_Enhance60s)->Unit(benchmark::kMillisecond);

// The floor: one forward and one inverse 1024-point real FFT per frame of the same audio.
void BM_TwoFftsOnly60s(benchmark::State &state) {
    kiss_fftr_cfg forward = kiss_fftr_alloc(1024, 0, nullptr, nullptr);
    kiss_fftr_cfg inverse = kiss_fftr_alloc(1024, 1, nullptr, nullptr);
    const std::vector<float> samples = enhance_signals::toFloats(noisyAudio());
    std::vector<kiss_fft_cpx> bins(513);
    std::vector<float> back(1024);
    for (auto _ : state) {
        for (size_t j = 0; j < kFrames; j++) {
            kiss_fftr(forward, samples.data() + j * 512, bins.data());
            kiss_fftri(inverse, bins.data(), back.data());
        }
        benchmark::DoNotOptimize(back.data());
    }
    kiss_fftr_free(forward);
    kiss_fftr_free(inverse);
    reportRealTime(state, kSeconds);
}
BENCHMARK(BM_TwoFftsOnly60s)->Unit(benchmark::kMillisecond);

// Framing, window, both FFTs and overlap-add, without tracker and gain.
void BM_StftRoundTrip60s(benchmark::State &state) {
    const std::vector<float> samples = enhance_signals::toFloats(noisyAudio());
    std::vector<float> out(kFrames * 512);
    for (auto _ : state) {
        Stft stft(1024, 512);
        float *dst = out.data();
        for (size_t at = 0; at + kBuffer <= samples.size(); at += kBuffer) {
            SpectrumBlock block = stft.analyze(samples.data() + at, kBuffer);
            stft.synthesize(block, dst);
            dst += static_cast<size_t>(block.frameCount) * 512;
        }
        benchmark::DoNotOptimize(out.data());
    }
    reportRealTime(state, kSeconds);
}
BENCHMARK(BM_StftRoundTrip60s)->Unit(benchmark::kMillisecond);

void BM_NoiseTracker60s(benchmark::State &state) {
    const Spectra &spectra = audioSpectra();
    std::vector<float> noise(513);
    for (auto _ : state) {
        NoiseTracker tracker(513, 0.011609977f);
        tracker.noisePower = spectra.noise;
        tracker.framesSeen = tracker.initFrames;
        for (int32_t j = 0; j < spectra.block.frameCount; j++) {
            tracker.track(spectra.block.row(j), noise.data());
        }
        benchmark::DoNotOptimize(noise.data());
    }
    reportRealTime(state, kSeconds);
}
BENCHMARK(BM_NoiseTracker60s)->Unit(benchmark::kMillisecond);

void BM_SpeechGain60s(benchmark::State &state) {
    const Spectra &spectra = audioSpectra();
    std::vector<kiss_fft_cpx> out(513);
    for (auto _ : state) {
        SpeechGain gain(513, 0.011609977f);
        for (int32_t j = 0; j < spectra.block.frameCount; j++) {
            gain.apply(spectra.block.row(j), spectra.noise.data(), out.data());
        }
        benchmark::DoNotOptimize(out.data());
    }
    reportRealTime(state, kSeconds);
}
BENCHMARK(BM_SpeechGain60s)->Unit(benchmark::kMillisecond);

// The per-bin special functions alone, as many evaluations as 60 s of frames need (513 per
// frame), over the arguments v = nu * gamma the gain sees on the benchmark audio.
const std::vector<float> &gainArguments() {
    static const std::vector<float> args = [] {
        const Spectra &spectra = audioSpectra();
        std::vector<float> v;
        v.reserve(kFrames * 513);
        SpeechGain gain(513, 0.011609977f);
        std::vector<kiss_fft_cpx> out(513);
        for (int32_t j = 0; j < spectra.block.frameCount; j++) {
            const kiss_fft_cpx *frame = spectra.block.row(j);
            gain.apply(frame, spectra.noise.data(), out.data());
            for (int32_t k = 0; k < 513; k++) {
                // prevSnr now holds G^2 gamma; v of the next frame is close to it for steady bins.
                v.push_back(std::max(gain.prevSnr[k], 1e-6f));
            }
        }
        return v;
    }();
    return args;
}

// One evaluation per argument, as many as 60 s of frames make.
template <typename Evaluate> void timePerBin(benchmark::State &state, Evaluate evaluate) {
    const std::vector<float> &args = gainArguments();
    for (auto _ : state) {
        double sum = 0.0;
        for (float v : args) {
            sum += evaluate(v);
        }
        benchmark::DoNotOptimize(sum);
    }
    reportRealTime(state, kSeconds);
}

// Ei(-v) at float precision, as the gain evaluates it.
void BM_ExpintFloat60s(benchmark::State &state) {
    timePerBin(state, [](float v) { return boost::math::expint(-v); });
}
BENCHMARK(BM_ExpintFloat60s)->Unit(benchmark::kMillisecond);

// The whole LSA gain of a bin: expint, then exp in double.
void BM_LsaGain60s(benchmark::State &state) {
    timePerBin(state, [](float v) { return tavo::LsaGain(0.5f, v); });
}
BENCHMARK(BM_LsaGain60s)->Unit(benchmark::kMillisecond);

// The gain's exponential alone.
void BM_ExpDouble60s(benchmark::State &state) {
    timePerBin(state, [](float v) { return std::exp(v * -0.5); });
}
BENCHMARK(BM_ExpDouble60s)->Unit(benchmark::kMillisecond);

// The tracker's exponential alone.
void BM_ExpFloat60s(benchmark::State &state) {
    timePerBin(state, [](float v) { return std::exp(-0.96934658f * v); });
}
BENCHMARK(BM_ExpFloat60s)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
