// The compositor's watermark: Tavo_VideoProc_SetWaterMark, the draw step of the software loop,
// and the close and re-open of a rebuild for a new output size.
//
// Threads: host threads set and remove it; the compositing worker draws it.
// Locks (order: the worker's control mutex, the slot's change mutex, the main mutex, the slot's
// mutex): a change holds the change mutex from start to end. It reads what it needs under the
// main mutex, decodes the image (the slow part: hundreds of ms for a large PNG) without it,
// then swaps the new handle in and stores the record under the main mutex, so the worker keeps
// composing meanwhile and sees either the old watermark or the new one, never a closed handle.

#include <cstdlib>

#include "video/video_obj.h"

namespace {

// What an open needs of the compositor, read under the main mutex.
struct OpenTarget {
    uintptr_t gpuDevice;  // 0 in software mode
    int32_t width;        // the output size: in GPU mode only this much of the image can show
    int32_t height;
};

// A copy of the record, its path included; the caller frees the path.
WaterMarkParam CopyRecord(const WaterMarkParam *param) {
    WaterMarkParam copy = *param;
    copy.imagePath = param->imagePath != nullptr ? Rilo_StrCpyAlloc(param->imagePath) : nullptr;
    return copy;
}

// Replaces the watermark by the one param describes (none for null), decoding without the main
// mutex. The caller's record is read during the call only; the slot's own record is copied
// first. Must be called with the slot's change mutex held and without the main mutex.
void ChangeWaterMark_unlocked(VideoObj *obj, const WaterMarkParam *param) {
    Rilo_MutexLock(&obj->mutex);
    const OpenTarget target = {tavo::InD3DMode_unlocked(obj) ? obj->gpu.device : 0, obj->param.width,
                               obj->param.height};
    const bool ownRecord = param == &obj->waterMark.param;
    const WaterMarkParam request = param != nullptr ? CopyRecord(param) : WaterMarkParam{};
    Rilo_MutexUnLock(&obj->mutex);

    const uintptr_t handle = param != nullptr ? tavo::OpenWaterMarkHandle(&request, target.gpuDevice, target.width,
                                                                          target.height)
                                              : 0;  // 0: no watermark

    Rilo_MutexLock(&obj->mutex);
    tavo::CloseWaterMark_unlocked(obj);
    tavo::SetWaterMarkHandle_unlocked(&obj->waterMark, handle);
    if (param != nullptr && !ownRecord) {
        tavo::StoreWaterMarkRecord_unlocked(&obj->waterMark, &request);  // also when the image could not be opened
    }
    Rilo_MutexUnLock(&obj->mutex);
    free(const_cast<char *>(request.imagePath));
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
    Rilo_MutexLock(&obj->waterMark.changeMutex);  // inside the caller's control mutex, before the main mutex
    Rilo_MutexLock(&obj->mutex);
    const bool open = obj->waterMark.handle != 0;
    CloseWaterMark_unlocked(obj);  // the stored record stays for the re-open
    Rilo_MutexUnLock(&obj->mutex);
    Rilo_MutexUnLock(&obj->waterMark.changeMutex);
    return open;
}

void RestoreWaterMark(VideoObj *obj) {
    Rilo_MutexLock(&obj->waterMark.changeMutex);  // inside the caller's control mutex, before the main mutex
    Rilo_MutexLock(&obj->mutex);
    obj->waterMark.param.frameWidth = obj->param.width;
    obj->waterMark.param.frameHeight = obj->param.height;
    Rilo_MutexUnLock(&obj->mutex);
    ChangeWaterMark_unlocked(obj, &obj->waterMark.param);
    Rilo_MutexUnLock(&obj->waterMark.changeMutex);
}

}  // namespace tavo

extern "C" TAVO_API void Tavo_VideoProc_SetWaterMark(VideoObj *obj, const WaterMarkParam *param) {
    if (!TAVO_VIDEO_OBJ_VALID(obj)) {
        return;
    }
    Rilo_MutexLock(&obj->waterMark.changeMutex);  // before the main mutex, which the change takes itself
    ChangeWaterMark_unlocked(obj, param);
    Rilo_MutexUnLock(&obj->waterMark.changeMutex);
}
