// Finding the marks with libavformat/libavcodec.
#include "tests/tools/media_marks.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <time.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>
#include <set>

namespace {

// Decodes a file or live stream once and notes when flashes, beeps and numbered pictures appear.
// Marks_Find sends packets to a video and an audio decoder and hands the frames to Search, whose
// state turns a lasting condition into a single mark. Marks_PictureNumber reads a number from a
// luma plane, and Marks_AvOffsets later pairs beeps with flashes. The monotonic clock serves the
// deadline and packet arrivals, while marks are timed on the media's own time line.
double monotonicSeconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// FFmpeg calls this while it blocks on input; a nonzero result aborts the operation, which ends
// the read loop in Marks_Find with the marks found so far.
int pastDeadline(void *deadline) {
    return monotonicSeconds() > *static_cast<double *>(deadline) ? 1 : 0;
}

AVCodecContext *openDecoder(AVFormatContext *format, int index) {
    if (index < 0) {
        return nullptr;
    }
    const AVCodec *codec = avcodec_find_decoder(format->streams[index]->codecpar->codec_id);
    AVCodecContext *decoder = codec != nullptr ? avcodec_alloc_context3(codec) : nullptr;
    if (decoder == nullptr || avcodec_parameters_to_context(decoder, format->streams[index]->codecpar) < 0 ||
        (decoder->thread_count = 1, avcodec_open2(decoder, codec, nullptr) < 0)) {
        // Also sets the pointer to null, so a failed open is returned as null, like a missing
        // stream.
        avcodec_free_context(&decoder);
    }
    return decoder;
}

// The state of the search through one file.
struct Search {
    MarkRegion flash, number;
    MediaMarks marks;
    std::function<void(const MediaMarks &)> found;
    std::map<int64_t, double> arrivals;  // of the video packets by pts, until decoded
    bool bright = false;
    std::set<int> seen;
    // Starts far in the past, so a tone at the very first sample counts as a beep.
    double quietSince = -1e9;  // s: the audio has stayed quiet since then
    bool loud = false;
    SwrContext *resampler = nullptr;
    std::vector<float> mono;

    void tell() const {
        if (found) {
            found(marks);
        }
    }

    void Picture(const AVFrame *frame, double seconds) {
        const auto at = arrivals.find(frame->pts);
        const double arrival = at != arrivals.end() ? at->second : 0;
        // Pictures come out in pts order, so a match takes the older entries with it: with 0, 40
        // and 80 waiting, finding 40 leaves only 80.
        arrivals.erase(arrivals.begin(), at == arrivals.end() ? at : std::next(at));
        const MarkRegion &r = flash;
        // A region without width turns the flash search off, and one reaching past the right or
        // bottom edge is skipped, since reading it would leave the plane.
        if (r.width > 0 && r.x + r.width <= frame->width && r.y + r.height <= frame->height) {
            double sum = 0;
            for (int y = r.y; y < r.y + r.height; y += 2) {
                for (int x = r.x; x < r.x + r.width; x += 2) {
                    sum += frame->data[0][y * frame->linesize[0] + x];
                }
            }
            // The mean of every second pixel in every second row. The divisor rounds up as the
            // loops do: a height of 5 reads rows 0, 2 and 4, and (5 + 1) / 2 is 3.
            const bool now = sum / (((r.height + 1) / 2) * ((r.width + 1) / 2)) > 128;
            if (now && !bright) {
                marks.flashes.push_back(seconds);
                tell();
            }
            // Kept for the next picture, so a flash lasting several pictures gives one mark and a
            // new one needs a dark picture in between.
            bright = now;
        }
        if (number.width > 0) {
            const int n = Marks_PictureNumber(frame->data[0], frame->linesize[0], frame->width, frame->height, number.x,
                                              number.y);
            // Insert reports false for a number already seen, so only its first picture is noted.
            if (n >= 0 && seen.insert(n).second) {
                marks.numbers.push_back({n, seconds, arrival});
                tell();
            }
        }
    }

    void Sound(const AVFrame *frame, double seconds, int rate) {
        // An upper bound used to size the buffer; swr_convert returns how many samples it really
        // wrote.
        const int capacity = swr_get_out_samples(resampler, frame->nb_samples);
        mono.resize(static_cast<size_t>(std::max(0, capacity)));
        uint8_t *out = reinterpret_cast<uint8_t *>(mono.data());
        const int got = swr_convert(resampler, &out, capacity, const_cast<const uint8_t **>(frame->extended_data),
                                    frame->nb_samples);
        for (int i = 0; i < got; ++i) {
            const double t = seconds + static_cast<double>(i) / rate;
            const bool now = std::fabs(mono[static_cast<size_t>(i)]) > 0.05;
            // A tone passes through zero all the time, so single quiet samples occur inside a
            // beep. With quiet since 1.30 s, a loud sample at 1.35 adds no mark, but one at 1.60
            // would.
            if (now && !loud && t - quietSince >= 0.2) {
                marks.beeps.push_back(t);
                tell();
            }
            if (now) {
                loud = true;
                // A time far ahead means "not quiet now"; the first quiet sample after it puts the
                // real time back.
                quietSince = 1e18;
            } else if (loud || quietSince > 1e17) {
                loud = false;
                quietSince = t;
            }
        }
    }
};

}  // namespace

int Marks_PictureNumber(const uint8_t *luma, int stride, int width, int height, int x0, int y0) {
    if (x0 + 8 * kMarkBlockW > width || y0 + 3 * kMarkBlockH > height) {
        return -1;
    }
    unsigned bits = 0;
    for (int k = 0; k < 2 * kMarkBits; ++k) {
        // Samples the middle of block k, away from edges that encoding blurs. For k = 13, column 5
        // of row 1, that is x0 + 220, y0 + 90.
        const int x = x0 + (k % 8) * kMarkBlockW + kMarkBlockW / 2, y = y0 + (k / 8) * kMarkBlockH + kMarkBlockH / 2;
        if (luma[y * stride + x] > 128) {
            bits |= 1u << k;
        }
    }
    const unsigned number = bits & ((1u << kMarkBits) - 1), check = bits >> kMarkBits;
    // Number 5 has the check 0xFFA, and the two XOR to 0xFFF. An all black or all white area gives
    // 0 instead, so a plain picture never reads as a number.
    return (number ^ check) == (1u << kMarkBits) - 1 ? static_cast<int>(number) : -1;
}

MediaMarks Marks_Find(const std::string &path, const MarkRegion &flash, const MarkRegion &number, double limitSeconds,
                      const std::function<void(const MediaMarks &)> &found) {
    Search search;
    search.flash = flash;
    search.number = number;
    search.found = found;
    avformat_network_init();
    double deadline = monotonicSeconds() + limitSeconds;
    // Allocated before the open so that the deadline already covers connecting. The callback keeps
    // the address of the local deadline, which must outlive the context.
    AVFormatContext *format = avformat_alloc_context();
    format->interrupt_callback = {&pastDeadline, &deadline};
    // A live stream is probed until its video's first keyframe has come (a server sends from
    // the next one); what the probe read is decoded like the rest.
    AVDictionary *options = nullptr;
    if (path.find("://") != std::string::npos) {
        // In microseconds, so 3 s; paths without "://" keep FFmpeg's default.
        av_dict_set(&options, "analyzeduration", "3000000", 0);
    }
    const int opened = avformat_open_input(&format, path.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (opened < 0) {
        return search.marks;
    }
    if (avformat_find_stream_info(format, nullptr) < 0) {
        avformat_close_input(&format);
        return search.marks;
    }
    const int videoIndex = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const int audioIndex = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    AVCodecContext *video = openDecoder(format, videoIndex);
    AVCodecContext *audio = openDecoder(format, audioIndex);
    int rate = 0;
    if (audio != nullptr) {
        rate = audio->sample_rate;
        AVChannelLayout monoLayout;
        av_channel_layout_default(&monoLayout, 1);
        // Converts to mono float but keeps the rate, so a sample's index still gives its time
        // within the frame.
        swr_alloc_set_opts2(&search.resampler, &monoLayout, AV_SAMPLE_FMT_FLT, rate, &audio->ch_layout,
                            audio->sample_fmt, rate, 0, nullptr);
        swr_init(search.resampler);
    }
    AVPacket *packet = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    auto drain = [&](AVCodecContext *decoder, int index) {
        while (decoder != nullptr && avcodec_receive_frame(decoder, frame) >= 0) {
            const double seconds =
                static_cast<double>(frame->best_effort_timestamp) * av_q2d(format->streams[index]->time_base);
            if (decoder == video) {
                search.Picture(frame, seconds);
            } else {
                search.Sound(frame, seconds, rate);
            }
            av_frame_unref(frame);
        }
    };
    while (av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == videoIndex && video != nullptr) {
            // Noted before decoding, because the picture may come out only after later packets
            // have been sent.
            search.arrivals[packet->pts] = monotonicSeconds();
            avcodec_send_packet(video, packet);
            drain(video, videoIndex);
        } else if (packet->stream_index == audioIndex && audio != nullptr) {
            avcodec_send_packet(audio, packet);
            drain(audio, audioIndex);
        }
        av_packet_unref(packet);
    }
    for (AVCodecContext *decoder : {video, audio}) {
        if (decoder != nullptr) {
            // Flushes the frames a decoder still holds, so marks near the end are not lost.
            avcodec_send_packet(decoder, nullptr);
            drain(decoder, decoder == video ? videoIndex : audioIndex);
        }
    }
    // Freed only after the flush, which can still pass sound through it.
    swr_free(&search.resampler);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&video);
    avcodec_free_context(&audio);
    avformat_close_input(&format);
    return search.marks;
}

std::vector<double> Marks_AvOffsets(const MediaMarks &marks, double within) {
    std::vector<double> offsets;
    for (double beep : marks.beeps) {
        double best = 1e9;
        for (double flash : marks.flashes) {
            // Compares distances but keeps the sign: a beep at 2.05 with flashes at 1.00 and 2.00
            // gives 0.05, positive when the sound comes later.
            if (std::fabs(beep - flash) < std::fabs(best)) {
                best = beep - flash;
            }
        }
        // Without flashes best is still 1e9, so with a limit like the default 0.4 the beep is left
        // out.
        if (std::fabs(best) <= within) {
            offsets.push_back(best);
        }
    }
    return offsets;
}
