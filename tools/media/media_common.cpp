// libav's set-up and the shared interrupt.
#include "media_common.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
}

#include <cerrno>
#include <mutex>

namespace {

// Sets libav up, ends its blocking calls and sorts its errors. Attach hooks Callback into a format
// context; libav polls it while it blocks and gives up on a non-zero answer. That answer joins the
// object's own stop flag and deadline with this process-wide flag, which nothing resets once it is
// set.
std::atomic<bool> gStopAll{false};  // lock-free: set from a signal handler

}  // namespace

void Media_StopAll() {
    gStopAll.store(true);
}

bool Media_Stopping() {
    return gStopAll.load();
}

MediaFailure Media_FailureOf(int averror, bool timedOut) {
    if (averror >= 0) {
        return MediaFailure::kNone;
    }
    switch (averror) {
    case AVERROR_PROTOCOL_NOT_FOUND:
    case AVERROR_INVALIDDATA:
    case AVERROR_DEMUXER_NOT_FOUND:
    case AVERROR_DECODER_NOT_FOUND:
    case AVERROR_STREAM_NOT_FOUND:
    case AVERROR_PATCHWELCOME:
    case AVERROR(EPERM):
    case AVERROR(ENOENT):
    case AVERROR(EACCES):
    case AVERROR(ENOSYS):
    case AVERROR(EINVAL):
    case AVERROR_HTTP_BAD_REQUEST:
    case AVERROR_HTTP_UNAUTHORIZED:
    case AVERROR_HTTP_FORBIDDEN:
    case AVERROR_HTTP_NOT_FOUND:
    case AVERROR_HTTP_OTHER_4XX:
        // After a timeout even these codes count as no answer, since the error may only reflect
        // the aborted call. Codes not listed, such as a refused connection, are kUnanswered either
        // way.
        return timedOut ? MediaFailure::kUnanswered : MediaFailure::kUnusable;
    default:
        return MediaFailure::kUnanswered;
    }
}

void Media_Init() {
    static std::once_flag once;
    std::call_once(once, [] {
        av_log_set_level(AV_LOG_FATAL);  // failures are reported by the callers, once each
        avformat_network_init();
    });
}

std::string Media_ErrorText(int averror) {
    char text[AV_ERROR_MAX_STRING_SIZE] = "";
    av_strerror(averror, text, sizeof text);
    return text;
}

bool Media_IsUrl(const std::string &target) {
    const size_t colon = target.find(':');
    if (colon == std::string::npos || colon < 2) {
        return false;  // "C:" would be a drive letter elsewhere; here a path with a colon is a path
    }
    for (size_t i = 0; i < colon; ++i) {
        const char c = target[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (i > 0 && c >= '0' && c <= '9'))) {
            return false;
        }
    }
    // "file:clip.wav" needs no slashes to be a URL, but "take2:final.wav" is a path: its prefix
    // could be a scheme, yet no "://" follows.
    return target.compare(colon, 3, "://") == 0 || target.compare(0, colon, "file") == 0;
}

void MediaInterrupt::Attach(AVFormatContext *context) {
    context->interrupt_callback.callback = &MediaInterrupt::Callback;
    // libav keeps this raw pointer, so the object must outlive the context's use of the callback.
    context->interrupt_callback.opaque = this;
}

int MediaInterrupt::Callback(void *self) {
    const MediaInterrupt *interrupt = static_cast<const MediaInterrupt *>(self);
    return interrupt->Stopped() || interrupt->TimedOut() ? 1 : 0;
}
