// Watermark exports over the media engine's watermark.

#include "base/dovo.h"
#include "tavo/tavo_convert.h"

extern "C" {

void *Tavo_Video_WaterMark_Open(const WaterMarkParam *param) {
    if (!param) {
        return nullptr;
    }
    // The engine reads a copy private to this call; the caller may free its record afterwards.
    WaterMarkParam copy = {param->imagePath, param->x, param->y, param->frameWidth, param->frameHeight};
    return Dovo_Video_WaterMark_Open(&copy);
}

int Tavo_Video_WaterMark_ProFrame(void *waterMark, YuvFrame *frame) {
    return Dovo_Video_WaterMark_ProFrame((DovoWaterMark *)waterMark, frame);
}

int Tavo_Video_WaterMark_Close(void *waterMark) {
    if (!waterMark) {
        return 0;
    }
    return Dovo_Video_WaterMark_Close((DovoWaterMark *)waterMark);
}

}  // extern "C"
