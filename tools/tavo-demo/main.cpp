// tavo-demo: starts the SDK, prints its version and build time, runs the scenes, stops it.
//
//   tavo-demo [--out DIR] [--seconds N]     (defaults: build/demo, 5)

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "scenes.h"
#include "tavo/tavo.h"

namespace {

struct Scene {
    const char *name;
    int (*run)(const DemoOptions &);
};

// One line per scene file (see scenes.h).
const std::vector<Scene> kScenes = {
    {"video", RunVideoScene},
    {"audio", RunAudioScene},
};

void Usage(FILE *out) {
    fprintf(out, "usage: tavo-demo [--out DIR] [--seconds N]\n");
}

// False (after a message) for anything but the two options with valid values.
bool ParseArgs(int argc, char **argv, DemoOptions *opts) {
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) {
            Usage(stdout);
            exit(0);
        }
        if (i + 1 >= argc || (strcmp(arg, "--out") != 0 && strcmp(arg, "--seconds") != 0)) {
            fprintf(stderr, "tavo-demo: unexpected argument '%s'\n", arg);
            return false;
        }
        const char *value = argv[++i];
        if (strcmp(arg, "--out") == 0) {
            opts->outDir = value;
            continue;
        }
        char *end = nullptr;
        long seconds = strtol(value, &end, 10);
        if (end == value || *end != '\0' || seconds < 1 || seconds > 3600) {
            fprintf(stderr, "tavo-demo: --seconds wants a whole number from 1 to 3600, not '%s'\n", value);
            return false;
        }
        opts->seconds = static_cast<int>(seconds);
    }
    return !opts->outDir.empty();
}

}  // namespace

int main(int argc, char **argv) {
    DemoOptions opts{"build/demo", 5};
    if (!ParseArgs(argc, argv, &opts)) {
        Usage(stderr);
        return 2;
    }
    std::error_code error;
    std::filesystem::create_directories(opts.outDir, error);
    if (error) {
        fprintf(stderr, "tavo-demo: cannot create %s: %s\n", opts.outDir.c_str(), error.message().c_str());
        return 1;
    }

    if (Quen_SysInit(opts.outDir.c_str(), opts.outDir.c_str()) != 0) {
        fprintf(stderr, "tavo-demo: Quen_SysInit failed\n");
        return 1;
    }
    printf("libtavo %s, built %s\n", Quen_GetSDKVersion(), Quen_GetSDKBuildTime());
    printf("output in %s, %d s per scene\n", opts.outDir.c_str(), opts.seconds);

    int failed = 0;
    for (const Scene &scene : kScenes) {
        printf("== %s scene\n", scene.name);
        fflush(stdout);
        if (scene.run(opts) != 0) {
            fprintf(stderr, "tavo-demo: the %s scene failed\n", scene.name);
            ++failed;
        }
    }
    if (kScenes.empty()) {
        printf("no scenes yet: the SDK started and stopped\n");
    }
    Quen_SysDestroy();
    return failed == 0 ? 0 : 1;
}
