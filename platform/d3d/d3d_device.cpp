// Devices and scenes: creation on the compositing worker, scenes, draws and the back-buffer
// read, all on the device's own thread (see d3d_internal.h for the locks).
#include "d3d_internal.h"
#include "d3d_seams.h"

namespace tavod3d {

namespace {

// "As long as it takes", in a form glClientWaitSync takes.
constexpr GLuint64 kNoWaitLimitMs = 3600u * 1000u;

// Both ends count as allowed: 1 and TAVO_D3D_MAX_SIDE pass, 0 and negative sides fail.
bool SideAllowed(int side) {
    return side >= 1 && side <= TAVO_D3D_MAX_SIDE;
}

// GL objects of a new device; false leaves the caller to release what was made.
bool SetUpDevice(Device *device, int width, int height) {
    // UploadNewest compares each new frame with this limit before it creates texture storage.
    gl.GetIntegerv(GL_MAX_TEXTURE_SIZE, &device->maxTexture);
    if (!CreatePrograms(device) || !ResizeFramebuffer(device, width, height)) {
        return false;
    }
    gl.Enable(GL_BLEND);
    // Colour is weighted by source alpha, while alpha itself uses GL_ONE so that an opaque scene
    // stays opaque: alpha 0.5 over 1 gives 0.5 + 1 * 0.5 = 1, where GL_SRC_ALPHA would give 0.75.
    // SetBlending later only switches GL_BLEND, so these factors stay in force.
    gl.BlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    gl.Disable(GL_DEPTH_TEST);
    // GL starts with dithering enabled, which may alter the colours that the back-buffer read
    // returns.
    gl.Disable(GL_DITHER);
    RememberRenderer((const char *)gl.GetString(GL_RENDERER));
    return true;
}

void DeleteFence(Device *device) {
    // A null fence also tells Tavo_D3DDeviceGetBackData that there is nothing left to wait for, so
    // the pointer must be cleared along with the object.
    if (device->fence != nullptr) {
        gl.DeleteSync(device->fence);
        device->fence = nullptr;
    }
}

// GPU objects of sources deleted since the last scene.
void ReleaseDeletedSources(Device *device) {
    std::vector<std::shared_ptr<Source>> deleted;
    {
        // The lock covers only the swap; the GL deletes below run without it, so other threads are
        // not held up by the driver.
        std::lock_guard<std::mutex> lock(RegistryMutex());
        deleted.swap(device->deleted);
    }
    for (auto &source : deleted) {
        DeleteTextures(&source->gpu);
    }
}

// Everything GL of the device, with its context current.
void ReleaseGl(Device *device, std::vector<std::shared_ptr<Source>> &sources) {
    for (auto &source : sources) {
        DeleteTextures(&source->gpu);
    }
    DeleteFence(device);
    DeleteFramebuffer(device);
    DeletePrograms(device);
}

// The newest copy handed in, if any, goes to the GPU. The swap under the source's mutex is
// O(1); the upload runs without it, so host updates never wait for the GPU.
void UploadNewest(Device *device, Source *source) {
    {
        std::lock_guard<std::mutex> lock(source->mutex);
        if (!source->hasNew) {
            return;
        }
        // The swap leaves the previously uploaded buffer in staging, so no pixel is copied under
        // the lock. Size, format and mirror must move with the bytes, because UploadFrame computes
        // its plane offsets from them.
        source->staging.bytes.swap(source->uploading.bytes);
        std::swap(source->staging.width, source->uploading.width);
        std::swap(source->staging.height, source->uploading.height);
        std::swap(source->staging.format, source->uploading.format);
        std::swap(source->staging.mirror, source->uploading.mirror);
        source->hasNew = false;
    }
    // hasNew is already false here, so an oversized frame is dropped and not tried again at the
    // next draw.
    if (source->uploading.width > device->maxTexture || source->uploading.height > device->maxTexture) {
        return;  // beyond this GPU: the source keeps its previous picture
    }
    UploadFrame(source->uploading, &source->gpu);
    SeamCountUpload();
}

// Where a draw without a rectangle goes: the whole scene, or an image's own place.
TavoD3DRect DefaultRect(const Device *device, const Source *source) {
    if (!source->isImage) {
        return TavoD3DRect{0, 0, device->width, device->height};
    }
    // The sum is made in 64 bits because it can pass the int32 range: imageX 2147483000 plus width
    // 1920 is 2147484920, which is clamped to 2147483647.
    const int64_t right = (int64_t)source->imageX + source->gpu.width;
    const int64_t bottom = (int64_t)source->imageY + source->gpu.height;
    return TavoD3DRect{source->imageX, source->imageY, (int32_t)(right > INT32_MAX ? INT32_MAX : right),
                       (int32_t)(bottom > INT32_MAX ? INT32_MAX : bottom)};
}

}  // namespace

}  // namespace tavod3d

using namespace tavod3d;

D3D_EXPORT uintptr_t Tavo_D3DCreateDevice(int width, int height) {
    // The handle 0 stands for failure throughout this function, and sizes are refused before EGL
    // is touched.
    if (!SideAllowed(width) || !SideAllowed(height) || SeamDeviceCreationFails()) {
        return 0;
    }
    EGLDisplay display = ProcessDisplay();
    if (display == EGL_NO_DISPLAY) {
        return 0;
    }
    EGLContext context = CreateContext(display);
    if (context == EGL_NO_CONTEXT) {
        return 0;
    }
    auto *device = new Device;
    // CreateContext has just made the context current on this thread, so the calling thread
    // becomes the device's own.
    device->thread = std::this_thread::get_id();
    device->context = context;
    if (!SetUpDevice(device, width, height)) {
        std::vector<std::shared_ptr<Source>> none;
        // GL objects go first, while their context is still current; the source list is empty
        // because the device has no handle yet.
        ReleaseGl(device, none);
        ReleaseContext(context);
        delete device;
        return 0;
    }
    // Registration comes last, so no other thread can find a device whose set-up is unfinished or
    // has failed.
    std::lock_guard<std::mutex> lock(RegistryMutex());
    device->id = NextHandle();
    AddDevice(device);
    return device->id;
}

D3D_EXPORT void Tavo_D3DDeleteDevice(uintptr_t handle) {
    Device *device = DeviceOnItsThread(handle);
    if (device == nullptr) {
        return;
    }
    std::vector<std::shared_ptr<Source>> sources;
    {
        // One lock spans the removal and the collection of both live and already deleted sources,
        // so that every texture is in the list before the context goes.
        std::lock_guard<std::mutex> lock(RegistryMutex());
        RemoveDevice(handle);
        sources = TakeSourcesOf(handle);
        for (auto &source : device->deleted) {
            sources.push_back(std::move(source));
        }
        device->deleted.clear();
    }
    ReleaseGl(device, sources);
    ReleaseContext(device->context);
    // This also frees backData, so a pixel pointer still held by the caller becomes invalid.
    delete device;
}

D3D_EXPORT void Tavo_D3DDeviceBeginScene(uintptr_t handle, int width, int height) {
    Device *device = DeviceOnItsThread(handle);
    if (device == nullptr) {
        return;
    }
    ReleaseDeletedSources(device);
    // Both flags drop before the size checks, so after a refused scene Render, EndScene and
    // GetBackData do nothing.
    device->inScene = false;
    device->sceneFinished = false;
    if (!SideAllowed(width) || !SideAllowed(height)) {
        return;
    }
    // A failed resize sets the device's size to 0 by 0, which differs from any allowed size, so
    // the next scene tries again.
    if ((width != device->width || height != device->height) && !ResizeFramebuffer(device, width, height)) {
        return;
    }
    gl.BindFramebuffer(GL_FRAMEBUFFER, device->framebuffer);
    gl.Viewport(0, 0, width, height);
    gl.ClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    gl.Clear(GL_COLOR_BUFFER_BIT);
    device->inScene = true;
}

D3D_EXPORT void Tavo_D3DRender(uintptr_t handle, uintptr_t sourceHandle, const TavoD3DRect *rect, int mode) {
    if (sourceHandle == 0 || mode != 0) {
        return;
    }
    Device *device = DeviceOnItsThread(handle);
    if (device == nullptr || !device->inScene) {
        return;
    }
    // The local shared_ptr keeps the source alive until the draw is done, even if it is deleted
    // meanwhile.
    std::shared_ptr<Source> source = SourceOf(device, sourceHandle);
    if (source == nullptr) {
        return;
    }
    // The upload must precede DefaultRect, which takes an image's size from the uploaded texture.
    UploadNewest(device, source.get());
    if (!source->gpu.ready) {
        return;
    }
    const TavoD3DRect where = rect != nullptr ? *rect : DefaultRect(device, source.get());
    // Right and bottom are exclusive: 0 to 640 is 640 pixels wide, and equal edges mean an empty
    // rectangle.
    if (where.right <= where.left || where.bottom <= where.top) {
        return;
    }
    DrawSource(device, &source->gpu, source->opacity, where);
}

D3D_EXPORT void Tavo_D3DDeviceEndScene(uintptr_t handle) {
    Device *device = DeviceOnItsThread(handle);
    if (device == nullptr || !device->inScene) {
        return;
    }
    // A scene that was never read back still has its fence, which must go before the pointer is
    // overwritten.
    DeleteFence(device);
    device->fence = gl.FenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    // The flush hands the commands to the GPU now, so the work can proceed before anyone waits on
    // the fence.
    gl.Flush();
    device->inScene = false;
    device->sceneFinished = true;
}

D3D_EXPORT int Tavo_D3DDeviceGetBackData(uintptr_t handle, uint8_t **pixels, int *width, int *height, int *bytes,
                                         int *value) {
    if (pixels == nullptr || width == nullptr || height == nullptr || bytes == nullptr || value == nullptr) {
        return 0;
    }
    Device *device = DeviceOnItsThread(handle);
    // A held buffer is refused because resizing or refilling it would change pixels the caller is
    // still using.
    if (device == nullptr || !device->sceneFinished || device->backHeld) {
        return 0;
    }
    if (device->fence != nullptr) {
        // On entry value is the wait limit in milliseconds, with 0 or less meaning the long
        // default; on success it returns the pixel format.
        const GLuint64 asked = *value > 0 ? (GLuint64)*value : kNoWaitLimitMs;
        const GLuint64 limitMs = asked < TAVO_D3D_MIN_WAIT_MS ? TAVO_D3D_MIN_WAIT_MS : asked;
        // glClientWaitSync takes nanoseconds: the default 3600000 ms becomes 3600000000000, which
        // needs 64 bits.
        const GLuint64 limit = limitMs * 1000000u;
        if (gl.ClientWaitSync(device->fence, GL_SYNC_FLUSH_COMMANDS_BIT, limit) == GL_TIMEOUT_EXPIRED) {
            // The fence is kept on a timeout, so the caller can ask again for the same scene.
            return 0;
        }
        DeleteFence(device);
    }
    // Four bytes per pixel: 640 by 480 takes 1228800 bytes.
    device->backData.resize((size_t)device->width * device->height * 4);
    gl.BindFramebuffer(GL_FRAMEBUFFER, device->framebuffer);
    gl.PixelStorei(GL_PACK_ALIGNMENT, 4);
    gl.ReadPixels(0, 0, device->width, device->height, GL_RGBA, GL_UNSIGNED_BYTE, device->backData.data());
    device->backHeld = true;
    SeamCountBackDataRead();
    *pixels = device->backData.data();
    *width = device->width;
    *height = device->height;
    *bytes = (int)device->backData.size();
    *value = TAVO_FORMAT_ARGB;
    return 1;
}

D3D_EXPORT void Tavo_D3DDeviceReleaseBackData(uintptr_t handle, uint8_t *pixels) {
    Device *device = DeviceOnItsThread(handle);
    // Only the pointer that was handed out ends the hold; the vector keeps its storage for the
    // next read.
    if (device != nullptr && device->backHeld && pixels == device->backData.data()) {
        device->backHeld = false;
    }
}
