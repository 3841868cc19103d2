// The sources of a run, before they are attached: the built-in scene's generated ones, or
// the user's files, checked and opened.
#ifndef TAVO_TOOLS_DEMO_DEMO_SOURCES_H
#define TAVO_TOOLS_DEMO_DEMO_SOURCES_H

#include <memory>
#include <string>
#include <vector>

#include "audio_feeds.h"
#include "demo_options.h"
#include "video_feeds.h"

struct SceneSources {
    std::vector<std::unique_ptr<VideoFeed>> video;  // in creation order: the first lies lowest
    std::vector<std::unique_ptr<AudioFeed>> audio;  // the first gives the base frame of each mix
    bool haveWatermark = false;
    ImageOption watermark;
    bool builtIn = false;
};

// kExitOk, or kExitBadInput / kExitOutput with a message in `error`. The built-in scene
// writes its two generated pictures into the output folder.
DemoExit Sources_Build(const DemoOptions &options, SceneSources &sources, std::string &error);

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
