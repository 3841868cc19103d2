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

// Held against two sizes: the one a stream is coded at, in openVideo, and the one it is shown at
// after aspect and box, in openShape.
constexpr int32_t kLargestSide = 8192;  // of a picture read

std::string quoted(const std::string &target) {
    return Text_Quote(target);
}

// `target` opened and its streams found; null with a message and why in `failure`. A file must
// be a regular one, and so must every file it makes libavformat open (a FIFO or device would
// block the demuxer); a URL gets its time limit. A live input is probed only as far as starting
// to decode needs, and the packets the probe read are kept (decoded first): libavformat's
// "nobuffer" would drop them, and with them the first keyframe.
AVFormatContext *openInput(const std::string &target, bool live, MediaInterrupt &interrupt, std::string &error,
                           MediaFailure &failure) {
    const bool url = Media_IsUrl(target);
    // The regular-file check needs a bare path, so the scheme comes off: "file:clip.mp4" becomes
    // "clip.mp4". avformat_open_input below still gets the target as it was given.
    const std::string path = target.compare(0, 5, "file:") == 0 ? target.substr(5) : target;
    const bool file = !url || target.compare(0, 5, "file:") == 0;
    // Preset for the early returns below, which are all about the target or memory and not about a
    // server; only the last lines of the function set it to kNone.
    failure = MediaFailure::kUnusable;
    if (file && !Input_IsRegular(path, error)) {
        return nullptr;
    }
    // Allocated here and not left to avformat_open_input, because the interrupt must sit in the
    // context before the open starts to block.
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
        // rw_timeout counts microseconds, so the 5000 ms limit becomes "5000000".
        const std::string micros = std::to_string(kMediaUrlTimeout.count() * 1000);
        // Not "timeout": to the RTMP protocol that means listening for a publisher.
        av_dict_set(&options, "rw_timeout", micros.c_str(), 0);
    }
    if (live) {
        // The probe ends at 65536 bytes or at half a second of media (500000 microseconds),
        // whichever comes first, and reads no extra frames to estimate the frame rate.
        av_dict_set(&options, "probesize", "65536", 0);
        av_dict_set(&options, "analyzeduration", "500000", 0);
        av_dict_set(&options, "fpsprobesize", "0", 0);
    }
    int result = avformat_open_input(&format, target.c_str(), nullptr, &options);
    // libavformat hands back the options it did not use, so the dictionary is freed here whether
    // the open succeeded or not.
    av_dict_free(&options);
    if (result < 0) {
        // A file turned down by the regular-file rule reaches us as an ordinary libavformat error.
        // The refusal is therefore looked up first and wins over the error code and the timeout,
        // in the message as well as in the kind of failure.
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
    // The limit starts anew: a server that took four seconds to answer still has the full five for
    // its stream information.
    interrupt.Arm(kMediaUrlTimeout);
    result = avformat_find_stream_info(format, nullptr);
    if (result < 0) {
        const std::string refused = interrupt.files.Refusal();
        failure = !refused.empty() ? MediaFailure::kUnusable : Media_FailureOf(result, interrupt.TimedOut());
        error = !refused.empty() ? refused
                                 : "cannot read the streams of " + quoted(target) + ": " + Media_ErrorText(result);
        // Unlike after a failed open, the context is still ours here and its I/O is open, so it
        // takes avformat_close_input to release both.
        avformat_close_input(&format);
        return nullptr;
    }
    failure = MediaFailure::kNone;
    return format;
}

// True for a VP9 stream that carries an alpha channel beside it (WebM's alpha_mode): only
// libvpx's decoder reads that channel.
bool hasVp9Alpha(const AVStream *stream) {
    // The mode counts only when libvpx is built in. Without it the answer is false, openDecoder
    // takes the default VP9 decoder, and the pictures come out opaque.
    const AVDictionaryEntry *mode = av_dict_get(stream->metadata, "alpha_mode", nullptr, 0);
    return stream->codecpar->codec_id == AV_CODEC_ID_VP9 && mode != nullptr && std::string(mode->value) == "1" &&
           avcodec_find_decoder_by_name("libvpx-vp9") != nullptr;
}

// A decoder for stream `index` of `format`; null with a message. One decoding thread: the
// reader's own thread is the decoder's (frame threads would hold pictures back).
AVCodecContext *openDecoder(AVFormatContext *format, int index, bool live, const std::string &target,
                            std::string &error) {
    const AVCodecParameters *parameters = format->streams[index]->codecpar;
    const AVCodec *codec = hasVp9Alpha(format->streams[index]) ? avcodec_find_decoder_by_name("libvpx-vp9")
                                                               : avcodec_find_decoder(parameters->codec_id);
    if (codec == nullptr) {
        error = quoted(target) + " holds a stream of codec '" + avcodec_get_name(parameters->codec_id) +
                "' that no decoder here reads";
        return nullptr;
    }
    AVCodecContext *decoder = avcodec_alloc_context3(codec);
    if (decoder != nullptr && live) {
        // Asks the decoder to give out pictures as early as it can; a file keeps the default,
        // since nobody waits for its pictures in real time.
        decoder->flags |= AV_CODEC_FLAG_LOW_DELAY;
    }
    // The steps run left to right and stop at the first failure. The comma expression sets
    // thread_count after the parameters are copied and before avcodec_open2, because the thread
    // count has no effect once the decoder is open.
    if (decoder == nullptr || avcodec_parameters_to_context(decoder, parameters) < 0 ||
        (decoder->thread_count = 1, avcodec_open2(decoder, codec, nullptr) < 0)) {
        error = "cannot open the " + std::string(codec->name) + " decoder for " + quoted(target);
        avcodec_free_context(&decoder);
        return nullptr;
    }
    return decoder;
}

// How far a stream's timestamps may stray from where it was going before it is a jump: a few
// frame periods of the input's video, a quarter of a second at least.
double jumpLimitOf(double fps) {
    // At 25 fps five periods are 0.2 s, so the floor of 0.25 s holds; at 10 fps they are 0.5 s and
    // the floor no longer matters. `fps` must be above zero, which openVideo's fallback to 25
    // ensures.
    return std::max(0.25, 5.0 / fps);
}

}  // namespace

bool Media_IsLiveUrl(const std::string &target) {
    return Media_IsUrl(target) && target.compare(0, 5, "file:") != 0;
}

MediaInput::MediaInput() = default;

MediaInput::~MediaInput() {
    close();
}

// Releases what openStreams built and puts the members back to null or -1, so it may run on a
// half-opened input and more than once. The settings, the time lines, the sound's rate and channel
// count and the frame rate stay, because Rewind and Reopen carry on from them.
void MediaInput::close() {
    sws_freeContext(scaler_);
    // sws_freeContext takes the pointer by value and cannot clear it, unlike the calls below,
    // which take its address and null it.
    scaler_ = nullptr;
    swr_free(&resampler_);
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    avcodec_free_context(&video_);
    avcodec_free_context(&audio_);
    avformat_close_input(&format_);
    videoIndex_ = audioIndex_ = -1;
    // Without this an input opened again after its end would report kEnd before reading a packet.
    draining_ = false;
}

// Picks the stream, opens its decoder, checks the coded size and settles shape and frame rate. On
// failure it leaves what it opened to openStreams, which calls close.
bool MediaInput::openVideo(std::string &error) {
    const std::string &target = settings_.target;
    // With -1 for both hints libavformat chooses the stream it ranks best, which need not be the
    // one with the lowest index.
    videoIndex_ = av_find_best_stream(format_, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (videoIndex_ < 0) {
        error = quoted(target) + " holds no video stream";
        return false;
    }
    video_ = openDecoder(format_, videoIndex_, settings_.live, target, error);
    if (video_ == nullptr) {
        return false;
    }
    // 4:2:0 chroma covers two pixels each way, so an odd size loses its last column or row:
    // 1921x1081 is handled as 1920x1080.
    const int32_t w = video_->width & ~1, h = video_->height & ~1;
    int64_t pngWidth = 0, pngHeight = 0;
    std::string notPng;
    // Reached only when the decoder gave no size. The PNG header is then read directly, so that an
    // oversized picture is reported as too large and not as damaged by the check below. A live
    // target is left out, because Png_ReadSize would need it as a file.
    if ((video_->width == 0 || video_->height == 0) && !settings_.live &&
        Png_ReadSize(target, pngWidth, pngHeight, notPng) && (pngWidth > kLargestSide || pngHeight > kLargestSide)) {
        // libavcodec's PNG decoder gives up on such a picture before it has a size
        error = quoted(target) + " is a picture of " + std::to_string(pngWidth) + "x" + std::to_string(pngHeight) +
                ", too large (2 to " + std::to_string(kLargestSide) + " a side are supported)";
        return false;
    }
    if (video_->width == 0 || video_->height == 0) {
        error = quoted(target) + " gives no picture size: the file is truncated or damaged";
        return false;
    }
    // Tests the rounded size, so a picture one pixel wide becomes 0 and is refused, while the
    // message gives the size as it was coded.
    if (w < 2 || h < 2 || w > kLargestSide || h > kLargestSide) {
        error = quoted(target) + " has a picture of " + std::to_string(video_->width) + "x" +
                std::to_string(video_->height) + " (2 to " + std::to_string(kLargestSide) + " a side are supported)";
        return false;
    }
    if (!openShape(error)) {
        return false;
    }
    const AVStream *stream = format_->streams[videoIndex_];
    // The average rate is preferred, and r_frame_rate stands in when the container gives no
    // average.
    const AVRational rate = stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
    // The rate is a fraction: 30000/1001 gives about 29.97. A missing or zero one becomes 25, and
    // anything above 240 is cut to 240, so fps_ is positive for the division in jumpLimitOf.
    fps_ = rate.num > 0 && rate.den > 0 ? std::min(240.0, av_q2d(rate)) : 25.0;
    return true;
}

// The pictures' turn, aspect and fit into the asked box, and whether they carry alpha.
bool MediaInput::openShape(std::string &error) {
    AVStream *stream = format_->streams[videoIndex_];
    orientation_ = Media_OrientationOf(
        reinterpret_cast<const int32_t *>(av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr)));
    // An unknown sample aspect comes back with a numerator of 0, and Media_Shape is given it in
    // that form.
    const AVRational sar = av_guess_sample_aspect_ratio(format_, stream, nullptr);
    shape_ = Media_Shape(video_->width & ~1, video_->height & ~1, sar.num, sar.den, orientation_, settings_.width,
                         settings_.height, settings_.fit);
    width_ = shape_.pictureWidth;
    height_ = shape_.pictureHeight;
    // openVideo checked only the coded size. The shown one also depends on the sample aspect, the
    // turn and the asked box, so it needs a check of its own before anyone allocates planes of
    // width() x height().
    if (width_ > kLargestSide || height_ > kLargestSide) {
        error = quoted(settings_.target) + " is shown at " + std::to_string(width_) + "x" + std::to_string(height_) +
                " (2 to " + std::to_string(kLargestSide) + " a side are supported)";
        return false;
    }
    const AVPixFmtDescriptor *pixels = av_pix_fmt_desc_get(video_->pix_fmt);
    // Three separate signs of transparency: VP9 keeps its alpha outside the pixel format, a
    // palette picture has it in the palette entries, and for the others the format's descriptor
    // tells.
    alpha_ = hasVp9Alpha(stream) || video_->pix_fmt == AV_PIX_FMT_PAL8 ||
             (pixels != nullptr && (pixels->flags & AV_PIX_FMT_FLAG_ALPHA) != 0);
    return true;
}

// Opens the sound's decoder and a resampler from the stream's own format to interleaved 16-bit PCM
// at rate_ and channels_, the layout Unit::samples promises.
bool MediaInput::openAudio(std::string &error) {
    const std::string &target = settings_.target;
    audioIndex_ = av_find_best_stream(format_, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (audioIndex_ < 0) {
        error = quoted(target) + " holds no audio stream";
        return false;
    }
    audio_ = openDecoder(format_, audioIndex_, settings_.live, target, error);
    if (audio_ == nullptr) {
        return false;
    }
    // Besides refusing nonsense this keeps zero out of the arithmetic that follows: the rate may
    // become rate_, by which receiveAudio divides, and the channel count sizes its buffer.
    if (audio_->sample_rate < 100 || audio_->sample_rate > 768000 || audio_->ch_layout.nb_channels < 1) {
        error = quoted(target) + " has audio of " + std::to_string(audio_->sample_rate) + " Hz and " +
                std::to_string(audio_->ch_layout.nb_channels) + " channels, which cannot be played";
        return false;
    }
    // A reconnection (or a loop) keeps the rate and the channel count the sources were made for.
    if (channels_ == 0) {
        // With nothing asked for, 5.1 sound (6 channels) is mixed down to 2, stereo stays 2 and
        // mono stays 1.
        channels_ = settings_.audioChannels > 0 ? settings_.audioChannels : std::min(2, audio_->ch_layout.nb_channels);
    }
    if (rate_ == 0) {
        rate_ = settings_.audioRate > 0 ? settings_.audioRate : audio_->sample_rate;
    }
    // Taken afresh on each opening, unlike channels_ and rate_, so it follows a source that comes
    // back with another layout.
    sourceChannels_ = audio_->ch_layout.nb_channels;
    AVChannelLayout layout;
    av_channel_layout_default(&layout, channels_);
    if (swr_alloc_set_opts2(&resampler_, &layout, AV_SAMPLE_FMT_S16, rate_, &audio_->ch_layout, audio_->sample_fmt,
                            audio_->sample_rate, 0, nullptr) < 0 ||
        swr_init(resampler_) < 0) {
        error = "cannot convert the audio of " + quoted(target);
        return false;
    }
    return true;
}

// The demuxer and the decoders of the streams asked for, afresh.
bool MediaInput::openStreams(std::string &error) {
    // Rewind and Reopen arrive here with the former demuxer and decoders still in place; they go
    // first, together with the draining mark.
    close();
    format_ = openInput(settings_.target, settings_.live, interrupt_, error, failure_);
    if (format_ == nullptr) {
        return false;
    }
    if ((settings_.video && !openVideo(error)) || (settings_.audio && !openAudio(error))) {
        // openInput has already set failure_ to kNone, so a missing stream or decoder has to be
        // recorded here.
        failure_ = MediaFailure::kUnusable;
        close();
        return false;
    }
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (frame_ == nullptr || packet_ == nullptr) {
        error = "out of memory opening " + quoted(settings_.target);
        close();
        return false;
    }
    return true;
}

// The order matters: openStreams must have filled in the stream indices, the time bases and fps_
// before the time lines can start. Reopen comes through here too, so after a reconnection both
// time lines are started again from the new origin.
bool MediaInput::Open(const MediaInputSettings &settings, std::string &error) {
    Media_Init();
    settings_ = settings;
    if (!openStreams(error)) {
        return false;
    }
    // Both streams count from the input's first timestamp, so that they keep their relation.
    const double origin =
        format_->start_time != AV_NOPTS_VALUE ? static_cast<double>(format_->start_time) / AV_TIME_BASE : 0;
    const double jumpLimit = jumpLimitOf(settings.video ? fps_ : 25);
    if (videoIndex_ >= 0) {
        const AVRational tb = format_->streams[videoIndex_]->time_base;
        videoTime_.Start(tb.num, tb.den, origin, jumpLimit);
    }
    if (audioIndex_ >= 0) {
        const AVRational tb = format_->streams[audioIndex_]->time_base;
        audioTime_.Start(tb.num, tb.den, origin, jumpLimit);
    }
    return true;
}

// Reports only success or failure, as the message is dropped. After a failed attempt the input is
// closed, and Next answers kFailed with "not open" until Open or Reopen succeeds.
bool MediaInput::Rewind() {
    if (format_ == nullptr || settings_.live) {
        return false;
    }
    // Opened again rather than sought: a seek lands on a keyframe near its target, and with
    // B-frames, an edit list or a start offset that is not always the first picture.
    std::string error;
    if (!openStreams(error)) {
        return false;
    }
    // Continue and not Start: the file's timestamps begin again at their first value while the
    // time line has to go on rising from the last pass.
    videoTime_.Continue();
    audioTime_.Continue();
    return true;
}

// Fetches one decoded picture if there is one. "Needs more input", "fully drained" and a decoding
// error all give false, and Next then reads on. The picture stays in frame_, so the caller must
// convert it before calling Next again, which reuses the frame.
bool MediaInput::receivePicture(Unit &unit) {
    if (video_ == nullptr || avcodec_receive_frame(video_, frame_) < 0) {
        return false;
    }
    // INT64_MIN marks a picture without a usable timestamp; Place gets the duration beside it.
    const int64_t pts = frame_->best_effort_timestamp != AV_NOPTS_VALUE ? frame_->best_effort_timestamp : INT64_MIN;
    const MediaStreamTime::Placed placed = videoTime_.Place(pts, frame_->pkt_duration);
    unit.seconds = placed.seconds;
    unit.jumped = placed.jumped;
    unit.jump = placed.jump;
    // The arrival of the newest video packet sent to the decoder, set in Next, and not necessarily
    // of the packet this picture was coded in.
    unit.arrival = videoArrival_;
    return true;
}

bool MediaInput::receiveAudio(Unit &unit) {
    if (audio_ == nullptr || avcodec_receive_frame(audio_, frame_) < 0) {
        return false;
    }
    const int64_t pts = frame_->best_effort_timestamp != AV_NOPTS_VALUE ? frame_->best_effort_timestamp : INT64_MIN;
    // The duration goes from samples to the stream's time base: 1024 samples at 48000 Hz are 1920
    // ticks of 1/90000 s.
    const MediaStreamTime::Placed placed = audioTime_.Place(
        pts, frame_->nb_samples > 0 ? av_rescale_q(frame_->nb_samples, AVRational{1, frame_->sample_rate},
                                                   format_->streams[audioIndex_]->time_base)
                                    : 0);
    // What the converter still holds comes out first: it belongs before this frame.
    const int64_t held = swr_get_delay(resampler_, rate_);
    // An upper bound that includes the held samples. The buffer is made this large first and cut
    // to the number really converted afterwards; a negative result from either call counts as
    // none.
    const int capacity = swr_get_out_samples(resampler_, frame_->nb_samples);
    unit.samples.resize(static_cast<size_t>(std::max(0, capacity)) * static_cast<size_t>(channels_));
    uint8_t *out = reinterpret_cast<uint8_t *>(unit.samples.data());
    // extended_data and not data: planar sound has one pointer per channel, and data has room for
    // only eight.
    const int got = swr_convert(resampler_, &out, capacity, const_cast<const uint8_t **>(frame_->extended_data),
                                frame_->nb_samples);
    unit.samples.resize(static_cast<size_t>(std::max(0, got)) * static_cast<size_t>(channels_));
    av_frame_unref(frame_);
    // The first sample given out is the oldest one held, so the time moves back by that much: 24
    // held samples at 48000 Hz make it 0.5 ms earlier.
    unit.seconds = placed.seconds - static_cast<double>(held) / rate_;
    unit.jumped = placed.jumped;
    unit.jump = placed.jump;
    unit.arrival = audioArrival_;
    return true;
}

// The decoded picture into the planes: copied when it is I420 of their size already and needs
// no turn (most inputs placed at their own size), otherwise cropped, converted and scaled by
// swscale (with alpha when the input has it and the caller wants it) and turned upright.
bool MediaInput::ConvertPicture(uint8_t *const planes[4], const int strides[4]) {
    const AVPixelFormat format = static_cast<AVPixelFormat>(frame_->format);
    const bool turned = orientation_.quarterTurns != 0 || orientation_.flip;
    // The crop values are not negative, so a sum above zero means that at least one edge is cut.
    const bool cropped = shape_.cropLeft + shape_.cropTop + shape_.cropRight + shape_.cropBottom > 0;
    const bool withAlpha = alpha_ && planes[3] != nullptr;
    bool done = false;
    // The frame is measured again on each call, because a stream may change its size midway. Such
    // a frame fails this test and is scaled below to the size the planes were made for.
    if (!turned && !cropped && !withAlpha && (format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P) &&
        frame_->width >= width_ && frame_->height >= height_ && (frame_->width & ~1) == width_ &&
        (frame_->height & ~1) == height_) {
        const int widths[3] = {width_, width_ / 2, width_ / 2}, heights[3] = {height_, height_ / 2, height_ / 2};
        for (int p = 0; p < 3; ++p) {
            av_image_copy_plane(planes[p], strides[p], frame_->data[p], frame_->linesize[p], widths[p], heights[p]);
        }
        done = true;
    } else {
        // A frame that has become smaller than the two cuts together would have nothing left, so
        // it is scaled whole instead.
        if (cropped && frame_->width > shape_.cropLeft + shape_.cropRight &&
            frame_->height > shape_.cropTop + shape_.cropBottom) {
            frame_->crop_left = static_cast<size_t>(shape_.cropLeft);
            frame_->crop_right = static_cast<size_t>(shape_.cropRight);
            frame_->crop_top = static_cast<size_t>(shape_.cropTop);
            frame_->crop_bottom = static_cast<size_t>(shape_.cropBottom);
            // Without the unaligned flag libavutil may round the left cut down to keep the data
            // pointers aligned, and the picture would sit a few pixels off.
            av_frame_apply_cropping(frame_, AV_FRAME_CROP_UNALIGNED);
        }
        const int w = shape_.scaledWidth, h = shape_.scaledHeight;
        // Returns the same context while sizes and formats stay the same and builds a new one when
        // they change, so calling it for each picture costs little.
        scaler_ = sws_getCachedContext(scaler_, frame_->width, frame_->height, format, w, h,
                                       withAlpha ? AV_PIX_FMT_YUVA420P : AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr,
                                       nullptr, nullptr);
        if (scaler_ != nullptr && !turned) {
            sws_scale(scaler_, frame_->data, frame_->linesize, 0, frame_->height, planes, strides);
            done = true;
        } else if (scaler_ != nullptr) {
            // One buffer holds Y, U, V and A in a row. For 4x2 pixels luma is 8 bytes and chroma
            // 2, so the planes start at 0, 8, 10 and 12 and 20 bytes suffice. The room for alpha
            // is reserved even when it is not used.
            const size_t luma = static_cast<size_t>(w) * h, chroma = static_cast<size_t>(w / 2) * (h / 2);
            unturned_.resize(2 * luma + 2 * chroma);
            uint8_t *const flat[4] = {unturned_.data(), unturned_.data() + luma, unturned_.data() + luma + chroma,
                                      withAlpha ? unturned_.data() + luma + 2 * chroma : nullptr};
            const int flatStrides[4] = {w, w / 2, w / 2, w};
            sws_scale(scaler_, frame_->data, frame_->linesize, 0, frame_->height, flat, flatStrides);
            Media_Orient(flat, flatStrides, w, h, orientation_, planes, strides);
            done = true;
        }
    }
    // Ends the picture: a second conversion of the same kPicture would find an empty frame.
    av_frame_unref(frame_);
    return done;
}

// libav's BGRA is libyuv's ARGB byte for byte.
bool MediaInput::ConvertPictureArgb(std::vector<uint8_t> &argb, int32_t &width, int32_t &height) {
    const AVPixelFormat format = static_cast<AVPixelFormat>(frame_->format);
    width = frame_->width;
    height = frame_->height;
    argb.resize(static_cast<size_t>(width) * height * 4);
    // Shares scaler_ with ConvertPicture; switching between the two on one input rebuilds the
    // context each time. Source and target sizes are equal, so point sampling loses no detail to
    // scaling.
    scaler_ = sws_getCachedContext(scaler_, width, height, format, width, height, AV_PIX_FMT_BGRA, SWS_POINT, nullptr,
                                   nullptr, nullptr);
    if (scaler_ != nullptr) {
        uint8_t *const planes[4] = {argb.data(), nullptr, nullptr, nullptr};
        const int strides[4] = {width * 4, 0, 0, 0};
        sws_scale(scaler_, frame_->data, frame_->linesize, 0, height, planes, strides);
    }
    av_frame_unref(frame_);
    return scaler_ != nullptr;
}

// Empties both decoders before reading another packet. That order keeps their queues free, so that
// a packet sent below finds room, and it hands out everything decoded before the end is reported.
MediaInput::Read MediaInput::Next(Unit &unit, std::string &error) {
    if (format_ == nullptr) {
        error = "not open";
        return Read::kFailed;
    }
    for (;;) {
        if (receivePicture(unit)) {
            return Read::kPicture;
        }
        if (receiveAudio(unit)) {
            return Read::kAudio;
        }
        // Draining with both decoders empty is the real end, unless a file the input named was
        // refused on the way; then the input counts as failed and not as finished.
        if (draining_ && interrupt_.files.Refusal().empty()) {
            return Read::kEnd;
        }
        if (draining_) {
            error = interrupt_.files.Refusal();  // a playlist may skip what it could not open
            return Read::kFailed;
        }
        interrupt_.Arm(settings_.live ? kMediaUrlTimeout : std::chrono::milliseconds(60000));
        const int result = av_read_frame(format_, packet_);
        // A file that breaks off in the middle of a packet can give an error other than EOF. With
        // its I/O at the end that counts as the end too; a live input gets no such allowance.
        if (result == AVERROR_EOF || (result < 0 && !settings_.live && avio_feof(format_->pb))) {
            draining_ = true;
            for (AVCodecContext *decoder : {video_, audio_}) {
                if (decoder != nullptr) {
                    // A null packet tells the decoder that no more will come. It then releases the
                    // pictures it still holds, which the top of the loop collects before kEnd.
                    avcodec_send_packet(decoder, nullptr);
                }
            }
            continue;
        }
        // Asked before the error is reported, because a read broken off by Stop also returns a
        // failure.
        if (result < 0 && interrupt_.Stopped()) {
            return Read::kEnd;  // the run is over: nothing failed
        }
        if (result < 0) {
            error = "reading " + quoted(settings_.target) + " failed: " +
                    (interrupt_.TimedOut()
                         ? std::string("no data for ") + std::to_string(kMediaUrlTimeout.count() / 1000) + " s"
                         : Media_ErrorText(result));
            return Read::kFailed;
        }
        // Taken right after the read returns, before decoding, so that decoding time does not
        // count into the arrival.
        const double arrival = Media_NowSeconds();
        if (packet_->stream_index == videoIndex_ && video_ != nullptr) {
            videoArrival_ = arrival;
            // The result is not looked at: a packet the decoder rejects yields no picture and
            // reading goes on with the next one.
            avcodec_send_packet(video_, packet_);
        } else if (packet_->stream_index == audioIndex_ && audio_ != nullptr) {
            audioArrival_ = arrival;
            avcodec_send_packet(audio_, packet_);
        }
        av_packet_unref(packet_);
    }
}

bool Media_ReadPicture(const std::string &target, std::vector<uint8_t> &argb, int32_t &width, int32_t &height,
                       std::string &error) {
    // The defaults fit: video only and no box. With no audio decoder open, Next cannot answer
    // kAudio, so its first answer is a picture, the end or a failure.
    MediaInputSettings settings;
    settings.target = target;
    MediaInput input;
    if (!input.Open(settings, error)) {
        return false;
    }
    MediaInput::Unit unit;
    const MediaInput::Read read = input.Next(unit, error);
    // kEnd comes without a message, so one is made here; for kFailed Next has filled in `error`
    // itself.
    if (read == MediaInput::Read::kEnd) {
        error = quoted(target) + " holds no picture that could be decoded";
    }
    return read == MediaInput::Read::kPicture && input.ConvertPictureArgb(argb, width, height);
}
