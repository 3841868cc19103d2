// The compositor's watermark: Tavo_VideoProc_SetWaterMark, the draw step of the software loop,
// and the close and re-open of a rebuild for a new output size.
//
// Threads: host threads set and remove it; the compositing worker draws it.
// Locks (order: the worker's control mutex, the main mutex, the slot's mutex): a change reads
// what it needs and numbers itself under the main mutex, decodes the image (the slow part:
// hundreds of ms for a large PNG) with no lock held and out of the compositor's call gate, then
// swaps the new handle in under the main mutex unless a later change began meanwhile. The
// worker keeps composing and sees either the old watermark or the new one, never a closed
// handle; a DelObj meanwhile does not wait for the decode, whose image is then released.

#include <cstdlib>

#include "video/video_obj.h"

namespace {

// A copy of the record, its path included; the caller frees the path.
WaterMarkParam CopyRecord(const WaterMarkParam *param) {
    WaterMarkParam copy = *param;
    copy.imagePath = param->imagePath != nullptr ? Rilo_StrCpyAlloc(param->imagePath) : nullptr;
    return copy;
}

// Replaces the watermark by the one param describes (none for null); the record is stored at
// once, also when its image cannot be opened. The caller's record is read during the call only;
// the slot's own record may be given. False when the compositor was deleted during the decode:
// the call is then over and nothing of the object may be touched.
bool ChangeWaterMark(VideoObj *obj, const WaterMarkParam *param, tavo::CallHold *call) {
    Rilo_MutexLock(&obj->mutex);
    const uint32_t change = ++obj->waterMark.changes;  // an older decode still under way is dropped
    if (param == nullptr) {
        obj->waterMark.opening = false;
        tavo::CloseWaterMark(obj);
        Rilo_MutexUnLock(&obj->mutex);
        return true;
    }
    const WaterMarkParam request = CopyRecord(param);
    if (param != &obj->waterMark.param) {
        tavo::StoreWaterMarkRecord_unlocked(&obj->waterMark, &request);
    }
    obj->waterMark.opening = true;
    const bool gpu = tavo::InD3DMode(obj);
    const int32_t width = obj->param.width;  // in GPU mode only this much of the image can show
    const int32_t height = obj->param.height;
    Rilo_MutexUnLock(&obj->mutex);

    call->Detach();
    tavo::DecodedWaterMark decoded = tavo::DecodeWaterMark(&request, gpu, width, height);
    free(const_cast<char *>(request.imagePath));
    if (!call->Reattach(obj)) {
        tavo::DropDecodedWaterMark(&decoded);  // deleted meanwhile
        return false;
    }

    Rilo_MutexLock(&obj->mutex);
    if (change == obj->waterMark.changes && gpu == tavo::InD3DMode(obj)) {
        tavo::CloseWaterMark(obj);
        const uintptr_t device = gpu ? obj->gpu.device : 0;
        tavo::SetWaterMarkHandle_unlocked(&obj->waterMark, tavo::OpenDecodedWaterMark_unlocked(&decoded, device));
        obj->waterMark.opening = false;
    }
    Rilo_MutexUnLock(&obj->mutex);
    tavo::DropDecodedWaterMark(&decoded);  // nothing when it was opened
    return true;
}

}  // namespace

namespace tavo {

void DrawWaterMark(VideoObj *obj, YuvFrame *frame) {
    DrawWaterMarkSlot(&obj->waterMark, frame);
}

void CloseWaterMark(VideoObj *obj) {
    CloseWaterMarkSlot_unlocked(&obj->waterMark, obj->param.d3dMode != 0);
}

bool SuspendWaterMark(VideoObj *obj) {
    Rilo_MutexLock(&obj->mutex);
    // An image still being decoded is for the old size: it is dropped, and opened again below.
    const bool open = obj->waterMark.handle != 0 || obj->waterMark.opening;
    obj->waterMark.changes += 1;
    obj->waterMark.opening = false;
    CloseWaterMark(obj);  // the stored record stays for the re-open
    Rilo_MutexUnLock(&obj->mutex);
    return open;
}

bool RestoreWaterMark(VideoObj *obj, CallHold *call) {
    Rilo_MutexLock(&obj->mutex);
    obj->waterMark.param.frameWidth = obj->param.width;
    obj->waterMark.param.frameHeight = obj->param.height;
    Rilo_MutexUnLock(&obj->mutex);
    return ChangeWaterMark(obj, &obj->waterMark.param, call);
}

}  // namespace tavo

extern "C" TAVO_API void Tavo_VideoProc_SetWaterMark(VideoObj *obj, const WaterMarkParam *param) {
    tavo::VideoCall call = TAVO_VIDEO_CALL(obj);
    if (call) {
        ChangeWaterMark(obj, param, &call);
    }
}
