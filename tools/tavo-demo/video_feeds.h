// Video sources of the demo: each feed pushes frames into its child source from its own
// thread at its own rate, the way a capture thread would.
//
// Threads: Feed_Start starts one thread per feed; it makes a frame, pushes it, frees it if it
// was refused, and sleeps to its next deadline until `stop` (or the feed's `halt`) is set. The counters are atomics
// read by the main thread.
//
// A compositor in GPU mode takes its frames through Tavo_D3DVideoChildProcFrame, as one packed
// I420 picture that it copies before it returns (and scales into the child's rectangle); a
// software compositor takes over the frame itself.
#ifndef TAVO_TOOLS_DEMO_VIDEO_FEEDS_H
#define TAVO_TOOLS_DEMO_VIDEO_FEEDS_H

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "media_shape.h"

#include "tavo/tavo_video.h"
#include "test_patterns.h"

// Makes the frames of one feed. Next gives a new frame the compositor may take over, or null.
// A maker whose frames carry timestamps says when its last frame is due (DueAt); the others
// are pushed at the feed's rate.
class FrameMaker {
  public:
    virtual ~FrameMaker() = default;
    virtual YuvFrame *Next(int n) = 0;
    // The alpha plane of the frame Next gave last (width x height, packed; a heap block the
    // caller owns from here on), or null for an opaque frame.
    virtual uint8_t *TakeAlpha() { return nullptr; }
    // A maker of one ARGB picture (TAVO_FORMAT_ARGB, packed) gives it here instead of frames.
    virtual const uint8_t *Argb(int32_t &, int32_t &) const { return nullptr; }
    // For a maker of a media input, once it is open: where its pictures lie in their box
    // (contain leaves a margin) and their size.
    virtual bool Placement(int32_t &, int32_t &, int32_t &, int32_t &) const { return false; }
    virtual bool DueAt(std::chrono::steady_clock::time_point &) const { return false; }
    // The time of the last picture in its input (s), for a maker that knows it.
    virtual bool PictureSeconds(double &) const { return false; }
    // Ends any wait of Next (the run stops); from another thread.
    virtual void Interrupt() {}
    virtual int Reconnects() const { return 0; }
    virtual const char *State() const { return "playing"; }
    // What the input made the media layer open that the regular-file rule refused (a playlist's
    // FIFO), with the reason; empty when nothing was.
    virtual std::string Refusal() const { return {}; }
};

std::unique_ptr<FrameMaker> Maker_Pattern(int32_t width, int32_t height, PatternPaint paint);
// One ARGB picture (width * 4 bytes per row), pushed with its transparency at the feed's rate.
std::unique_ptr<FrameMaker> Maker_Picture(std::vector<uint8_t> argb, int32_t width, int32_t height);

struct VideoFeed {
    std::string name;
    double fps = 25;
    int32_t rect[4] = {0, 0, 0, 0};  // x, y, width, height in output pixels
    int32_t offset[2] = {0, 0};      // of its pictures in their box, already in `rect`
    // What the scene said of it: the control API's id (or empty), its layer, shown or hidden,
    // looped, a PNG picture rather than a video, how it fills its box.
    std::string id;
    int32_t layer = 0;
    bool visible = true;
    bool loop = false;
    bool image = false;
    MediaFit fit = MediaFit::kContain;
    std::unique_ptr<FrameMaker> maker;
    ChildVideoObj *child = nullptr;
    bool gpu = false;  // the child's compositor works in GPU mode
    // With logPushes: (picture time in the input, monotonic clock after its push), in seconds;
    // the feed thread's until it is joined.
    bool logPushes = false;
    std::vector<std::pair<double, double>> pushes;
    std::atomic<int> pushed{0};
    std::atomic<int> refused{0};
    std::atomic<bool> halt{false};  // ends this feed alone (removed while the run goes on)
    std::thread thread;
};

// A feed of `maker`'s frames at `fps` into the rectangle (x, y, w, h), not yet attached to a
// compositor (the demo's and the soak run's scenes make theirs here).
std::unique_ptr<VideoFeed> Feed_NewVideo(const std::string &name, double fps, int32_t x, int32_t y, int32_t w,
                                         int32_t h, std::unique_ptr<FrameMaker> maker);
void Feed_Start(VideoFeed &feed, const std::atomic<bool> &stop);
// Puts the feed's rectangle where its maker's pictures lie, once the maker knows; true when it
// moved (the child is not told).
bool Feed_FollowMaker(VideoFeed &feed);

#endif  // TAVO_TOOLS_DEMO_VIDEO_FEEDS_H
