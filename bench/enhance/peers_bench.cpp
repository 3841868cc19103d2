// The speech enhancer beside two well-known noise suppressors on the same audio: SpeexDSP's
// preprocessor (denoise on, its defaults otherwise) and WebRTC's noise suppressor (level
// moderate, its default), all at 48000 Hz in 10 ms buffers on one thread.
//
// Audio: 60 s of speech from espeak-ng (resampled to 48000 Hz with soxr), plus white noise at
// 5 dB SNR over the whole recording. Figures: the real-time factor (seconds of audio per
// second of processing), and the segmental SNR of the output against the clean speech once
// the output is delay-aligned with it (the lag of the largest cross-correlation, 0 to 2048
// samples): 10 ms segments, each clamped to [-10, 35] dB, averaged over all segments.
#include <benchmark/benchmark.h>
#include <soxr.h>
#include <speex/speex_preprocess.h>
#include <unistd.h>

#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tavo/tavo_enhance.h"
#include "wav_file.h"

namespace {

// Every suppressor is driven by one template, which feeds it the same noisy recording buffer by
// buffer, collects the output and derives speed and quality from it. The recording is built on
// first use and then shared by all the benchmarks, so they differ only in the small wrapper struct
// and the lambda each passes in. The wrapper owns the library's state, and the lambda adapts one
// buffer to that library's calls. Quality is worked out after the timed loop, from the output of
// the last iteration.
constexpr int kRate = 48000;
// Also the segment length in segmentalSnr, so a change here alters the quality figure as well as
// the processing step.
constexpr size_t kBuffer = 480;  // 10 ms
constexpr size_t kSamples = 60 * kRate;
constexpr double kSnrDb = 5.0;

// Goes between double quotes on a shell command line in cleanSpeech, so it must stay free of
// double quotes, dollar signs, backquotes and backslashes.
const char *const kText = "The compositor merges every source into one frame at a fixed rate, and the mixer pulls one "
                          "frame from each source once per period. A host pushes raw pictures and sound from its own "
                          "capture threads, and receives the results through callbacks, ready for the encoder. "
                          "Speech enhancement removes steady noise from a microphone, such as the hum of a fan or the "
                          "hiss of a cheap preamplifier, while it keeps the voice as clear as it can. ";

std::vector<int16_t> resampleTo48k(const std::vector<int16_t> &in, uint32_t rate) {
    // One second at 22050 Hz gives 48000 samples plus 64 spare for rounding; the resize below
    // trims to the count soxr reports.
    std::vector<int16_t> out(static_cast<size_t>(static_cast<double>(in.size()) * kRate / rate) + 64);
    size_t done = 0;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_oneshot(rate, kRate, 1, in.data(), in.size(), nullptr, out.data(), out.size(), &done, &io, &quality, nullptr);
    out.resize(done);
    return out;
}

// 60 s of clean speech at 48000 Hz, or empty when espeak-ng cannot be run.
std::vector<int16_t> cleanSpeech() {
    char path[] = "/tmp/tavo-peers-XXXXXX.wav";
    // The 4 is the length of ".wav", which mkstemps leaves alone while it fills in the X
    // characters. Only the unique name is wanted, since espeak-ng opens the file by path.
    const int fd = mkstemps(path, 4);
    if (fd < 0) {
        return {};
    }
    close(fd);
    std::string text;
    for (int i = 0; i < 4; ++i) {
        text += kText;
    }
    const std::string command = "espeak-ng -s 165 -w " + std::string(path) + " \"" + text + "\" 2>/dev/null";
    WavAudio wav;
    std::string error;
    const bool ok = std::system(command.c_str()) == 0 && Wav_Read(path, wav, error);
    // Comes before the check so that the temporary file goes on failure too.
    unlink(path);
    if (!ok || wav.mono.empty()) {
        return {};
    }
    const std::vector<int16_t> once = resampleTo48k(wav.mono, wav.sampleRate);
    std::vector<int16_t> speech;
    // Whole copies are joined until there is enough, then the last is cut: a 25 s reading is taken
    // three times and trimmed from 75 s to 60 s.
    while (speech.size() < kSamples) {
        speech.insert(speech.end(), once.begin(), once.end());
    }
    speech.resize(kSamples);
    return speech;
}

// Both vectors have the same length, or both are empty when there is no speech; runPeer tests only
// `clean`.
struct Audio {
    std::vector<int16_t> clean, noisy;
};

const Audio &audio() {
    // Runs once per process, so a failure is remembered too and espeak-ng is not tried again.
    static const Audio a = [] {
        Audio made;
        made.clean = cleanSpeech();
        if (made.clean.empty()) {
            return made;
        }
        double power = 0;
        for (int16_t s : made.clean) {
            power += static_cast<double>(s) * s;
        }
        power /= static_cast<double>(made.clean.size());
        // The fixed seed gives the same noise on each run with the same standard library.
        std::mt19937 rng(2026);
        // The deviation is the root of the noise power: at 5 dB the speech power is divided by
        // 10^0.5, about 3.16, so a mean power of 1000000 gives a deviation of about 562.
        std::normal_distribution<double> noise(0.0, std::sqrt(power / std::pow(10.0, kSnrDb / 10.0)));
        made.noisy.resize(made.clean.size());
        for (size_t i = 0; i < made.clean.size(); ++i) {
            // Clamped before the cast, because converting a double outside the int16_t range is
            // undefined.
            made.noisy[i] = static_cast<int16_t>(std::clamp(made.clean[i] + noise(rng), -32768.0, 32767.0));
        }
        return made;
    }();
    return a;
}

// The lag (0 to 2048 samples) at which `out` best matches `clean`, over 10 s from the middle.
size_t bestLag(const std::vector<int16_t> &clean, const std::vector<int16_t> &out) {
    // For the full recording this is samples 960000 to 1440000. Only `out` is bounds-checked in
    // the loop, so `clean` must reach the end of the window.
    const size_t start = clean.size() / 3, length = 10 * kRate;
    size_t best = 0;
    double bestScore = -1e300;
    for (size_t lag = 0; lag <= 2048; ++lag) {
        double score = 0;
        for (size_t i = start; i < start + length && i + lag < out.size(); ++i) {
            score += static_cast<double>(clean[i]) * out[i + lag];
        }
        // The strict comparison keeps the smallest lag on a tie, so an all-zero output gives 0.
        if (score > bestScore) {
            bestScore = score;
            best = lag;
        }
    }
    return best;
}

double segmentalSnr(const std::vector<int16_t> &clean, const std::vector<int16_t> &out) {
    const size_t lag = bestLag(clean, out);
    double sum = 0;
    size_t segments = 0;
    for (size_t at = 0; at + kBuffer <= clean.size() && at + lag + kBuffer <= out.size(); at += kBuffer) {
        double signal = 0, error = 0;
        for (size_t i = at; i < at + kBuffer; ++i) {
            const double d = static_cast<double>(out[i + lag]) - clean[i];
            signal += static_cast<double>(clean[i]) * clean[i];
            error += d * d;
        }
        // The small terms keep the logarithm finite. Silence reproduced exactly counts as 0 dB,
        // silence with any error falls to the -10 limit, and an exact copy of speech is held at
        // 35.
        const double snr = 10.0 * std::log10((signal + 1e-9) / (error + 1e-9));
        sum += std::clamp(snr, -10.0, 35.0);
        ++segments;
    }
    return segments > 0 ? sum / static_cast<double>(segments) : 0;
}

// Runs one suppressor over the noisy audio per iteration; `process` handles 10 ms and appends
// what it gives to the output.
template <typename Make, typename Process> void runPeer(benchmark::State &state, Make make, Process process) {
    const Audio &a = audio();
    if (a.clean.empty()) {
        state.SkipWithError("espeak-ng is needed for the speech (scripts/install-deps.sh installs it)");
        return;
    }
    std::vector<int16_t> out;
    for (auto _ : state) {
        state.PauseTiming();
        // A fresh suppressor per iteration starts without any adaptation from the last pass; its
        // setup and the reservation stay outside the timing.
        auto suppressor = make();
        out.clear();
        out.reserve(a.noisy.size() + 4096);
        state.ResumeTiming();
        for (size_t at = 0; at + kBuffer <= a.noisy.size(); at += kBuffer) {
            process(*suppressor, &a.noisy[at], out);
        }
        benchmark::DoNotOptimize(out.data());
    }
    // kIsRate divides by the measured time: three iterations are 180 s of audio, so 1.8 s of
    // processing reports 100.
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(a.noisy.size()) / kRate * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
    state.counters["segsnr_db"] = segmentalSnr(a.clean, out);
}

// Holds a raw handle that its destructor closes, so it must not be copied; runPeer keeps it behind
// a unique_ptr.
struct Ours {
    SpeechEnhancer *enhancer = Tavo_Audio_OpenEnhance();
    std::vector<int16_t> scratch = std::vector<int16_t>(TAVO_ENHANCE_MAX_OUT_BYTES(kBuffer * 2) / 2);
    ~Ours() { Tavo_Audio_CloseEnhance(enhancer); }
};

void BM_Peers_Tavo(benchmark::State &state) {
    runPeer(
        state, [] { return std::make_unique<Ours>(); },
        [](Ours &s, const int16_t *in, std::vector<int16_t> &out) {
            // The enhancer reports how many bytes it wrote, which need not match the input, hence
            // the append by `bytes / 2` samples. A non-zero return appends nothing.
            int32_t bytes = 0;
            if (Tavo_Audio_EnhanceSpeech(s.enhancer, reinterpret_cast<const uint8_t *>(in), kBuffer * 2,
                                         reinterpret_cast<uint8_t *>(s.scratch.data()), &bytes) == 0) {
                out.insert(out.end(), s.scratch.begin(), s.scratch.begin() + bytes / 2);
            }
        });
}
BENCHMARK(BM_Peers_Tavo)->Unit(benchmark::kMillisecond)->Iterations(3);

struct Speex {
    SpeexPreprocessState *state = speex_preprocess_state_init(kBuffer, kRate);
    Speex() {
        int on = 1;
        speex_preprocess_ctl(state, SPEEX_PREPROCESS_SET_DENOISE, &on);
    }
    ~Speex() { speex_preprocess_state_destroy(state); }
};

void BM_Peers_SpeexDsp(benchmark::State &state) {
    runPeer(
        state, [] { return std::make_unique<Speex>(); },
        [](Speex &s, const int16_t *in, std::vector<int16_t> &out) {
            // speex_preprocess_run works in place, and the input is the shared recording, so it
            // gets a copy.
            spx_int16_t frame[kBuffer];
            std::copy(in, in + kBuffer, frame);
            speex_preprocess_run(s.state, frame);
            out.insert(out.end(), frame, frame + kBuffer);
        });
}
BENCHMARK(BM_Peers_SpeexDsp)->Unit(benchmark::kMillisecond)->Iterations(3);

struct WebRtc {
    std::unique_ptr<webrtc::AudioProcessing> apm{webrtc::AudioProcessing::Create()};
    // Reused for each buffer: the format is set once in the constructor, and only the samples are
    // replaced before ProcessStream overwrites them with its result.
    webrtc::AudioFrame frame;
    WebRtc() {
        apm->noise_suppression()->set_level(webrtc::NoiseSuppression::kModerate);
        apm->noise_suppression()->Enable(true);
        frame.sample_rate_hz_ = kRate;
        frame.num_channels_ = 1;
        frame.samples_per_channel_ = kBuffer;
    }
};

void BM_Peers_WebRtc(benchmark::State &state) {
    runPeer(
        state, [] { return std::make_unique<WebRtc>(); },
        [](WebRtc &s, const int16_t *in, std::vector<int16_t> &out) {
            std::copy(in, in + kBuffer, s.frame.data_);
            s.apm->ProcessStream(&s.frame);
            out.insert(out.end(), s.frame.data_, s.frame.data_ + kBuffer);
        });
}
BENCHMARK(BM_Peers_WebRtc)->Unit(benchmark::kMillisecond)->Iterations(3);

// The noisy input itself: the reference the suppressors improve on.
struct Nothing {};
// Its time is the cost of the loop and the copying alone, which the other benchmarks carry as
// well.
void BM_Peers_InputUnprocessed(benchmark::State &state) {
    runPeer(
        state, [] { return std::make_unique<Nothing>(); },
        [](Nothing &, const int16_t *in, std::vector<int16_t> &out) { out.insert(out.end(), in, in + kBuffer); });
}
BENCHMARK(BM_Peers_InputUnprocessed)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
