// Watermark exports over the media engine's watermark. A watermark is live in the handle
// registry from its open to its close, so that a second close, or a handle the library never
// made, is refused (with 1, silently: the pass-throughs never log) without reaching the engine.

#include "base/dovo.h"
#include "base/handle_registry.h"
#include "tavo/tavo_convert.h"

extern "C" {

void *Tavo_Video_WaterMark_Open(const WaterMarkParam *param) {
    if (!param) {
        return nullptr;
    }
    // The engine reads a copy private to this call; the caller may free its record afterwards.
    WaterMarkParam copy = {param->imagePath, param->x, param->y, param->frameWidth, param->frameHeight};
    DovoWaterMark *mark = Dovo_Video_WaterMark_Open(&copy);
    if (mark != nullptr && !tavo::RegisterHandle(tavo::HandleKind::kWaterMark, mark)) {
        Dovo_Video_WaterMark_Close(mark);
        return nullptr;
    }
    return mark;
}

int Tavo_Video_WaterMark_ProFrame(void *waterMark, YuvFrame *frame) {
    if (waterMark != nullptr && !tavo::IsLiveHandle(tavo::HandleKind::kWaterMark, waterMark)) {
        return 1;  // closed, or not one of ours
    }
    return Dovo_Video_WaterMark_ProFrame((DovoWaterMark *)waterMark, frame);
}

int Tavo_Video_WaterMark_Close(void *waterMark) {
    if (!waterMark) {
        return 0;
    }
    if (!tavo::TakeHandle(tavo::HandleKind::kWaterMark, waterMark)) {
        return 1;  // closed already (or this moment by another thread), or not one of ours
    }
    return Dovo_Video_WaterMark_Close((DovoWaterMark *)waterMark);
}

}  // extern "C"
