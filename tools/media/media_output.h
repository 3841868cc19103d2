/*
 * One encoded output: H.264 (libx264, zero-latency tuning, a keyframe every 2 s) and AAC,
 * muxed into a file (container by its extension) or a live stream (rtmp:// as FLV, srt:// and
 * udp:// as MPEG-TS). A stream whose server goes away is reconnected with back-off; what
 * arrives meanwhile is dropped and counted.
 *
 * Threads: PushVideo and PushAudio are called from the compositor's and the mixer's workers;
 * they copy what they are given into a bounded queue and never wait for the encoder (a full
 * queue drops). One encoder thread per output takes from the queue, encodes and writes.
 * `mutex_` guards the queue, the time origin and the figures; the encoder thread holds it only
 * to take an item or to update a figure, never while encoding or writing.
 */
#ifndef TAVO_TOOLS_MEDIA_MEDIA_OUTPUT_H
#define TAVO_TOOLS_MEDIA_MEDIA_OUTPUT_H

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

struct MediaOutputSettings {
    std::string target;  // a file name, or a URL for a stream
    bool stream = false;
    int32_t width = 0, height = 0, fps = 25;
    int32_t videoKbps = 2500;
    int32_t audioKbps = 128;
    int32_t audioRate = 48000;  // of the mono PCM pushed
    std::string preset = "veryfast";
};

struct MediaOutputFigures {
    uint64_t videoIn = 0;        // frames pushed
    uint64_t videoEncoded = 0;   // frames written
    uint64_t videoDropped = 0;   // queue full or stream down
    uint64_t audioIn = 0;        // PCM buffers pushed
    uint64_t audioDropped = 0;   // buffers dropped (queue full or stream down)
    uint64_t reconnects = 0;     // successful reconnections of a stream
    uint64_t bytes = 0;          // that reached the file or the stream's socket
    bool complete = true;        // a file: everything and its trailer reached it
    double avStartOffsetMs = 0;  // first audio sample - first video frame, output timestamps
    // From a frame's output timestamp (the library's monotonic ms clock) to its packet handed
    // to the file or the server's socket, ms.
    double latencyP50Ms = 0, latencyP99Ms = 0;
    bool connected = false;
};

// The container a file name asks for, by its extension: "mp4", "matroska", "mov", "flv",
// "mpegts", or empty.
std::string Media_ContainerOf(const std::string &target, bool stream);

class MediaOutput {
  public:
    MediaOutput();
    ~MediaOutput();
    MediaOutput(const MediaOutput &) = delete;
    MediaOutput &operator=(const MediaOutput &) = delete;

    // Opens the encoders and the file, or connects the stream, and starts the encoder thread.
    // False with a message naming the target.
    bool Open(const MediaOutputSettings &settings, std::string &error);
    // Copies of one I420 frame of the opened size and of mono PCM; `ts`: the library's output
    // timestamp in ms.
    void PushVideo(const uint8_t *const planes[3], const int32_t strides[3], uint64_t ts);
    void PushAudio(const int16_t *pcm, size_t samples, uint64_t ts);
    // Encodes what is queued, flushes the encoders and writes the trailer. False when the file
    // could not be written (or a stream never got anything out), with a message.
    bool Close(std::string &error);

    MediaOutputFigures Figures();
    const std::string &target() const { return settings_.target; }

    struct Queued;
    struct Codecs;

  private:
    struct AVFrame *poolFrame();
    // Milliseconds of `ts` on the output's time line; the first timestamp pushed is its zero.
    // Caller holds mutex_.
    int64_t msOnTimeLine_locked(uint64_t ts);
    void encodeLoop();
    bool take(std::unique_ptr<Queued> &item);
    void handle(Queued &item);
    bool connect(bool first, std::string &error);
    void disconnect(const std::string &why);
    void tryReconnect();
    bool writePacket(struct AVPacket *packet, int streamIndex);
    void encodeAudio(bool flush);
    void drainEncoder(int streamIndex);

    MediaOutputSettings settings_;
    std::atomic<bool> stop_{false};
    MediaInterrupt interrupt_{&stop_, false};
    std::unique_ptr<Codecs> codecs_;       // the encoder thread's alone once started
    struct AVBufferPool *pool_ = nullptr;  // of video frames; thread-safe itself

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::unique_ptr<Queued>> queue_;
    size_t queuedVideo_ = 0, queuedAudio_ = 0;
    bool closing_ = false;
    bool haveOrigin_ = false;
    uint64_t origin_ = 0;  // the first timestamp pushed: time zero of the output
    MediaOutputFigures figures_;
    std::vector<double> latencies_;  // ms, of the video packets written
    std::string writeError_;
    std::thread thread_;
};

#endif  // TAVO_TOOLS_MEDIA_MEDIA_OUTPUT_H
