// tavo-enhance's option table.
#include "enhance_options.h"

#include <vector>

// Builds the option table and turns a command line into an EnhanceOptions. The table's handlers
// write straight into the caller's struct through a captured reference, so that struct must
// outlive the table. Enhance_ParseArgs builds the table, has the shared parser sort out options
// and file names, then checks the names itself.
ToolCommandLine Enhance_CommandLine(EnhanceOptions &o) {
    ToolCommandLine table{"tavo-enhance",
                          "IN.wav OUT.wav",
                          "Denoises IN.wav (any sample format and rate, channels mixed down to mono) into OUT.wav\n"
                          "(mono, same rate and length, aligned with the input).",
                          "Exit status: 0 done, 1 the enhancement failed, 2 bad option or value, 3 the input is\n"
                          "missing, unreadable, unsupported or not a regular file, 4 an output cannot be written.",
                          {}};
    table.options.push_back({"--spectrogram", "FILE.png", "Output", "also write a before/after spectrogram picture",
                             [&o](const std::string &v, std::string &error) {
                                 if (v.empty()) {
                                     // main takes an empty name to mean no picture was asked for,
                                     // so accepting one here would drop the request silently.
                                     error = "--spectrogram wants a file name";
                                     return false;
                                 }
                                 o.spectrogram = v;
                                 return true;
                             }});
    table.options.push_back(
        {"--quiet", "", "Output", "no progress line and no summary line", [&o](const std::string &, std::string &) {
             o.quiet = true;
             return true;
         }});
    return table;
}

ToolExit Enhance_ParseArgs(int argc, char **argv, EnhanceOptions &options, ToolParse &parse, std::string &text) {
    const ToolCommandLine table = Enhance_CommandLine(options);
    std::vector<std::string> files;
    parse = Tool_Parse(table, argc, argv, files, text);
    if (parse == ToolParse::kHelp) {
        text = Tool_Help(table);
    } else if (parse == ToolParse::kVersion) {
        text = Tool_Version(table.tool);
    }
    // Help and version also return kExitOk, so the caller must look at `parse` before it starts
    // work.
    if (parse != ToolParse::kRun) {
        return parse == ToolParse::kError ? kExitUsage : kExitOk;
    }
    // Exactly two names are accepted; with one, the message reads "not 1 file name", and input and
    // output stay unset.
    if (files.size() != 2) {
        text = "wants IN.wav OUT.wav, not " + std::to_string(files.size()) + " file name" +
               (files.size() == 1 ? "" : "s") + " (tavo-enhance --help)";
        parse = ToolParse::kError;
        return kExitUsage;
    }
    options.input = files[0];
    options.output = files[1];
    return kExitOk;
}
