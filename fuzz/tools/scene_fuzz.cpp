// libFuzzer entry: arbitrary bytes as a scene file. The reader never crashes nor hangs; a
// refusal says why in a message of bounded length; an accepted scene holds only values the
// options accept.
#include <cstdlib>
#include <string>

#include "demo_options.h"
#include "demo_scene_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    DemoOptions options;
    std::string error;
    const DemoExit result = Scene_Parse(text, "fuzz/scene.json", options, error);
    if (result != kExitOk) {
        if (result != kExitUsage || error.empty() || error.size() > 1000) {
            abort();
        }
        return 0;
    }
    if (!Demo_ValidSize(options.width, options.height) || !Demo_IsPreset(options.preset) || options.fps < 1 ||
        options.fps > 240) {
        abort();
    }
    for (const VideoFileOption &v : options.videos) {
        if (v.path.empty() || v.path.find('\0') != std::string::npos) {
            abort();
        }
    }
    return 0;
}
