// tavo-enhance's input: an audio file as mono 16-bit samples at the file's own rate. Two
// readers, one per build: the media layer where the tools have it (any format tavo-demo reads),
// the tools' WAV reader where they do not (the Windows build: 16-bit PCM WAV). Both mix two
// channels down to the rounded mean of the pair, so a file gives the same samples on both.
#ifndef TAVO_TOOLS_ENHANCE_ENHANCE_INPUT_H
#define TAVO_TOOLS_ENHANCE_ENHANCE_INPUT_H

#include <cstdint>
#include <string>
#include <vector>

struct MonoAudio {
    std::vector<int16_t> mono;
    uint32_t sampleRate = 0;
    int32_t channels = 0;  // the file's own
};

// False with a message naming the file.
bool Enhance_ReadMono(const std::string &path, MonoAudio &audio, std::string &error);

#endif  // TAVO_TOOLS_ENHANCE_ENHANCE_INPUT_H
