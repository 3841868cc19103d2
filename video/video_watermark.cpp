// The watermark slot (see video_watermark.h).

#include "video/video_watermark.h"

#include <cstdlib>

#include "base/dovo.h"
#include "base/rilo.h"
#include "tavo/tavo_convert.h"
#include "video/video_d3d_watermark.h"

namespace {

// The slot keeps one integer for either kind of watermark and this cast checks nothing, so the
// caller must know which mode the handle was opened in.
DovoWaterMark *SoftwareHandle(uintptr_t handle) {
    return reinterpret_cast<DovoWaterMark *>(handle);
}

tavo::D3DWaterMark *GpuHandle(uintptr_t handle) {
    return reinterpret_cast<tavo::D3DWaterMark *>(handle);
}

}  // namespace

namespace tavo {

bool OpenWaterMarkSlot(WaterMarkSlot *slot) {
    return Rilo_MutexCreate(&slot->mutex) == 0;
}

void FreeWaterMarkSlot(WaterMarkSlot *slot) {
    free(const_cast<char *>(slot->param.imagePath));
    slot->param.imagePath = nullptr;
    if (slot->mutex.handle != 0) {
        Rilo_MutexDelete(&slot->mutex);
    }
}

DecodedWaterMark DecodeWaterMark(const WaterMarkParam *param, bool gpu, int32_t width, int32_t height) {
    // Zero-filled first, so the member of the mode not used stays null and DropDecodedWaterMark
    // can release both without asking for the mode.
    DecodedWaterMark decoded{};
    decoded.gpu = gpu;
    if (gpu) {
        decoded.decoded = DecodeD3DWaterMark(param, width, height, &decoded.picture);
    } else {
        decoded.engine = static_cast<DovoWaterMark *>(Tavo_Video_WaterMark_Open(param));
    }
    return decoded;
}

uintptr_t OpenDecodedWaterMark_unlocked(DecodedWaterMark *decoded, uintptr_t gpuDevice) {
    uintptr_t handle = reinterpret_cast<uintptr_t>(decoded->engine);
    if (decoded->gpu) {
        handle = decoded->decoded ? reinterpret_cast<uintptr_t>(OpenD3DWaterMark(gpuDevice, &decoded->picture)) : 0;
    }
    *decoded = DecodedWaterMark{};
    // Nothing is freed here, but the record is now empty: a later DropDecodedWaterMark on it
    // cannot close the engine watermark just returned as the handle.
    return handle;
}

void DropDecodedWaterMark(DecodedWaterMark *decoded) {
    Tavo_Video_WaterMark_Close(decoded->engine);  // null is fine
    free(decoded->picture.pixels);
    *decoded = DecodedWaterMark{};
}

void CloseWaterMarkSlot_unlocked(WaterMarkSlot *slot, bool gpu) {
    if (slot->handle == 0) {
        return;
    }
    Rilo_MutexLock(&slot->mutex);  // a draw under way ends first
    if (gpu) {
        CloseD3DWaterMark(GpuHandle(slot->handle));  // its GPU objects go at the worker's next scene
    } else {
        Tavo_Video_WaterMark_Close(SoftwareHandle(slot->handle));  // opened through Tavo_Video_WaterMark_Open
    }
    // Cleared before the unlock, so a draw waiting on the mutex reads 0 and not the pointer just
    // closed.
    slot->handle = 0;
    Rilo_MutexUnLock(&slot->mutex);
}

// The old value is overwritten without being closed, so CloseWaterMarkSlot_unlocked has to come
// first or an open watermark is lost.
void SetWaterMarkHandle_unlocked(WaterMarkSlot *slot, uintptr_t handle) {
    Rilo_MutexLock(&slot->mutex);
    slot->handle = handle;
    Rilo_MutexUnLock(&slot->mutex);
}

void StoreWaterMarkRecord_unlocked(WaterMarkSlot *slot, const WaterMarkParam *param) {
    // Copied before the old path is freed, so param may be the slot's own record.
    char *path = param->imagePath != nullptr ? Rilo_StrCpyAlloc(param->imagePath) : nullptr;
    free(const_cast<char *>(slot->param.imagePath));
    slot->param = *param;
    // The assignment above brought in the caller's pointer; the slot must hold its own copy, since
    // FreeWaterMarkSlot frees it.
    slot->param.imagePath = path;
}

void DrawWaterMarkSlot(WaterMarkSlot *slot, YuvFrame *frame) {
    Rilo_MutexLock(&slot->mutex);
    Dovo_Video_WaterMark_ProFrame(SoftwareHandle(slot->handle), frame);  // a null handle draws nothing
    Rilo_MutexUnLock(&slot->mutex);
}

void RenderWaterMarkSlot_unlocked(const WaterMarkSlot *slot, uintptr_t device) {
    RenderD3DWaterMark(device, GpuHandle(slot->handle));  // a null handle draws nothing
}

}  // namespace tavo
