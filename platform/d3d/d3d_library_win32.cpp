// EGL and OpenGL ES libraries on Windows: ANGLE's, beside the program or on the DLL search path.
#include <windows.h>

#include "d3d_library.h"

namespace tavod3d {

const char *const kEglLibraryName = "libEGL.dll";
const char *const kGlesLibraryName = "libGLESv2.dll";

void *OpenLibrary(const char *name) {
    return reinterpret_cast<void *>(LoadLibraryA(name));
}

void *LibrarySymbol(void *library, const char *name) {
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(library), name));
}

}  // namespace tavod3d
