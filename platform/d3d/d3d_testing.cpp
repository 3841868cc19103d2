// Test seams of the module; compiled into the test-only library alone.
#include "d3d_testing.h"

#include <atomic>
#include <mutex>
#include <string>

#include "d3d_internal.h"
#include "d3d_seams.h"

namespace {
// Lets a test force creation failures, swap the GL library names and count GPU work. The D3DTest_
// setters store process-wide state that the Seam functions read, while the counters flow the other
// way. Flags and counters are atomic, so tests can touch them while other threads run; the two
// names change together under one mutex.
std::atomic<bool> g_failDeviceCreation{false};
std::atomic<bool> g_failSourceCreation{false};
std::atomic<int> g_backDataReads{0};
std::atomic<int> g_uploads{0};
std::mutex g_libraryMutex;  // guards the two names below
std::string g_eglLibrary;
std::string g_glesLibrary;
}  // namespace

namespace tavod3d {
bool SeamDeviceCreationFails() {
    return g_failDeviceCreation.load();
}
// Register asks this before NextHandle, so a forced failure uses up no handle.
bool SeamSourceCreationFails() {
    return g_failSourceCreation.load();
}
void SeamCountUpload() {
    g_uploads.fetch_add(1);
}
void SeamCountBackDataRead() {
    g_backDataReads.fetch_add(1);
}
void SeamGlLibraryNames(const char **egl, const char **gles) {
    std::lock_guard<std::mutex> lock(g_libraryMutex);
    // An empty name leaves the caller's pointer as it was, so its preset stays in force.
    if (!g_eglLibrary.empty()) {
        *egl = g_eglLibrary.c_str();
    }
    if (!g_glesLibrary.empty()) {
        *gles = g_glesLibrary.c_str();
    }
}
}  // namespace tavod3d

// The setting is not one-shot: it holds until a call with 0.
D3D_EXPORT void D3DTest_FailDeviceCreation(int on) {
    g_failDeviceCreation.store(on != 0);
}
D3D_EXPORT void D3DTest_FailSourceCreation(int on) {
    g_failSourceCreation.store(on != 0);
}
D3D_EXPORT int D3DTest_BackDataReads(void) {
    return g_backDataReads.load();
}
D3D_EXPORT int D3DTest_Uploads(void) {
    return g_uploads.load();
}
D3D_EXPORT void D3DTest_ResetCounts(void) {
    g_backDataReads.store(0);
    g_uploads.store(0);
}
D3D_EXPORT void D3DTest_UseGlLibraries(const char *egl, const char *gles) {
    std::lock_guard<std::mutex> lock(g_libraryMutex);
    // Null becomes "" here, since a std::string must not be assigned from a null pointer.
    g_eglLibrary = egl != nullptr ? egl : "";
    g_glesLibrary = gles != nullptr ? gles : "";
}
