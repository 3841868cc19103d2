// Runs a command-line tool of ours the way a user would and keeps what it printed.
#ifndef TAVO_TESTS_TOOLS_TOOL_RUN_H
#define TAVO_TESTS_TOOLS_TOOL_RUN_H

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace tooltest {

struct ToolRun {
    int status;          // exit code, -1 when the tool did not exit normally
    std::string output;  // stdout and stderr
};

// `tool arguments 2>&1` through the shell.
inline ToolRun RunTool(const std::string &tool, const std::string &arguments) {
    const std::string command = tool + " " + arguments + " 2>&1";
    ToolRun run{-1, ""};
    std::FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) {
        return run;
    }
    char chunk[512];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) {
        run.output.append(chunk, got);
    }
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// The same, ended after `seconds` (status 124 then): for runs that must not wait forever.
inline ToolRun RunToolWithin(int seconds, const std::string &tool, const std::string &arguments) {
    return RunTool("timeout -k 2 " + std::to_string(seconds) + " " + tool, arguments);
}

}  // namespace tooltest

#endif  // TAVO_TESTS_TOOLS_TOOL_RUN_H
