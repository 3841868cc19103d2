/*
 * WAV files of 16-bit PCM for tavo-enhance: reading with a down-mix of any channel count to
 * mono, and writing mono.
 */
#ifndef TAVO_ENHANCE_TOOL_WAV_FILE_H
#define TAVO_ENHANCE_TOOL_WAV_FILE_H

#include <cstdint>
#include <string>
#include <vector>

struct WavAudio {
    uint32_t sampleRate = 0;
    uint16_t channels = 0;      // of the file; `mono` is their average
    std::vector<int16_t> mono;  // one sample per sample frame of the file
    bool truncated = false;     // the data chunk claimed more bytes than the file holds
};

// Reads `path`. False with a message in `error` for a file that cannot be read or is not 16-bit
// PCM WAV.
bool Wav_Read(const std::string &path, WavAudio &audio, std::string &error);

// Writes `samples` as a mono 16-bit PCM WAV file. False with a message in `error`.
bool Wav_WriteMono(const std::string &path, uint32_t sampleRate, const std::vector<int16_t> &samples,
                   std::string &error);

#endif  // TAVO_ENHANCE_TOOL_WAV_FILE_H
