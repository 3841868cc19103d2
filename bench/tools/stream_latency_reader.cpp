// The far end of the latency benchmark: plays a live stream back (from the nginx RTMP server)
// and prints, for each picture number it sees for the first time, when the packet carrying it
// arrived: "number,arrival_s" on the monotonic clock that tavo-demo's --push-log uses.
//
// The picture number is drawn by the benchmark's input into the output's top left corner: three
// rows of eight blocks of 40x60 pixels, black or white; row 0 and 1 hold the 12 bits of the
// number, least significant first, row 2 and the rest of row 1 its complement, so that a picture
// read wrong is left out.
//
// Usage: stream_latency_reader URL LIMIT_SECONDS (it ends at the stream's end or the limit).
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>

namespace {

double monotonicSeconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double gDeadline = 0;

int pastDeadline(void *) {
    return monotonicSeconds() > gDeadline ? 1 : 0;
}

constexpr int kBlockW = 40, kBlockH = 60, kBits = 12;

// The picture's number, or -1 when its blocks do not hold a number and its complement.
int pictureNumber(const AVFrame *frame) {
    if (frame->width < 8 * kBlockW || frame->height < 3 * kBlockH) {
        return -1;
    }
    unsigned bits = 0;
    for (int k = 0; k < 2 * kBits; ++k) {
        const int x = (k % 8) * kBlockW + kBlockW / 2, y = (k / 8) * kBlockH + kBlockH / 2;
        if (frame->data[0][y * frame->linesize[0] + x] > 128) {
            bits |= 1u << k;
        }
    }
    const unsigned number = bits & ((1u << kBits) - 1), check = bits >> kBits;
    return (number ^ check) == (1u << kBits) - 1 ? static_cast<int>(number) : -1;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s URL LIMIT_SECONDS\n", argv[0]);
        return 2;
    }
    gDeadline = monotonicSeconds() + std::atof(argv[2]);
    avformat_network_init();
    AVFormatContext *format = avformat_alloc_context();
    format->interrupt_callback = {&pastDeadline, nullptr};
    AVDictionary *options = nullptr;
    // Little probing: what the probe holds arrives late in the figures (they skip the start).
    av_dict_set(&options, "analyzeduration", "500000", 0);
    av_dict_set(&options, "fflags", "nobuffer", 0);
    if (avformat_open_input(&format, argv[1], nullptr, &options) < 0 ||
        avformat_find_stream_info(format, nullptr) < 0) {
        std::fprintf(stderr, "cannot play %s\n", argv[1]);
        return 1;
    }
    av_dict_free(&options);
    const AVCodec *codec = nullptr;
    const int index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    AVCodecContext *decoder = index >= 0 ? avcodec_alloc_context3(codec) : nullptr;
    if (decoder == nullptr || avcodec_parameters_to_context(decoder, format->streams[index]->codecpar) < 0 ||
        (decoder->thread_count = 1, avcodec_open2(decoder, codec, nullptr) < 0)) {
        std::fprintf(stderr, "no H.264 video in %s\n", argv[1]);
        return 1;
    }
    AVPacket *packet = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    std::map<int64_t, double> arrivals;  // by pts, until decoded
    std::set<int> seen;
    while (av_read_frame(format, packet) >= 0) {
        const double arrived = monotonicSeconds();
        if (packet->stream_index == index) {
            arrivals[packet->pts] = arrived;
            avcodec_send_packet(decoder, packet);
            while (avcodec_receive_frame(decoder, frame) >= 0) {
                const auto at = arrivals.find(frame->pts);
                const int number = pictureNumber(frame);
                if (at != arrivals.end() && number >= 0 && seen.insert(number).second) {
                    std::printf("%d,%.6f\n", number, at->second);
                    std::fflush(stdout);  // the script may end this program once the run is over
                }
                arrivals.erase(arrivals.begin(), at == arrivals.end() ? at : std::next(at));
                av_frame_unref(frame);
            }
        }
        av_packet_unref(packet);
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    avformat_close_input(&format);
    return 0;
}
