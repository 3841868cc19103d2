/*
 * Alignment of a whole recording through the enhancer.
 *
 * The recording is cut into chunks of one output block (512 samples). A chunk whose samples
 * are all zero would be dropped by the enhancer, so it is not handed over; its output is
 * silence. Runs of the other chunks go in as buffers, so the stream the enhancer sees is the
 * accepted chunks end to end, and its output block b belongs to accepted chunk b. The last
 * buffer carries enough zeros behind it to push the final blocks out past the warm-up and the
 * enhancer's lag; the output of those zeros is thrown away.
 */
#include "aligned_enhance.h"

#include "tavo/tavo_enhance.h"

#include "enhance/speech_enhancer.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

const size_t kChunk = TAVO_ENHANCE_BLOCK_SAMPLES;
const size_t kChunksPerCall = 64;  // bounds the buffers; progress is told once per call

struct CloseEnhancer {
    void operator()(SpeechEnhancer *enhancer) const { Tavo_Audio_CloseEnhance(enhancer); }
};

struct Run {
    size_t firstChunk;
    size_t chunks;
};

// Runs of consecutive chunks the enhancer accepts, at most kChunksPerCall each.
std::vector<Run> acceptedRuns(const std::vector<int16_t> &input) {
    std::vector<Run> runs;
    const size_t chunks = (input.size() + kChunk - 1) / kChunk;
    for (size_t c = 0; c < chunks; c++) {
        const size_t samples = std::min(kChunk, input.size() - c * kChunk);
        const bool dropped = tavo::IsDroppedBuffer(reinterpret_cast<const uint8_t *>(&input[c * kChunk]),
                                                   static_cast<int32_t>(samples * 2));
        if (dropped) {
            continue;
        }
        if (!runs.empty() && runs.back().firstChunk + runs.back().chunks == c && runs.back().chunks < kChunksPerCall) {
            runs.back().chunks++;
        } else {
            runs.push_back({c, 1});
        }
    }
    return runs;
}

}  // namespace

bool EnhanceTool_Run(const std::vector<int16_t> &input, std::vector<int16_t> &output, const EnhanceProgress &progress,
                     std::string &error) {
    output.assign(input.size(), 0);
    const std::vector<Run> runs = acceptedRuns(input);
    if (runs.empty()) {
        return true;  // all silence: nothing to enhance
    }
    std::unique_ptr<SpeechEnhancer, CloseEnhancer> enhancer(Tavo_Audio_OpenEnhance());
    if (!enhancer) {
        error = "cannot open the speech enhancer (out of memory)";
        return false;
    }
    // Original chunk of every accepted chunk, in stream order.
    std::vector<size_t> chunkOf;
    for (const Run &run : runs) {
        for (size_t i = 0; i < run.chunks; i++) {
            chunkOf.push_back(run.firstChunk + i);
        }
    }
    const size_t lastChunk = chunkOf.back();
    const size_t acceptedSamples = (chunkOf.size() - 1) * kChunk + std::min(kChunk, input.size() - lastChunk * kChunk);
    // Past the last accepted sample: its frame needs up to 1023 more, and nothing comes out
    // before the warm-up is over.
    const size_t padding = std::max<size_t>(
        TAVO_ENHANCE_MAX_LAG_SAMPLES + 1,
        acceptedSamples < TAVO_ENHANCE_WARMUP_SAMPLES ? TAVO_ENHANCE_WARMUP_SAMPLES - acceptedSamples : 0);

    std::vector<int16_t> buffer;
    std::vector<int16_t> out;
    size_t streamOut = 0;  // output samples received, in stream positions
    for (size_t r = 0; r < runs.size(); r++) {
        const Run &run = runs[r];
        const size_t start = run.firstChunk * kChunk;
        const size_t samples = std::min(run.chunks * kChunk, input.size() - start);
        buffer.assign(input.begin() + static_cast<std::ptrdiff_t>(start),
                      input.begin() + static_cast<std::ptrdiff_t>(start + samples));
        if (r + 1 == runs.size()) {
            buffer.resize(buffer.size() + padding, 0);
        }
        const int32_t inBytes = static_cast<int32_t>(buffer.size() * 2);
        out.resize(static_cast<size_t>(TAVO_ENHANCE_MAX_OUT_BYTES(inBytes)) / 2);
        int32_t outBytes = 0;
        const int rc = Tavo_Audio_EnhanceSpeech(enhancer.get(), reinterpret_cast<const uint8_t *>(buffer.data()),
                                                inBytes, reinterpret_cast<uint8_t *>(out.data()), &outBytes);
        if (rc == 0) {
            // Output sample s of the stream is sample s % 512 of accepted chunk s / 512.
            for (size_t i = 0; i < static_cast<size_t>(outBytes) / 2; i++, streamOut++) {
                if (streamOut >= acceptedSamples) {
                    break;  // the padding's own output
                }
                output[chunkOf[streamOut / kChunk] * kChunk + streamOut % kChunk] = out[i];
            }
        }
        if (progress) {
            progress(start + samples, input.size());
        }
    }
    if (streamOut < acceptedSamples) {
        error = "the enhancer returned " + std::to_string(streamOut) + " of " + std::to_string(acceptedSamples) +
                " samples";
        return false;
    }
    return true;
}
