// Encoding and muxing of one output on its own thread.
#include "media_output.h"

#include "tool_text.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kMaxQueuedAudio = 100;  // 2 s of the mixer's 20 ms buffers
// The wait after a loss. Failed attempts double it: 500 ms, then 1, 2, 4 and 8 s, where
// kLongestBackoff holds it.
constexpr std::chrono::milliseconds kFirstBackoff{500};
constexpr std::chrono::milliseconds kLongestBackoff{8000};
constexpr std::chrono::milliseconds kFileWriteLimit{60000};
// 1048576 latencies, about 9.7 hours at 30 fps; later frames are still encoded and counted but no
// longer enter the percentiles.
constexpr size_t kMaxLatencySamples = 1 << 20;
constexpr std::chrono::milliseconds kStreamWriteLimit{5000};
// How long a stream that listens (srt://...?mode=listener) waits for its first caller.
constexpr std::chrono::milliseconds kFirstCallerLimit{30000};

// The clock of the library's timestamps.
int64_t monotonicMs() {
    // Must be the clock that the timestamps given to PushVideo come from, because writePacket
    // subtracts one from the other to get a latency.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Nearest rank without interpolation: for five values and q = 0.5 the index is 0.5 * 4 + 0.5 =
// 2.5, cut to 2, the middle one. The vector comes by value, so sorting leaves the caller's order
// alone.
double percentileOf(std::vector<double> values, double q) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(q * static_cast<double>(values.size() - 1) + 0.5)];
}

std::string quoted(const std::string &target) {
    return Text_Quote(target);
}

bool startsWith(const std::string &text, const char *prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

std::string lowerExtension(const std::string &target) {
    const size_t dot = target.rfind('.');
    const size_t slash = target.rfind('/');
    // A dot before the last slash belongs to a directory: "out.d/clip" has no extension, while
    // "out.d/Clip.MP4" gives "mp4".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return "";
    }
    std::string ext = target.substr(dot + 1);
    // The unsigned char parameter matters: std::tolower is undefined for the negative values a
    // plain char can take in a UTF-8 name.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

// A URL whose own query asks for `key` (its value wins over ours).
bool urlSets(const std::string &url, const char *key) {
    const size_t query = url.find('?');
    if (query == std::string::npos) {
        return false;
    }
    const std::string wanted = std::string(key) + "=";
    // Looks only where a parameter starts, after the '?' or an '&', so "?my_pkt_size=9" does not
    // count as setting pkt_size.
    for (size_t at = query + 1; at < url.size();) {
        if (url.compare(at, wanted.size(), wanted) == 0) {
            return true;
        }
        const size_t next = url.find('&', at);
        at = next == std::string::npos ? url.size() : next + 1;
    }
    return false;
}

bool listens(const std::string &url) {
    return startsWith(url, "srt://") && url.find("mode=listener") != std::string::npos;
}

// The protocol options of a live stream, where its URL does not set them.
void streamOptions(const std::string &url, AVDictionary **options) {
    // Set whatever the URL says, in microseconds: 5000 ms become "5000000". The two options below
    // give way to the URL.
    const std::string micros = std::to_string(std::chrono::microseconds(kStreamWriteLimit).count());
    av_dict_set(options, "rw_timeout", micros.c_str(), 0);
    if (startsWith(url, "udp://") && !urlSets(url, "pkt_size")) {
        // Seven whole TS packets per datagram, what receivers of MPEG-TS over UDP expect: a
        // lost datagram then costs whole packets, not the halves of two.
        av_dict_set(options, "pkt_size", "1316", 0);
    }
    if (startsWith(url, "srt://") && !urlSets(url, "linger")) {
        // Live mode would drop what is still unacknowledged at close: the end of the stream.
        av_dict_set(options, "linger", "2", 0);
    }
}

// The first connection of a listening stream waits for its caller; every other connection
// (and every reconnection, which is tried again and again) gets the write limit.
std::chrono::milliseconds connectLimit(const MediaOutputSettings &s, bool first) {
    if (!s.stream) {
        return kFileWriteLimit;
    }
    return first && listens(s.target) ? kFirstCallerLimit : kStreamWriteLimit;
}

}  // namespace

// A stream's container follows from its scheme and a file's from its extension, without regard to
// case. The empty string means unsupported, and Open turns it into an error before anything is
// allocated for encoding.
std::string Media_ContainerOf(const std::string &target, bool stream) {
    if (stream) {
        if (startsWith(target, "rtmp://") || startsWith(target, "rtmps://")) {
            return "flv";
        }
        if (startsWith(target, "srt://") || startsWith(target, "udp://")) {
            return "mpegts";
        }
        return "";
    }
    const std::string ext = lowerExtension(target);
    static const struct {
        const char *ext, *format;
    } kByExtension[] = {{"mp4", "mp4"}, {"m4v", "mp4"},   {"mkv", "matroska"}, {"mov", "mov"},
                        {"flv", "flv"}, {"ts", "mpegts"}, {"m2ts", "mpegts"}};
    for (const auto &row : kByExtension) {
        if (ext == row.ext) {
            return row.format;
        }
    }
    return "";
}

// One picture or one stretch of sound on its way from a Push call to the encoder thread. It owns
// its frame, so dropping the item at any point gives the buffer back to the pool; a copy would
// free the frame twice, which is why items travel in a unique_ptr.
struct MediaOutput::Queued {
    bool video = false;
    AVFrame *frame = nullptr;  // video
    std::vector<int16_t> pcm;  // audio
    int64_t ms = 0;            // from the output's time origin
    uint64_t ts = 0;           // the library's timestamp
    ~Queued() { av_frame_free(&frame); }
};

// The encoder thread's state: encoders, muxer, timestamps, reconnection.
struct MediaOutput::Codecs {
    std::string container;
    AVCodecContext *video = nullptr;
    AVCodecContext *audio = nullptr;
    AVFormatContext *mux = nullptr;
    AVFrame *audioFrame = nullptr;
    AVPacket *packet = nullptr;
    bool up = false;  // the muxer is open and writable
    bool wroteAny = false;
    uint64_t bytesBefore = 0;  // what earlier connections of a stream handed over
    // Starts at -1 so that the first picture may have pts 0. It outlives a reconnection, which
    // keeps the pts rising for the encoder that goes on.
    int64_t lastVideoPts = -1;
    int64_t audioNextPts = INT64_MIN;  // of the first sample in `pending`; unset after a gap
    std::vector<float> pending;
    bool forceKey = false;
    int64_t firstVideoMs = -1, firstAudioMs = -1;
    // Pairs each frame sent to the encoder with the packet that leaves it, first in, first out,
    // for the latency figure.
    std::deque<std::pair<int64_t, uint64_t>> inFlight;  // pts and library timestamp of frames sent
    std::chrono::milliseconds backoff = kFirstBackoff;
    Clock::time_point nextAttempt{};

    ~Codecs() {
        // The muxer is still here after a failed file write or a finished run. In the finished
        // case its I/O is closed already and avio_closep finds a null pointer, which it accepts.
        if (mux != nullptr) {
            avio_closep(&mux->pb);
            avformat_free_context(mux);
        }
        av_packet_free(&packet);
        av_frame_free(&audioFrame);
        avcodec_free_context(&video);
        avcodec_free_context(&audio);
    }
};

namespace {

AVCodecContext *openVideoEncoder(const MediaOutputSettings &s, bool globalHeader, std::string &error) {
    const AVCodec *codec = avcodec_find_encoder_by_name("libx264");
    AVCodecContext *c = codec != nullptr ? avcodec_alloc_context3(codec) : nullptr;
    if (c == nullptr) {
        error = "this FFmpeg has no libx264 encoder";
        return nullptr;
    }
    c->width = s.width;
    c->height = s.height;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    // One tick per frame, so a pts is simply a frame number; handle converts milliseconds into it.
    c->time_base = AVRational{1, s.fps};
    c->framerate = AVRational{s.fps, 1};
    c->gop_size = 2 * s.fps;  // a keyframe every 2 s
    // Equal to gop_size and joined by scenecut=0 below, so keyframes fall at even distances: every
    // 60 frames at 30 fps. Forced ones come in addition.
    c->keyint_min = 2 * s.fps;
    // Packets leave in the order of the frames, which the inFlight queue in writePacket depends
    // on.
    c->max_b_frames = 0;
    c->bit_rate = static_cast<int64_t>(s.videoKbps) * 1000;
    std::string params = "scenecut=0";
    if (s.stream) {  // constant bit rate with a one-second VBV buffer
        // Minimum, maximum and target rate are the same, and the buffer holds one second of it:
        // 2500 kbit/s gives 2500000 for all four. A file keeps only the target rate.
        c->rc_max_rate = c->bit_rate;
        c->rc_min_rate = c->bit_rate;
        c->rc_buffer_size = static_cast<int>(c->bit_rate);
        params += ":nal-hrd=cbr";
    }
    if (globalHeader) {
        // Containers such as MP4 and FLV want the codec's parameter sets once in the header and
        // not before each keyframe. The flag must be set before the encoder is opened.
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    AVDictionary *options = nullptr;
    av_dict_set(&options, "preset", s.preset.c_str(), 0);
    av_dict_set(&options, "tune", "zerolatency", 0);
    av_dict_set(&options, "x264-params", params.c_str(), 0);
    const int result = avcodec_open2(c, codec, &options);
    av_dict_free(&options);
    if (result < 0) {
        error = "cannot open the H.264 encoder (" + Media_ErrorText(result) + ")";
        // Also sets c to null, so the return below tells the caller of the failure.
        avcodec_free_context(&c);
    }
    return c;
}

AVCodecContext *openAudioEncoder(const MediaOutputSettings &s, bool globalHeader, std::string &error) {
    const AVCodec *codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    AVCodecContext *c = codec != nullptr ? avcodec_alloc_context3(codec) : nullptr;
    if (c == nullptr) {
        error = "this FFmpeg has no AAC encoder";
        return nullptr;
    }
    // Planar float and one channel: the samples lie in a single plane, which is why encodeAudio
    // fills data[0] alone.
    c->sample_fmt = AV_SAMPLE_FMT_FLTP;
    c->sample_rate = s.audioRate;
    av_channel_layout_default(&c->ch_layout, 1);
    c->bit_rate = static_cast<int64_t>(s.audioKbps) * 1000;
    // One tick per sample, so the sound's pts is a running count of samples.
    c->time_base = AVRational{1, s.audioRate};
    if (globalHeader) {
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    const int result = avcodec_open2(c, codec, nullptr);
    if (result < 0) {
        error = "cannot open the AAC encoder (" + Media_ErrorText(result) + ")";
        avcodec_free_context(&c);
    }
    return c;
}

}  // namespace

MediaOutput::MediaOutput() = default;

MediaOutput::~MediaOutput() {
    std::string ignored;
    Close(ignored);
}

// Prepares encoders, pool and first connection on the caller's thread, so that a bad target fails
// here with a message, and starts the encoder thread last, when all it uses exists. A failure
// leaves what was made to Close or the destructor.
bool MediaOutput::Open(const MediaOutputSettings &settings, std::string &error) {
    Media_Init();
    settings_ = settings;
    codecs_ = std::make_unique<Codecs>();
    Codecs &c = *codecs_;
    c.container = Media_ContainerOf(settings.target, settings.stream);
    if (c.container.empty()) {
        error = settings.stream ? "cannot stream to " + quoted(settings.target) +
                                      ": only rtmp://, rtmps://, srt:// and udp:// URLs are supported"
                                : "cannot tell the container of " + quoted(settings.target) +
                                      " from its extension (.mp4, .mkv, .mov, .flv or .ts)";
        return false;
    }
    // The encoders need to know the container's wish for global headers before any muxer exists.
    // They are opened once and then serve every later connection.
    const AVOutputFormat *format = av_guess_format(c.container.c_str(), nullptr, nullptr);
    const bool globalHeader = format != nullptr && (format->flags & AVFMT_GLOBALHEADER) != 0;
    c.video = openVideoEncoder(settings, globalHeader, error);
    c.audio = c.video != nullptr ? openAudioEncoder(settings, globalHeader, error) : nullptr;
    c.audioFrame = av_frame_alloc();
    c.packet = av_packet_alloc();
    const size_t chroma =
        static_cast<size_t>((settings.width + 1) / 2) * static_cast<size_t>((settings.height + 1) / 2);
    // Has to agree with the plane layout in poolFrame. At 1920x1080 that is 2073600 bytes of luma,
    // twice 518400 of chroma and 64 to spare: 3110464.
    pool_ = av_buffer_pool_init(static_cast<size_t>(settings.width) * settings.height + 2 * chroma + 64, nullptr);
    // c.audio is also null when the video encoder failed, so this one test covers both encoders.
    if (c.audio == nullptr || c.audioFrame == nullptr || c.packet == nullptr || pool_ == nullptr) {
        return false;
    }
    // May hold the caller for as long as connectLimit allows, which is 30 s for a stream that
    // waits for its first caller.
    if (!connect(true, error)) {
        return false;
    }
    {
        // The thread is not running yet, but Figures may already be called from another one.
        std::lock_guard<std::mutex> lock(mutex_);
        figures_.connected = true;
    }
    thread_ = std::thread(&MediaOutput::encodeLoop, this);
    return true;
}

// Opens the muxer on the target and writes its header. The encoder thread's (or Open's).
bool MediaOutput::connect(bool first, std::string &error) {
    Codecs &c = *codecs_;
    if (avformat_alloc_output_context2(&c.mux, nullptr, c.container.c_str(), settings_.target.c_str()) < 0) {
        error = "cannot make a " + c.container + " muxer for " + quoted(settings_.target);
        return false;
    }
    interrupt_.Attach(c.mux);
    // The order sets the stream numbers, 0 for video and 1 for sound, that writePacket and
    // drainEncoder are called with.
    for (AVCodecContext *encoder : {c.video, c.audio}) {
        AVStream *stream = avformat_new_stream(c.mux, nullptr);
        if (stream == nullptr || avcodec_parameters_from_context(stream->codecpar, encoder) < 0) {
            error = "cannot add a stream to " + quoted(settings_.target);
            avformat_free_context(c.mux);
            c.mux = nullptr;
            return false;
        }
        // Only a proposal: writing the header may replace it with the container's own, so
        // writePacket converts to whatever the stream has by then.
        stream->time_base = encoder->time_base;
    }
    AVDictionary *options = nullptr;
    if (settings_.stream) {
        streamOptions(settings_.target, &options);
        // A packet leaves as soon as it is muxed, not when libav's buffer happens to fill.
        c.mux->flags |= AVFMT_FLAG_FLUSH_PACKETS;
    }
    const std::chrono::milliseconds limit = connectLimit(settings_, first);
    interrupt_.Arm(limit);
    interrupt_.FollowStopAll(true);  // a run that stops waits for no server
    // The interrupt is passed here as well as attached to the muxer, because this call blocks on
    // the connection before the muxer does any I/O.
    int result =
        avio_open2(&c.mux->pb, settings_.target.c_str(), AVIO_FLAG_WRITE, &c.mux->interrupt_callback, &options);
    av_dict_free(&options);
    if (result >= 0) {
        // The header gets a limit of its own, so a caller who turns up late in a listener's wait
        // does not use it up.
        interrupt_.Arm(settings_.stream ? kStreamWriteLimit : kFileWriteLimit);
        result = avformat_write_header(c.mux, nullptr);
    }
    interrupt_.FollowStopAll(false);
    if (result < 0) {
        error = (settings_.stream ? "cannot connect to " : "cannot write ") + quoted(settings_.target) + ": " +
                (interrupt_.TimedOut() ? "no answer within " + std::to_string(limit.count() / 1000) + " s"
                                       : Media_ErrorText(result));
        avio_closep(&c.mux->pb);
        avformat_free_context(c.mux);
        c.mux = nullptr;
        return false;
    }
    c.up = true;
    // A receiver of the new connection has no earlier picture to decode from, so the next frame
    // must be a keyframe.
    c.forceKey = true;
    // Packets discarded when the connection broke never took their entries off this queue. Old
    // entries would pair the next packets with the wrong frames and spoil the latencies.
    c.inFlight.clear();
    // The sound encoded before the break is behind us. Unset, the pts is derived afresh from the
    // next buffer's timestamp, so the sound meets the pictures again after the gap.
    c.audioNextPts = INT64_MIN;
    c.pending.clear();
    return true;
}

// Gives up a stream's connection without a trailer but keeps both encoders open. It takes mutex_
// itself, and a std::mutex cannot be taken twice, so no caller may hold it.
void MediaOutput::disconnect(const std::string &why) {
    Codecs &c = *codecs_;
    std::fprintf(stderr, "tavo-demo: stream %s lost (%s); reconnecting\n", quoted(settings_.target).c_str(),
                 why.c_str());
    // Read before the I/O is closed, which takes the counter with it. A new connection counts from
    // zero, and this sum keeps figures_.bytes growing over all of them.
    c.bytesBefore += static_cast<uint64_t>(c.mux->pb->bytes_written);
    avio_closep(&c.mux->pb);
    avformat_free_context(c.mux);
    c.mux = nullptr;
    c.up = false;
    c.backoff = kFirstBackoff;
    c.nextAttempt = Clock::now() + c.backoff;
    std::lock_guard<std::mutex> lock(mutex_);
    figures_.connected = false;
}

// Makes at most one attempt and only when its time has come; handle and the idle loop call it as
// often as they like. Success or failure shows in c.up.
void MediaOutput::tryReconnect() {
    Codecs &c = *codecs_;
    {
        // The lock ends with this block, because connect may block for seconds while the Push
        // calls need the mutex.
        std::lock_guard<std::mutex> lock(mutex_);
        if (closing_ || Clock::now() < c.nextAttempt) {
            return;  // no new connection for a run that ends
        }
    }
    std::string error;
    if (!connect(false, error)) {
        // A listener's attempt is its wait for a caller: it listens again at once.
        c.backoff = listens(settings_.target) ? std::chrono::milliseconds(0) : std::min(kLongestBackoff, c.backoff * 2);
        c.nextAttempt = Clock::now() + c.backoff;
        return;
    }
    std::fprintf(stderr, "tavo-demo: stream %s reconnected\n", quoted(settings_.target).c_str());
    std::lock_guard<std::mutex> lock(mutex_);
    figures_.connected = true;
    ++figures_.reconnects;
}

// Hands one encoded packet to the muxer and updates the figures. A failure ends a stream's
// connection, to be built again later, but ends a file for good: c.up goes false, and nothing
// reconnects a file.
bool MediaOutput::writePacket(AVPacket *packet, int streamIndex) {
    Codecs &c = *codecs_;
    const AVCodecContext *encoder = streamIndex == 0 ? c.video : c.audio;
    packet->stream_index = streamIndex;
    // From the encoder's ticks to the container's: frame 3 at 30 fps becomes 9000 in a time base
    // of 1/90000. Must come before the write, which expects the stream's own time base.
    av_packet_rescale_ts(packet, encoder->time_base, c.mux->streams[streamIndex]->time_base);
    interrupt_.Arm(settings_.stream ? kStreamWriteLimit : kFileWriteLimit);
    // Takes over the packet's data and leaves the packet blank, on failure as well, so nothing may
    // be read from it afterwards.
    const int result = av_interleaved_write_frame(c.mux, packet);
    if (result < 0) {
        if (settings_.stream) {
            // Our own time limit ends a write to a server that stopped taking data: say so,
            // not libav's "Immediate exit requested".
            disconnect(interrupt_.TimedOut()
                           ? "the server took nothing for " + std::to_string(kStreamWriteLimit.count() / 1000) + " s"
                           : Media_ErrorText(result));
        } else {
            std::lock_guard<std::mutex> lock(mutex_);
            // Kept for Close, which reports it; the thread that pushes frames is not told at once.
            writeError_ = "cannot write " + quoted(settings_.target) + ": " + Media_ErrorText(result);
            c.up = false;
        }
        return false;
    }
    c.wroteAny = true;
    double latency = -1;
    if (streamIndex == 0 && !c.inFlight.empty()) {
        // From the frame's own timestamp to the moment its packet was written, so time spent in
        // the queue and in encoding is included.
        latency = static_cast<double>(monotonicMs() - static_cast<int64_t>(c.inFlight.front().second));
        c.inFlight.pop_front();  // no B-frames: packets leave in the order the frames came
    }
    std::lock_guard<std::mutex> lock(mutex_);
    figures_.bytes = c.bytesBefore + static_cast<uint64_t>(c.mux->pb->bytes_written);  // what left the buffer
    if (streamIndex == 0) {
        ++figures_.videoEncoded;
        if (latency >= 0 && latencies_.size() < kMaxLatencySamples) {
            latencies_.push_back(latency);
        }
    }
    return true;
}

void MediaOutput::drainEncoder(int streamIndex) {
    Codecs &c = *codecs_;
    AVCodecContext *encoder = streamIndex == 0 ? c.video : c.audio;
    // Runs until the encoder wants more input or is flushed. Packets are fetched even when the
    // output is down, otherwise they would stay in the encoder and come out on the next
    // connection.
    while (avcodec_receive_packet(encoder, c.packet) >= 0) {
        // Asked anew for each packet: the write before may have failed, and for a stream
        // disconnect has then set c.mux to null.
        if (c.up) {
            writePacket(c.packet, streamIndex);
        }
        av_packet_unref(c.packet);
    }
}

// Encodes every whole AAC frame of `pending` (with `flush`, the rest as a short last frame).
void MediaOutput::encodeAudio(bool flush) {
    Codecs &c = *codecs_;
    const size_t frameSize = static_cast<size_t>(c.audio->frame_size > 0 ? c.audio->frame_size : 1024);
    size_t used = 0;
    // With 2500 samples waiting and frames of 1024, two frames go out and 452 samples wait for the
    // next buffer; with `flush` they form a short third one. The test of c.up stops the loop when
    // a write in between loses the output.
    while (c.up && (c.pending.size() - used >= frameSize || (flush && c.pending.size() > used))) {
        const size_t n = std::min(frameSize, c.pending.size() - used);
        // The encoder may still hold a reference to the last frame's samples, so each round lets
        // go of them and gets a buffer of its own.
        av_frame_unref(c.audioFrame);
        c.audioFrame->nb_samples = static_cast<int>(n);
        c.audioFrame->format = AV_SAMPLE_FMT_FLTP;
        c.audioFrame->sample_rate = c.audio->sample_rate;
        av_channel_layout_copy(&c.audioFrame->ch_layout, &c.audio->ch_layout);
        if (av_frame_get_buffer(c.audioFrame, 0) < 0) {
            break;
        }
        std::memcpy(c.audioFrame->data[0], c.pending.data() + used, n * sizeof(float));
        c.audioFrame->pts = c.audioNextPts;
        // Advances by the samples encoded and not by the buffers' timestamps, so small jitter in
        // those leaves no gaps or overlaps in the sound.
        c.audioNextPts += static_cast<int64_t>(n);
        used += n;
        if (avcodec_send_frame(c.audio, c.audioFrame) >= 0) {
            drainEncoder(1);
        }
    }
    // Done once after the loop, so the samples that remain are moved a single time and not once
    // per frame.
    c.pending.erase(c.pending.begin(), c.pending.begin() + static_cast<ptrdiff_t>(std::min(used, c.pending.size())));
}

// Encodes one item, or counts it as dropped while the output is down. A stream gets its chance to
// reconnect first, so the very item that finds the server back is already encoded.
void MediaOutput::handle(Queued &item) {
    Codecs &c = *codecs_;
    if (!c.up && settings_.stream) {
        tryReconnect();
    }
    if (!c.up) {
        std::lock_guard<std::mutex> lock(mutex_);
        ++(item.video ? figures_.videoDropped : figures_.audioDropped);
        return;
    }
    if (item.video) {
        // Milliseconds to the nearest frame number: at 30 fps, 33 ms gives (990 + 500) / 1000 = 1
        // and 66 ms gives 2480 / 1000 = 2. A frame from before the origin counts as 0.
        int64_t pts = (std::max<int64_t>(0, item.ms) * settings_.fps + 500) / 1000;
        // Two frames may round to the same number, as 0 and 10 ms both do at 30 fps. The second
        // then takes the next one, because the encoder needs a rising pts.
        pts = std::max(pts, c.lastVideoPts + 1);
        c.lastVideoPts = pts;
        item.frame->pts = pts;
        item.frame->pict_type = c.forceKey ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        c.forceKey = false;
        if (c.firstVideoMs < 0) {
            c.firstVideoMs = pts * 1000 / settings_.fps;
        }
        if (avcodec_send_frame(c.video, item.frame) >= 0) {
            // Entered before draining: with zerolatency the packet can come out at once, and
            // writePacket looks for this entry.
            c.inFlight.emplace_back(pts, item.ts);
            drainEncoder(0);
        }
        return;
    }
    size_t skip = 0;
    if (c.audioNextPts == INT64_MIN) {  // the first buffer, or the first after a gap
        // Negative when the buffer began before the output's origin, which the first picture may
        // have set. At 48000 Hz, -5 ms gives -240: the first 240 samples are skipped and the rest
        // starts at 0.
        const int64_t start = item.ms * settings_.audioRate / 1000;
        skip = start < 0 ? std::min(item.pcm.size(), static_cast<size_t>(-start)) : 0;
        c.audioNextPts = std::max<int64_t>(0, start);
        if (c.firstAudioMs < 0) {
            c.firstAudioMs = c.audioNextPts * 1000 / settings_.audioRate;
        }
    }
    for (size_t i = skip; i < item.pcm.size(); ++i) {
        // Maps the 16-bit range to floats from -1.0 up to just below 1.0.
        c.pending.push_back(static_cast<float>(item.pcm[i]) / 32768.0f);
    }
    encodeAudio(false);
}

// Three outcomes: true with an item, true without one after 200 ms of silence, and false only when
// closing with an empty queue. What was queued before Close is therefore still encoded.
bool MediaOutput::take(std::unique_ptr<Queued> &item) {
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait_for(lock, std::chrono::milliseconds(200), [&] { return closing_ || !queue_.empty(); });
    if (queue_.empty()) {
        return !closing_;
    }
    item = std::move(queue_.front());
    queue_.pop_front();
    // Taken off the count under the same lock as the queue, since the Push calls judge by these
    // counts whether there is room.
    --(item->video ? queuedVideo_ : queuedAudio_);
    return true;
}

void MediaOutput::encodeLoop() {
    Codecs &c = *codecs_;
    for (;;) {
        std::unique_ptr<Queued> item;
        if (!take(item)) {
            break;
        }
        if (item) {
            // Runs without the lock, so encoding and a slow network do not hold up the threads
            // that push.
            handle(*item);
        } else if (!c.up && settings_.stream) {
            tryReconnect();  // nothing arrives, the server may be back
        }
    }
    if (!c.up) {
        return;
    }
    // The end: flush both encoders and write the trailer.
    avcodec_send_frame(c.video, nullptr);
    drainEncoder(0);
    // The short last frame must go in before the null frame below, after which the encoder accepts
    // no more sound.
    encodeAudio(true);
    // Flushing writes packets too, and any of those writes can fail, hence the repeated test
    // before each further step.
    if (c.up) {
        avcodec_send_frame(c.audio, nullptr);
        drainEncoder(1);
    }
    if (c.up) {
        interrupt_.Arm(settings_.stream ? kStreamWriteLimit : kFileWriteLimit);
        const int result = av_write_trailer(c.mux);
        if (result < 0 && !settings_.stream) {
            std::lock_guard<std::mutex> lock(mutex_);
            writeError_ = "cannot finish " + quoted(settings_.target) + ": " + Media_ErrorText(result);
        }
    }
    avio_flush(c.mux->pb);
    const uint64_t handedOver = c.bytesBefore + static_cast<uint64_t>(c.mux->pb->bytes_written);
    const int closed = avio_closep(&c.mux->pb);
    std::lock_guard<std::mutex> lock(mutex_);
    figures_.bytes = handedOver;
    // Data still buffered may fail to reach the file only at the close, on a full disk for
    // example. An earlier error is kept, as it is nearer to the cause.
    if (closed < 0 && !settings_.stream && writeError_.empty()) {
        writeError_ = "cannot write " + quoted(settings_.target) + ": " + Media_ErrorText(closed);
    }
    if (c.firstVideoMs >= 0 && c.firstAudioMs >= 0) {
        // Above zero when the sound starts after the picture: first sound at 40 ms and first
        // picture at 0 give 40.
        figures_.avStartOffsetMs = static_cast<double>(c.firstAudioMs - c.firstVideoMs);
    }
    figures_.latencyP50Ms = percentileOf(latencies_, 0.50);
    figures_.latencyP99Ms = percentileOf(latencies_, 0.99);
}

// A frame of the output's size on a buffer of the pool: no fresh allocation (and no fresh pages
// of memory) per frame; the buffer goes back to the pool when the encoder lets go of it.
AVFrame *MediaOutput::poolFrame() {
    const int w = settings_.width, h = settings_.height, cw = (w + 1) / 2, ch = (h + 1) / 2;
    AVFrame *frame = av_frame_alloc();
    AVBufferRef *buffer = frame != nullptr ? av_buffer_pool_get(pool_) : nullptr;
    if (buffer == nullptr) {
        av_frame_free(&frame);
        return nullptr;
    }
    // The frame takes over the reference, so freeing the frame is what returns the buffer to the
    // pool.
    frame->buf[0] = buffer;
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = w;
    frame->height = h;
    frame->data[0] = buffer->data;
    // The planes follow each other without gaps: at 1920x1080 U starts at byte 2073600 and V at
    // 2592000.
    frame->data[1] = buffer->data + static_cast<size_t>(w) * h;
    frame->data[2] = frame->data[1] + static_cast<size_t>(cw) * ch;
    frame->linesize[0] = w;
    frame->linesize[1] = frame->linesize[2] = cw;
    return frame;
}

// The caller must hold mutex_. Whichever is queued first, a picture or a stretch of sound, becomes
// time 0 for both kinds, which keeps them in step. With an origin of 1000 a timestamp of 980 gives
// -20; handle deals with such values.
int64_t MediaOutput::msOnTimeLine_locked(uint64_t ts) {
    if (!haveOrigin_) {
        haveOrigin_ = true;
        origin_ = ts;
    }
    return static_cast<int64_t>(ts) - static_cast<int64_t>(origin_);
}

// Copies the planes, so the caller may reuse them on return, and never waits for the encoder: when
// the queue is full the new frame is dropped. The copy is made before the lock is taken, to keep
// the lock short.
void MediaOutput::PushVideo(const uint8_t *const planes[3], const int32_t strides[3], uint64_t ts) {
    auto item = std::make_unique<Queued>();
    item->video = true;
    item->frame = poolFrame();
    if (item->frame == nullptr) {
        return;
    }
    const int widths[3] = {settings_.width, settings_.width / 2, settings_.width / 2};
    const int heights[3] = {settings_.height, settings_.height / 2, settings_.height / 2};
    for (int p = 0; p < 3; ++p) {
        av_image_copy_plane(item->frame->data[p], item->frame->linesize[p], planes[p], strides[p], widths[p],
                            heights[p]);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Nothing may enter the queue once closing has begun, or the encoder thread, which stops at an
    // empty queue, could be kept going.
    if (closing_) {
        return;
    }
    ++figures_.videoIn;
    // 30 frames at 30 fps. The minimum of 8 gives low rates some slack: at 5 fps that is 1.6 s.
    const size_t limit = static_cast<size_t>(std::max(8, settings_.fps));  // about a second
    if (queuedVideo_ >= limit) {
        ++figures_.videoDropped;
        return;
    }
    item->ms = msOnTimeLine_locked(ts);
    item->ts = ts;
    ++queuedVideo_;
    queue_.push_back(std::move(item));
    wake_.notify_one();
}

// Works as PushVideo does, with a limit of its own, so a backlog of pictures does not push out
// sound. The encoder has one channel, so `samples` is also the length in time.
void MediaOutput::PushAudio(const int16_t *pcm, size_t samples, uint64_t ts) {
    auto item = std::make_unique<Queued>();
    item->pcm.assign(pcm, pcm + samples);
    std::lock_guard<std::mutex> lock(mutex_);
    if (closing_) {
        return;
    }
    ++figures_.audioIn;
    if (queuedAudio_ >= kMaxQueuedAudio) {
        ++figures_.audioDropped;
        return;
    }
    item->ms = msOnTimeLine_locked(ts);
    ++queuedAudio_;
    queue_.push_back(std::move(item));
    wake_.notify_one();
}

// Blocks until the encoder thread has worked off the queue and finished the file or stream. The
// destructor calls it again, and by then there is no thread to join, no codecs and no pool, so the
// second call releases nothing twice.
bool MediaOutput::Close(std::string &error) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) {
        thread_.join();
    }
    // Only after the join, because the thread works on this object up to its last line.
    codecs_.reset();
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.clear();
    av_buffer_pool_uninit(&pool_);  // freed once the last frame of it is
    struct stat file {};
    if (!settings_.stream && ::stat(settings_.target.c_str(), &file) == 0) {
        // Replaces the muxer's count with the size the file system reports, which also holds after
        // a failed write.
        figures_.bytes = static_cast<uint64_t>(file.st_size);  // what reached the disk, full or not
    }
    if (!writeError_.empty()) {
        figures_.complete = false;
        error = writeError_ + " (" + std::to_string(figures_.bytes) + " bytes of it written, incomplete)";
        return false;
    }
    return true;
}

MediaOutputFigures MediaOutput::Figures() {
    // Returns a copy made under the lock. The latency percentiles and the start offset are filled
    // in when the encoder thread ends, so they are to be read after Close.
    std::lock_guard<std::mutex> lock(mutex_);
    return figures_;
}
