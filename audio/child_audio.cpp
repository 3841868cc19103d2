/*
 * Audio sources and their input path: mono conversion, resampling to the mixer's rate,
 * optional speech enhancement, framing with carry, volume, queueing.
 *
 * Threads: one host thread at a time feeds a source (Tavo_AudioChildProcFrame) and alone
 * uses carryBuf, the conversion buffers, pstResample and pstEnhancer, without a lock. The
 * mixer's worker pulls from frameList (audio_mix.cpp). Host threads set volume and playing
 * (atomics) at any time.
 *
 * Locks: the source's `mutex` guards state changes, prebuffering and frameList; it is held
 * only for the state check at the start of an input call and for queueing its frames.
 * Creation and deletion take the mixer's mutex to link and unlink the source, always
 * before (never while holding) the source's own.
 */
#include <stdlib.h>
#include <string.h>

#include "audio/audio_frame.h"
#include "audio/child_audio.h"
#include "base/dovo.h"
#include "base/tavo_list.h"
#include "base/tavo_log.h"

/* The enhancer drops a buffer whose first 1024 bytes are all zero; it is fed in pieces of
 * this size so that each piece can be kept from looking like that. */
#define ENHANCE_PIECE_BYTES 1024
/* Most samples the enhancer can hold back and then release on top of a call's input. */
#define ENHANCE_HELD_SAMPLES 3584

static const char kProcFrame[] = "Tavo_AudioChildProcFrame";

void Tavo_AudioChild_BufListClear(RiloList *list) {
    RiloListIter iter;
    for (void *owner = Rilo_ListLoopHead(list, &iter); owner != nullptr; owner = Rilo_ListLoopNext(list, &iter)) {
        AudioFrame *frame = static_cast<AudioFrame *>(owner);
        Rilo_list_NodeRmv(list, &frame->node);
        Tavo_AudioFrame_Free(frame);
    }
}

/* Grows a conversion buffer to at least `needed` bytes; it never shrinks. */
static bool EnsureCapacity(uint8_t **buffer, uint32_t *capacity, uint64_t needed) {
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

/* Takes `count` frames from the pool into `reserved` before anything stateful runs, so a
 * buffer is either framed whole or refused whole. */
static bool ReserveFrames(ChildAudioObj *child, int64_t count, RiloList *reserved) {
    for (int64_t i = 0; i < count; i++) {
        AudioFrame *frame = Tavo_AudioFrame_Alloc(child->pool, child->frameBytes, child->sampleRate, child->channels);
        if (frame == nullptr) {
            Tavo_AudioChild_BufListClear(reserved);
            return false;
        }
        Rilo_list_NodeInit(&frame->node, frame);
        Rilo_List_NodeAddTail(reserved, &frame->node);
    }
    return true;
}

/* Feeds the enhancer and gathers what it gives back into enhanceBuf; returns the byte
 * count (0 while it is warming up). Silent pieces get a one-LSB first sample so that the
 * enhancer keeps them in the stream instead of dropping them. */
static int32_t EnhanceInto(ChildAudioObj *child, const uint8_t *data, int32_t len) {
    uint8_t piece[ENHANCE_PIECE_BYTES];
    int32_t outLen = 0;
    for (int32_t offset = 0; len - offset >= 2; offset += ENHANCE_PIECE_BYTES) {
        const int32_t pieceLen = len - offset < ENHANCE_PIECE_BYTES ? len - offset : ENHANCE_PIECE_BYTES;
        const uint8_t *in = data + offset;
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
    return outLen;
}

ChildAudioObj *Tavo_AudioChildProc_CreateObj(AudioObj *obj, int32_t enhance) {
    if (!Tavo_AudioProc_IsValid(obj)) {
        return nullptr;
    }
    ChildAudioObj *child = static_cast<ChildAudioObj *>(Rilo_MallocClr(sizeof(ChildAudioObj)));
    if (child == nullptr) {
        TAVO_LOG(TAVO_AUDIO_TAG, RILO_LOG_ERROR, "audio source allocation failed");
        return nullptr;
    }
    child->state.store(AUDIO_CHILD_NEW);
    child->playing.store(1);
    child->prebuffering = 1;
    child->carryLen = 0;
    child->pstParent = obj;
    child->pool = obj->pool;
    child->frameBytes = obj->param.frameBytes;
    child->sampleRate = obj->param.sampleRate;
    child->channels = obj->param.channels;
    child->carryBuf = static_cast<uint8_t *>(Rilo_Malloc(static_cast<size_t>(child->frameBytes)));
    child->enhance = enhance;
    child->volume.store(100);
    Tavo_ListInit(&child->frameList);
    if (child->carryBuf == nullptr || Rilo_MutexCreate(&child->mutex) != 0 ||
        !tavo::RegisterHandle(tavo::HandleKind::kAudioSource, child)) {
        TAVO_LOG(TAVO_AUDIO_TAG, RILO_LOG_ERROR, "audio source set-up failed");
        Rilo_MutexDelete(&child->mutex);
        free(child->carryBuf);
        free(child);
        return nullptr;
    }
    if (enhance != 0) {
        child->pstEnhancer = Tavo_Audio_OpenEnhance();
        if (child->pstEnhancer == nullptr) {
            TAVO_LOG(TAVO_AUDIO_TAG, RILO_LOG_WARNING, "speech enhancer unavailable, source plays unenhanced");
        }
    }

    Rilo_MutexLock(&obj->mutex);
    Rilo_list_NodeInit(&child->node, child);
    Rilo_List_NodeAddTail(&obj->childList, &child->node);
    Rilo_MutexUnLock(&obj->mutex);
    return child;
}

void Tavo_AudioChildProc_DelObj(ChildAudioObj *child) {
    if (!TAVO_HANDLE_LIVE(tavo::HandleKind::kAudioSource, child) || child->state.load() == AUDIO_CHILD_DELETED) {
        return;
    }
    AudioObj *obj = child->pstParent;
    if (!Tavo_AudioProc_IsValid(obj)) {
        return;
    }
    // Once unlinked the worker cannot reach the source any more.
    Rilo_MutexLock(&obj->mutex);
    Rilo_list_NodeRmv(&obj->childList, &child->node);
    Rilo_MutexUnLock(&obj->mutex);

    Rilo_MutexLock(&child->mutex);
    child->state.store(AUDIO_CHILD_DELETED);
    Tavo_AudioChild_BufListClear(&child->frameList);
    Rilo_MutexUnLock(&child->mutex);

    free(child->carryBuf);
    free(child->resampleBuf);
    free(child->monoBuf);
    free(child->enhanceBuf);
    child->carryLen = 0;
    child->resampleCap = child->monoCap = child->enhanceCap = 0;
    Tavo_Audio_CloseEnhance(child->pstEnhancer);
    Tavo_Audio_CloseResampleCtx(child->pstResample);
    Rilo_MutexDelete(&child->mutex);
    tavo::UnregisterHandle(tavo::HandleKind::kAudioSource, child);
    free(child);
}

void Tavo_AudioChildProc_SetVolume(ChildAudioObj *child, int32_t volume) {
    if (TAVO_HANDLE_LIVE(tavo::HandleKind::kAudioSource, child)) {
        child->volume.store(volume);
    }
}

void Tavo_AudioChildProc_Pause(ChildAudioObj *child) {
    if (TAVO_HANDLE_LIVE(tavo::HandleKind::kAudioSource, child) && child->state.load() != AUDIO_CHILD_DELETED) {
        child->playing.store(0);
    }
}

void Tavo_AudioChildProc_Resume(ChildAudioObj *child) {
    if (TAVO_HANDLE_LIVE(tavo::HandleKind::kAudioSource, child) && child->state.load() != AUDIO_CHILD_DELETED) {
        child->playing.store(1);
    }
}

/* Takes the buffer's samples as they come; returns 0 when they were queued or carried. */
int Tavo_AudioChildProcFrame(ChildAudioObj *child, const AudioFrame *input) {
    if (child != nullptr && !TAVO_HANDLE_LIVE(tavo::HandleKind::kAudioSource, child)) {
        return 1;
    }
    // channels and sampleRate are divisors below.
    if (child == nullptr || input == nullptr || input->data == nullptr || input->len <= 0 || input->channels <= 0 ||
        input->sampleRate <= 0) {
        Rilo_LogPrintf(kProcFrame, __LINE__, TAVO_AUDIO_TAG, RILO_LOG_WARNING, "audioBuf missed");
        return 1;
    }

    Rilo_MutexLock(&child->mutex);
    if (child->state.load() == AUDIO_CHILD_DELETED) {
        Rilo_MutexUnLock(&child->mutex);
        Rilo_LogPrintf(kProcFrame, __LINE__, TAVO_AUDIO_TAG, RILO_LOG_WARNING, "audioChild has stopped");
        return 1;
    }
    if (child->state.load() == AUDIO_CHILD_NEW && child->frameList.count >= AUDIO_CHILD_ACTIVATE_FRAMES) {
        child->state.store(AUDIO_CHILD_ACTIVE);
    }
    Rilo_MutexUnLock(&child->mutex);

    const uint8_t *data = input->data;
    int32_t len = input->len;

    // Mono first: it is stateless, so a failure here consumes nothing.
    if (input->channels != 1) {
        uint64_t needed = static_cast<uint64_t>(len / input->channels);
        needed += needed / 2;
        int32_t monoLen = 0;
        if (!EnsureCapacity(&child->monoBuf, &child->monoCap, needed) ||
            Dovo_AudioConvertSingle(data, input->channels, len, child->monoBuf, &monoLen) != 0) {
            Rilo_LogPrintf(kProcFrame, __LINE__, TAVO_AUDIO_TAG, RILO_LOG_ERROR, "Dovo_AudioConvertSingle failed");
            return 1;
        }
        data = child->monoBuf;
        len = monoLen;
    }

    // Size every later stage for the most it can give, then reserve the frames that could
    // come out, all before the resampler and the enhancer take in any sample.
    // The resampler's output room is 1.5 times the proportional size; it yields no more.
    const bool resample = input->sampleRate != child->sampleRate;
    uint64_t resampledMax = 0;
    uint64_t maxBytes = static_cast<uint64_t>(len);
    if (resample) {
        uint64_t needed = static_cast<uint64_t>(child->sampleRate) * static_cast<uint64_t>(len) /
                          static_cast<uint64_t>(input->sampleRate);
        needed += needed / 2;
        if (!EnsureCapacity(&child->resampleBuf, &child->resampleCap, needed)) {
            Rilo_LogPrintf(kProcFrame, __LINE__, TAVO_AUDIO_TAG, RILO_LOG_ERROR, "resample buffer allocation failed");
            return 1;
        }
        resampledMax = needed;
        maxBytes = needed;
    }
    if (child->pstEnhancer != nullptr) {
        maxBytes = (maxBytes / 2 + ENHANCE_HELD_SAMPLES) * 2;
        if (!EnsureCapacity(&child->enhanceBuf, &child->enhanceCap, maxBytes)) {
            Rilo_LogPrintf(kProcFrame, __LINE__, TAVO_AUDIO_TAG, RILO_LOG_ERROR, "enhancer buffer allocation failed");
            return 1;
        }
    }
    RiloList reserved = {};
    const int64_t maxFrames =
        (static_cast<int64_t>(child->carryLen) + static_cast<int64_t>(maxBytes)) / child->frameBytes;
    if (!ReserveFrames(child, maxFrames, &reserved)) {
        Rilo_LogPrintf(kProcFrame, __LINE__, TAVO_AUDIO_TAG, RILO_LOG_ERROR, "audio frame pool exhausted");
        return 1;
    }

    if (resample) {
        if (child->pstResample == nullptr) {
            // A failed open is tried again with the next buffer.
            child->pstResample = Tavo_Audio_OpenResampleCtx(input->sampleRate, child->sampleRate, 1);
        }
        int32_t outLen = 0;
        if (Tavo_Audio_ProcResample(child->pstResample, 1, input->sampleRate, child->sampleRate, data, len,
                                    child->resampleBuf, &outLen) != 0 ||
            static_cast<uint64_t>(outLen) > resampledMax) {
            Tavo_AudioChild_BufListClear(&reserved);
            Rilo_LogPrintf(kProcFrame, __LINE__, TAVO_AUDIO_TAG, RILO_LOG_ERROR, "Tavo_Audio_ProcResample failed");
            return 1;
        }
        if (outLen <= 0) {
            // A streaming resampler keeps short input until it has enough to yield: the
            // samples are taken (refusing would make a host push them twice).
            Rilo_LogPrintf(kProcFrame, __LINE__, TAVO_AUDIO_TAG, RILO_LOG_INFO | RILO_LOG_RATE_LIMITED,
                           "Tavo_Audio_ProcResample outlen is 0");
            outLen = 0;
        }
        data = child->resampleBuf;
        len = outLen;
    }
    if (child->pstEnhancer != nullptr) {
        len = EnhanceInto(child, data, len);  // may be 0 while the enhancer warms up
        data = child->enhanceBuf;
    }

    // Framing: the carried (raw) bytes start the first frame, the volume in force now is
    // applied once to each completed frame, and the frames go onto the queue together.
    const int32_t frameBytes = child->frameBytes;
    const int64_t frameCount = (static_cast<int64_t>(child->carryLen) + len) / frameBytes;
    RiloList cut = {};
    int32_t pos = 0;
    for (int64_t i = 0; i < frameCount; i++) {
        AudioFrame *frame = static_cast<AudioFrame *>(Rilo_list_NodeRmvHead(&reserved));
        if (child->carryLen > 0) {
            memcpy(frame->data, child->carryBuf, static_cast<size_t>(child->carryLen));
        }
        const int32_t take = frameBytes - child->carryLen;
        memcpy(frame->data + child->carryLen, data + pos, static_cast<size_t>(take));
        pos += take;
        child->carryLen = 0;
        Tavo_Audio_SetVolume(frame->data, frame->len, child->volume.load());
        Rilo_List_NodeAddTail(&cut, &frame->node);
    }
    Tavo_AudioChild_BufListClear(&reserved);  // what the stages did not fill

    Rilo_MutexLock(&child->mutex);
    // The queue owns the frames from here; the worker takes them one per period.
    for (void *owner = Rilo_list_NodeRmvHead(&cut); owner != nullptr; owner = Rilo_list_NodeRmvHead(&cut)) {
        AudioFrame *frame = static_cast<AudioFrame *>(owner);
        Rilo_List_NodeAddTail(&child->frameList, &frame->node);
    }
    Rilo_MutexUnLock(&child->mutex);

    memcpy(child->carryBuf + child->carryLen, data + pos, static_cast<size_t>(len - pos));
    child->carryLen += len - pos;
    return 0;
}
