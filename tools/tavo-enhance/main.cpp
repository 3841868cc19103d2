/*
 * tavo-enhance IN.wav OUT.wav [--spectrogram FILE.png] [--quiet]
 *
 * Denoises an audio file (WAV of any sample format, or anything else the media layer reads, as
 * tavo-demo reads it; in the Windows build, which has no media layer, 16-bit PCM WAV) with
 * libtavo's speech enhancer. Any channel count is mixed down to mono,
 * any rate is processed at its own rate (the enhancer's time constants are set for 44100 Hz).
 * OUT.wav is mono 16-bit PCM, of the same rate and length, aligned sample for sample.
 *
 * On success it prints one line: the duration and rate, how far the noise went down in the
 * pauses (the quietest tenth of the 20 ms stretches of the input) and the time taken.
 *
 * Exit status as tavo-demo's: 0 done, 1 enhancement failed, 2 bad command line, 3 input
 * unreadable or unsupported, 4 output not written.
 */
#include "aligned_enhance.h"
#include "enhance_input.h"
#include "enhance_options.h"
#include "sonogram_png.h"
#include "tool_text.h"
#include "wav_file.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Progress for anything longer than this, on stderr.
const double kProgressSeconds = 30.0;

// The level change, in dB, from input to output over the quietest tenth of the input's 20 ms
// stretches: the noise left in the pauses between words. 0 for recordings too short to have any.
double pauseReductionDb(const std::vector<int16_t> &in, const std::vector<int16_t> &out, uint32_t rate) {
    const size_t stretch = std::max<size_t>(1, rate / 50);
    struct Energy {
        double in, out;
    };
    std::vector<Energy> stretches;
    for (size_t at = 0; at + stretch <= in.size() && at + stretch <= out.size(); at += stretch) {
        Energy e{0, 0};
        for (size_t i = at; i < at + stretch; i++) {
            e.in += static_cast<double>(in[i]) * in[i];
            e.out += static_cast<double>(out[i]) * out[i];
        }
        stretches.push_back(e);
    }
    if (stretches.size() < 10) {
        return 0;
    }
    std::sort(stretches.begin(), stretches.end(), [](const Energy &a, const Energy &b) { return a.in < b.in; });
    double before = 0, after = 0;
    for (size_t i = 0; i < stretches.size() / 10; i++) {
        before += stretches[i].in;
        after += stretches[i].out;
    }
    return 10.0 * std::log10((after + 1e-9) / (before + 1e-9));
}

}  // namespace

int main(int argc, char **argv) {
    EnhanceOptions options;
    ToolParse parse = ToolParse::kRun;
    std::string text;
    const ToolExit parsed = Enhance_ParseArgs(argc, argv, options, parse, text);
    if (parsed != kExitOk) {
        std::fprintf(stderr, "tavo-enhance: %s\n", text.c_str());
        return parsed;
    }
    if (parse != ToolParse::kRun) {
        std::printf("%s\n", text.c_str());  // the help or the version
        return kExitOk;
    }
    MonoAudio audio;
    std::string error;
    if (!Enhance_ReadMono(options.input, audio, error)) {
        std::fprintf(stderr, "tavo-enhance: %s\n", error.c_str());
        return kExitBadInput;
    }
    if (audio.mono.empty()) {
        std::fprintf(stderr, "tavo-enhance: %s holds no samples\n", Text_Quote(options.input).c_str());
        return kExitBadInput;
    }
    if (audio.channels > 1 && !options.quiet) {
        std::fprintf(stderr, "tavo-enhance: mixing %u channels down to mono\n", static_cast<unsigned>(audio.channels));
    }

    const double seconds = static_cast<double>(audio.mono.size()) / audio.sampleRate;
    const bool showProgress = !options.quiet && seconds > kProgressSeconds;
    EnhanceProgress progress;
    if (showProgress) {
        progress = [seconds](size_t done, size_t total) {
            std::fprintf(stderr, "\rtavo-enhance: %3d%% of %.1f s", static_cast<int>(100.0 * done / total), seconds);
            std::fflush(stderr);
        };
    }
    std::vector<int16_t> enhanced;
    const auto started = std::chrono::steady_clock::now();
    const bool ok = EnhanceTool_Run(audio.mono, enhanced, progress, error);
    const double taken = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (showProgress) {
        std::fputc('\n', stderr);
    }
    if (!ok) {
        std::fprintf(stderr, "tavo-enhance: %s\n", error.c_str());
        return kExitFailed;
    }
    if (!Wav_WriteMono(options.output, audio.sampleRate, enhanced, error)) {
        std::fprintf(stderr, "tavo-enhance: %s\n", error.c_str());
        return kExitOutput;
    }
    if (!options.spectrogram.empty() &&
        !Spectrogram_WritePng(options.spectrogram, audio.mono, enhanced, audio.sampleRate, error)) {
        std::fprintf(stderr, "tavo-enhance: %s\n", error.c_str());
        return kExitOutput;
    }
    if (!options.quiet) {
        std::printf("tavo-enhance: %.2f s of %u Hz audio, noise in the pauses %+.1f dB, enhanced in %.2f s (%.0fx real "
                    "time)\n",
                    seconds, static_cast<unsigned>(audio.sampleRate),
                    pauseReductionDb(audio.mono, enhanced, audio.sampleRate), taken, taken > 0 ? seconds / taken : 0.0);
    }
    return kExitOk;
}
