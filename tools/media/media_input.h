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
#include "media_shape.h"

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

    // Opens `target` and its first video stream. Its pictures are turned upright (the stream's
    // display rotation and flip) and shown at their display aspect; `width` x `height` is the
    // box they are fitted into (SetFit; 0: no box, the displayed size). False with a message
    // naming the target.
    bool Open(const std::string &target, int32_t width, int32_t height, std::string &error);
    // How pictures fill their box; before Open (contain by default).
    void SetFit(MediaFit fit) { fit_ = fit; }
    // After a failure of a URL: opens the same target again (same picture size).
    bool Reopen(std::string &error);
    // Back to the first picture of a file (and its first timestamp), whatever its B-frames, edit
    // list or start offset.
    bool Rewind();
    // From any thread: the run ends.
    void Stop() { stop_.store(true); }

    enum class Read { kPicture, kEnd, kFailed };
    // The next picture, converted into the three I420 planes given (width() x height()).
    // `seconds`: its timestamp from the stream's first. kEnd at the end of the input,
    // kFailed (with `error`) when reading or decoding failed or stalled.
    Read ReadInto(uint8_t *const planes[3], const int strides[3], double &seconds, std::string &error);
    // The same with an alpha plane (planes[3], width() x height()), filled when hasAlpha().
    Read ReadInto4(uint8_t *const planes[4], const int strides[4], double &seconds, std::string &error);
    // The next picture as ARGB (TAVO_FORMAT_ARGB) at the size it was coded at, not turned.
    bool ReadArgb(std::vector<uint8_t> &argb, int32_t &width, int32_t &height, std::string &error);

    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    // Where the pictures lie in their box (contain leaves a margin), and whether they carry
    // transparency (an alpha channel, a transparent palette entry, VP9 with alpha).
    int32_t offsetX() const { return shape_.offsetX; }
    int32_t offsetY() const { return shape_.offsetY; }
    bool hasAlpha() const { return alpha_; }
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
    bool receive(uint8_t *const planes[4], const int strides[4], double &seconds);
    bool convert(uint8_t *const planes[4], const int strides[4]);
    bool openShape(std::string &error);
    bool convertArgb(int format);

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
    MediaFit fit_ = MediaFit::kContain;
    MediaOrientation orientation_;
    MediaShape shape_;
    bool alpha_ = false;
    std::vector<uint8_t> unturned_;            // a picture before its turn
    std::vector<uint8_t> *argbOut_ = nullptr;  // ReadArgb's buffer while it reads
    int32_t argbWidth_ = 0, argbHeight_ = 0;
};

// The first picture of `target` (a PNG, a JPEG, a frame of any video), decoded as ARGB
// (TAVO_FORMAT_ARGB: bytes B, G, R, A; width * 4 per row) at its own size. False with a
// message naming it.
bool Media_ReadPicture(const std::string &target, std::vector<uint8_t> &argb, int32_t &width, int32_t &height,
                       std::string &error);

// Decoded audio: 16-bit PCM at the stream's rate, interleaved, mono or stereo (more channels
// are mixed down to two).
struct MediaAudio {
    int32_t rate = 0;
    int32_t channels = 0;
    std::vector<int16_t> samples;
};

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

// The first audio stream of a file, decoded as it plays: 16-bit PCM at the stream's rate, mono
// or stereo (more channels mixed down to two). What is held at a time is what one packet
// decodes to, whatever the file's length. At its end it falls silent, or with `loop` plays
// again from its first sample (the file is opened again).
//
// Threads: one thread (a feed's) calls everything after Open.
class MediaAudioFile {
  public:
    MediaAudioFile();
    ~MediaAudioFile();
    MediaAudioFile(const MediaAudioFile &) = delete;
    MediaAudioFile &operator=(const MediaAudioFile &) = delete;

    // Opens `target` and decodes its first samples (ended() at once when it has none). False
    // with a message naming it.
    bool Open(const std::string &target, bool loop, std::string &error);
    int32_t rate() const { return audio_.rate; }
    int32_t channels() const { return audio_.channels; }
    int32_t sourceChannels() const { return sourceChannels_; }  // the stream's own, before the mix-down
    // `frames` sample frames, silence past the end of a file played once; the number of them
    // that came from the file.
    size_t Read(int16_t *pcm, size_t frames);
    bool ended() const { return ended_.load(); }

  private:
    bool decodeMore();
    bool restart();

    MediaInterrupt interrupt_{nullptr};
    std::string target_;
    bool loop_ = false;
    std::unique_ptr<AudioDecodeRun> run_;
    int index_ = -1;
    bool eof_ = false;
    MediaAudio audio_;  // decoded and not yet read, from `at_` on
    size_t at_ = 0;
    int32_t sourceChannels_ = 0;
    std::atomic<bool> ended_{false};
};

#endif  // TAVO_TOOLS_MEDIA_MEDIA_INPUT_H
