// The compositor's watermark: Tavo_VideoProc_SetWaterMark, the draw step of the software loop,
// and the close and re-open of a rebuild for a new output size.
//
// Threads: host threads set and remove it; the compositing worker draws it.
// Locks: the main mutex is held from the release of the old handle to the storing of the new
// record; the slot's mutex inside it (video_watermark.h).

#include "video/video_obj.h"

namespace {

// Replaces the watermark by the one param describes (none for null). Must be called with the
// main mutex held.
void ApplyWaterMark_unlocked(VideoObj *obj, const WaterMarkParam *param) {
    tavo::CloseWaterMark_unlocked(obj);  // the old handle goes before the new one is opened
    if (param == nullptr) {
        return;  // the stored record stays for a later re-open
    }
    const uintptr_t device = tavo::InD3DMode_unlocked(obj) ? obj->gpu.device : 0;
    tavo::SetWaterMarkHandle_unlocked(&obj->waterMark, tavo::OpenWaterMarkHandle(param, device));  // 0: none
    if (param != &obj->waterMark.param) {
        tavo::StoreWaterMarkRecord_unlocked(&obj->waterMark, param);  // also when the image could not be opened
    }
}

}  // namespace

namespace tavo {

void DrawWaterMark(VideoObj *obj, YuvFrame *frame) {
    DrawWaterMarkSlot(&obj->waterMark, frame);
}

void CloseWaterMark_unlocked(VideoObj *obj) {
    CloseWaterMarkSlot_unlocked(&obj->waterMark, obj->param.d3dMode != 0);
}

bool SuspendWaterMark(VideoObj *obj) {
    Rilo_MutexLock(&obj->mutex);
    const bool open = obj->waterMark.handle != 0;
    ApplyWaterMark_unlocked(obj, nullptr);
    Rilo_MutexUnLock(&obj->mutex);
    return open;
}

void RestoreWaterMark(VideoObj *obj) {
    Rilo_MutexLock(&obj->mutex);
    obj->waterMark.param.frameWidth = obj->param.width;
    obj->waterMark.param.frameHeight = obj->param.height;
    ApplyWaterMark_unlocked(obj, &obj->waterMark.param);
    Rilo_MutexUnLock(&obj->mutex);
}

}  // namespace tavo

extern "C" TAVO_API void Tavo_VideoProc_SetWaterMark(VideoObj *obj, const WaterMarkParam *param) {
    if (!TAVO_VIDEO_OBJ_VALID(obj)) {
        return;
    }
    Rilo_MutexLock(&obj->mutex);
    ApplyWaterMark_unlocked(obj, param);
    Rilo_MutexUnLock(&obj->mutex);
}
