// The compositor's watermark: in software mode a media-engine watermark handle, opened through
// Tavo_Video_WaterMark_Open and drawn by the software loop after every child; in GPU mode an
// image source of the GPU device, rendered by the GPU loop after every child.
//
// Threads: host threads call Tavo_VideoProc_SetWaterMark (and the rebuild of UpdateParam); the
// compositing worker draws.
// Locks (order: main mutex, waterMarkMutex): the main mutex is held from the release of the old
// handle to the storing of the new record. waterMarkMutex is taken inside it wherever the
// handle is closed or exchanged, and alone by the software worker while it draws (after the
// merge, without the main mutex), so the worker draws either a whole watermark or none, never
// a closed handle. The GPU loop renders the handle under the main mutex.

#include "video/video_watermark.h"

#include <cstdlib>

#include "base/dovo.h"
#include "base/rilo.h"
#include "base/tavo_d3d.h"
#include "tavo/tavo_convert.h"
#include "video/video_d3d.h"
#include "video/video_obj.h"

namespace {

DovoWaterMark *Handle(const VideoObj *obj) {
    return reinterpret_cast<DovoWaterMark *>(obj->waterMark);
}

// Keeps the compositor's own copy of the record, path included. Must be called with the main
// mutex held.
void StoreRecord_unlocked(VideoObj *obj, const WaterMarkParam *param) {
    char *path = param->imagePath != nullptr ? Rilo_StrCpyAlloc(param->imagePath) : nullptr;
    free(const_cast<char *>(obj->waterMarkParam.imagePath));
    obj->waterMarkParam = *param;
    obj->waterMarkParam.imagePath = path;
}

// Opens the image param names: in GPU mode an image source of the device at (x, y), drawn by
// the GPU loop over the scene; otherwise a media-engine watermark. 0 when it cannot be opened.
// Must be called with the main mutex held.
uintptr_t OpenHandle_unlocked(VideoObj *obj, const WaterMarkParam *param) {
    if (tavo::InD3DMode_unlocked(obj)) {
        return param->imagePath != nullptr
                   ? Tavo_D3DCreateVideoSourceFromImageFile(obj->d3dDevice, param->imagePath, param->x, param->y)
                   : 0;
    }
    return reinterpret_cast<uintptr_t>(Tavo_Video_WaterMark_Open(param));
}

// Replaces the watermark by the one param describes (none for null). Must be called with the
// main mutex held.
void ApplyWaterMark_unlocked(VideoObj *obj, const WaterMarkParam *param) {
    tavo::CloseWaterMark_unlocked(obj);  // the old handle goes before the new one is opened
    if (param == nullptr) {
        return;  // the stored record stays for a later re-open
    }
    const uintptr_t handle = OpenHandle_unlocked(obj, param);  // 0: no watermark
    Rilo_MutexLock(&obj->waterMarkMutex);
    obj->waterMark = handle;
    Rilo_MutexUnLock(&obj->waterMarkMutex);
    if (param != &obj->waterMarkParam) {
        StoreRecord_unlocked(obj, param);  // also when the image could not be opened
    }
}

}  // namespace

namespace tavo {

void DrawWaterMark(VideoObj *obj, YuvFrame *frame) {
    Rilo_MutexLock(&obj->waterMarkMutex);
    Dovo_Video_WaterMark_ProFrame(Handle(obj), frame);  // a null handle draws nothing
    Rilo_MutexUnLock(&obj->waterMarkMutex);
}

void CloseWaterMark_unlocked(VideoObj *obj) {
    if (obj->waterMark == 0) {
        return;
    }
    Rilo_MutexLock(&obj->waterMarkMutex);  // a draw under way ends first
    if (obj->param.d3dMode != 0) {
        Tavo_D3DDeleteVideoSource(obj->waterMark);  // its GPU objects go at the worker's next scene
    } else {
        Dovo_Video_WaterMark_Close(Handle(obj));
    }
    obj->waterMark = 0;
    Rilo_MutexUnLock(&obj->waterMarkMutex);
}

bool SuspendWaterMark(VideoObj *obj) {
    Rilo_MutexLock(&obj->mutex);
    const bool open = obj->waterMark != 0;
    ApplyWaterMark_unlocked(obj, nullptr);
    Rilo_MutexUnLock(&obj->mutex);
    return open;
}

void RestoreWaterMark(VideoObj *obj) {
    Rilo_MutexLock(&obj->mutex);
    obj->waterMarkParam.frameWidth = obj->param.width;
    obj->waterMarkParam.frameHeight = obj->param.height;
    ApplyWaterMark_unlocked(obj, &obj->waterMarkParam);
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
