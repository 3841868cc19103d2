// Records of the GPU module, shared by its files.
//
// Locks: one module-wide registry mutex guards the handle tables (devices, sources) and each
// device's list of deleted sources; a source's own mutex guards its staging copy. Order:
// registry mutex, then a source's mutex; neither is held while GL runs, except that the device's
// thread takes a source's mutex for an O(1) buffer swap.
#ifndef TAVO_PLATFORM_D3D_INTERNAL_H
#define TAVO_PLATFORM_D3D_INTERNAL_H

#include <stdint.h>

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/tavo_d3d.h"
#include "d3d_gl_api.h"

#define D3D_EXPORT extern "C" __attribute__((visibility("default")))

namespace tavod3d {

// One frame as the module keeps it: packed rows, I420 planes one after another or ARGB.
struct FrameCopy {
    std::vector<uint8_t> bytes;
    int width = 0;
    int height = 0;
    int format = 0;
    bool mirror = false;
};

// GPU textures of a source: three R8 planes for I420, one RGBA8 texture for ARGB. Touched only
// on the device's thread.
struct SourceTextures {
    GLuint planes[3] = {0, 0, 0};
    int width = 0;
    int height = 0;
    int format = 0;
    bool mirror = false;
    bool ready = false;        // a picture has been uploaded
    GLint filter = GL_LINEAR;  // the planes' current filtering
};

struct Source {
    uintptr_t id = 0;
    uintptr_t deviceId = 0;
    float opacity = 1.0f;
    bool isImage = false;  // an image draws at (imageX, imageY) at its own size when given no rect
    int imageX = 0;
    int imageY = 0;

    std::mutex mutex;     // guards staging and hasNew
    FrameCopy staging;    // the newest frame handed in
    bool hasNew = false;  // staging holds a frame not uploaded yet

    // Device thread only.
    FrameCopy uploading;
    SourceTextures gpu;
};

// The two shader programs and their uniforms.
struct Program {
    GLuint program = 0;
    GLint dst = -1;
    GLint tex = -1;
    GLint opacity = -1;
    GLint chromaScale = -1;  // I420 only
};

struct Device {
    uintptr_t id = 0;
    std::thread::id thread;
    EGLContext context = EGL_NO_CONTEXT;
    GLuint framebuffer = 0;
    GLuint renderbuffer = 0;
    GLuint vertexArray = 0;
    int width = 0;
    int height = 0;
    GLint maxTexture = 0;
    Program argb;
    Program i420;
    bool blending = true;  // GL_BLEND as last set
    bool inScene = false;
    bool sceneFinished = false;
    GLsync fence = nullptr;
    std::vector<uint8_t> backData;
    bool backHeld = false;
    std::vector<std::shared_ptr<Source>> deleted;  // registry mutex; released at the next scene
};

// ---- Registry (d3d_registry.cpp) ----
std::mutex &RegistryMutex();
uintptr_t NextHandle();                                                  // registry mutex held
void AddDevice(Device *device);                                          // registry mutex held
void RemoveDevice(uintptr_t id);                                         // registry mutex held
Device *FindDevice(uintptr_t id);                                        // registry mutex held
void AddSource(std::shared_ptr<Source> source);                          // registry mutex held
std::shared_ptr<Source> FindSource(uintptr_t id);                        // registry mutex held
std::shared_ptr<Source> TakeSource(uintptr_t id);                        // registry mutex held; removes it
std::vector<std::shared_ptr<Source>> TakeSourcesOf(uintptr_t deviceId);  // registry mutex held

// The device if the handle is known and the caller is its thread, with its context current.
Device *DeviceOnItsThread(uintptr_t id);
std::shared_ptr<Source> SourceOf(const Device *device, uintptr_t id);

// ---- EGL (d3d_egl.cpp) ----
EGLDisplay ProcessDisplay();  // EGL_NO_DISPLAY when none can be had
EGLContext CreateContext(EGLDisplay display);
bool MakeCurrent(EGLContext context);
void ReleaseContext(EGLContext context);
void RememberRenderer(const char *name);

// ---- GL objects (d3d_gl.cpp) ----
bool CreatePrograms(Device *device);
void DeletePrograms(Device *device);
bool ResizeFramebuffer(Device *device, int width, int height);
void DeleteFramebuffer(Device *device);
void DeleteTextures(SourceTextures *gpu);
void UploadFrame(const FrameCopy &frame, SourceTextures *gpu);
void DrawSource(Device *device, SourceTextures *gpu, float opacity, const TavoD3DRect &rect);

}  // namespace tavod3d

#endif  // TAVO_PLATFORM_D3D_INTERNAL_H
