// EGL and OpenGL ES libraries on Linux.
#include <dlfcn.h>

#include "d3d_library.h"

namespace tavod3d {

const char *const kEglLibraryName = "libEGL.so.1";
const char *const kGlesLibraryName = "libGLESv2.so.2";

void *OpenLibrary(const char *name) {
    return dlopen(name, RTLD_NOW | RTLD_LOCAL);
}

void *LibrarySymbol(void *library, const char *name) {
    return dlsym(library, name);
}

}  // namespace tavod3d
