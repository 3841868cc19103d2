// Hooks for the module's test seams. The production library compiles them to nothing; the
// test-only library (built with TAVO_TEST_SEAMS) counts and injects through d3d_testing.cpp.
#ifndef TAVO_PLATFORM_D3D_SEAMS_H
#define TAVO_PLATFORM_D3D_SEAMS_H

namespace tavod3d {

#ifdef TAVO_TEST_SEAMS
bool SeamDeviceCreationFails();
bool SeamSourceCreationFails();
void SeamCountUpload();
void SeamCountBackDataRead();
void SeamGlLibraryNames(const char **egl, const char **gles);
#else
inline bool SeamDeviceCreationFails() {
    return false;
}
inline bool SeamSourceCreationFails() {
    return false;
}
inline void SeamCountUpload() {}
inline void SeamCountBackDataRead() {}
inline void SeamGlLibraryNames(const char **, const char **) {}
#endif

}  // namespace tavod3d

#endif  // TAVO_PLATFORM_D3D_SEAMS_H
