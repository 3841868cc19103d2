// The media inputs of a run (files and URLs through the media layer): one reader thread per
// input opens it, so that a slow or dead input delays nobody else, and decodes its pictures and
// its sound as they come for the input's video feed (a FrameMaker) and audio feed (an
// AudioFill), which push them on one time line:
// - a file plays in real time by its timestamps from the run's start (its first picture is
//   pushed before the first output frame is made); a jump of its timestamps is mended;
// - a live input (a URL, or what the user marks live) is pushed at its live edge: as soon as
//   its pictures are decoded, held only for the jitter the input shows, and what is older than
//   the run's latency budget is dropped (counted);
// - its sound is placed so that what the input shows and what it sounds together come out of
//   the mixer together (see InputReader::AudioStarted).
//
// Threads: the reader's own (open, read, decode, reconnect); the video feed's (Next, DueAt);
// the audio feed's (the fill); the main thread (Start, Stop, the figures). `mutex_` guards the
// picture queue, the sound buffer, the time mapping and the state; the reader holds it only to
// hand over what it decoded, never while it reads, decodes or waits to reconnect.
#ifndef TAVO_TOOLS_DEMO_INPUT_READER_H
#define TAVO_TOOLS_DEMO_INPUT_READER_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "audio_feeds.h"
#include "media_input.h"
#include "media_timing.h"
#include "video_feeds.h"

// What every input of a run shares: when the output started, the latency budget of live
// inputs, and how the mixer's output is placed on the encoders' time line.
struct InputRunClock {
    std::atomic<double> start{0};  // monotonic s of the run's first output frame (0: not yet)
    double maxLatency = 0.2;       // s, the budget of a live input's backlog
    // The output's frame period (s): a picture shows from the first output frame at or after
    // its push, half a period later on average; its sound is placed as late.
    double outputPeriod = 0.04;
    // What the encoders take off the mixer's timestamps for the mixer's own buffering (s).
    double audioPathDelay = 0.16;
    MixerBeat *beat = nullptr;  // the audio feeds start on it (set before the sources are built)
};

class InputReader : public std::enable_shared_from_this<InputReader> {
  public:
    enum class State { kOpening, kPlaying, kEnded, kReconnecting, kFailed };

    InputReader(MediaInputSettings settings, bool loop, std::shared_ptr<const InputRunClock> clock);
    ~InputReader();  // stops and joins the reader
    InputReader(const InputReader &) = delete;
    InputReader &operator=(const InputReader &) = delete;

    void Start();  // the reader thread: opens the input and reads it
    void Stop();   // from any thread: the run ends (any wait of the reader ends)
    // Waits until the input opened or failed its first attempt, at most until `deadline`. False
    // while it is still at it; `error` is set when it failed (a URL goes on trying).
    bool WaitOpened(std::chrono::steady_clock::time_point deadline, std::string &error);
    // The input's pictures for its video feed, and its sound for its audio feed (each keeps
    // the reader).
    std::unique_ptr<FrameMaker> Video();
    AudioFill Sound();
    // The audio feed's first push: sample 0 of the feed comes out of the mixer stamped
    // `outputSeconds` (the mixer's clock, in s).
    void AudioStarted(double outputSeconds);

    State state() const;
    const char *StateName() const;
    bool opened() const { return everOpened_.load(); }
    MediaFailure failure() const;  // why the last opening failed
    std::string Refusal() const { return input_.Refusal(); }
    int reconnects() const { return reconnects_.load(); }
    int picturesDropped() const { return picturesDropped_.load(); }
    int32_t width() const { return width_.load(); }
    int32_t height() const { return height_.load(); }
    // Where its pictures lie in their box (contain leaves a margin).
    int32_t offsetX() const { return offsetX_.load(); }
    int32_t offsetY() const { return offsetY_.load(); }
    double fps() const { return fps_.load(); }
    int32_t audioRate() const { return settings_.audioRate; }
    int32_t audioChannels() const { return channels_.load(); }
    const std::string &target() const { return settings_.target; }
    const std::string &lastError();

    // For the video feed (InputReader's own maker).
    // The next picture and when it is due; `preroll` for a file's first, before the run starts.
    // `alpha`: its alpha plane (width x height, packed, a heap block the caller owns), or null
    // for an opaque input.
    YuvFrame *TakePicture(double &due, double &seconds, bool &preroll, uint8_t *&alpha);
    void FillSound(int16_t *pcm, size_t frames, uint64_t first);

  private:
    struct Picture {
        YuvFrame *frame;
        uint8_t *alpha;  // null when opaque
        double seconds;
    };
    void run();
    bool openFirst();
    bool reconnect(const std::string &why);
    void readLoop();
    void handPicture(MediaInput::Unit &unit);
    void handSound(MediaInput::Unit &unit);
    void waitForRoom();
    double dueOf_locked(double seconds);
    void noteFirst_locked(double seconds);
    void pause(std::chrono::milliseconds length);
    void setState(State state);
    void noteShape();

    const MediaInputSettings settings_;
    const bool loop_;
    const std::shared_ptr<const InputRunClock> clock_;
    MediaInput input_;  // the reader thread's alone (Stop from others)
    std::thread thread_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    State state_ = State::kOpening;
    std::string error_;
    std::deque<Picture> pictures_;
    MediaLiveEdge edge_;
    double firstSeconds_ = 0;  // the line's zero for a file: its first unit, when far from 0
    bool sawUnit_ = false;
    double firstUnitAt_ = 0;  // monotonic s at which the reader handed its first unit
    double fileStart_ = 0;    // monotonic s at which a file's zero is due: the run's start, or later
    MediaFailure failure_ = MediaFailure::kNone;
    bool prerolled_ = false;  // a file's first picture went out before the run started
    // The sound: interleaved samples from `soundStart_` (s on the input's line) on.
    std::deque<int16_t> sound_;
    double soundStart_ = 0;
    double soundCursor_ = 0;  // the next sample the fill gives (s on the line)
    bool cursorSet_ = false;
    double audioZero_ = 0;  // monotonic s at which the content of the feed's sample 0 is due
    bool audioStarted_ = false;
    bool jumpLogged_ = false;

    std::atomic<bool> everOpened_{false};
    std::atomic<int> reconnects_{0};
    std::atomic<int> picturesDropped_{0};
    std::atomic<int32_t> width_{0}, height_{0}, channels_{0};
    std::atomic<int32_t> offsetX_{0}, offsetY_{0};
    std::atomic<double> fps_{25};
};

#endif  // TAVO_TOOLS_DEMO_INPUT_READER_H
