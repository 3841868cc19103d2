/*
 * The input path of an audio source. Tavo_AudioChildProcFrame checks a buffer, lets a change
 * of format first drain the resampler, then passes the buffer through its stages:
 *
 *   mono -> reserve (size the later stages, take the frames) -> resample -> enhance -> cut
 *   and queue
 *
 * Each stage is a small function that reports how it went; Tavo_AudioChildProcFrame logs.
 *
 * Threads: one host thread at a time feeds a source and alone uses carryBuf, the conversion
 * buffers, pstResample, pstEnhancer, lastRate, lastChannels and the resampler counts,
 * without a lock. The mixer's worker pulls from frameList (audio_mix.cpp). Host threads set
 * volume and playing (atomics) at any time.
 *
 * Locks: the source's `mutex` guards state, prebuffering and frameList. It is taken for the
 * state check at the start of a call, to make room in the queue before frames are reserved,
 * and to append the cut frames; never together with another lock.
 *
 * Pool share: a pass reserves its frames from the mixer's pool before any stateful stage
 * runs, so a buffer is framed whole or refused whole; before that, the queue gives up its
 * oldest frames so that queued plus reserved stays within AUDIO_JITTER_SHARE_FRAMES.
 */
#include <stdlib.h>
#include <string.h>

#include "audio/audio_frame.h"
#include "audio/audio_obj.h"
#include "audio/audio_tag.h"
#include "audio/child_audio.h"
#include "audio/resample_ctx.h"
#include "base/dovo.h"
#include "base/handle_registry.h"
#include "base/rilo.h"
#include "base/tavo_log.h"

/* The enhancer drops a buffer whose first 1024 bytes are all zero; it is fed in pieces of
 * this size so that each piece can be kept from looking like that. */
#define ENHANCE_PIECE_BYTES 1024
/* Most samples the enhancer can hold back and then release on top of a call's input. */
#define ENHANCE_HELD_SAMPLES 3584
/* Silence fed per call when a resampler is drained: at most this many bytes, about 10 ms
 * of the old rate ... */
#define DRAIN_CHUNK_BYTES 1920
/* ... for at most this much of the old rate's audio. */
#define DRAIN_MAX_MS 1000

namespace {

enum InputStatus {
    INPUT_OK = 0,
    INPUT_MONO_FAILED,
    INPUT_NO_RESAMPLE_BUFFER,
    INPUT_NO_ENHANCE_BUFFER,
    INPUT_POOL_EXHAUSTED,
    INPUT_RESAMPLE_FAILED,
    INPUT_RESAMPLE_EMPTY, /* taken: the resampler keeps the samples until it can yield */
};

/* One pass through the stages: the samples the next stage reads, the frames reserved for
 * it, and how many queued or cut frames gave way to stay within the source's share. */
struct InputPass {
    const uint8_t *data;
    int32_t len;
    RiloList reserved;
    int64_t dropped;
};

const char *RefusalText(InputStatus status) {
    switch (status) {
    case INPUT_MONO_FAILED:
        return "Dovo_AudioConvertSingle failed";
    case INPUT_NO_RESAMPLE_BUFFER:
        return "resample buffer allocation failed";
    case INPUT_NO_ENHANCE_BUFFER:
        return "enhancer buffer allocation failed";
    case INPUT_POOL_EXHAUSTED:
        return "audio frame pool exhausted";
    case INPUT_RESAMPLE_FAILED:
        return "Tavo_Audio_ProcResample failed";
    default:
        return "audio input failed";
    }
}

/* Grows a conversion buffer to at least `needed` bytes; it never shrinks. */
bool EnsureCapacity(uint8_t **buffer, uint32_t *capacity, uint64_t needed) {
    if (needed < 2) {
        needed = 2;
    }
    if (*buffer != nullptr && *capacity >= needed) {
        return true;
    }
    free(*buffer);
    *capacity = 0;
    *buffer = needed <= UINT32_MAX ? static_cast<uint8_t *>(Rilo_MallocClr(static_cast<size_t>(needed))) : nullptr;
    if (*buffer == nullptr) {
        return false;
    }
    *capacity = static_cast<uint32_t>(needed);
    return true;
}

/* ---- Admission ---- */

/* A source must not get half a sample, nor half a sample frame of several channels. */
bool WholeSampleFrames(const AudioFrame *input) {
    return input->len % (2 * static_cast<int64_t>(input->channels)) == 0;
}

/* Bytes a queue keeps: what it holds at most, queued plus being cut. */
int64_t ShareBytes(const ChildAudioObj *child) {
    return static_cast<int64_t>(AUDIO_JITTER_SHARE_FRAMES) * child->frameBytes;
}

/* Samples of a buffer at `inRate` whose output at the mixer's rate a queue keeps: the share's
 * worth, rounded up to a whole input sample (at least one). */
int64_t KeptInputSamples(const ChildAudioObj *child, int32_t inRate) {
    const int64_t shareSamples = ShareBytes(child) / 2;
    const int64_t kept = (shareSamples * inRate + child->sampleRate - 1) / child->sampleRate;
    return kept > 0 ? kept : 1;
}

/* False for a deleted source. A new source becomes active at the first call that finds
 * enough frames queued, before this call queues its own. */
bool Admit(ChildAudioObj *child) {
    Rilo_MutexLock(&child->mutex);
    const int32_t state = child->state.load();
    if (state == AUDIO_CHILD_NEW && child->frameList.count >= AUDIO_CHILD_ACTIVATE_FRAMES) {
        child->state.store(AUDIO_CHILD_ACTIVE);
    }
    Rilo_MutexUnLock(&child->mutex);
    return state != AUDIO_CHILD_DELETED;
}

/* Whether this buffer's rate or channel count differs from the previous buffer's. */
bool FormatChanged(ChildAudioObj *child, const AudioFrame *input) {
    const bool changed =
        child->lastRate != 0 && (input->sampleRate != child->lastRate || input->channels != child->lastChannels);
    child->lastRate = input->sampleRate;
    child->lastChannels = input->channels;
    return changed;
}

/* ---- Stages ---- */

/* Mono first: it is stateless, so a failure here consumes nothing. */
InputStatus ToMono(ChildAudioObj *child, const AudioFrame *input, InputPass *pass) {
    if (input->channels == 1) {
        return INPUT_OK;
    }
    uint64_t needed = static_cast<uint64_t>(pass->len / input->channels);
    needed += needed / 2;
    int32_t monoLen = 0;
    if (!EnsureCapacity(&child->monoBuf, &child->monoCap, needed) ||
        Dovo_AudioConvertSingle(pass->data, input->channels, pass->len, child->monoBuf, &monoLen) != 0) {
        return INPUT_MONO_FAILED;
    }
    pass->data = child->monoBuf;
    pass->len = monoLen;
    return INPUT_OK;
}

/* Gives up the oldest queued frames so that `incoming` more stay within the share. */
int64_t MakeRoom(ChildAudioObj *child, int64_t incoming) {
    const size_t keep = static_cast<size_t>(AUDIO_JITTER_SHARE_FRAMES - incoming);
    Rilo_MutexLock(&child->mutex);
    const size_t queued = child->frameList.count;
    const size_t surplus = queued > keep ? queued - keep : 0;
    tavo::DropOldestAudioFrames(&child->frameList, surplus);
    Rilo_MutexUnLock(&child->mutex);
    return static_cast<int64_t>(surplus);
}

/* Takes `count` frames from the pool into `reserved`; all or none. */
bool ReserveFrames(ChildAudioObj *child, int64_t count, RiloList *reserved) {
    for (int64_t i = 0; i < count; i++) {
        AudioFrame *frame = tavo::AllocAudioFrame(child->pool, child->frameBytes, child->sampleRate, child->channels);
        if (frame == nullptr) {
            Tavo_AudioChild_BufListClear(reserved);
            return false;
        }
        Rilo_list_NodeInit(&frame->node, frame);
        Rilo_List_NodeAddTail(reserved, &frame->node);
    }
    return true;
}

/* Sizes the enhancer's output for `maxBytes` coming from before it, and reserves every
 * frame that can come out (at most the share), before any stateful stage runs. */
InputStatus ReserveFor(ChildAudioObj *child, uint64_t maxBytes, InputPass *pass) {
    if (child->pstEnhancer != nullptr) {
        maxBytes = (maxBytes / 2 + ENHANCE_HELD_SAMPLES) * 2;
        if (!EnsureCapacity(&child->enhanceBuf, &child->enhanceCap, maxBytes)) {
            return INPUT_NO_ENHANCE_BUFFER;
        }
    }
    int64_t frames = (static_cast<int64_t>(child->carryLen) + static_cast<int64_t>(maxBytes)) / child->frameBytes;
    if (frames > AUDIO_JITTER_SHARE_FRAMES) {
        frames = AUDIO_JITTER_SHARE_FRAMES;  // the cut keeps the newest; older ones would be trimmed
    }
    pass->dropped += MakeRoom(child, frames);
    return ReserveFrames(child, frames, &pass->reserved) ? INPUT_OK : INPUT_POOL_EXHAUSTED;
}

/* Sizes the resampler's output at its documented bound, then reserves for what follows. */
InputStatus Reserve(ChildAudioObj *child, int32_t inRate, InputPass *pass) {
    uint64_t maxBytes = static_cast<uint64_t>(pass->len);
    if (inRate != child->sampleRate) {
        maxBytes = static_cast<uint64_t>(TAVO_RESAMPLE_MAX_OUT_BYTES(pass->len, inRate, child->sampleRate));
        if (!EnsureCapacity(&child->resampleBuf, &child->resampleCap, maxBytes)) {
            return INPUT_NO_RESAMPLE_BUFFER;
        }
    }
    return ReserveFor(child, maxBytes, pass);
}

InputStatus Resample(ChildAudioObj *child, int32_t inRate, InputPass *pass) {
    if (inRate == child->sampleRate) {
        return INPUT_OK;
    }
    if (child->pstResample == nullptr) {
        // A failed open is tried again with the next buffer.
        child->pstResample = Tavo_Audio_OpenResampleCtx(inRate, child->sampleRate, 1);
        child->resampledIn = child->resampledOut = 0;
    } else if (child->pstResample->inRate != inRate) {
        child->resampledIn = child->resampledOut = 0;  // the call below starts a new engine resampler
    }
    int32_t outLen = 0;
    if (Tavo_Audio_ProcResample(child->pstResample, 1, inRate, child->sampleRate, pass->data, pass->len,
                                child->resampleBuf, &outLen) != 0) {
        return INPUT_RESAMPLE_FAILED;
    }
    child->resampledIn += static_cast<uint64_t>(pass->len / 2);
    child->resampledOut += static_cast<uint64_t>(outLen / 2);
    pass->data = child->resampleBuf;
    pass->len = outLen;
    return outLen > 0 ? INPUT_OK : INPUT_RESAMPLE_EMPTY;
}

/* Feeds the enhancer and gathers what it gives back into enhanceBuf (nothing while it warms
 * up). Silent pieces get a one-LSB first sample so that the enhancer keeps them in the
 * stream instead of dropping them. */
void Enhance(ChildAudioObj *child, InputPass *pass) {
    if (child->pstEnhancer == nullptr) {
        return;
    }
    uint8_t piece[ENHANCE_PIECE_BYTES];
    int32_t outLen = 0;
    for (int32_t offset = 0; pass->len - offset >= 2; offset += ENHANCE_PIECE_BYTES) {
        const int32_t pieceLen = pass->len - offset < ENHANCE_PIECE_BYTES ? pass->len - offset : ENHANCE_PIECE_BYTES;
        const uint8_t *in = pass->data + offset;
        bool silent = true;
        for (int32_t i = 0; i < pieceLen && silent; i++) {
            silent = in[i] == 0;
        }
        if (silent) {
            memset(piece, 0, static_cast<size_t>(pieceLen));
            piece[0] = 1;  // sample value 1 (little-endian), far below audibility
            in = piece;
        }
        int32_t got = 0;
        if (Tavo_Audio_EnhanceSpeech(child->pstEnhancer, in, pieceLen, child->enhanceBuf + outLen, &got) == 0) {
            outLen += got;
        }
    }
    pass->data = child->enhanceBuf;
    pass->len = outLen;
}

/* Skips the oldest `bytes` of carry plus samples: frames that would not fit the share. */
void SkipOldest(ChildAudioObj *child, InputPass *pass, int64_t bytes) {
    const int64_t fromCarry = bytes < child->carryLen ? bytes : child->carryLen;
    child->carryLen -= static_cast<int32_t>(fromCarry);
    memmove(child->carryBuf, child->carryBuf + fromCarry, static_cast<size_t>(child->carryLen));
    pass->data += bytes - fromCarry;
    pass->len -= static_cast<int32_t>(bytes - fromCarry);
}

/* A buffer to be resampled whose output would be longer than a queue keeps would be cut to its
 * newest frames anyway: its head is skipped here, before the resampler runs, so that the work
 * of one call stays within the share's worth of output (plus one input sample's) however low
 * the input rate. The carried bytes, older still, go too. Counts the frames given up. */
void SkipDroppedHead(ChildAudioObj *child, int32_t inRate, InputPass *pass) {
    if (inRate == child->sampleRate) {
        return;  // a copy of what the host passed: the cut keeps the newest frames
    }
    const int64_t samples = pass->len / 2;
    const int64_t skipped = samples - KeptInputSamples(child, inRate);
    if (skipped <= 0) {
        return;
    }
    const int64_t skippedOut = skipped * child->sampleRate / inRate;  // samples at the mixer's rate
    pass->dropped += (skippedOut * 2 + child->carryLen) / child->frameBytes;
    child->carryLen = 0;
    pass->data += skipped * 2;
    pass->len -= static_cast<int32_t>(skipped * 2);
}

/* Cuts the carried (raw) bytes and the pass's samples into the reserved frames, applies the
 * volume in force now once to each, keeps the tail in carryBuf and queues the frames. */
void CutAndQueue(ChildAudioObj *child, InputPass *pass) {
    const int32_t frameBytes = child->frameBytes;
    int64_t frames = (static_cast<int64_t>(child->carryLen) + pass->len) / frameBytes;
    const int64_t surplus = frames - static_cast<int64_t>(pass->reserved.count);
    if (surplus > 0) {
        SkipOldest(child, pass, surplus * frameBytes);
        pass->dropped += surplus;
        frames -= surplus;
    }
    RiloList cut = {};
    int32_t pos = 0;
    for (int64_t i = 0; i < frames; i++) {
        AudioFrame *frame = static_cast<AudioFrame *>(Rilo_list_NodeRmvHead(&pass->reserved));
        memcpy(frame->data, child->carryBuf, static_cast<size_t>(child->carryLen));
        const int32_t take = frameBytes - child->carryLen;
        memcpy(frame->data + child->carryLen, pass->data + pos, static_cast<size_t>(take));
        pos += take;
        child->carryLen = 0;
        Tavo_Audio_SetVolume(frame->data, frame->len, child->volume.load());
        Rilo_List_NodeAddTail(&cut, &frame->node);
    }
    Tavo_AudioChild_BufListClear(&pass->reserved);  // what the stages did not fill
    memcpy(child->carryBuf + child->carryLen, pass->data + pos, static_cast<size_t>(pass->len - pos));
    child->carryLen += pass->len - pos;

    Rilo_MutexLock(&child->mutex);
    // The queue owns the frames from here; the worker takes them one per period.
    for (void *owner = Rilo_list_NodeRmvHead(&cut); owner != nullptr; owner = Rilo_list_NodeRmvHead(&cut)) {
        Rilo_List_NodeAddTail(&child->frameList, &static_cast<AudioFrame *>(owner)->node);
    }
    Rilo_MutexUnLock(&child->mutex);
}

/* ---- Draining the resampler at a change of format ---- */

/* Samples (at the mixer's rate) that the resampler has taken in and not given back: what
 * its input is worth at the output rate, less what came out; at most 1 s. */
int64_t HeldSamples(const ChildAudioObj *child) {
    const ResampleCtx *ctx = child->pstResample;
    if (ctx == nullptr || ctx->handle == 0 || ctx->inRate <= 0) {
        return 0;
    }
    // resampledIn * outRate / inRate, rounded, in whole input seconds and the rest apart: exact
    // without a 128-bit product (none on 32-bit targets).
    const uint64_t inRate = static_cast<uint64_t>(ctx->inRate);
    const uint64_t outRate = static_cast<uint64_t>(ctx->outRate);
    const uint64_t due =
        child->resampledIn / inRate * outRate + (child->resampledIn % inRate * outRate + inRate / 2) / inRate;
    const uint64_t held = due > child->resampledOut ? due - child->resampledOut : 0;
    return held < static_cast<uint64_t>(ctx->outRate) ? static_cast<int64_t>(held) : ctx->outRate;
}

/* Feeds silence at the old rate until the resampler has given back `want` bytes, the rest
 * of the real stream, into resampleBuf (which holds `want` plus one call's bound). Returns
 * the bytes gathered, at most `want`. */
int32_t FlushWithSilence(ChildAudioObj *child, int32_t want, int32_t chunk) {
    static const uint8_t kSilence[DRAIN_CHUNK_BYTES] = {};
    ResampleCtx *ctx = child->pstResample;
    const int64_t budget = static_cast<int64_t>(ctx->inRate) * 2 * DRAIN_MAX_MS / 1000;
    int32_t got = 0;
    for (int64_t fed = 0; got < want && fed < budget; fed += chunk) {
        int32_t out = 0;
        if (Tavo_Audio_ProcResample(ctx, 1, ctx->inRate, ctx->outRate, kSilence, chunk, child->resampleBuf + got,
                                    &out) != 0) {
            break;
        }
        got += out;
    }
    return got < want ? got : want;
}

/* The next stream starts in a fresh engine resampler. For another rate pair the next
 * Tavo_Audio_ProcResample makes one itself; otherwise the context is restarted here (and
 * closed, to be opened again when needed, if the engine refuses). */
void RenewResampler(ChildAudioObj *child, int32_t nextRate) {
    ResampleCtx *ctx = child->pstResample;
    child->resampledIn = child->resampledOut = 0;
    if (nextRate != child->sampleRate && nextRate != ctx->inRate) {
        return;
    }
    tavo::RestartResample(ctx);
    if (ctx->handle == 0) {
        Tavo_Audio_CloseResampleCtx(ctx);
        child->pstResample = nullptr;
    }
}

/* Queues, in order and through the enhancer, what the resampler still holds of the old
 * stream, then renews it. Returns the samples that could not be drained. */
int64_t DrainResampler(ChildAudioObj *child, int32_t nextRate, int64_t *dropped) {
    const int64_t held = HeldSamples(child);
    int32_t got = 0;
    if (held > 0) {
        const ResampleCtx *ctx = child->pstResample;
        int32_t chunk = ctx->inRate / 100 * 2;
        chunk = chunk < 2 ? 2 : (chunk > DRAIN_CHUNK_BYTES ? DRAIN_CHUNK_BYTES : chunk);
        const uint64_t room =
            static_cast<uint64_t>(held * 2 + TAVO_RESAMPLE_MAX_OUT_BYTES(chunk, ctx->inRate, ctx->outRate));
        InputPass pass = {nullptr, 0, {}, 0};
        if (EnsureCapacity(&child->resampleBuf, &child->resampleCap, room) &&
            ReserveFor(child, static_cast<uint64_t>(held * 2), &pass) == INPUT_OK) {
            got = FlushWithSilence(child, static_cast<int32_t>(held * 2), chunk);
            pass.data = child->resampleBuf;
            pass.len = got;
            Enhance(child, &pass);
            CutAndQueue(child, &pass);
        }
        *dropped += pass.dropped;
    }
    RenewResampler(child, nextRate);
    return held - got / 2;
}

}  // namespace

/* Takes the buffer's samples as they come; returns 0 when they were queued or carried. */
int Tavo_AudioChildProcFrame(ChildAudioObj *child, const AudioFrame *input) {
    if (child != nullptr && !TAVO_HANDLE_LIVE(tavo::HandleKind::kAudioSource, child)) {
        return 1;
    }
    // The mixer's deletion waits for the push (and deletes the source itself).
    const tavo::MixerCall call = TAVO_MIXER_CALL(child != nullptr ? child->pstParent : nullptr);
    if (child != nullptr && !call) {
        return 1;
    }
    // channels and sampleRate are divisors below.
    if (child == nullptr || input == nullptr || input->data == nullptr || input->len <= 0 || input->channels <= 0 ||
        input->sampleRate <= 0) {
        TAVO_LOG(TAVO_AUDIO_TAG, RILO_LOG_WARNING, "audioBuf missed");
        return 1;
    }
    if (!WholeSampleFrames(input)) {
        TAVO_LOG(TAVO_AUDIO_TAG, RILO_LOG_WARNING, "audioBuf of %d bytes is not whole %d-channel samples", input->len,
                 input->channels);
        return 1;
    }
    if (!Admit(child)) {
        TAVO_LOG(TAVO_AUDIO_TAG, RILO_LOG_WARNING, "audioChild has stopped");
        return 1;
    }
    int64_t dropped = 0;
    if (FormatChanged(child, input) && child->pstResample != nullptr && child->resampledIn > 0) {
        const int64_t lost = DrainResampler(child, input->sampleRate, &dropped);
        if (lost > 0) {
            TAVO_LOG(TAVO_AUDIO_TAG, RILO_LOG_WARNING, "%lld resampled samples lost at a change of input format",
                     static_cast<long long>(lost));
        }
    }

    InputPass pass = {input->data, input->len, {}, 0};
    InputStatus status = ToMono(child, input, &pass);
    if (status == INPUT_OK) {
        SkipDroppedHead(child, input->sampleRate, &pass);
        status = Reserve(child, input->sampleRate, &pass);
    }
    if (status == INPUT_OK) {
        status = Resample(child, input->sampleRate, &pass);
    }
    if (status == INPUT_RESAMPLE_EMPTY) {
        // A streaming resampler keeps short input until it has enough to yield: the samples
        // are taken (refusing would make a host push them twice).
        TAVO_LOG(TAVO_AUDIO_TAG, RILO_LOG_INFO | RILO_LOG_RATE_LIMITED, "Tavo_Audio_ProcResample outlen is 0");
        status = INPUT_OK;
    }
    if (status != INPUT_OK) {
        Tavo_AudioChild_BufListClear(&pass.reserved);  // refused whole: nothing is cut
        TAVO_LOG(TAVO_AUDIO_TAG, RILO_LOG_ERROR, "%s", RefusalText(status));
        return 1;
    }
    Enhance(child, &pass);
    CutAndQueue(child, &pass);
    if (dropped + pass.dropped > 0) {
        TAVO_LOG(TAVO_AUDIO_TAG, RILO_LOG_WARNING | RILO_LOG_RATE_LIMITED,
                 "audio queue full: %lld oldest frames dropped", static_cast<long long>(dropped + pass.dropped));
    }
    return 0;
}
