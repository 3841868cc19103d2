/*
 * WAV files of 16-bit PCM for the tools: reading (down-mixed to mono, or interleaved as
 * stored), and writing mono.
 */
#ifndef TAVO_TOOLS_COMMON_WAV_FILE_H
#define TAVO_TOOLS_COMMON_WAV_FILE_H

#include <cstdint>
#include <string>
#include <vector>

struct WavAudio {
    uint32_t sampleRate = 0;
    uint16_t channels = 0;      // of the file; `mono` is their average
    std::vector<int16_t> mono;  // one sample per sample frame of the file
    // With WavLayout::kInterleaved: the samples as stored, `channels` per sample frame (and
    // `mono` stays empty).
    std::vector<int16_t> interleaved;
    bool truncated = false;  // the data chunk claimed more bytes than the file holds
};

enum class WavLayout { kMono, kInterleaved };

// The sample rates read and written, Hz.
constexpr uint32_t kWavLowestRate = 100, kWavHighestRate = 768000;

// Reads `path`. False with a message in `error` for a file that cannot be read or is not 16-bit
// PCM WAV.
bool Wav_Read(const std::string &path, WavAudio &audio, std::string &error, WavLayout layout = WavLayout::kMono);

// Writes `samples` as a mono 16-bit PCM WAV file. False with a message in `error`; a file that
// could not be written whole is removed.
bool Wav_WriteMono(const std::string &path, uint32_t sampleRate, const std::vector<int16_t> &samples,
                   std::string &error);

#endif  // TAVO_TOOLS_COMMON_WAV_FILE_H
