/*
 * Audio sources: making and deleting the record, volume, pause and resume. Linking a source
 * into its mixer is the mixer's side (mixer_sources.cpp); the input path that feeds a source
 * is in child_input.cpp.
 *
 * Threads: host threads call these at any time; volume and playing are atomics that the
 * input path and the mixer's worker read.
 *
 * Locks: the source's own `mutex` guards state and frameList; deletion takes it after the
 * mixer has unlinked the source (never while holding the mixer's mutex, unless the mixer's
 * own deletion holds it: the same order).
 */
#include <stdlib.h>

#include "audio/audio_frame.h"
#include "audio/child_audio.h"
#include "base/handle_registry.h"
#include "base/rilo.h"

void Tavo_AudioChild_BufListClear(RiloList *list) {
    RiloListIter iter;
    for (void *owner = Rilo_ListLoopHead(list, &iter); owner != nullptr; owner = Rilo_ListLoopNext(list, &iter)) {
        AudioFrame *frame = static_cast<AudioFrame *>(owner);
        Rilo_list_NodeRmv(list, &frame->node);
        tavo::FreeAudioFrame(frame);
    }
}

namespace tavo {

void DropOldestAudioFrames(RiloList *list, size_t count) {
    for (size_t i = 0; i < count; i++) {
        AudioFrame *frame = static_cast<AudioFrame *>(Rilo_list_NodeRmvHead(list));
        if (frame == nullptr) {
            return;
        }
        FreeAudioFrame(frame);
    }
}

}  // namespace tavo

/* Releases what a source holds besides its queue. */
static void ReleaseChild(ChildAudioObj *child) {
    free(child->carryBuf);
    free(child->resampleBuf);
    free(child->monoBuf);
    free(child->enhanceBuf);
    Tavo_Audio_CloseEnhance(child->pstEnhancer);
    Tavo_Audio_CloseResampleCtx(child->pstResample);
    if (child->mutex.handle != 0) {
        Rilo_MutexDelete(&child->mutex);
    }
    tavo::TakeHandle(tavo::HandleKind::kAudioSource, child);  // a deletion may have taken it already
    free(child);
}

namespace tavo {

// No lock: no other thread reaches the source before it is linked into the mixer's list.
SourceSetUp NewAudioSource(AudioObj *parent, const AudioProcParam &param, uintptr_t pool, int32_t enhance,
                           ChildAudioObj **made) TAVO_NO_THREAD_SAFETY_ANALYSIS {
    *made = nullptr;
    ChildAudioObj *child = static_cast<ChildAudioObj *>(Rilo_MallocClr(sizeof(ChildAudioObj)));
    if (child == nullptr) {
        return SourceSetUp::kNoMemory;
    }
    child->state.store(AUDIO_CHILD_NEW);
    child->playing.store(1);
    child->prebuffering = 1;
    child->carryLen = 0;
    child->pstParent = parent;
    child->pool = pool;
    child->frameBytes = param.frameBytes;
    child->sampleRate = param.sampleRate;
    child->channels = param.channels;
    child->carryBuf = static_cast<uint8_t *>(Rilo_Malloc(static_cast<size_t>(child->frameBytes)));
    child->enhance = enhance;
    child->volume.store(100);
    if (child->carryBuf == nullptr || Rilo_MutexCreate(&child->mutex) != 0 ||
        !RegisterHandle(HandleKind::kAudioSource, child)) {
        ReleaseChild(child);
        return SourceSetUp::kFailed;
    }
    *made = child;
    if (enhance != 0) {
        child->pstEnhancer = Tavo_Audio_OpenEnhance();
        if (child->pstEnhancer == nullptr) {
            return SourceSetUp::kNoEnhancer;
        }
    }
    return SourceSetUp::kMade;
}

void DeleteAudioSource(ChildAudioObj *child) {
    Rilo_MutexLock(&child->mutex);
    child->state.store(AUDIO_CHILD_DELETED);
    Tavo_AudioChild_BufListClear(&child->frameList);
    Rilo_MutexUnLock(&child->mutex);
    ReleaseChild(child);
}

}  // namespace tavo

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
