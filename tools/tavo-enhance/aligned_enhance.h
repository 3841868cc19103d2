/*
 * Runs a whole recording through the enhance calls and lines the output up with the input: the
 * result has the input's length and sample k of it is the enhanced input sample k.
 */
#ifndef TAVO_ENHANCE_TOOL_ALIGNED_ENHANCE_H
#define TAVO_ENHANCE_TOOL_ALIGNED_ENHANCE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Told the number of input samples handed over so far, now and then.
using EnhanceProgress = std::function<void(size_t done, size_t total)>;

// False with a message in `error` when the enhancer cannot be opened or fails a call.
bool EnhanceTool_Run(const std::vector<int16_t> &input, std::vector<int16_t> &output, const EnhanceProgress &progress,
                     std::string &error);

#endif  // TAVO_ENHANCE_TOOL_ALIGNED_ENHANCE_H
