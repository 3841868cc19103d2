// Runs a command-line tool of ours the way a user would and keeps what it printed.
#ifndef TAVO_TESTS_TOOLS_TOOL_RUN_H
#define TAVO_TESTS_TOOLS_TOOL_RUN_H

#include <string>

#include "tests/os/test_os.h"

namespace tooltest {

struct ToolRun {
    int status;          // exit code, -1 when the tool did not exit normally
    std::string output;  // stdout and stderr
};

// `tool arguments 2>&1` through the shell.
inline ToolRun RunTool(const std::string &tool, const std::string &arguments) {
    ToolRun run{-1, ""};
    run.status = testos::RunShell(tool + " " + arguments + " 2>&1", &run.output);
    return run;
}

// The same, ended after `seconds` (status 124 then): for runs that must not wait forever.
inline ToolRun RunToolWithin(int seconds, const std::string &tool, const std::string &arguments) {
    return RunTool("timeout -k 2 " + std::to_string(seconds) + " " + tool, arguments);
}

}  // namespace tooltest

#endif  // TAVO_TESTS_TOOLS_TOOL_RUN_H
