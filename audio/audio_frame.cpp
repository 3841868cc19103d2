/* AudioFrame records from a mixer's pool. */
#include "audio/audio_frame.h"

#include <string.h>

#include "base/handle_registry.h"
#include "base/rilo.h"

namespace {

/* Gives a frame that this caller has taken out of the registry back to its pool. */
void Release(AudioFrame *frame) {
    if (frame->data != nullptr) {
        Rilo_MemFree(frame->data);
    }
    Rilo_MemFree(frame);
}

}  // namespace

namespace tavo {

AudioFrame *AllocAudioFrame(uintptr_t pool, int32_t bytes, int32_t sampleRate, int32_t channels) {
    if (pool == 0 || bytes <= 0) {
        return nullptr;
    }
    AudioFrame *frame = static_cast<AudioFrame *>(Rilo_MemAlloc(pool, sizeof(AudioFrame)));
    if (frame == nullptr) {
        return nullptr;
    }
    memset(frame, 0, sizeof(*frame));
    frame->data = static_cast<uint8_t *>(Rilo_MemAlloc(pool, static_cast<size_t>(bytes)));
    // A record that a host released with Rilo_MemFree is still registered: it stays so.
    if (frame->data == nullptr || !RegisterHandle(HandleKind::kAudioFrame, frame)) {
        Release(frame);
        return nullptr;
    }
    frame->len = bytes;
    frame->sampleRate = sampleRate;
    frame->channels = channels;
    return frame;
}

void FreeAudioFrame(AudioFrame *frame) {
    if (TakeHandle(HandleKind::kAudioFrame, frame)) {
        Release(frame);
    }
}

void FreeAudioFrameAt(AudioFrame *frame, const char *function, int line) {
    if (TakeHandleAt(HandleKind::kAudioFrame, frame, function, line)) {
        Release(frame);
    }
}

}  // namespace tavo
