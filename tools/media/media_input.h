/*
 * Reading media with libavformat/libavcodec: whatever libavformat opens (files of any
 * container it knows, Y4M, stills, and URLs such as rtmp://, srt://, http(s)://, udp://).
 * One demuxer per input gives its pictures and its sound, decoded as they come, each placed on
 * the input's time line (seconds, jumps in the timestamps mended).
 *
 * Threads: an input belongs to one thread (its reader's, which also opens it); only Stop may
 * be called from another thread: it ends any blocking call of the input, for good.
 */
#ifndef TAVO_TOOLS_MEDIA_MEDIA_INPUT_H
#define TAVO_TOOLS_MEDIA_MEDIA_INPUT_H

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "media_common.h"
#include "media_shape.h"
#include "media_timing.h"

struct AVFormatContext;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;
struct SwrContext;

// How long a URL may take to answer (open) or to deliver the next packet before it counts as
// stalled.
constexpr std::chrono::milliseconds kMediaUrlTimeout{5000};

// True for a URL read as it comes (a scheme other than file:).
bool Media_IsLiveUrl(const std::string &target);

struct MediaInputSettings {
    std::string target;
    bool video = true;   // its first video stream (an error when it has none)
    bool audio = false;  // its first audio stream (an error when it has none)
    // The pictures are turned upright (the stream's display rotation and flip) and shown at
    // their display aspect; `width` x `height` is the box they are fitted into by `fit` (0: no
    // box, the displayed size).
    int32_t width = 0, height = 0;
    MediaFit fit = MediaFit::kContain;
    int32_t audioRate = 48000;  // the sound as 16-bit PCM at this rate (0: the stream's own)
    int32_t audioChannels = 0;  // with this many channels (0: the stream's, at most 2)
    bool live = false;          // probe only what starting needs, decode with low delay
};

class MediaInput {
  public:
    MediaInput();
    ~MediaInput();
    MediaInput(const MediaInput &) = delete;
    MediaInput &operator=(const MediaInput &) = delete;

    // Opens the input and the streams asked for. False with a message naming the target.
    bool Open(const MediaInputSettings &settings, std::string &error);
    // After a failure: the same input again.
    bool Reopen(std::string &error) { return Open(settings_, error); }
    // Back to the first picture and the first sample of a file, whatever its B-frames, edit
    // list or start offset; its time line goes on (a loop).
    bool Rewind();
    // From any thread: the run ends.
    void Stop() { stop_.store(true); }
    bool stopped() const { return stop_.load(); }

    enum class Read { kPicture, kAudio, kEnd, kFailed };
    struct Unit {
        double seconds = 0;            // on the input's time line
        double arrival = 0;            // monotonic s at which its (last) packet was read
        bool jumped = false;           // its timestamps jumped here (and were mended)
        double jump = 0;               // by how much (s)
        std::vector<int16_t> samples;  // kAudio: interleaved PCM
    };
    // The next picture (then ConvertPicture) or stretch of sound; kEnd at the end of the input,
    // kFailed (with `error`) when reading failed or stalled.
    Read Next(Unit &unit, std::string &error);
    // The picture of the last kPicture, into three I420 planes of width() x height(), and its
    // alpha plane (planes[3], of the same size) when hasAlpha() and planes[3] is set.
    bool ConvertPicture(uint8_t *const planes[4], const int strides[4]);
    // The same picture as ARGB (TAVO_FORMAT_ARGB: bytes B, G, R, A; width * 4 per row) at the
    // size it was coded at, not turned.
    bool ConvertPictureArgb(std::vector<uint8_t> &argb, int32_t &width, int32_t &height);

    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    // Where the pictures lie in their box (contain leaves a margin), and whether they carry
    // transparency (an alpha channel, a transparent palette entry, VP9 with alpha).
    int32_t offsetX() const { return shape_.offsetX; }
    int32_t offsetY() const { return shape_.offsetY; }
    bool hasAlpha() const { return alpha_; }
    double fps() const { return fps_; }  // the video's nominal rate (25 when it gives none)
    int32_t audioRate() const { return rate_; }
    int32_t audioChannels() const { return channels_; }
    int32_t sourceChannels() const { return sourceChannels_; }  // the stream's own, before the mix-down
    // Why Open failed.
    MediaFailure failure() const { return failure_; }
    // A file the input made libavformat open that the regular-file rule refused (a playlist's
    // FIFO, a URL), with the reason; empty when none was. From any thread.
    std::string Refusal() const { return interrupt_.files.Refusal(); }
    bool live() const { return settings_.live; }
    const std::string &target() const { return settings_.target; }

  private:
    void close();
    bool openStreams(std::string &error);
    bool openVideo(std::string &error);
    bool openShape(std::string &error);
    bool openAudio(std::string &error);
    bool receivePicture(Unit &unit);
    bool receiveAudio(Unit &unit);

    MediaInputSettings settings_;
    std::atomic<bool> stop_{false};
    MediaInterrupt interrupt_{&stop_};
    MediaFailure failure_ = MediaFailure::kNone;
    AVFormatContext *format_ = nullptr;
    AVPacket *packet_ = nullptr;
    AVFrame *frame_ = nullptr;
    // Video.
    int videoIndex_ = -1;
    AVCodecContext *video_ = nullptr;
    SwsContext *scaler_ = nullptr;
    MediaStreamTime videoTime_;
    double videoArrival_ = 0;
    int32_t width_ = 0, height_ = 0;
    double fps_ = 25;
    MediaOrientation orientation_;
    MediaShape shape_;
    bool alpha_ = false;
    std::vector<uint8_t> unturned_;  // a picture before its turn
    // Audio.
    int audioIndex_ = -1;
    AVCodecContext *audio_ = nullptr;
    SwrContext *resampler_ = nullptr;
    MediaStreamTime audioTime_;
    double audioArrival_ = 0;
    int32_t rate_ = 0, channels_ = 0;
    int32_t sourceChannels_ = 0;
    bool draining_ = false;
};

// The first picture of `target` (a PNG, a JPEG, a frame of any video), decoded as ARGB
// (TAVO_FORMAT_ARGB) at its own size. False with a message naming it.
bool Media_ReadPicture(const std::string &target, std::vector<uint8_t> &argb, int32_t &width, int32_t &height,
                       std::string &error);

#endif  // TAVO_TOOLS_MEDIA_MEDIA_INPUT_H
