// Run-time loading of EGL and OpenGL ES. The libraries stay loaded for the life of the process,
// as the display does (d3d_egl.cpp), even when one of them fails the check: unloading a driver
// library that may have started threads or registered handlers is riskier than keeping it.
#include "d3d_gl_api.h"

#include "d3d_library.h"
#include "d3d_seams.h"

namespace tavod3d {

EglApi egl;
GlesApi gl;

namespace {

// Each resolves every entry point of its table, or returns false at the first one missing.
#define TAVO_D3D_RESOLVE(prefix, type, name)                                                                           \
    if ((table->name = reinterpret_cast<type>(LibrarySymbol(library, prefix #name))) == nullptr) {                     \
        return false;                                                                                                  \
    }
#define TAVO_D3D_RESOLVE_EGL(type, name) TAVO_D3D_RESOLVE("egl", type, name)
#define TAVO_D3D_RESOLVE_GLES(type, name) TAVO_D3D_RESOLVE("gl", type, name)

bool ResolveEgl(void *library, EglApi *table) {
    TAVO_D3D_EGL_FUNCTIONS(TAVO_D3D_RESOLVE_EGL)
    return true;
}

bool ResolveGles(void *library, GlesApi *table) {
    TAVO_D3D_GLES_FUNCTIONS(TAVO_D3D_RESOLVE_GLES)
    return true;
}

#undef TAVO_D3D_RESOLVE_GLES
#undef TAVO_D3D_RESOLVE_EGL
#undef TAVO_D3D_RESOLVE

}  // namespace

bool LoadGlApi() {
    const char *eglName = kEglLibraryName;
    const char *glesName = kGlesLibraryName;
    SeamGlLibraryNames(&eglName, &glesName);
    void *eglLibrary = OpenLibrary(eglName);
    void *glesLibrary = eglLibrary != nullptr ? OpenLibrary(glesName) : nullptr;
    EglApi eglFound;
    GlesApi glesFound;
    if (glesLibrary == nullptr || !ResolveEgl(eglLibrary, &eglFound) || !ResolveGles(glesLibrary, &glesFound)) {
        return false;
    }
    egl = eglFound;
    gl = glesFound;
    return true;
}

}  // namespace tavod3d
