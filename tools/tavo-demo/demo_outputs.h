// Where the compositor's and the mixer's output goes: the Y4M writer, the WAV samples, the
// preview snapshots, and the figures of the summary.
//
// Threads: VideoSink::OnFrame runs on the compositor's worker; it notes the delivery, gives a
// copy to each encoder (which queues it for its own thread and never blocks), shows it to the
// tap (the control server's look between two frames) and hands the
// frame (kept: it returns 0) to the sink's writer thread, which writes it and releases it with
// Tavo_VideoProc_FreeOutFrame. Without a Y4M file the frame goes back to the library at once.
// AudioSink::OnFrame runs on the mixer's worker and gives each encoder a copy too. The
// encoder list is set before the workers start and outlives them; outputs join and leave it
// while they run. Each sink's mutex guards its records; the main thread reads them only after
// the workers and the writer have stopped.
#ifndef TAVO_TOOLS_DEMO_DEMO_OUTPUTS_H
#define TAVO_TOOLS_DEMO_DEMO_OUTPUTS_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media_output.h"
#include "rgb_image.h"
#include "tavo/tavo_audio.h"
#include "tavo/tavo_video.h"
#include "y4m_file.h"

// Pictures of the preview taken at a few moments of the run.
//
// Threads: OnPreview runs on the preview's worker, the only thread that takes pictures while
// the preview is open; Write and taken() are for the main thread once it is closed.
class Snapshots {
  public:
    Snapshots(int count, uint64_t runMs, bool quiet);
    // The moments count from here (the start of the run).
    void StartClock() { start_ = std::chrono::steady_clock::now(); }
    static int OnPreview(void *user, PreviewFrame *frame);
    // snapshot-N.png and contact-sheet.png in `dir`; false with a message in `error`.
    bool Write(const std::string &dir, std::string &error) const;
    size_t taken() const { return pictures_.size(); }

  private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::vector<uint64_t> moments_;
    std::vector<RgbImage> pictures_;
    std::vector<uint64_t> takenAt_;
    bool quiet_;
};

// The encoded outputs both sinks hand their frames to.
//
// Threads: the Push calls come from the compositor's and the mixer's workers, Add and Remove
// from any thread. `mutex_` is held across a push (a copy into each encoder's queue, never a
// wait for an encoder), so once Remove returns no frame reaches the removed output.
class EncoderList {
  public:
    void Add(MediaOutput *encoder);
    void Remove(MediaOutput *encoder);
    void PushVideo(const uint8_t *const planes[3], const int32_t strides[3], uint64_t ts);
    void PushAudio(const int16_t *pcm, size_t samples, uint64_t ts);

  private:
    std::mutex mutex_;
    std::vector<MediaOutput *> encoders_;
};

struct DemoOptions;

// An encoded output of the run's size, rate and encoder settings.
MediaOutputSettings Outputs_Settings(const DemoOptions &options, const std::string &target, bool stream,
                                     int32_t audioRate);

// Sees each output frame on the compositor's worker before it goes on; must not wait.
using FrameTap = std::function<void(const YuvFrame &frame, uint64_t ts)>;

class VideoSink {
  public:
    VideoSink(AudioObj *mixer, bool quiet);
    ~VideoSink();
    // An empty `path`: no Y4M file, the frames only go to the encoders.
    bool Open(const std::string &path, int32_t width, int32_t height, int32_t fps, std::string &error);
    // Both before the compositor starts.
    void SetEncoders(EncoderList *encoders) { encoders_ = encoders; }
    void SetTap(FrameTap tap) { tap_ = std::move(tap); }
    static int OnFrame(void *user, YuvFrame *frame, int format, uint64_t ts);
    // Frames delivered while closed are let go unrecorded (the run is over).
    void Close() { open_.store(false); }
    // Writes what is still queued and closes the file; after the compositor has stopped.
    bool Finish(std::string &error);
    size_t Delivered();

    // The records, once finished.
    std::vector<std::chrono::steady_clock::time_point> arrivals;
    std::vector<uint64_t> timestamps;
    std::vector<int64_t> avOffsets;  // frame ts - the mixer's last ts at the same moment
    size_t customItems = 0;

  private:
    void WriteLoop();
    void CountCustomData(const YuvFrame &frame, uint64_t ts);

    std::mutex mutex_;
    std::condition_variable wake_;
    struct Queued {
        YuvFrame *frame;
        uint64_t ts;
    };
    std::deque<Queued> queue_;
    bool done_ = false;
    Y4mWriter writer_;
    std::thread thread_;
    AudioObj *mixer_;
    bool quiet_;
    bool writing_ = false;
    EncoderList *encoders_ = nullptr;
    FrameTap tap_;
    std::atomic<bool> open_{true};
    bool writeFailed_ = false;
};

class AudioSink {
  public:
    static int OnFrame(void *user, AudioFrame *frame);
    void Close() { open.store(false); }
    EncoderList *encoders = nullptr;  // set before the mixer starts
    bool keepSamples = true;          // for audio.wav
    std::atomic<bool> open{true};
    std::mutex mutex;
    std::vector<int16_t> samples;
    size_t sampleCount = 0;
    std::vector<uint64_t> timestamps;
};

#endif  // TAVO_TOOLS_DEMO_DEMO_OUTPUTS_H
