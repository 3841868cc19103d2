// The compositor's watermark: in software mode a media-engine watermark handle, opened through
// Tavo_Video_WaterMark_Open and drawn by the software loop after every child; in GPU mode a
// video source of the GPU device holding the visible part of the image, rendered by the GPU
// loop after every child.
//
// Threads: host threads call Tavo_VideoProc_SetWaterMark (and the rebuild of UpdateParam); the
// compositing worker draws.
// Locks: a change takes the change lock for its whole length. It reads what it needs under the
// main mutex, decodes the image (the slow part: hundreds of ms for a large PNG) without it, then
// swaps the new handle in and stores the record under the main mutex, so the worker keeps
// composing meanwhile and sees either the old watermark or the new one, never a closed handle.
// The change lock is one for all compositors: changes are rare, and one lock keeps the
// record free of a field that only this file would use.

#include "video/video_watermark.h"

#include <cstdlib>
#include <mutex>

#include "base/dovo.h"
#include "base/rilo.h"
#include "tavo/tavo_convert.h"
#include "video/video_d3d.h"
#include "video/video_obj.h"

namespace {

constexpr int kRenderMode = 0;  // source-over blending

// Serialises watermark changes; taken before the main mutex, never while a worker is joined.
std::mutex g_changeMutex;

// What an open needs to know of the compositor, read under the main mutex.
struct OpenTarget {
    bool d3d;
    uintptr_t device;
    int32_t width;  // the output size: in GPU mode only this much of the image can show
    int32_t height;
};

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

void CloseD3DWaterMark(D3DWaterMark *mark) {
    Tavo_D3DDeleteVideoSource(mark->source);  // its GPU objects go at the worker's next scene
    free(mark);
}

// GPU mode: a video source fed once with the part of the image that shows on the output.
// Null when the image cannot be had.
D3DWaterMark *OpenD3DWaterMark(const OpenTarget &target, const WaterMarkParam *param) {
    WaterMarkParam visible = *param;
    visible.frameWidth = target.width;
    visible.frameHeight = target.height;
    DovoArgbPicture picture;
    if (Dovo_Video_WaterMark_GetArgb(&visible, &picture) != 0) {
        return nullptr;
    }
    D3DWaterMark *mark = static_cast<D3DWaterMark *>(Rilo_MallocClr(sizeof(D3DWaterMark)));
    if (mark != nullptr && picture.pixels != nullptr) {
        mark->source = Tavo_D3DCreateVideoSource(target.device, 0, 0, TAVO_D3D_OPACITY_FULL);
        mark->rect = {picture.x, picture.y, picture.x + picture.width, picture.y + picture.height};
        if (mark->source == 0 ||
            Tavo_D3DUpdateVideoSource(target.device, mark->source, reinterpret_cast<intptr_t>(picture.pixels),
                                      picture.width, picture.height, 0, TAVO_FORMAT_ARGB, 0) == 0) {
            CloseD3DWaterMark(mark);
            mark = nullptr;
        }
    }
    free(picture.pixels);
    return mark;
}

// Opens the image param names for the target; 0 when it cannot be opened. Takes no lock.
uintptr_t OpenHandle(const OpenTarget &target, const WaterMarkParam *param) {
    if (target.d3d) {
        return param->imagePath != nullptr ? reinterpret_cast<uintptr_t>(OpenD3DWaterMark(target, param)) : 0;
    }
    return reinterpret_cast<uintptr_t>(Tavo_Video_WaterMark_Open(param));
}

// Replaces the watermark by the one param describes (none for null), decoding without the
// main mutex. The caller's record is read during the call only; the compositor's own record
// is copied first, as another change may replace it once the main mutex is released.
// Must be called with the change lock held.
void ChangeWaterMark(VideoObj *obj, const WaterMarkParam *param) {
    Rilo_MutexLock(&obj->mutex);
    const OpenTarget target = {tavo::InD3DMode_unlocked(obj), obj->d3dDevice, obj->param.width, obj->param.height};
    const bool ownRecord = param == &obj->waterMarkParam;
    WaterMarkParam request = {};
    if (param != nullptr) {
        request = *param;
        request.imagePath = param->imagePath != nullptr ? Rilo_StrCpyAlloc(param->imagePath) : nullptr;
    }
    Rilo_MutexUnLock(&obj->mutex);

    const uintptr_t handle = param != nullptr ? OpenHandle(target, &request) : 0;  // 0: no watermark

    Rilo_MutexLock(&obj->mutex);
    tavo::CloseWaterMark_unlocked(obj);
    obj->waterMark = handle;
    if (param != nullptr && !ownRecord) {
        StoreRecord_unlocked(obj, &request);  // also when the image could not be opened
    }
    Rilo_MutexUnLock(&obj->mutex);
    free(const_cast<char *>(request.imagePath));
}

}  // namespace

namespace tavo {

void DrawWaterMark_unlocked(VideoObj *obj, YuvFrame *frame) {
    Dovo_Video_WaterMark_ProFrame(Handle(obj), frame);  // a null handle draws nothing
}

void RenderWaterMark_unlocked(VideoObj *obj, uintptr_t device) {
    const D3DWaterMark *mark = reinterpret_cast<const D3DWaterMark *>(obj->waterMark);
    if (mark != nullptr && mark->source != 0) {
        Tavo_D3DRender(device, mark->source, &mark->rect, kRenderMode);
    }
}

void CloseWaterMark_unlocked(VideoObj *obj) {
    if (obj->waterMark == 0) {
        return;
    }
    if (obj->param.d3dMode != 0) {
        CloseD3DWaterMark(reinterpret_cast<D3DWaterMark *>(obj->waterMark));
    } else {
        Dovo_Video_WaterMark_Close(Handle(obj));
    }
    obj->waterMark = 0;
}

bool SuspendWaterMark(VideoObj *obj) {
    std::lock_guard<std::mutex> change(g_changeMutex);
    Rilo_MutexLock(&obj->mutex);
    const bool open = obj->waterMark != 0;
    CloseWaterMark_unlocked(obj);  // the stored record stays for the re-open
    Rilo_MutexUnLock(&obj->mutex);
    return open;
}

void RestoreWaterMark(VideoObj *obj) {
    std::lock_guard<std::mutex> change(g_changeMutex);
    Rilo_MutexLock(&obj->mutex);
    obj->waterMarkParam.frameWidth = obj->param.width;
    obj->waterMarkParam.frameHeight = obj->param.height;
    Rilo_MutexUnLock(&obj->mutex);
    ChangeWaterMark(obj, &obj->waterMarkParam);
}

}  // namespace tavo

extern "C" TAVO_API void Tavo_VideoProc_SetWaterMark(VideoObj *obj, const WaterMarkParam *param) {
    if (!TAVO_VIDEO_OBJ_VALID(obj)) {
        return;
    }
    std::lock_guard<std::mutex> change(g_changeMutex);
    ChangeWaterMark(obj, param);
}
