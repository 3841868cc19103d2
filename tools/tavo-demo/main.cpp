// tavo-demo: runs libtavo's compositor and mixer in real time on a built-in scene or on the
// user's files and writes what they deliver. `tavo-demo --help` says what and where.
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "demo_options.h"
#include "demo_scene.h"
#include "tavo/tavo.h"
#include "tool_text.h"

namespace {

void onSignal(int) {
    Demo_RequestStop();
}

// SIGINT and SIGTERM end the run cleanly: encoders flushed, files finished. SIGPIPE (a stream
// whose server went away) is an error of the write, not a death of the process.
void installSignals() {
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

}  // namespace

int main(int argc, char **argv) {
    DemoOptions options;
    ToolParse parse = ToolParse::kRun;
    std::string error;
    const DemoExit parsed = Demo_ParseArgs(argc, argv, options, parse, error);
    if (parsed != kExitOk) {
        std::fprintf(stderr, "tavo-demo: %s\n", error.c_str());
        return parsed;
    }
    if (parse != ToolParse::kRun) {
        std::printf("%s\n", error.c_str());  // the help or the version
        return kExitOk;
    }
    std::error_code failure;
    std::filesystem::create_directories(options.outDir, failure);
    if (failure || !std::filesystem::is_directory(options.outDir)) {
        std::fprintf(stderr, "tavo-demo: cannot create the output folder %s: %s\n", Text_Quote(options.outDir).c_str(),
                     failure ? failure.message().c_str() : "not a folder");
        return kExitOutput;
    }
    if (Quen_SysInit(options.outDir.c_str(), options.outDir.c_str()) != 0) {
        std::fprintf(stderr, "tavo-demo: Quen_SysInit failed\n");
        return kExitFailed;
    }
    installSignals();
    if (!options.quiet) {
        std::printf("libtavo %s, built %s\n", Quen_GetSDKVersion(), Quen_GetSDKBuildTime());
        std::printf("%s, %dx%d at %d fps for %g s, output in %s\n",
                    options.BuiltIn() ? "built-in scene" : "your sources", options.width, options.height, options.fps,
                    options.seconds, options.outDir.c_str());
    }
    const DemoExit result = Demo_Run(options);
    Quen_SysDestroy();
    return result;
}
