/*
 * Audio sources: creation, deletion, volume, pause and resume. The input path that feeds a
 * source is in child_input.cpp.
 *
 * Threads: host threads call these at any time; volume and playing are atomics that the
 * input path and the mixer's worker read.
 *
 * Locks: creation and deletion take the mixer's mutex to link and unlink the source, always
 * before (never while holding) the source's own `mutex`, which guards state and frameList.
 */
#include <stdlib.h>

#include "audio/audio_frame.h"
#include "audio/audio_obj.h"
#include "audio/child_audio.h"
#include "base/tavo_list.h"
#include "base/tavo_log.h"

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

/* Releases what a source holds besides its queue; it is unlinked from its mixer. */
static void ReleaseChild(ChildAudioObj *child) {
    free(child->carryBuf);
    free(child->resampleBuf);
    free(child->monoBuf);
    free(child->enhanceBuf);
    Tavo_Audio_CloseEnhance(child->pstEnhancer);
    Tavo_Audio_CloseResampleCtx(child->pstResample);
    if (child->mutex != 0) {
        Rilo_MutexDelete(&child->mutex);
    }
    tavo::UnregisterHandle(tavo::HandleKind::kAudioSource, child);
    free(child);
}

/* Adds the source at the tail of the mixer's list unless the mixer has its most sources. */
static bool LinkChild(AudioObj *obj, ChildAudioObj *child) {
    Rilo_MutexLock(&obj->mutex);
    const bool room = obj->childList.count < TAVO_AUDIO_MAX_SOURCES;
    if (room) {
        Rilo_list_NodeInit(&child->node, child);
        Rilo_List_NodeAddTail(&obj->childList, &child->node);
    }
    Rilo_MutexUnLock(&obj->mutex);
    return room;
}

ChildAudioObj *Tavo_AudioChildProc_CreateObj(AudioObj *obj, int32_t enhance) {
    if (!TAVO_AUDIO_OBJ_VALID(obj)) {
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
    TAVO_LIST_INIT(&child->frameList);
    if (child->carryBuf == nullptr || Rilo_MutexCreate(&child->mutex) != 0 ||
        !tavo::RegisterHandle(tavo::HandleKind::kAudioSource, child)) {
        TAVO_LOG(TAVO_AUDIO_TAG, RILO_LOG_ERROR, "audio source set-up failed");
        ReleaseChild(child);
        return nullptr;
    }
    if (enhance != 0) {
        child->pstEnhancer = Tavo_Audio_OpenEnhance();
        if (child->pstEnhancer == nullptr) {
            TAVO_LOG(TAVO_AUDIO_TAG, RILO_LOG_WARNING, "speech enhancer unavailable, source plays unenhanced");
        }
    }

    if (!LinkChild(obj, child)) {
        TAVO_LOG(TAVO_AUDIO_TAG, RILO_LOG_WARNING, "audio mixer already has %d sources", TAVO_AUDIO_MAX_SOURCES);
        ReleaseChild(child);
        return nullptr;
    }
    return child;
}

void Tavo_AudioChildProc_DelObj(ChildAudioObj *child) {
    if (!TAVO_HANDLE_LIVE(tavo::HandleKind::kAudioSource, child) || child->state.load() == AUDIO_CHILD_DELETED) {
        return;
    }
    AudioObj *obj = child->pstParent;
    if (!TAVO_AUDIO_OBJ_VALID(obj)) {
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

    ReleaseChild(child);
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
