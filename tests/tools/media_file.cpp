// libavformat read-back for the tools' tests.
#include "tests/tools/media_file.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cstring>

// Reads a media file back with FFmpeg in two ways: Media_ReadFacts walks the packets without
// decoding and sums up each stream, while Media_LastLuma decodes the video and keeps the last
// picture's luma. Each call opens and closes its own context, so they share no state. An
// unreadable file gives an empty result, with opened false or no bytes.
MediaFileFacts Media_ReadFacts(const std::string &path) {
    MediaFileFacts facts;
    AVFormatContext *format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) {
        // A failed avformat_open_input has already freed the context; after a successful one, each
        // way out has to close it.
        return facts;
    }
    if (avformat_find_stream_info(format, nullptr) < 0) {
        avformat_close_input(&format);
        return facts;
    }
    facts.opened = true;
    facts.container = format->iformat->name;
    std::vector<bool> seen(format->nb_streams, false);
    std::vector<std::vector<double>> times(format->nb_streams);
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        MediaStreamFacts s;
        s.codec = avcodec_get_name(format->streams[i]->codecpar->codec_id);
        s.video = format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
        facts.streams.push_back(s);
    }
    AVPacket *packet = av_packet_alloc();
    while (av_read_frame(format, packet) >= 0) {
        const unsigned i = static_cast<unsigned>(packet->stream_index);
        MediaStreamFacts &s = facts.streams[i];
        const double tb = av_q2d(format->streams[i]->time_base);
        // Ticks times the time base give seconds: 45000 at 1/90000 is 0.5. A packet without a pts
        // counts as 0.
        const double pts = packet->pts != AV_NOPTS_VALUE ? static_cast<double>(packet->pts) * tb : 0;
        // The first packet sets start outright, because the default 0 would win the min below for
        // a stream that begins later.
        if (!seen[i]) {
            s.start = pts;
            seen[i] = true;
        }
        s.start = std::min(s.start, pts);
        s.end = std::max(s.end, pts + static_cast<double>(packet->duration) * tb);
        ++s.packets;
        times[i].push_back(pts);
        if ((packet->flags & AV_PKT_FLAG_KEY) != 0 && s.video) {
            s.keyframes.push_back(pts);
        }
        av_packet_unref(packet);
    }
    // Packets arrive in decoding order, so the times are sorted first: 0, 0.12, 0.04, 0.08 has a
    // longest step of 0.04, not 0.12.
    for (size_t i = 0; i < times.size(); ++i) {
        std::sort(times[i].begin(), times[i].end());
        for (size_t k = 1; k < times[i].size(); ++k) {
            facts.streams[i].maxGap = std::max(facts.streams[i].maxGap, times[i][k] - times[i][k - 1]);
        }
    }
    av_packet_free(&packet);
    avformat_close_input(&format);
    return facts;
}

std::vector<uint8_t> Media_LastLuma(const std::string &path, int &width, int &height) {
    std::vector<uint8_t> luma;
    AVFormatContext *format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) {
        return luma;
    }
    const AVCodec *codec = nullptr;
    const int index = avformat_find_stream_info(format, nullptr) >= 0
                          ? av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0)
                          : -1;
    AVCodecContext *decoder = index >= 0 ? avcodec_alloc_context3(codec) : nullptr;
    // One cleanup serves a missing video stream, a missing decoder and a failed open, as
    // avcodec_free_context accepts a null decoder. The comma expression sets thread_count before
    // the open, where it takes effect.
    if (decoder == nullptr || avcodec_parameters_to_context(decoder, format->streams[index]->codecpar) < 0 ||
        (decoder->thread_count = 1, avcodec_open2(decoder, codec, nullptr) < 0)) {
        avcodec_free_context(&decoder);
        avformat_close_input(&format);
        return luma;
    }
    AVPacket *packet = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    // Takes each picture that is ready and overwrites the one before, so the last remains. Width
    // and height are written only when a picture comes out.
    auto take = [&] {
        while (avcodec_receive_frame(decoder, frame) >= 0) {
            width = frame->width, height = frame->height;
            luma.resize(static_cast<size_t>(width) * height);
            for (int y = 0; y < height; ++y) {
                // Copied row by row, because linesize may be larger than the width and the result
                // is packed.
                std::memcpy(&luma[static_cast<size_t>(y) * width], frame->data[0] + y * frame->linesize[0],
                            static_cast<size_t>(width));
            }
            av_frame_unref(frame);
        }
    };
    while (av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == index) {
            avcodec_send_packet(decoder, packet);
            take();
        }
        av_packet_unref(packet);
    }
    // A null packet makes the decoder give out the pictures it still holds back; without it the
    // true last one could be missed.
    avcodec_send_packet(decoder, nullptr);
    take();
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    avformat_close_input(&format);
    return luma;
}
