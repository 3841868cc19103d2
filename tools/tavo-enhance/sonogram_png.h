/*
 * A before/after spectrogram picture of a recording and its enhanced version, written as PNG:
 * the input on top, the output below (captioned "input" and "output"), time left to right on
 * an axis in seconds, frequency upwards on an axis in kHz, level in colour on a common dB
 * scale shown by a legend.
 */
#ifndef TAVO_ENHANCE_TOOL_SONOGRAM_PNG_H
#define TAVO_ENHANCE_TOOL_SONOGRAM_PNG_H

#include <cstdint>
#include <string>
#include <vector>

// False with a message in `error` when the file cannot be written.
bool Spectrogram_WritePng(const std::string &path, const std::vector<int16_t> &before,
                          const std::vector<int16_t> &after, uint32_t sampleRate, std::string &error);

#endif  // TAVO_ENHANCE_TOOL_SONOGRAM_PNG_H
