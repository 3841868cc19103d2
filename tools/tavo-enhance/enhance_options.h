// tavo-enhance's command line, from its option table.
#ifndef TAVO_TOOLS_ENHANCE_ENHANCE_OPTIONS_H
#define TAVO_TOOLS_ENHANCE_ENHANCE_OPTIONS_H

#include <string>

#include "tool_options.h"

struct EnhanceOptions {
    std::string input;
    std::string output;
    std::string spectrogram;
    bool quiet = false;
};

ToolCommandLine Enhance_CommandLine(EnhanceOptions &options);

// kExitOk with `options` filled and `parse` kRun, or kHelp / kVersion with the text to print in
// `text`; kExitUsage with a message in `text`.
ToolExit Enhance_ParseArgs(int argc, char **argv, EnhanceOptions &options, ToolParse &parse, std::string &text);

#endif  // TAVO_TOOLS_ENHANCE_ENHANCE_OPTIONS_H
