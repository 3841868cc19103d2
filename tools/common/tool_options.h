/*
 * The tools' command lines, each from one table: every option once, with its names, the syntax of
 * its value, its heading and help lines, and what it does with its value. The parser (CLI11), the
 * --help text and the documentation check all come from that table, so they cannot drift apart.
 * Both tools share the exit codes, the message style ("tool: what went wrong") and --version.
 */
#ifndef TAVO_TOOLS_COMMON_TOOL_OPTIONS_H
#define TAVO_TOOLS_COMMON_TOOL_OPTIONS_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Exit codes of every tool, distinct per kind of trouble.
enum ToolExit {
    kExitOk = 0,
    kExitFailed = 1,    // the library refused to start, failed, or delivered nothing
    kExitUsage = 2,     // bad option or value
    kExitBadInput = 3,  // an input is missing, unreadable, of an unsupported format, or not a regular file
    kExitOutput = 4,    // an output cannot be written
    kExitStream = 5,    // a stream output cannot be connected (or a URL input does not answer)
    kExitNoInput = 6,   // a video input delivered no frame at all
};

struct ToolOption {
    std::string names;  // "--gpu,--d3d": the first is the option's name in messages
    std::string value;  // the syntax of its value ("N", "FILE@X,Y"); empty for a flag
    std::string group;  // its heading in --help
    std::string help;   // one or more lines
    // What it does with a value given (with "" for a flag); false with a message in `error`.
    std::function<bool(const std::string &value, std::string &error)> apply;
    bool early = false;  // applied before every other option (a scene file the others override)
};

struct ToolCommandLine {
    std::string tool;         // "tavo-demo"
    std::string operands;     // what follows the options in the usage line ("IN.wav OUT.wav"), or ""
    std::string description;  // before the options
    std::string footer;       // after them
    std::vector<ToolOption> options;
};

enum class ToolParse { kRun, kHelp, kVersion, kError };

// Parses argv by the table. The early options are applied first, then every other one in the
// order given on the command line (the last wins where one value is kept). `operands`: the arguments that are
// no option, for a table that has them (an error otherwise). kError with a message in `error`.
ToolParse Tool_Parse(const ToolCommandLine &table, int argc, char **argv, std::vector<std::string> &operands,
                     std::string &error);
std::string Tool_Help(const ToolCommandLine &table);
// "tavo-demo 2.7.0 (libtavo 2.7.0, built ...)": the tool's and the library's version.
std::string Tool_Version(const std::string &tool);

// The value rules the tables share; each false for a value that is not wholly of its form.
bool Tool_ParseInt(const std::string &text, long lo, long hi, int32_t &value);         // "-12"
bool Tool_ParseDecimal(const std::string &text, double lo, double hi, double &value);  // "2", "0.5"

#endif  // TAVO_TOOLS_COMMON_TOOL_OPTIONS_H
