/*
 * Reading media with libavformat/libavcodec: whatever libavformat opens (files of any
 * container it knows, Y4M, stills, and URLs such as rtmp://, srt://, http(s)://, udp://).
 *
 * Threads: a video reader belongs to one thread (a feed's); only Stop may be called from
 * another thread: it ends any blocking call of the reader, for good.
 */
#ifndef TAVO_TOOLS_MEDIA_MEDIA_INPUT_H
#define TAVO_TOOLS_MEDIA_MEDIA_INPUT_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media_common.h"

struct AVFormatContext;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

// How long a URL may take to answer (open) or to deliver the next packet before it counts as
// stalled.
constexpr std::chrono::milliseconds kMediaUrlTimeout{5000};

// The first video stream of an input, decoded and converted to I420 of a chosen size.
class MediaVideoReader {
  public:
    MediaVideoReader();
    ~MediaVideoReader();
    MediaVideoReader(const MediaVideoReader &) = delete;
    MediaVideoReader &operator=(const MediaVideoReader &) = delete;

    // Opens `target` and its first video stream. `width` x `height`: the size of the pictures
    // (0: the stream's own, cropped to even sides). False with a message naming the target.
    bool Open(const std::string &target, int32_t width, int32_t height, std::string &error);
    // After a failure of a URL: opens the same target again (same picture size).
    bool Reopen(std::string &error);
    // Back to the first picture of a file.
    bool Rewind();
    // From any thread: the run ends.
    void Stop() { stop_.store(true); }

    enum class Read { kPicture, kEnd, kFailed };
    // The next picture, converted into the three I420 planes given (width() x height()).
    // `seconds`: its timestamp from the stream's first. kEnd at the end of the input,
    // kFailed (with `error`) when reading or decoding failed or stalled.
    Read ReadInto(uint8_t *const planes[3], const int strides[3], double &seconds, std::string &error);

    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    double fps() const { return fps_; }  // the stream's nominal rate (25 when it gives none)
    bool isUrl() const { return url_; }
    const std::string &target() const { return target_; }
    // Why the last Open failed.
    MediaFailure failure() const { return failure_; }
    // A file the input made libavformat open that the regular-file rule refused (a playlist's
    // FIFO, a URL), with the reason; empty when none was.
    std::string Refusal() const { return interrupt_.files.Refusal(); }

  private:
    void close();
    bool receive(uint8_t *const planes[3], const int strides[3], double &seconds);
    bool convert(uint8_t *const planes[3], const int strides[3]);

    std::atomic<bool> stop_{false};
    MediaInterrupt interrupt_{&stop_};
    std::string target_;
    bool url_ = false;
    MediaFailure failure_ = MediaFailure::kNone;
    int32_t width_ = 0, height_ = 0;
    int32_t askedWidth_ = 0, askedHeight_ = 0;
    double fps_ = 25;
    AVFormatContext *format_ = nullptr;
    AVCodecContext *decoder_ = nullptr;
    AVFrame *frame_ = nullptr;
    AVPacket *packet_ = nullptr;
    SwsContext *scaler_ = nullptr;
    int stream_ = -1;
    double timeBase_ = 0;
    int64_t firstPts_ = INT64_MIN;
    bool draining_ = false;
};

// The first audio stream of a file, decoded whole: 16-bit PCM at the stream's rate,
// interleaved, mono or stereo (more channels are mixed down to two).
struct MediaAudio {
    int32_t rate = 0;
    int32_t channels = 0;
    std::vector<int16_t> samples;
};

// At most `maxSeconds` of the audio of `target`. False with a message naming it.
bool Media_DecodeAudio(const std::string &target, double maxSeconds, MediaAudio &audio, std::string &error);

struct AudioDecodeRun;

// The first audio stream of a URL, decoded on its own thread into a buffer of at most two
// seconds of 16-bit PCM (mono or stereo, at the rate the stream had when it was opened). A URL
// that fails or stalls is opened again with back-off; meanwhile reads give silence.
//
// Threads: the decoding thread appends to the buffer, the reader's thread (a feed's) takes
// from it; `mutex_` guards the buffer and `primed_`.
class MediaAudioStream {
  public:
    MediaAudioStream();
    ~MediaAudioStream();  // ends the decoding thread (and any wait of it)
    MediaAudioStream(const MediaAudioStream &) = delete;
    MediaAudioStream &operator=(const MediaAudioStream &) = delete;

    // Opens `target` and starts decoding. False with a message naming it.
    bool Open(const std::string &target, std::string &error);
    int32_t rate() const { return rate_; }
    int32_t channels() const { return channels_; }
    // `frames` sample frames of what has arrived, silence for the rest.
    void Read(int16_t *pcm, size_t frames);
    int Reconnects() const { return reconnects_.load(); }
    const char *State() const { return down_.load() ? "reconnecting" : "playing"; }
    // Why Open failed.
    MediaFailure failure() const { return failure_; }

  private:
    void run(std::unique_ptr<AudioDecodeRun> decode, int index);
    void append(std::vector<int16_t> &samples);

    std::atomic<bool> stop_{false};
    MediaInterrupt interrupt_{&stop_};
    std::string target_;
    int32_t rate_ = 0, channels_ = 0;  // set by Open before the thread starts
    MediaFailure failure_ = MediaFailure::kNone;
    std::atomic<int> reconnects_{0};
    std::atomic<bool> down_{false};  // lost, being opened again
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<int16_t> buffer_;
    bool primed_ = false;
    std::thread thread_;
};

// Whether `target` has a video stream and an audio stream; false with a message when it cannot
// be opened.
bool Media_Probe(const std::string &target, bool &hasVideo, bool &hasAudio, std::string &error);

#endif  // TAVO_TOOLS_MEDIA_MEDIA_INPUT_H
