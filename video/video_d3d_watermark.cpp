// GPU mode's watermark (see video_d3d_watermark.h).

#include "video/video_d3d_watermark.h"

#include <cstdlib>

#include "base/dovo.h"
#include "base/rilo.h"

namespace {

constexpr int kRenderMode = 0;  // source-over blending

// A new source of device holding the picture (the module copies it); 0 when none can be had.
uintptr_t CreateSource(uintptr_t device, const DovoArgbPicture &picture) {
    const uintptr_t source = Tavo_D3DCreateVideoSource(device, 0, 0, TAVO_D3D_OPACITY_FULL);
    if (source != 0 && Tavo_D3DUpdateVideoSource(device, source, reinterpret_cast<intptr_t>(picture.pixels),
                                                 picture.width, picture.height, 0, TAVO_FORMAT_ARGB, 0) == 0) {
        Tavo_D3DDeleteVideoSource(source);
        return 0;
    }
    return source;
}

}  // namespace

namespace tavo {

bool DecodeD3DWaterMark(const WaterMarkParam *param, int32_t width, int32_t height, DovoArgbPicture *picture) {
    *picture = DovoArgbPicture{};
    if (param == nullptr || param->imagePath == nullptr) {
        return false;
    }
    WaterMarkParam visible = *param;
    visible.frameWidth = width;  // only this much of the image can show, whatever the file holds
    visible.frameHeight = height;
    return Dovo_Video_WaterMark_GetArgb(&visible, picture) == 0;
}

D3DWaterMark *OpenD3DWaterMark(uintptr_t device, DovoArgbPicture *picture) {
    D3DWaterMark *mark = static_cast<D3DWaterMark *>(Rilo_MallocClr(sizeof(D3DWaterMark)));
    if (mark != nullptr && picture->pixels != nullptr) {
        mark->source = CreateSource(device, *picture);
        mark->rect = {picture->x, picture->y, picture->x + picture->width, picture->y + picture->height};
        if (mark->source == 0) {
            free(mark);
            mark = nullptr;
        }
    }
    free(picture->pixels);
    picture->pixels = nullptr;
    return mark;
}

void CloseD3DWaterMark(D3DWaterMark *mark) {
    if (mark != nullptr) {
        Tavo_D3DDeleteVideoSource(mark->source);
        free(mark);
    }
}

void RenderD3DWaterMark(uintptr_t device, const D3DWaterMark *mark) {
    if (mark != nullptr && mark->source != 0) {
        Tavo_D3DRender(device, mark->source, &mark->rect, kRenderMode);
    }
}

}  // namespace tavo
