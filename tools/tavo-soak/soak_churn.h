// The soak's scene: the demo's sources on a compositor and a mixer that stay, and a cycle of
// churn around them: sources created and deleted, the preview and the watermark switched on
// and off, custom-data missions, Stop and Start, size changes, and a GPU-mode compositor made
// and deleted. Each cycle ends in the state it began in, so samples taken at cycle ends compare.
//
// Threads: the main thread runs the cycle; each feed pushes from its own thread; the workers
// call the discarding sinks.
#ifndef TAVO_TOOLS_SOAK_SOAK_CHURN_H
#define TAVO_TOOLS_SOAK_SOAK_CHURN_H

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "audio_feeds.h"
#include "video_feeds.h"

class SoakScene {
  public:
    explicit SoakScene(std::string workDir) : workDir_(std::move(workDir)) {}
    ~SoakScene();
    bool Start();
    // One cycle of churn, about `seconds` long.
    void RunCycle(int index, double seconds);
    void Finish();
    size_t videoFrames() const { return videoFrames_.load(); }

  private:
    struct VideoRun {
        std::unique_ptr<VideoFeed> feed;
        std::atomic<bool> stop{false};
    };
    struct AudioRun {
        std::unique_ptr<AudioFeed> feed;
        std::atomic<bool> stop{false};
    };
    void AddVideo(VideoObj *video, std::unique_ptr<VideoFeed> feed, std::vector<std::unique_ptr<VideoRun>> &into);
    void AddAudio(std::unique_ptr<AudioFeed> feed);
    static void StopVideo(VideoRun &run);
    void Resize(int32_t width, int32_t height);
    void GpuRound();
    static int CountFrame(void *user, YuvFrame *frame, int format, uint64_t ts);
    static int DropAudio(void *user, AudioFrame *frame);
    static int DropPreview(void *user, PreviewFrame *frame);

    std::string workDir_;
    VideoObj *video_ = nullptr;
    AudioObj *mixer_ = nullptr;
    std::vector<std::unique_ptr<VideoRun>> videoRuns_;
    std::vector<std::unique_ptr<AudioRun>> audioRuns_;
    std::atomic<size_t> videoFrames_{0};
};

#endif  // TAVO_TOOLS_SOAK_SOAK_CHURN_H
