// The tests' live-stream receiver.
#include "tests/tools/stream_receiver.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <fstream>
#include <vector>

// Raising the flag before the join keeps destruction short: libavformat polls interrupted() while
// it blocks, so the thread gives up its wait.
StreamReceiver::~StreamReceiver() {
    stop_.store(true);
    Finish();
}

void StreamReceiver::Start(const std::string &url, const std::string &file, double idleSeconds, double limitSeconds) {
    avformat_network_init();
    // The limits are plain members the thread reads, so they are set before it starts.
    deadline_ = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(limitSeconds));
    idle_ = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(idleSeconds));
    thread_ = std::thread(&StreamReceiver::run, this, url, file);
}

size_t StreamReceiver::Finish() {
    // False before Start and after a first join, so the destructor may follow an explicit Finish.
    if (thread_.joinable()) {
        thread_.join();
    }
    return bytes_.load();
}

int StreamReceiver::interrupted(void *self) {
    const StreamReceiver *r = static_cast<const StreamReceiver *>(self);
    const Clock::time_point now = Clock::now();
    const Clock::time_point last = r->lastData_.load();
    // Non-zero aborts the blocked call. While lastData_ is still max, the idle limit is off and a
    // late sender is bounded by deadline_ alone.
    return r->stop_.load() || now >= r->deadline_ || (last != Clock::time_point::max() && now - last >= r->idle_);
}

void StreamReceiver::run(std::string url, std::string file) {
    const AVIOInterruptCB callback = {&StreamReceiver::interrupted, this};
    AVIOContext *io = nullptr;
    if (avio_open2(&io, url.c_str(), AVIO_FLAG_READ, &callback, nullptr) < 0) {
        return;
    }
    std::ofstream out(file, std::ios::binary);
    std::vector<unsigned char> chunk(64 * 1024);
    for (;;) {
        const int got = avio_read_partial(io, chunk.data(), static_cast<int>(chunk.size()));
        // End of stream, an error and an interrupt all end the loop alike.
        if (got <= 0) {
            break;
        }
        out.write(reinterpret_cast<const char *>(chunk.data()), got);
        bytes_.fetch_add(static_cast<size_t>(got));
        lastData_.store(Clock::now());
    }
    avio_closep(&io);
}
