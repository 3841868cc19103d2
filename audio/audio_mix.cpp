/*
 * Jitter-buffer pull, silent frame and mixing limiter.
 *
 * Threads: the mixer's worker alone calls these, with the mixer's mutex held for the pulls.
 * Locks: a pull takes the source's mutex (recursive, the worker may hold it already) for
 * the queue and the prebuffering flag; the input thread appends under the same mutex.
 * `playing` is read after the unlock (an atomic the host sets).
 */
#include "audio/audio_mix.h"

#include <string.h>

#include "audio/audio_frame.h"
#include "audio/audio_obj.h"
#include "base/tavo_log.h"

// Samples are read and written as native int16_t: 16-bit little-endian PCM on this target.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "PCM is little-endian");

/* The limiter's gain climbs back toward 1.0 by this share of the distance per sample. */
static const double kLimiterRecovery = 0.03125;
/* Samples summed per pass of the mix; bounds the accumulator on the stack. */
#define MIX_BLOCK_SAMPLES 512
/* Frames gathered per pass of the mix; more sources are summed in further passes. */
#define MIX_MAX_GATHER 64

namespace tavo {

PullPlan PlanJitterPull(uint32_t queued, int32_t prebuffering) {
    PullPlan plan = {PullAction::kTake, 0, 0};
    if (prebuffering != 0 && queued < AUDIO_JITTER_PREBUFFER_FRAMES) {
        plan.action = PullAction::kWait;
        plan.prebuffering = 1;
        return plan;
    }
    if (queued == 0) {
        plan.action = PullAction::kEmpty;
        plan.prebuffering = 1;
        return plan;
    }
    if (queued > AUDIO_JITTER_OVERFLOW_FRAMES) {
        plan.dropCount = queued - AUDIO_JITTER_TRIM_TARGET;
    }
    return plan;
}

int16_t LimiterStep(int32_t sum, double *gain) {
    const int32_t v = static_cast<int32_t>(static_cast<double>(sum) * *gain);
    int32_t out = v;
    // The new gain is the limit over the already scaled value, not over the raw sum.
    if (v > 32767) {
        out = 32767;
        *gain = 32767.0 / v;
    } else if (v < -32768) {
        out = -32768;
        *gain = -32768.0 / v;
    }
    if (*gain < 1.0) {
        *gain += (1.0 - *gain) * kLimiterRecovery;
    }
    return static_cast<int16_t>(out);
}

}  // namespace tavo

AudioFrame *Tavo_AudioChildProc_GetBuf(ChildAudioObj *child) {
    if (child == nullptr || child->state.load() != AUDIO_CHILD_ACTIVE) {
        return nullptr;
    }
    Rilo_MutexLock(&child->mutex);
    const uint32_t queued = static_cast<uint32_t>(child->frameList.count);
    const tavo::PullPlan plan = tavo::PlanJitterPull(queued, child->prebuffering);
    child->prebuffering = plan.prebuffering;
    AudioFrame *frame = nullptr;
    if (plan.action == tavo::PullAction::kTake) {
        tavo::DropOldestAudioFrames(&child->frameList, plan.dropCount);
        frame = static_cast<AudioFrame *>(Rilo_list_NodeRmvHead(&child->frameList));  // now the caller's
    }
    Rilo_MutexUnLock(&child->mutex);

    if (plan.action == tavo::PullAction::kEmpty) {
        TAVO_LOG(TAVO_AUDIO_TAG, RILO_LOG_WARNING, "Audio buffer is empty.");
        return nullptr;
    }
    if (plan.dropCount > 0) {
        TAVO_LOG(TAVO_AUDIO_TAG, RILO_LOG_ERROR, "Audio buffer accumulate too many: %d.", static_cast<int>(queued));
    }
    if (frame != nullptr && child->playing.load() == 0) {
        tavo::FreeAudioFrame(frame);  // a paused source is drained at the mixer's pace
        return nullptr;
    }
    return frame;
}

AudioFrame *Tavo_AudioProc_GetMuteBuf(AudioObj *obj) {
    AudioFrame *frame =
        tavo::AllocAudioFrame(obj->pool, obj->param.frameBytes, obj->param.sampleRate, obj->param.channels);
    if (frame != nullptr) {
        memset(frame->data, 0, static_cast<size_t>(frame->len));
    }
    return frame;
}

/* Adds sample [first, first + count) of each gathered frame into acc. */
static void AddFrames(int32_t *acc, const AudioFrame *const *frames, int gathered, int32_t first, int32_t count) {
    for (int f = 0; f < gathered; f++) {
        const int16_t *samples = reinterpret_cast<const int16_t *>(frames[f]->data);
        int32_t end = frames[f]->len / 2;  // a short frame adds nothing past its end
        end = end < first + count ? end : first + count;
        for (int32_t i = first; i < end; i++) {
            acc[i - first] += samples[i];
        }
    }
}

/* The sums are gathered block by block, frame by frame, instead of walking the list once
 * per sample; the limiter then runs over each sum in sample order, so every output sample
 * is what the per-sample walk gives. */
void Tavo_AudioProc_Mix(RiloList *frames, uint8_t *base, int32_t bytes) {
    if (frames == nullptr || base == nullptr || bytes < 2) {
        return;
    }
    int16_t *out = reinterpret_cast<int16_t *>(base);
    const int32_t samples = bytes / 2;
    double gain = 1.0;
    int32_t acc[MIX_BLOCK_SAMPLES];
    const AudioFrame *gather[MIX_MAX_GATHER];
    for (int32_t first = 0; first < samples; first += MIX_BLOCK_SAMPLES) {
        const int32_t count = samples - first < MIX_BLOCK_SAMPLES ? samples - first : MIX_BLOCK_SAMPLES;
        for (int32_t i = 0; i < count; i++) {
            acc[i] = out[first + i];
        }
        RiloListIter iter;
        int gathered = 0;
        for (void *owner = Rilo_ListLoopHead(frames, &iter); owner != nullptr;
             owner = Rilo_ListLoopNext(frames, &iter)) {
            gather[gathered++] = static_cast<const AudioFrame *>(owner);
            if (gathered == MIX_MAX_GATHER) {
                AddFrames(acc, gather, gathered, first, count);
                gathered = 0;
            }
        }
        AddFrames(acc, gather, gathered, first, count);
        for (int32_t i = 0; i < count; i++) {
            out[first + i] = tavo::LimiterStep(acc[i], &gain);
        }
    }
}
