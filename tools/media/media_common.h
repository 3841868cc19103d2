/*
 * What the media layer's readers and writers share: libav's set-up, its error texts, and the
 * interrupt that bounds every blocking libav call (opening a URL, reading, writing) in time
 * and ends it when the run stops.
 */
#ifndef TAVO_TOOLS_MEDIA_MEDIA_COMMON_H
#define TAVO_TOOLS_MEDIA_MEDIA_COMMON_H

#include <atomic>
#include <chrono>
#include <string>

struct AVFormatContext;

// Once per process before any other call of the media layer (the network, libav's log level).
void Media_Init();
std::string Media_ErrorText(int averror);
// True for a URL with a scheme (rtmp://, srt://, http://, udp://, file:...), false for a path.
bool Media_IsUrl(const std::string &target);

// libav's interrupt callback: a blocking call gives up when `stop` is set or `deadline` has
// passed. Arm() sets a new deadline before each call that may block.
class MediaInterrupt {
  public:
    explicit MediaInterrupt(const std::atomic<bool> *stop) : stop_(stop) {}
    void Arm(std::chrono::milliseconds limit) { deadline_.store(std::chrono::steady_clock::now() + limit); }
    bool TimedOut() const { return std::chrono::steady_clock::now() >= deadline_.load(); }
    bool Stopped() const { return stop_ != nullptr && stop_->load(); }
    void Attach(AVFormatContext *context);
    static int Callback(void *self);

  private:
    const std::atomic<bool> *stop_;
    std::atomic<std::chrono::steady_clock::time_point> deadline_{std::chrono::steady_clock::time_point::max()};
};

#endif  // TAVO_TOOLS_MEDIA_MEDIA_COMMON_H
