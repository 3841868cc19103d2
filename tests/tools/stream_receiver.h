// The receiving end of a live MPEG-TS stream (udp:// or srt://) in the test's own process: a
// thread opens the URL with libavformat (listening or calling, as the URL says) and keeps every
// byte it receives in a file, which the tests then read like a recording.
//
// Threads: Start begins the receiving thread; Finish (the test's thread) waits for its end.
// The thread alone touches the file and the libav context; `stop_` and `bytes_` are atomics.
#ifndef TAVO_TESTS_TOOLS_STREAM_RECEIVER_H
#define TAVO_TESTS_TOOLS_STREAM_RECEIVER_H

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

class StreamReceiver {
  public:
    StreamReceiver() = default;
    ~StreamReceiver();  // stops and joins
    StreamReceiver(const StreamReceiver &) = delete;
    StreamReceiver &operator=(const StreamReceiver &) = delete;

    // Receives `url` into `file` until the sender closes, or `idleSeconds` pass without data once
    // data came, or `limitSeconds` pass in all.
    void Start(const std::string &url, const std::string &file, double idleSeconds, double limitSeconds);
    // Waits for the end (within the limit given to Start); the bytes received.
    size_t Finish();

  private:
    void run(std::string url, std::string file);
    static int interrupted(void *self);

    using Clock = std::chrono::steady_clock;
    std::atomic<bool> stop_{false};
    std::atomic<size_t> bytes_{0};
    std::atomic<Clock::time_point> lastData_{Clock::time_point::max()};
    Clock::time_point deadline_{};
    Clock::duration idle_{};
    std::thread thread_;
};

#endif  // TAVO_TESTS_TOOLS_STREAM_RECEIVER_H
