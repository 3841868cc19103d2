// The compositor's preview: the four preview exports and the steps that join the preview to
// the compositor (the software loop's push, a rebuild's close and re-open).
//
// Threads: host threads call the exports; the compositing worker pushes once per output frame.
// Locks: the main mutex guards the slot; the preview itself is closed without it (its worker's
// callback may be waiting for it), and a push holds a reference on the preview instead.

#include "base/tavo_log.h"
#include "video/video_obj.h"

namespace tavo {

PreviewObj *AcquireOpenPreview(VideoObj *obj) {
    return AcquirePreview(obj->preview.preview);
}

void PushToPreview(VideoObj *obj, const YuvFrame *frame) {
    Rilo_MutexLock(&obj->mutex);
    PreviewObj *preview = AcquireOpenPreview(obj);
    const int32_t width = obj->param.width;
    const int32_t height = obj->param.height;
    Rilo_MutexUnLock(&obj->mutex);
    if (preview != nullptr) {
        Tavo_VideoPreview_Push(preview, frame, width, height);
        ReleasePreview(preview);
    }
}

bool OnPreviewThread(const VideoObj *obj) {
    return OnPreviewThreadOf(obj);
}

PreviewSuspension SuspendPreview(VideoObj *obj) {
    PreviewSuspension suspension{};
    Rilo_MutexLock(&obj->mutex);
    if (obj->preview.preview != nullptr) {
        suspension.open = true;
        suspension.paused = obj->preview.preview->active.load() == 0;
    }
    Rilo_MutexUnLock(&obj->mutex);
    if (suspension.open) {
        ClosePreview(obj);
    }
    return suspension;
}

void ClosePreview(VideoObj *obj) {
    Rilo_MutexLock(&obj->mutex);
    PreviewObj *preview = obj->preview.preview;
    obj->preview.preview = nullptr;
    Rilo_MutexUnLock(&obj->mutex);
    // Closed without the main mutex: its worker's callback may be waiting for it.
    Tavo_VideoPreview_Close(preview);
}

void RestorePreview(VideoObj *obj, PreviewSuspension suspension) {
    if (suspension.open) {
        Rilo_MutexLock(&obj->mutex);
        const int32_t active = suspension.paused ? 0 : 1;  // paused: delivers nothing
        OpenPreviewSlot_unlocked(&obj->preview, &obj->param, active, obj);
        Rilo_MutexUnLock(&obj->mutex);
    }
}

}  // namespace tavo

extern "C" TAVO_API int Tavo_VideoProc_StartPreview(VideoObj *obj) {
    const tavo::VideoCall call = TAVO_VIDEO_CALL(obj);
    if (!call) {
        return 1;
    }
    Rilo_MutexLock(&obj->mutex);
    tavo::OpenPreviewSlot_unlocked(&obj->preview, &obj->param, 1, obj);
    Rilo_MutexUnLock(&obj->mutex);
    return 0;
}

extern "C" TAVO_API void Tavo_VideoProc_StopPreview(VideoObj *obj) {
    const tavo::VideoCall call = TAVO_VIDEO_CALL(obj);
    if (!call) {
        return;
    }
    // From the preview's own callback the close would wait for itself.
    if (tavo::OnPreviewThread(obj)) {
        TAVO_LOG(TAVO_VIDEOPREVIEWLS, RILO_LOG_WARNING, "refused on the preview's own thread");
        return;
    }
    tavo::ClosePreview(obj);
}

namespace {

void SetPreviewActive(VideoObj *obj, int32_t active) {
    Rilo_MutexLock(&obj->mutex);
    PreviewObj *preview = obj->preview.preview;
    if (preview != nullptr && tavo::WorkerShouldRun(&preview->worker)) {
        preview->active.store(active);
    }
    Rilo_MutexUnLock(&obj->mutex);
}

}  // namespace

extern "C" TAVO_API void Tavo_VideoProc_PausePreview(VideoObj *obj) {
    const tavo::VideoCall call = TAVO_VIDEO_CALL(obj);
    if (call) {
        SetPreviewActive(obj, 0);
    }
}

extern "C" TAVO_API void Tavo_VideoProc_ResumePreview(VideoObj *obj) {
    const tavo::VideoCall call = TAVO_VIDEO_CALL(obj);
    if (call) {
        SetPreviewActive(obj, 1);
    }
}
