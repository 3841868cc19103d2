// Sources: made, fed and deleted from any thread. A source is a record of the registry; its
// GPU textures belong to the device's thread (d3d_device.cpp uploads and releases them).
//
// Locks: the registry mutex for the handle tables, then the source's mutex for its staging
// copy (d3d_internal.h). An update copies the frame under the source's mutex alone.
#include <libyuv/convert_argb.h>
#include <string.h>

#include "d3d_internal.h"
#include "d3d_seams.h"
#include "dovo_png.h"

namespace tavod3d {

namespace {

// How a frame of the caller's lies in memory, once checked.
struct FrameLayout {
    const uint8_t *pixels;
    int width;
    int height;
    int format;
    size_t stride;  // luma or ARGB row pitch
};

bool SideAllowed(intptr_t side) {
    return side >= 1 && side <= TAVO_D3D_MAX_SIDE;
}

bool CheckLayout(intptr_t pixels, intptr_t width, intptr_t height, intptr_t stride, intptr_t format,
                 FrameLayout *layout) {
    if (pixels == 0 || !SideAllowed(width) || !SideAllowed(height) || stride < 0) {
        return false;
    }
    if (format != TAVO_FORMAT_I420 && format != TAVO_FORMAT_ARGB) {
        return false;
    }
    const intptr_t row = format == TAVO_FORMAT_ARGB ? width * 4 : width;
    if (stride != 0 && stride < row) {
        return false;
    }
    *layout = FrameLayout{(const uint8_t *)pixels, (int)width, (int)height, (int)format,
                          (size_t)(stride == 0 ? row : stride)};
    return true;
}

// Copies `rows` rows of `rowBytes` from a plane of pitch `pitch` into packed rows at dst;
// returns the first byte after the plane in the caller's memory.
const uint8_t *CopyPlane(const uint8_t *src, size_t pitch, size_t rowBytes, int rows, uint8_t *dst) {
    if (pitch == rowBytes) {
        memcpy(dst, src, rowBytes * rows);
    } else {
        for (int r = 0; r < rows; ++r) {
            memcpy(dst + rowBytes * r, src + pitch * r, rowBytes);
        }
    }
    return src + pitch * rows;
}

void CopyFrame(const FrameLayout &in, bool mirror, FrameCopy *out) {
    const size_t w = (size_t)in.width;
    const size_t h = (size_t)in.height;
    if (in.format == TAVO_FORMAT_ARGB) {
        out->bytes.resize(w * h * 4);
        CopyPlane(in.pixels, in.stride, w * 4, in.height, out->bytes.data());
    } else {
        const size_t cw = (w + 1) / 2;
        const int ch = (in.height + 1) / 2;
        const size_t chromaPitch = (in.stride + 1) / 2;
        out->bytes.resize(w * h + cw * ch * 2);
        uint8_t *dst = out->bytes.data();
        const uint8_t *src = CopyPlane(in.pixels, in.stride, w, in.height, dst);
        src = CopyPlane(src, chromaPitch, cw, ch, dst + w * h);
        CopyPlane(src, chromaPitch, cw, ch, dst + w * h + cw * ch);
    }
    out->width = in.width;
    out->height = in.height;
    out->format = in.format;
    out->mirror = mirror;
}

// An I420 frame and its alpha plane (packed rows of alphaStride) converted to straight ARGB.
void ConvertAlphaFrame(const FrameLayout &in, const uint8_t *alpha, size_t alphaStride, bool mirror, FrameCopy *out) {
    const size_t w = (size_t)in.width;
    const size_t chromaPitch = (in.stride + 1) / 2;
    const uint8_t *u = in.pixels + in.stride * in.height;
    const uint8_t *v = u + chromaPitch * ((in.height + 1) / 2);
    out->bytes.resize(w * in.height * 4);
    libyuv::I420AlphaToARGB(in.pixels, (int)in.stride, u, (int)chromaPitch, v, (int)chromaPitch, alpha,
                            (int)alphaStride, out->bytes.data(), (int)(w * 4), in.width, in.height, 0);
    out->width = in.width;
    out->height = in.height;
    out->format = TAVO_FORMAT_ARGB;
    out->mirror = mirror;
}

// The source of a device a frame goes to; null for an unknown source or one of another device.
std::shared_ptr<Source> SourceOf(uintptr_t device, uintptr_t sourceHandle) {
    std::lock_guard<std::mutex> lock(RegistryMutex());
    std::shared_ptr<Source> source = FindSource(sourceHandle);
    if (source == nullptr || source->deviceId != device) {
        return nullptr;
    }
    return source;
}

// Registers a new source of a known device; 0 when the device is unknown.
uintptr_t Register(uintptr_t deviceId, std::shared_ptr<Source> source) {
    std::lock_guard<std::mutex> lock(RegistryMutex());
    if (FindDevice(deviceId) == nullptr || SeamSourceCreationFails()) {
        return 0;
    }
    source->id = NextHandle();
    source->deviceId = deviceId;
    const uintptr_t id = source->id;
    AddSource(std::move(source));
    return id;
}

}  // namespace

}  // namespace tavod3d

using namespace tavod3d;

D3D_EXPORT uintptr_t Tavo_D3DCreateVideoSource(uintptr_t device, int widthHint, int heightHint, int opacity) {
    if (widthHint < 0 || heightHint < 0 || opacity < 0 || opacity > TAVO_D3D_OPACITY_FULL) {
        return 0;
    }
    auto source = std::make_shared<Source>();
    source->opacity = (float)opacity / TAVO_D3D_OPACITY_FULL;
    return Register(device, std::move(source));
}

D3D_EXPORT uintptr_t Tavo_D3DCreateVideoSourceFromImageFile(uintptr_t device, const char *imagePath, int x, int y) {
    {
        std::lock_guard<std::mutex> lock(RegistryMutex());
        if (imagePath == nullptr || FindDevice(device) == nullptr) {
            return 0;
        }
    }
    dovo::ArgbImage image{};
    if (!dovo::DecodePngFile(imagePath, &image)) {
        return 0;
    }
    uintptr_t id = 0;
    if (image.width <= TAVO_D3D_MAX_SIDE && image.height <= TAVO_D3D_MAX_SIDE) {
        auto source = std::make_shared<Source>();
        source->isImage = true;
        source->imageX = x;
        source->imageY = y;
        const FrameLayout layout{image.pixels, image.width, image.height, TAVO_FORMAT_ARGB, (size_t)image.width * 4};
        CopyFrame(layout, false, &source->staging);
        source->hasNew = true;
        id = Register(device, std::move(source));
    }
    free(image.pixels);
    return id;
}

D3D_EXPORT int Tavo_D3DUpdateVideoSource(uintptr_t device, uintptr_t sourceHandle, intptr_t pixels, intptr_t width,
                                         intptr_t height, intptr_t stride, intptr_t format, int flag) {
    FrameLayout layout;
    if (!CheckLayout(pixels, width, height, stride, format, &layout)) {
        return 0;
    }
    std::shared_ptr<Source> source = SourceOf(device, sourceHandle);
    if (source == nullptr) {
        return 0;
    }
    // The record stays alive through our reference even if the source is deleted meanwhile.
    std::lock_guard<std::mutex> lock(source->mutex);
    CopyFrame(layout, flag == 1, &source->staging);
    source->hasNew = true;
    return 1;
}

D3D_EXPORT int Tavo_D3DUpdateVideoSourceAlpha(uintptr_t device, uintptr_t sourceHandle, intptr_t pixels, intptr_t width,
                                              intptr_t height, intptr_t stride, intptr_t alpha, intptr_t alphaStride,
                                              int flag) {
    FrameLayout layout;
    if (!CheckLayout(pixels, width, height, stride, TAVO_FORMAT_I420, &layout) || alpha == 0 || alphaStride < 0 ||
        (alphaStride != 0 && alphaStride < width)) {
        return 0;
    }
    std::shared_ptr<Source> source = SourceOf(device, sourceHandle);
    if (source == nullptr) {
        return 0;
    }
    std::lock_guard<std::mutex> lock(source->mutex);
    ConvertAlphaFrame(layout, (const uint8_t *)alpha, (size_t)(alphaStride == 0 ? width : alphaStride), flag == 1,
                      &source->staging);
    source->hasNew = true;
    return 1;
}

D3D_EXPORT void Tavo_D3DDeleteVideoSource(uintptr_t sourceHandle) {
    std::lock_guard<std::mutex> lock(RegistryMutex());
    std::shared_ptr<Source> source = TakeSource(sourceHandle);
    if (source == nullptr) {
        return;
    }
    // Its textures are released by the device's thread at the next scene.
    Device *device = FindDevice(source->deviceId);
    if (device != nullptr) {
        device->deleted.push_back(std::move(source));
    }
}
