// Demuxing and decoding of inputs.
#include "media_input.h"

#include "tool_text.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "input_file.h"
#include "rgb_image.h"

namespace {

constexpr int32_t kLargestSide = 8192;  // of a picture read

std::string quoted(const std::string &target) {
    return Text_Quote(target);
}

// `target` opened and its streams found; null with a message and why in `failure`. A file must
// be a regular one, and so must every file it makes libavformat open (a FIFO or device would
// block the demuxer); a URL gets its time limit.
AVFormatContext *openInput(const std::string &target, MediaInterrupt &interrupt, std::string &error,
                           MediaFailure &failure) {
    const bool url = Media_IsUrl(target);
    const std::string path = target.compare(0, 5, "file:") == 0 ? target.substr(5) : target;
    const bool file = !url || target.compare(0, 5, "file:") == 0;
    failure = MediaFailure::kUnusable;
    if (file && !Input_IsRegular(path, error)) {
        return nullptr;
    }
    AVFormatContext *format = avformat_alloc_context();
    if (format == nullptr) {
        error = "out of memory opening " + quoted(target);
        return nullptr;
    }
    interrupt.Attach(format);
    interrupt.Arm(kMediaUrlTimeout);
    AVDictionary *options = nullptr;
    if (file && !interrupt.files.Attach(format, path, &options, error)) {
        avformat_free_context(format);
        return nullptr;
    }
    if (!file) {
        const std::string micros = std::to_string(kMediaUrlTimeout.count() * 1000);
        // Not "timeout": to the RTMP protocol that means listening for a publisher.
        av_dict_set(&options, "rw_timeout", micros.c_str(), 0);
        // A live source starts showing within a second, not after libav's 5 s of analysis.
        av_dict_set(&options, "analyzeduration", "1000000", 0);
        av_dict_set(&options, "fflags", "nobuffer", 0);
    }
    int result = avformat_open_input(&format, target.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (result < 0) {
        const std::string refused = interrupt.files.Refusal();
        failure = !refused.empty() ? MediaFailure::kUnusable : Media_FailureOf(result, interrupt.TimedOut());
        error = !refused.empty()
                    ? refused
                    : "cannot open " + quoted(target) + ": " +
                          (interrupt.TimedOut()
                               ? "no answer within " + std::to_string(kMediaUrlTimeout.count() / 1000) + " s"
                               : Media_ErrorText(result));
        return nullptr;  // avformat_open_input freed the context
    }
    interrupt.Arm(kMediaUrlTimeout);
    result = avformat_find_stream_info(format, nullptr);
    if (result < 0) {
        const std::string refused = interrupt.files.Refusal();
        failure = !refused.empty() ? MediaFailure::kUnusable : Media_FailureOf(result, interrupt.TimedOut());
        error = !refused.empty() ? refused
                                 : "cannot read the streams of " + quoted(target) + ": " + Media_ErrorText(result);
        avformat_close_input(&format);
        return nullptr;
    }
    failure = MediaFailure::kNone;
    return format;
}

// True for a VP9 stream that carries an alpha channel beside it (WebM's alpha_mode): only
// libvpx's decoder reads that channel.
bool hasVp9Alpha(const AVStream *stream) {
    const AVDictionaryEntry *mode = av_dict_get(stream->metadata, "alpha_mode", nullptr, 0);
    return stream->codecpar->codec_id == AV_CODEC_ID_VP9 && mode != nullptr && std::string(mode->value) == "1" &&
           avcodec_find_decoder_by_name("libvpx-vp9") != nullptr;
}

// A decoder for stream `index` of `format`; null with a message.
AVCodecContext *openDecoder(AVFormatContext *format, int index, const std::string &target, std::string &error) {
    const AVCodecParameters *parameters = format->streams[index]->codecpar;
    const AVCodec *codec = hasVp9Alpha(format->streams[index]) ? avcodec_find_decoder_by_name("libvpx-vp9")
                                                               : avcodec_find_decoder(parameters->codec_id);
    if (codec == nullptr) {
        error = quoted(target) + " holds a stream of codec '" + avcodec_get_name(parameters->codec_id) +
                "' that no decoder here reads";
        return nullptr;
    }
    AVCodecContext *decoder = avcodec_alloc_context3(codec);
    // One decoding thread: the feed's own thread is the decoder's.
    if (decoder == nullptr || avcodec_parameters_to_context(decoder, parameters) < 0 ||
        (decoder->thread_count = 1, avcodec_open2(decoder, codec, nullptr) < 0)) {
        error = "cannot open the " + std::string(codec->name) + " decoder for " + quoted(target);
        avcodec_free_context(&decoder);
        return nullptr;
    }
    return decoder;
}

}  // namespace

MediaVideoReader::MediaVideoReader() = default;

MediaVideoReader::~MediaVideoReader() {
    close();
}

void MediaVideoReader::close() {
    sws_freeContext(scaler_);
    scaler_ = nullptr;
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    avcodec_free_context(&decoder_);
    avformat_close_input(&format_);
    stream_ = -1;
    draining_ = false;
    firstPts_ = INT64_MIN;
}

bool MediaVideoReader::Open(const std::string &target, int32_t width, int32_t height, std::string &error) {
    Media_Init();
    close();
    target_ = target;
    url_ = Media_IsUrl(target) && target.compare(0, 5, "file:") != 0;
    askedWidth_ = width, askedHeight_ = height;
    format_ = openInput(target, interrupt_, error, failure_);
    if (format_ == nullptr) {
        return false;
    }
    stream_ = av_find_best_stream(format_, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (stream_ < 0) {
        error = quoted(target) + " holds no video stream";
        close();
        return false;
    }
    decoder_ = openDecoder(format_, stream_, target, error);
    if (decoder_ == nullptr) {
        close();
        return false;
    }
    const AVStream *stream = format_->streams[stream_];
    const int32_t w = decoder_->width & ~1, h = decoder_->height & ~1;
    int64_t pngWidth = 0, pngHeight = 0;
    std::string notPng;
    if ((decoder_->width == 0 || decoder_->height == 0) && !url_ && Png_ReadSize(target, pngWidth, pngHeight, notPng) &&
        (pngWidth > kLargestSide || pngHeight > kLargestSide)) {
        // libavcodec's PNG decoder gives up on such a picture before it has a size
        error = quoted(target) + " is a picture of " + std::to_string(pngWidth) + "x" + std::to_string(pngHeight) +
                ", too large (2 to " + std::to_string(kLargestSide) + " a side are supported)";
        close();
        return false;
    }
    if (decoder_->width == 0 || decoder_->height == 0) {
        error = quoted(target) + " gives no picture size: the file is truncated or damaged";
        close();
        return false;
    }
    if (w < 2 || h < 2 || w > kLargestSide || h > kLargestSide) {
        error = quoted(target) + " has a picture of " + std::to_string(decoder_->width) + "x" +
                std::to_string(decoder_->height) + " (2 to " + std::to_string(kLargestSide) + " a side are supported)";
        close();
        return false;
    }
    if (!openShape(error)) {
        close();
        return false;
    }
    const AVRational rate = stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
    fps_ = rate.num > 0 && rate.den > 0 ? std::min(240.0, av_q2d(rate)) : 25.0;
    timeBase_ = av_q2d(stream->time_base);
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (frame_ == nullptr || packet_ == nullptr) {
        error = "out of memory opening " + quoted(target);
        close();
        return false;
    }
    return true;
}

// The pictures' turn, aspect and fit into the asked box, and whether they carry alpha.
bool MediaVideoReader::openShape(std::string &error) {
    AVStream *stream = format_->streams[stream_];
    orientation_ = Media_OrientationOf(
        reinterpret_cast<const int32_t *>(av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr)));
    const AVRational sar = av_guess_sample_aspect_ratio(format_, stream, nullptr);
    shape_ = Media_Shape(decoder_->width & ~1, decoder_->height & ~1, sar.num, sar.den, orientation_, askedWidth_,
                         askedHeight_, fit_);
    width_ = shape_.pictureWidth;
    height_ = shape_.pictureHeight;
    if (width_ > 8192 || height_ > 8192) {
        error = quoted(target_) + " is shown at " + std::to_string(width_) + "x" + std::to_string(height_) +
                " (2 to 8192 a side are supported)";
        return false;
    }
    const AVPixFmtDescriptor *pixels = av_pix_fmt_desc_get(decoder_->pix_fmt);
    alpha_ = hasVp9Alpha(stream) || decoder_->pix_fmt == AV_PIX_FMT_PAL8 ||
             (pixels != nullptr && (pixels->flags & AV_PIX_FMT_FLAG_ALPHA) != 0);
    return true;
}

bool MediaVideoReader::Reopen(std::string &error) {
    return Open(target_, askedWidth_, askedHeight_, error);
}

bool MediaVideoReader::Rewind() {
    if (format_ == nullptr || url_) {
        return false;
    }
    // Opened again rather than sought: a seek lands on a keyframe near the target, and with
    // B-frames, an edit list or a start offset that is not always the first picture.
    std::string error;
    return Reopen(error);
}

// One decoded picture out of the decoder into the planes, if it has one.
bool MediaVideoReader::receive(uint8_t *const planes[4], const int strides[4], double &seconds) {
    if (avcodec_receive_frame(decoder_, frame_) < 0) {
        return false;
    }
    if (!convert(planes, strides)) {
        av_frame_unref(frame_);
        return false;
    }
    const int64_t pts = frame_->best_effort_timestamp != AV_NOPTS_VALUE ? frame_->best_effort_timestamp : 0;
    if (firstPts_ == INT64_MIN) {
        firstPts_ = pts;
    }
    seconds = static_cast<double>(pts - firstPts_) * timeBase_;
    av_frame_unref(frame_);
    return true;
}

// The decoded picture into the planes: copied when it is I420 of their size already and needs
// no turn (most inputs placed at their own size), otherwise cropped, converted and scaled by
// swscale (with alpha when the input has it and the caller wants it) and turned upright.
bool MediaVideoReader::convert(uint8_t *const planes[4], const int strides[4]) {
    const AVPixelFormat format = static_cast<AVPixelFormat>(frame_->format);
    if (argbOut_ != nullptr) {
        return convertArgb(format);
    }
    const bool turned = orientation_.quarterTurns != 0 || orientation_.flip;
    const bool cropped = shape_.cropLeft + shape_.cropTop + shape_.cropRight + shape_.cropBottom > 0;
    const bool withAlpha = alpha_ && planes[3] != nullptr;
    if (!turned && !cropped && !withAlpha && (format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P) &&
        frame_->width >= width_ && frame_->height >= height_ && (frame_->width & ~1) == width_ &&
        (frame_->height & ~1) == height_) {
        const int widths[3] = {width_, width_ / 2, width_ / 2}, heights[3] = {height_, height_ / 2, height_ / 2};
        for (int p = 0; p < 3; ++p) {
            av_image_copy_plane(planes[p], strides[p], frame_->data[p], frame_->linesize[p], widths[p], heights[p]);
        }
        return true;
    }
    if (cropped && frame_->width > shape_.cropLeft + shape_.cropRight &&
        frame_->height > shape_.cropTop + shape_.cropBottom) {
        frame_->crop_left = static_cast<size_t>(shape_.cropLeft);
        frame_->crop_right = static_cast<size_t>(shape_.cropRight);
        frame_->crop_top = static_cast<size_t>(shape_.cropTop);
        frame_->crop_bottom = static_cast<size_t>(shape_.cropBottom);
        av_frame_apply_cropping(frame_, AV_FRAME_CROP_UNALIGNED);
    }
    const int w = shape_.scaledWidth, h = shape_.scaledHeight;
    scaler_ = sws_getCachedContext(scaler_, frame_->width, frame_->height, format, w, h,
                                   withAlpha ? AV_PIX_FMT_YUVA420P : AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr,
                                   nullptr);
    if (scaler_ == nullptr) {
        return false;
    }
    if (!turned) {
        sws_scale(scaler_, frame_->data, frame_->linesize, 0, frame_->height, planes, strides);
        return true;
    }
    const size_t luma = static_cast<size_t>(w) * h, chroma = static_cast<size_t>(w / 2) * (h / 2);
    unturned_.resize(2 * luma + 2 * chroma);
    uint8_t *const flat[4] = {unturned_.data(), unturned_.data() + luma, unturned_.data() + luma + chroma,
                              withAlpha ? unturned_.data() + luma + 2 * chroma : nullptr};
    const int flatStrides[4] = {w, w / 2, w / 2, w};
    sws_scale(scaler_, frame_->data, frame_->linesize, 0, frame_->height, flat, flatStrides);
    Media_Orient(flat, flatStrides, w, h, orientation_, planes, strides);
    return true;
}

// ReadArgb's picture: libav's BGRA is libyuv's ARGB byte for byte.
bool MediaVideoReader::convertArgb(int pixelFormat) {
    const AVPixelFormat format = static_cast<AVPixelFormat>(pixelFormat);
    argbWidth_ = frame_->width;
    argbHeight_ = frame_->height;
    argbOut_->resize(static_cast<size_t>(argbWidth_) * argbHeight_ * 4);
    scaler_ = sws_getCachedContext(scaler_, frame_->width, frame_->height, format, argbWidth_, argbHeight_,
                                   AV_PIX_FMT_BGRA, SWS_POINT, nullptr, nullptr, nullptr);
    if (scaler_ == nullptr) {
        return false;
    }
    uint8_t *const planes[4] = {argbOut_->data(), nullptr, nullptr, nullptr};
    const int strides[4] = {argbWidth_ * 4, 0, 0, 0};
    sws_scale(scaler_, frame_->data, frame_->linesize, 0, frame_->height, planes, strides);
    return true;
}

bool MediaVideoReader::ReadArgb(std::vector<uint8_t> &argb, int32_t &width, int32_t &height, std::string &error) {
    argbOut_ = &argb;
    uint8_t *const none[4] = {nullptr, nullptr, nullptr, nullptr};
    const int noStrides[4] = {0, 0, 0, 0};
    double seconds = 0;
    const Read read = ReadInto4(none, noStrides, seconds, error);
    argbOut_ = nullptr;
    if (read != Read::kPicture) {
        if (read == Read::kEnd) {
            error = quoted(target_) + " holds no picture that could be decoded";
        }
        return false;
    }
    width = argbWidth_;
    height = argbHeight_;
    return true;
}

MediaVideoReader::Read MediaVideoReader::ReadInto(uint8_t *const planes[3], const int strides[3], double &seconds,
                                                  std::string &error) {
    uint8_t *const four[4] = {planes[0], planes[1], planes[2], nullptr};
    const int fourStrides[4] = {strides[0], strides[1], strides[2], 0};
    return ReadInto4(four, fourStrides, seconds, error);
}

MediaVideoReader::Read MediaVideoReader::ReadInto4(uint8_t *const planes[4], const int strides[4], double &seconds,
                                                   std::string &error) {
    if (format_ == nullptr) {
        error = "not open";
        return Read::kFailed;
    }
    for (;;) {
        if (receive(planes, strides, seconds)) {
            return Read::kPicture;
        }
        if (draining_ && interrupt_.files.Refusal().empty()) {
            return Read::kEnd;
        }
        if (draining_) {
            error = interrupt_.files.Refusal();  // a playlist may skip what it could not open
            return Read::kFailed;
        }
        interrupt_.Arm(url_ ? kMediaUrlTimeout : std::chrono::milliseconds(60000));
        const int result = av_read_frame(format_, packet_);
        if (result == AVERROR_EOF || (result < 0 && !url_ && avio_feof(format_->pb))) {
            draining_ = true;
            avcodec_send_packet(decoder_, nullptr);
            continue;
        }
        if (result < 0 && interrupt_.Stopped()) {
            return Read::kEnd;  // the run is over: nothing failed
        }
        if (result < 0) {
            error = "reading " + quoted(target_) + " failed: " +
                    (interrupt_.TimedOut()
                         ? std::string("no data for ") + std::to_string(kMediaUrlTimeout.count() / 1000) + " s"
                         : Media_ErrorText(result));
            return Read::kFailed;
        }
        if (packet_->stream_index == stream_) {
            avcodec_send_packet(decoder_, packet_);
        }
        av_packet_unref(packet_);
    }
}

bool Media_ReadPicture(const std::string &target, std::vector<uint8_t> &argb, int32_t &width, int32_t &height,
                       std::string &error) {
    MediaVideoReader reader;
    if (!reader.Open(target, 0, 0, error)) {
        return false;
    }
    return reader.ReadArgb(argb, width, height, error);
}

bool Media_Probe(const std::string &target, bool &hasVideo, bool &hasAudio, std::string &error) {
    Media_Init();
    MediaInterrupt interrupt(nullptr);
    MediaFailure failure = MediaFailure::kNone;
    AVFormatContext *format = openInput(target, interrupt, error, failure);
    if (format == nullptr) {
        return false;
    }
    hasVideo = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0) >= 0;
    hasAudio = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0) >= 0;
    avformat_close_input(&format);
    return true;
}

// One opened audio input: demuxer, decoder and converter, released together.
struct AudioDecodeRun {
    AVFormatContext *format = nullptr;
    AVCodecContext *decoder = nullptr;
    SwrContext *resampler = nullptr;
    AVFrame *frame = nullptr;
    AVPacket *packet = nullptr;
    ~AudioDecodeRun() {
        swr_free(&resampler);
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&decoder);
        avformat_close_input(&format);
    }
};

namespace {

// Converts every decoded frame of the audio decoder to the output's layout and appends it.
bool drainAudio(AudioDecodeRun &run, size_t maxFrames, MediaAudio &audio) {
    while (avcodec_receive_frame(run.decoder, run.frame) >= 0) {
        const int capacity = swr_get_out_samples(run.resampler, run.frame->nb_samples);
        const size_t at = audio.samples.size();
        audio.samples.resize(at + static_cast<size_t>(std::max(0, capacity)) * static_cast<size_t>(audio.channels));
        uint8_t *out = reinterpret_cast<uint8_t *>(audio.samples.data() + at);
        const int got = swr_convert(run.resampler, &out, capacity,
                                    const_cast<const uint8_t **>(run.frame->extended_data), run.frame->nb_samples);
        audio.samples.resize(at + static_cast<size_t>(std::max(0, got)) * static_cast<size_t>(audio.channels));
        av_frame_unref(run.frame);
        if (audio.samples.size() / static_cast<size_t>(audio.channels) >= maxFrames) {
            audio.samples.resize(maxFrames * static_cast<size_t>(audio.channels));
            return false;
        }
    }
    return true;
}

}  // namespace

namespace {

// Opens the first audio stream of `target` with a converter to 16-bit PCM, mono or stereo, at
// `rate` (0: the stream's own). `audio` gets the rate and channel count; its samples stay as
// they are.
bool openAudio(const std::string &target, MediaInterrupt &interrupt, int32_t rate, AudioDecodeRun &run, int &index,
               MediaAudio &audio, std::string &error, MediaFailure &failure) {
    run.format = openInput(target, interrupt, error, failure);
    if (run.format == nullptr) {
        return false;
    }
    index = av_find_best_stream(run.format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (index < 0) {
        error = quoted(target) + " holds no audio stream";
        return false;
    }
    run.decoder = openDecoder(run.format, index, target, error);
    if (run.decoder == nullptr) {
        return false;
    }
    const int32_t channels = std::min(2, run.decoder->ch_layout.nb_channels);
    audio.rate = rate > 0 ? rate : run.decoder->sample_rate;
    audio.channels = audio.channels > 0 ? audio.channels : channels;
    if (run.decoder->sample_rate < 100 || run.decoder->sample_rate > 768000 || channels < 1) {
        error = quoted(target) + " has audio of " + std::to_string(run.decoder->sample_rate) + " Hz and " +
                std::to_string(run.decoder->ch_layout.nb_channels) + " channels, which cannot be played";
        return false;
    }
    AVChannelLayout layout;
    av_channel_layout_default(&layout, audio.channels);
    if (swr_alloc_set_opts2(&run.resampler, &layout, AV_SAMPLE_FMT_S16, audio.rate, &run.decoder->ch_layout,
                            run.decoder->sample_fmt, run.decoder->sample_rate, 0, nullptr) < 0 ||
        swr_init(run.resampler) < 0) {
        error = "cannot convert the audio of " + quoted(target);
        return false;
    }
    run.frame = av_frame_alloc();
    run.packet = av_packet_alloc();
    if (run.frame == nullptr || run.packet == nullptr) {
        error = "out of memory opening " + quoted(target);
        return false;
    }
    return true;
}

}  // namespace

MediaAudioStream::MediaAudioStream() = default;

MediaAudioStream::~MediaAudioStream() {
    stop_.store(true);
    wake_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

bool MediaAudioStream::Open(const std::string &target, std::string &error) {
    Media_Init();
    target_ = target;
    auto run = std::make_unique<AudioDecodeRun>();
    int index = -1;
    MediaAudio format;
    if (!openAudio(target, interrupt_, 0, *run, index, format, error, failure_)) {
        return false;
    }
    rate_ = format.rate;
    channels_ = format.channels;
    thread_ = std::thread(&MediaAudioStream::run, this, std::move(run), index);
    return true;
}

void MediaAudioStream::Read(int16_t *pcm, size_t frames) {
    const size_t wanted = frames * static_cast<size_t>(channels_);
    std::lock_guard<std::mutex> lock(mutex_);
    // Silence until a fifth of a second has arrived, so that a bursty source plays smoothly.
    if (!primed_ && buffer_.size() >= static_cast<size_t>(rate_ / 5 * channels_)) {
        primed_ = true;
    }
    const size_t have = primed_ ? std::min(wanted, buffer_.size()) : 0;
    std::copy(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(have), pcm);
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(have));
    std::fill(pcm + have, pcm + wanted, 0);
    if (have < wanted) {
        primed_ = false;  // ran dry: fill up again first
    }
}

// Appends decoded samples, keeping at most two seconds (the oldest go first).
void MediaAudioStream::append(std::vector<int16_t> &samples) {
    std::lock_guard<std::mutex> lock(mutex_);
    buffer_.insert(buffer_.end(), samples.begin(), samples.end());
    const size_t limit = static_cast<size_t>(2 * rate_ * channels_);
    if (buffer_.size() > limit) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(buffer_.size() - limit));
    }
    samples.clear();
}

void MediaAudioStream::run(std::unique_ptr<AudioDecodeRun> decode, int index) {
    MediaAudio out;
    out.rate = rate_, out.channels = channels_;
    std::chrono::milliseconds backoff{250};
    while (!interrupt_.Stopped()) {
        if (decode == nullptr) {  // reopen, with back-off, at the first stream's rate and channels
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait_for(lock, backoff, [&] { return stop_.load(); });
            lock.unlock();
            auto again = std::make_unique<AudioDecodeRun>();
            std::string error;
            MediaFailure failure = MediaFailure::kNone;
            if (!stop_.load() && openAudio(target_, interrupt_, rate_, *again, index, out, error, failure)) {
                std::fprintf(stderr, "tavo-demo: input %s reconnected\n", Text_Quote(target_).c_str());
                reconnects_.fetch_add(1);
                down_.store(false);
                decode = std::move(again);
                backoff = std::chrono::milliseconds(250);
            } else {
                backoff = std::min(std::chrono::milliseconds(4000), backoff * 2);
            }
            continue;
        }
        interrupt_.Arm(kMediaUrlTimeout);
        const int result = av_read_frame(decode->format, decode->packet);
        if (result < 0) {
            if (!interrupt_.Stopped()) {
                std::fprintf(stderr, "tavo-demo: input reading %s failed: %s; reconnecting\n",
                             Text_Quote(target_).c_str(),
                             interrupt_.TimedOut() ? "no data for 5 s" : Media_ErrorText(result).c_str());
            }
            decode.reset();
            down_.store(true);
            continue;
        }
        if (decode->packet->stream_index == index) {
            avcodec_send_packet(decode->decoder, decode->packet);
        }
        av_packet_unref(decode->packet);
        drainAudio(*decode, SIZE_MAX / 4, out);
        append(out.samples);
    }
}

MediaAudioFile::MediaAudioFile() = default;
MediaAudioFile::~MediaAudioFile() = default;

bool MediaAudioFile::Open(const std::string &target, bool loop, std::string &error) {
    Media_Init();
    target_ = target;
    loop_ = loop;
    run_ = std::make_unique<AudioDecodeRun>();
    MediaFailure failure = MediaFailure::kNone;
    if (!openAudio(target, interrupt_, 0, *run_, index_, audio_, error, failure)) {
        return false;
    }
    sourceChannels_ = run_->decoder->ch_layout.nb_channels;
    if (!decodeMore()) {
        ended_.store(true);  // an empty file: nothing to play
    }
    if (!interrupt_.files.Refusal().empty()) {
        error = interrupt_.files.Refusal();  // a playlist that names what it may not open
        return false;
    }
    return true;
}

// Decodes packets until new samples arrive; false once the file is drained.
bool MediaAudioFile::decodeMore() {
    while (!eof_) {
        interrupt_.Arm(std::chrono::milliseconds(60000));
        const int result = av_read_frame(run_->format, run_->packet);
        if (result < 0) {
            avcodec_send_packet(run_->decoder, nullptr);
            eof_ = true;
        } else {
            if (run_->packet->stream_index == index_) {
                avcodec_send_packet(run_->decoder, run_->packet);
            }
            av_packet_unref(run_->packet);
        }
        if (at_ > 0) {  // what was read goes before more is decoded
            audio_.samples.erase(audio_.samples.begin(), audio_.samples.begin() + static_cast<std::ptrdiff_t>(at_));
            at_ = 0;
        }
        const size_t before = audio_.samples.size();
        drainAudio(*run_, SIZE_MAX / 4, audio_);
        if (audio_.samples.size() > before) {
            return true;
        }
    }
    return false;
}

// The file from its first sample again, converted as before; false when that fails.
bool MediaAudioFile::restart() {
    auto again = std::make_unique<AudioDecodeRun>();
    std::string error;
    const int32_t rate = audio_.rate;
    MediaFailure failure = MediaFailure::kNone;
    if (!openAudio(target_, interrupt_, rate, *again, index_, audio_, error, failure)) {
        std::fprintf(stderr, "tavo-demo: looping '%s' failed: %s\n", target_.c_str(), error.c_str());
        return false;
    }
    run_ = std::move(again);
    eof_ = false;
    return true;
}

size_t MediaAudioFile::Read(int16_t *pcm, size_t frames) {
    const size_t channels = static_cast<size_t>(audio_.channels);
    size_t done = 0;
    bool restarted = false;  // a file that gives nothing after a restart is not restarted again
    while (done < frames && !ended_.load()) {
        const size_t have = (audio_.samples.size() - at_) / channels;
        if (have > 0) {
            const size_t take = std::min(have, frames - done);
            std::copy_n(audio_.samples.begin() + static_cast<std::ptrdiff_t>(at_), take * channels,
                        pcm + done * channels);
            at_ += take * channels;
            done += take;
            restarted = false;
            continue;
        }
        if (decodeMore()) {
            continue;
        }
        if (!loop_ || restarted || !restart()) {
            ended_.store(true);
            break;
        }
        restarted = true;
    }
    std::fill(pcm + done * channels, pcm + frames * channels, 0);
    return done;
}
