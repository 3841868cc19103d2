// The preview: open, push, deliver, close, and the compositor's slot for it.
//
// Threads: host threads open and close it (through the compositor's exports); the compositing
// worker pushes each output frame; Tavo_VideoPreview_Run delivers on the preview's own thread.
// Locks: the compositor's main mutex guards its slot (exchanged, referenced and paused under
// it). The preview's mutex is taken alone, by the push while it converts and by the delivery
// while the callback runs, so the callback always sees a whole picture. active, fps and
// interval are atomics read by the workers without a lock. refs keeps a preview alive while a
// push that took it under the main mutex is still converting after a host has closed it.

#include "video/video_preview.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "base/dovo.h"
#include "base/pacing.h"
#include "base/rilo.h"
#include "base/tavo_log.h"

namespace {

constexpr uint32_t kPausedPollMs = 10;

// The owner of the preview whose worker runs on this thread, for the thread's whole life: a
// callback's calls into its compositor are refused by it even once the slot no longer holds
// the preview.
thread_local const void *t_previewOwner = nullptr;

size_t PictureBytes(int32_t width, int32_t height) {
    return static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
}

// Frees everything Open made; the worker has ended or never started.
// No lock: no other thread reaches the preview any more (or yet).
void Destroy(PreviewObj *preview) TAVO_NO_THREAD_SAFETY_ANALYSIS {
    free(preview->argbBuf);
    if (preview->mutex.handle != 0) {
        Rilo_MutexDelete(&preview->mutex);
    }
    Quen_ScheduleSleepCtxFree(preview->pstPacing);
    tavo::WorkerRelease(&preview->worker);
    preview->~PreviewObj();
    free(preview);
}

// A new preview with its buffer, pacing and mutex; no worker yet.
// No lock: no other thread reaches the preview before it is returned.
PreviewObj *Create(const VideoProcParam *param, TavoVideoPreviewCb cb, void *user, int32_t active,
                   const void *owner) TAVO_NO_THREAD_SAFETY_ANALYSIS {
    void *block = Rilo_MallocClr(sizeof(PreviewObj));
    if (block == nullptr) {
        return nullptr;
    }
    PreviewObj *preview = new (block) PreviewObj();
    preview->active.store(active);
    preview->param = *param;
    preview->argbBuf = static_cast<uint8_t *>(Rilo_MallocClr(PictureBytes(param->width, param->height)));
    preview->interval.store(1000 / param->fps);
    preview->fps.store(param->fps);
    preview->previewCb = cb;
    preview->previewUser = user;
    preview->refs.store(1);
    preview->owner = owner;
    preview->pstPacing = Quen_ScheduleSleepCtxCreate(TAVO_VIDEOPREVIEWLS);
    if (preview->argbBuf == nullptr || preview->pstPacing == nullptr || Rilo_MutexCreate(&preview->mutex) != 0 ||
        tavo::WorkerInit(&preview->worker, TAVO_VIDEOPREVIEWLS, Tavo_VideoPreview_Run, preview) != 0) {
        Destroy(preview);
        return nullptr;
    }
    return preview;
}

// Hands the current picture to the callback under the preview's mutex.
void DeliverPicture(PreviewObj *preview) {
    Rilo_MutexLock(&preview->mutex);
    PreviewFrame frame;
    frame.width = preview->param.width;
    frame.height = preview->param.height;
    frame.format = TAVO_FORMAT_ARGB;
    frame.size = static_cast<int32_t>(PictureBytes(frame.width, frame.height));
    frame.data = preview->argbBuf;
    preview->previewCb(preview->previewUser, &frame);
    Rilo_MutexUnLock(&preview->mutex);
}

// Tavo_VideoPreview_Open for `owner` (null: a preview of no compositor).
PreviewObj *Open(const VideoProcParam *param, TavoVideoPreviewCb cb, void *user, int32_t active, const void *owner) {
    if (param == nullptr || cb == nullptr || param->width <= 0 || param->height <= 0 || param->fps <= 0) {
        return nullptr;
    }
    PreviewObj *preview = Create(param, cb, user, active, owner);
    if (preview == nullptr) {
        return nullptr;
    }
    if (tavo::WorkerStart(&preview->worker) != 0) {
        TAVO_LOG_AS("Tavo_VideoPreview_Open", TAVO_VIDEOPREVIEWLS, RILO_LOG_ERROR, "Rilo_ThreadCreate failed");
        Destroy(preview);
        return nullptr;
    }
    return preview;
}

}  // namespace

PreviewObj *Tavo_VideoPreview_Open(const VideoProcParam *param, TavoVideoPreviewCb cb, void *user) {
    return Open(param, cb, user, 1, nullptr);
}

void Tavo_VideoPreview_Close(PreviewObj *preview) {
    if (preview == nullptr) {
        return;
    }
    preview->active.store(0);
    tavo::WorkerStop(&preview->worker);  // wakes a pacing sleep at once
    tavo::ReleasePreview(preview);
}

namespace {

// Makes the picture width x height. The new buffer is had before the old one goes, so a
// failure (false) keeps the old picture. Must be called with the preview's mutex held.
bool ResizePicture(PreviewObj *preview, int32_t width, int32_t height) TAVO_REQUIRES(preview->mutex) {
    if (width == preview->param.width && height == preview->param.height) {
        return true;
    }
    uint8_t *buffer = static_cast<uint8_t *>(Rilo_MallocClr(PictureBytes(width, height)));
    if (buffer == nullptr) {
        return false;
    }
    free(preview->argbBuf);
    preview->argbBuf = buffer;
    preview->param.width = width;
    preview->param.height = height;
    return true;
}

}  // namespace

int Tavo_VideoPreview_Push(PreviewObj *preview, const YuvFrame *frame, int32_t width, int32_t height) {
    if (preview == nullptr || preview->active.load() == 0 || width <= 0 || height <= 0) {
        return 1;
    }
    Rilo_MutexLock(&preview->mutex);
    if (!ResizePicture(preview, width, height)) {
        Rilo_MutexUnLock(&preview->mutex);
        return 1;
    }
    Dovo_CovertYuv420toARGB(frame, width, height, preview->argbBuf);
    Rilo_MutexUnLock(&preview->mutex);
    return 0;
}

namespace tavo {

int PreviewPushArgb(PreviewObj *preview, const uint8_t *pixels, int32_t width, int32_t height, int32_t bytes) {
    if (preview == nullptr || preview->active.load() != 1 || pixels == nullptr || width <= 0 || height <= 0 ||
        bytes <= 0) {
        return 1;
    }
    Rilo_MutexLock(&preview->mutex);
    if (!ResizePicture(preview, width, height)) {
        Rilo_MutexUnLock(&preview->mutex);
        return 1;  // no buffer for the new size: the copy is skipped
    }
    const size_t picture = PictureBytes(width, height);
    memcpy(preview->argbBuf, pixels, picture < static_cast<size_t>(bytes) ? picture : static_cast<size_t>(bytes));
    Rilo_MutexUnLock(&preview->mutex);
    return 0;
}

}  // namespace tavo

int Tavo_VideoPreview_Run(void *arg) {
    PreviewObj *preview = static_cast<PreviewObj *>(arg);
    if (preview == nullptr) {
        return 0;
    }
    t_previewOwner = preview->owner;
    bool resumed = true;  // no delivery since the worker began or was last paused
    tavo::FramePacer pacer;
    tavo::FramePacerInit(&pacer, preview->pstPacing);
    while (tavo::WorkerShouldRun(&preview->worker)) {
        if (preview->active.load() == 0 || preview->previewCb == nullptr) {
            resumed = true;
            tavo::WorkerWaitMs(&preview->worker, kPausedPollMs);
            continue;
        }
        if (resumed) {
            tavo::FramePacerRestart(&pacer);  // a pause is not a late period
            resumed = false;
        }
        DeliverPicture(preview);
        // Deadlines on 1000 / fps ms exactly; the whole-ms interval keeps the pacing's counters.
        tavo::FramePacerSleep(&pacer, preview->fps.load(), static_cast<uint32_t>(preview->interval.load()));
    }
    TAVO_LOG(TAVO_VIDEOPREVIEWLS, RILO_LOG_INFO, "exit thread");
    t_previewOwner = nullptr;
    return 0;
}

namespace tavo {

PreviewObj *AcquirePreview(PreviewObj *preview) {
    if (preview != nullptr) {
        preview->refs.fetch_add(1);
    }
    return preview;
}

void ReleasePreview(PreviewObj *preview) {
    if (preview != nullptr && preview->refs.fetch_sub(1) == 1) {
        Destroy(preview);
    }
}

void OpenPreviewSlot_unlocked(PreviewSlot *slot, const VideoProcParam *param, int32_t active, const void *owner) {
    if (slot->preview == nullptr) {
        slot->preview = Open(param, slot->cb, slot->user, active, owner);
    }
}

void SetPreviewSlotRate_unlocked(PreviewSlot *slot, int32_t fps) {
    if (slot->preview != nullptr) {
        slot->preview->interval.store(1000 / fps);
        slot->preview->fps.store(fps);
    }
}

bool OnPreviewThreadOf(const void *owner) {
    return owner != nullptr && t_previewOwner == owner;
}

}  // namespace tavo
