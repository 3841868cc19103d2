// The running scene as the control API sees and edits it: sources with ids (position, size,
// layer, visibility, volume) and encoded outputs with ids. The demo's start-up path builds the
// first scene; every edit (add, change, remove, a whole new scene) goes through Apply, which
// opens what is new on the editing thread, then hands the compositor one batch of library calls
// that it runs between two output frames, so no frame shows half of a change.
//
// Threads: HTTP workers call the public functions. `editMutex_` lets one edit run at a time,
// whole (opening an input, waiting for the batch, stopping what left). `modelMutex_` guards
// sources_, outputs_ and the figures, held briefly (by readers too, and by the watcher thread,
// which turns state changes into events four times a second). The compositor's worker calls
// OnFrame (the video sink's tap) and takes `batchMutex_`, which an editor holds only to post a
// batch or read its result. Lock order: editMutex_, then modelMutex_; batchMutex_ alone.
#ifndef TAVO_TOOLS_DEMO_CONTROL_SCENE_H
#define TAVO_TOOLS_DEMO_CONTROL_SCENE_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "control_events.h"
#include "control_preview.h"
#include "demo_options.h"
#include "demo_outputs.h"
#include "demo_sources.h"
#include "input_reader.h"
#include "media_output.h"
#include "tavo/tavo_audio.h"
#include "tavo/tavo_video.h"

// A source as the scene file and the API name it.
struct SourceSpec {
    std::string id;
    std::string kind;                             // "video", "audio", "av" or "image"
    std::string path;                             // a file or a URL
    int32_t x = 0, y = 0, width = 0, height = 0;  // 0 x 0: the input's own size
    MediaFit fit = MediaFit::kContain;            // how a video fills that box
    int32_t layer = 0;
    bool visible = true;
    int32_t volume = 100;
    bool loop = false;
    bool enhance = false;
    bool HasVideo() const { return kind != "audio"; }
    bool HasAudio() const { return kind == "audio" || kind == "av"; }
};

// What an edit answers: an HTTP status, and a message (the error) or a JSON body.
struct EditResult {
    int status = 200;
    std::string body;  // JSON
};

// What the run gives the scene to edit; all of it outlives the scene.
struct LiveSetup {
    const DemoOptions *options = nullptr;
    VideoObj *video = nullptr;
    AudioObj *mixer = nullptr;
    bool gpu = false;                             // the compositor works in GPU mode
    const std::atomic<bool> *feedStop = nullptr;  // the run's stop of every feed
    EncoderList *encoders = nullptr;
    int32_t audioRate = 48000;  // of the mixer's output
    std::string renderer;
};

class LiveScene {
  public:
    // Takes in the started scene's sources (which stay the run's) and outputs.
    LiveScene(const LiveSetup &setup, SceneSources &startup, const std::vector<MediaOutput *> &outputs,
              const std::vector<std::string> &outputKinds);
    ~LiveScene();
    LiveScene(const LiveScene &) = delete;
    LiveScene &operator=(const LiveScene &) = delete;

    // The API's edits; `body` is the request's JSON text.
    EditResult GetScene();
    EditResult PutScene(const std::string &body, const std::string &besidePath);
    EditResult AddSource(const std::string &body);
    EditResult ChangeSource(const std::string &id, const std::string &body);
    EditResult RemoveSource(const std::string &id);
    EditResult AddOutput(const std::string &body);
    EditResult RemoveOutput(const std::string &id);
    EditResult Status();
    // Prometheus text.
    std::string Metrics();
    // 200 when the output runs at its rate, else 503.
    EditResult Health();

    // The compositor's worker, after each output frame went to the encoders.
    void OnFrame(const YuvFrame &frame, uint64_t ts);
    EventHub &events() { return events_; }
    PreviewGrab &preview() { return preview_; }

    // Ends the watcher and every wait; the sources and outputs the API added join the run's
    // (so that the run stops, finishes and reports them with its own). Then no call but the
    // destructor.
    void HandOver(SceneSources &sources, std::vector<std::unique_ptr<MediaOutput>> &outputs,
                  std::vector<std::string> &outputKinds);

  private:
    struct Source {
        SourceSpec spec;
        VideoFeed *video = nullptr;  // the feeds, in startup_ or owned*_
        AudioFeed *audio = nullptr;
        std::shared_ptr<InputReader> input;  // a media input's reader (null for the tools' own readers)
        uint64_t order = 0;                  // creation: equal layers keep it
        // The watcher's: the state last seen and the push rate.
        std::string state = "playing";
        int lastPushed = 0;
        double fps = 0;
    };
    struct Output {
        std::string id, kind, target;
        MediaOutput *encoder = nullptr;
        uint64_t lastDropped = 0, lastEncoded = 0, lastBytes = 0;
        bool lastConnected = true;
        double fps = 0, kbps = 0;
    };
    // Feeds made for a spec and not yet in the scene.
    struct Built {
        SourceSpec spec;
        std::unique_ptr<VideoFeed> video;
        std::unique_ptr<AudioFeed> audio;
        std::shared_ptr<InputReader> input;
    };

    EditResult apply(std::vector<SourceSpec> wanted, const std::string &what);
    EditResult build(const SourceSpec &spec, Built &built);
    void start(Built &built);
    void waitDrawable(const std::vector<Built> &built);
    // When a batch showed: from the request to the delivery of the first frame composed after
    // it (ms), that frame's output timestamp and its number (from 0, the run's first frame); ts
    // 0 and frame -1 when no frame came and the batch went in at once.
    struct Shown {
        double latencyMs = 0;
        uint64_t ts = 0;
        int64_t frame = -1;
    };
    Shown runBatch(std::vector<std::function<void()>> batch, std::chrono::steady_clock::time_point asked);
    void retire(VideoFeed *video, AudioFeed *audio, InputReader *input);
    EditResult checkSpec(const SourceSpec &spec);
    bool specsFromScene(const std::string &text, const std::string &beside, std::vector<SourceSpec> &specs,
                        std::string &error);
    std::vector<SourceSpec> currentSpecs_locked();  // caller holds modelMutex_
    std::string newId_locked(char prefix);
    void watch();
    void watchOnce();

    LiveSetup setup_;
    SceneSources &startup_;
    const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    EventHub events_;
    PreviewGrab preview_;

    std::mutex editMutex_;
    std::mutex modelMutex_;
    std::vector<Source> sources_;
    std::vector<Output> outputs_;
    std::vector<std::unique_ptr<VideoFeed>> ownedVideo_;  // added by the API, removed ones too
    std::vector<std::unique_ptr<AudioFeed>> ownedAudio_;
    std::vector<std::pair<std::string, std::shared_ptr<InputReader>>> ownedInputs_;  // by input
    std::vector<std::unique_ptr<MediaOutput>> ownedOutputs_;
    std::vector<std::string> ownedKinds_;
    uint64_t nextOrder_ = 0;
    int nextSourceId_ = 0, nextOutputId_ = 0;

    std::mutex batchMutex_;
    std::condition_variable batchDone_;
    std::vector<std::function<void()>> pending_;
    uint64_t posted_ = 0, applied_ = 0, shown_ = 0;
    std::chrono::steady_clock::time_point shownAt_{};
    uint64_t shownTs_ = 0;
    int64_t shownFrame_ = -1;
    // The delivery figures: frames out and the times of the last ones.
    uint64_t frames_ = 0;
    std::vector<std::chrono::steady_clock::time_point> recent_;  // a ring of the last deliveries
    size_t recentNext_ = 0;

    std::chrono::steady_clock::time_point lastRate_ = std::chrono::steady_clock::now();  // the watcher's
    std::atomic<bool> stopping_{false};
    std::mutex watchMutex_;  // only for the watcher's wake-up
    std::condition_variable watchWake_;
    std::thread watcher_;
};

#endif  // TAVO_TOOLS_DEMO_CONTROL_SCENE_H
