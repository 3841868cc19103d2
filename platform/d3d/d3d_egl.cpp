// EGL without a window system: one display per process (Mesa's surfaceless platform, else the
// first EGL device), and one OpenGL ES 3.0 context per device, current on the device's thread
// and drawing into framebuffer objects only.
//
// The display is initialised once and kept for the life of the process: terminating it would
// unload the driver under contexts that other devices may still create, and a new start costs
// the driver's whole set-up. Lock: a mutex of this file guards the loading of the EGL and GLES
// libraries, the display's start and the renderer name.
#include <string.h>

#include <string>

#include "d3d_internal.h"

namespace tavod3d {

namespace {

std::mutex g_eglMutex;
EGLDisplay g_display = EGL_NO_DISPLAY;
bool g_displayTried = false;
std::string g_renderer;

bool HasExtension(const char *list, const char *name) {
    if (list == nullptr) {
        return false;
    }
    const size_t length = strlen(name);
    for (const char *at = strstr(list, name); at != nullptr; at = strstr(at + length, name)) {
        const bool startsWord = at == list || at[-1] == ' ';
        const bool endsWord = at[length] == ' ' || at[length] == '\0';
        if (startsWord && endsWord) {
            return true;
        }
    }
    return false;
}

EGLDisplay PlatformDisplay(EGLenum platform, void *native) {
    auto getDisplay = (PFNEGLGETPLATFORMDISPLAYEXTPROC)egl.GetProcAddress("eglGetPlatformDisplayEXT");
    return getDisplay == nullptr ? EGL_NO_DISPLAY : getDisplay(platform, native, nullptr);
}

// The first EGL device, for drivers without the surfaceless platform.
EGLDisplay DeviceDisplay() {
    auto queryDevices = (PFNEGLQUERYDEVICESEXTPROC)egl.GetProcAddress("eglQueryDevicesEXT");
    EGLDeviceEXT device;
    EGLint count = 0;
    if (queryDevices == nullptr || !queryDevices(1, &device, &count) || count < 1) {
        return EGL_NO_DISPLAY;
    }
    return PlatformDisplay(EGL_PLATFORM_DEVICE_EXT, device);
}

bool Usable(EGLDisplay display) {
    EGLint major = 0;
    EGLint minor = 0;
    if (display == EGL_NO_DISPLAY || !egl.Initialize(display, &major, &minor)) {
        return false;
    }
    if (!HasExtension(egl.QueryString(display, EGL_EXTENSIONS), "EGL_KHR_surfaceless_context")) {
        egl.Terminate(display);
        return false;
    }
    return true;
}

EGLDisplay OpenDisplay() {
    const char *client = egl.QueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (HasExtension(client, "EGL_MESA_platform_surfaceless")) {
        EGLDisplay display = PlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY);
        if (Usable(display)) {
            return display;
        }
    }
    if (HasExtension(client, "EGL_EXT_platform_device")) {
        EGLDisplay display = DeviceDisplay();
        if (Usable(display)) {
            return display;
        }
    }
    return EGL_NO_DISPLAY;
}

// A config for ES 3 rendering, or none (EGL_NO_CONFIG_KHR) where the display takes
// configless contexts; false when the display offers neither.
bool ContextConfig(EGLDisplay display, EGLConfig *config) {
    *config = EGL_NO_CONFIG_KHR;
    if (HasExtension(egl.QueryString(display, EGL_EXTENSIONS), "EGL_KHR_no_config_context")) {
        return true;
    }
    const EGLint attributes[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES3_BIT, EGL_NONE};
    EGLint count = 0;
    return egl.ChooseConfig(display, attributes, config, 1, &count) && count >= 1;
}

}  // namespace

EGLDisplay ProcessDisplay() {
    std::lock_guard<std::mutex> lock(g_eglMutex);
    if (!g_displayTried) {
        g_displayTried = true;
        // Without both libraries and all their entry points there is no GPU mode.
        g_display = LoadGlApi() ? OpenDisplay() : EGL_NO_DISPLAY;
    }
    return g_display;
}

EGLContext CreateContext(EGLDisplay display) {
    if (!egl.BindAPI(EGL_OPENGL_ES_API)) {
        return EGL_NO_CONTEXT;
    }
    EGLConfig config;
    if (!ContextConfig(display, &config)) {
        return EGL_NO_CONTEXT;
    }
    const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 0, EGL_NONE};
    EGLContext context = egl.CreateContext(display, config, EGL_NO_CONTEXT, attributes);
    if (context == EGL_NO_CONTEXT) {
        return EGL_NO_CONTEXT;
    }
    if (!egl.MakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
        egl.DestroyContext(display, context);
        return EGL_NO_CONTEXT;
    }
    return context;
}

bool MakeCurrent(EGLContext context) {
    if (egl.GetCurrentContext() == context) {
        return true;
    }
    return egl.MakeCurrent(g_display, EGL_NO_SURFACE, EGL_NO_SURFACE, context) == EGL_TRUE;
}

void ReleaseContext(EGLContext context) {
    if (egl.GetCurrentContext() == context) {
        egl.MakeCurrent(g_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    egl.DestroyContext(g_display, context);
    egl.ReleaseThread();
}

void RememberRenderer(const char *name) {
    std::lock_guard<std::mutex> lock(g_eglMutex);
    g_renderer = name != nullptr ? name : "";
}

}  // namespace tavod3d

D3D_EXPORT int Tavo_D3DGetRendererName(char *buffer, int size) {
    std::lock_guard<std::mutex> lock(tavod3d::g_eglMutex);
    const std::string &name = tavod3d::g_renderer;
    if (buffer != nullptr && size > 0) {
        const size_t copied = name.size() < (size_t)size - 1 ? name.size() : (size_t)size - 1;
        memcpy(buffer, name.data(), copied);
        buffer[copied] = '\0';
    }
    return (int)name.size();
}
