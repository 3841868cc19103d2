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

#include "media_file_rule.h"

struct AVFormatContext;

// Once per process before any other call of the media layer (the network, libav's log level).
void Media_Init();
std::string Media_ErrorText(int averror);
// True for a URL with a scheme (rtmp://, srt://, http://, udp://, file:...), false for a path.
bool Media_IsUrl(const std::string &target);

// Ends every blocking libav call of the process for good, at any moment (an input's open, a
// stream's connect, a listener's wait): the run is over. Safe in a signal handler.
void Media_StopAll();
bool Media_Stopping();

// Why an open failed: the input is unusable as it is (an unknown scheme, a server that answers
// garbage, no such stream: exit 3), or a URL did not answer (refused, unreachable, silent: exit 5).
enum class MediaFailure { kNone, kUnusable, kUnanswered };
MediaFailure Media_FailureOf(int averror, bool timedOut);

// libav's interrupt callback: a blocking call gives up when `stop` is set, `deadline` has
// passed or Media_StopAll was called. Arm() sets a new deadline before each call that may block.
// `files`: the rule for what a file input may open, attached with the callback.
class MediaInterrupt {
  public:
    // `followsStopAll`: whether Media_StopAll ends its calls too (an input's always; an
    // output's only while it connects, so that a run that stops still finishes its files).
    explicit MediaInterrupt(const std::atomic<bool> *stop, bool followsStopAll = true)
        : stop_(stop), followsStopAll_(followsStopAll) {}
    void FollowStopAll(bool follow) { followsStopAll_.store(follow); }
    void Arm(std::chrono::milliseconds limit) { deadline_.store(std::chrono::steady_clock::now() + limit); }
    bool TimedOut() const { return std::chrono::steady_clock::now() >= deadline_.load(); }
    bool Stopped() const { return (stop_ != nullptr && stop_->load()) || (followsStopAll_.load() && Media_Stopping()); }
    void Attach(AVFormatContext *context);
    static int Callback(void *self);

    MediaFileRule files;

  private:
    const std::atomic<bool> *stop_;
    std::atomic<bool> followsStopAll_;
    std::atomic<std::chrono::steady_clock::time_point> deadline_{std::chrono::steady_clock::time_point::max()};
};

#endif  // TAVO_TOOLS_MEDIA_MEDIA_COMMON_H
