// Run-time loading of the EGL and OpenGL ES libraries: one file per OS (d3d_library_posix.cpp:
// Mesa's or the GPU vendor's libEGL.so.1 and libGLESv2.so.2 through dlopen;
// d3d_library_win32.cpp: ANGLE's libEGL.dll and libGLESv2.dll, EGL and OpenGL ES over
// Direct3D 11, through LoadLibrary).
#ifndef TAVO_PLATFORM_D3D_LIBRARY_H
#define TAVO_PLATFORM_D3D_LIBRARY_H

namespace tavod3d {

extern const char *const kEglLibraryName;
extern const char *const kGlesLibraryName;

// The loaded library, or null; it stays loaded for the life of the process.
void *OpenLibrary(const char *name);
// The library's entry point of that name, or null.
void *LibrarySymbol(void *library, const char *name);

}  // namespace tavod3d

#endif  // TAVO_PLATFORM_D3D_LIBRARY_H
