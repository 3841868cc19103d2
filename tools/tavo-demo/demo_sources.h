// The sources of a run, before they are attached: the built-in scene's generated ones, or
// the user's files, checked and opened.
#ifndef TAVO_TOOLS_DEMO_DEMO_SOURCES_H
#define TAVO_TOOLS_DEMO_DEMO_SOURCES_H

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "audio_feeds.h"
#include "demo_options.h"
#include "input_reader.h"
#include "video_feeds.h"

struct SceneSources {
    // The run's, shared by its media inputs (those built at the start and those added later).
    std::shared_ptr<InputRunClock> clock = std::make_shared<InputRunClock>();
    // The media inputs, one reader per file or URL, which feeds its video and its audio source
    // alike (they keep it, too); each opens on its own thread from the moment it is built.
    std::map<std::string, std::shared_ptr<InputReader>> inputs;
    std::vector<std::unique_ptr<VideoFeed>> video;  // in creation order: the first lies lowest
    std::vector<std::unique_ptr<AudioFeed>> audio;  // the first gives the base frame of each mix
    bool haveWatermark = false;
    ImageOption watermark;
    bool builtIn = false;
};

// kExitOk, or kExitBadInput / kExitOutput with a message in `error`. The built-in scene
// writes its two generated pictures into the output folder.
DemoExit Sources_Build(const DemoOptions &options, SceneSources &sources, std::string &error);
// Waits (at most until `deadline`) for the media files to open and, with `urls`, for the URLs'
// first attempt (at the run's start a URL is not waited for: it joins the picture when it
// answers). kExitBadInput or kExitStream with a message when one failed. The video sources of
// the inputs that opened are placed at their pictures' size and place in their box.
DemoExit Sources_WaitForOpen(SceneSources &sources, std::chrono::steady_clock::time_point deadline, bool urls,
                             std::string &error);

// The built-in scene's timeline at `t` (0 to 1 of the run): one source glides across, one is
// hidden for a while, one is brought to the front halfway, and a custom-data mission is sent
// early on. Call it often; it acts on change only.
class BuiltInTimeline {
  public:
    BuiltInTimeline(const DemoOptions &options, VideoObj *video)
        : width_(options.width), height_(options.height), fps_(options.fps), video_(video) {}
    void Apply(double t, SceneSources &sources);

  private:
    int32_t width_, height_, fps_;
    VideoObj *video_;
    bool hidden_ = false;
    bool raised_ = false;
    bool missionSent_ = false;
};

#endif  // TAVO_TOOLS_DEMO_DEMO_SOURCES_H
