/*
 * The mixer's side of its sources: a source made for a mixer and linked at the tail of its
 * childList, and a source unlinked from it and deleted. The source record itself is
 * child_audio.cpp's.
 *
 * Threads: host threads, at any time; the mixer's worker walks childList under the mixer's
 * mutex, so a source it can reach is always whole.
 *
 * Locks: the mixer's `mutex`, to link and unlink; released before the source's own mutex is
 * taken (the mixer's deletion calls Tavo_AudioChildProc_DelObj holding it: the same order).
 */
#include "audio/audio_obj.h"
#include "audio/child_audio.h"
#include "base/tavo_list.h"
#include "base/tavo_log.h"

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
    const tavo::MixerCall call = TAVO_MIXER_CALL(obj);
    if (!call) {
        return nullptr;
    }
    ChildAudioObj *child = nullptr;
    const tavo::SourceSetUp setUp = tavo::NewAudioSource(obj, obj->param, obj->pool, enhance, &child);
    if (child == nullptr) {
        TAVO_LOG(TAVO_AUDIO_TAG, RILO_LOG_ERROR,
                 setUp == tavo::SourceSetUp::kNoMemory ? "audio source allocation failed"
                                                       : "audio source set-up failed");
        return nullptr;
    }
    TAVO_LIST_INIT(&child->frameList);  // here: the line names the function that made the source
    if (setUp == tavo::SourceSetUp::kNoEnhancer) {
        TAVO_LOG(TAVO_AUDIO_TAG, RILO_LOG_WARNING, "speech enhancer unavailable, source plays unenhanced");
    }
    if (!LinkChild(obj, child)) {
        TAVO_LOG(TAVO_AUDIO_TAG, RILO_LOG_WARNING, "audio mixer already has %d sources", TAVO_AUDIO_MAX_SOURCES);
        tavo::DeleteAudioSource(child);
        return nullptr;
    }
    return child;
}

void Tavo_AudioChildProc_DelObj(ChildAudioObj *child) {
    // The take comes first: of two deletions of one source at once, the other reads nothing of it.
    if (!TAVO_HANDLE_TAKE(tavo::HandleKind::kAudioSource, child)) {
        return;
    }
    AudioObj *obj = child->pstParent;
    const tavo::MixerCall call = TAVO_MIXER_CALL(obj);
    if (!call) {
        return;  // the mixer is being deleted, and deletes the source with it
    }
    // Once unlinked the worker cannot reach the source any more.
    Rilo_MutexLock(&obj->mutex);
    Rilo_list_NodeRmv(&obj->childList, &child->node);
    Rilo_MutexUnLock(&obj->mutex);
    tavo::DeleteAudioSource(child);
}
