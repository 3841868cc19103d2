// The registry of live handles: every compositor, video source, mixer, audio source, speech
// enhancer, resampling context and compositor output frame is registered at creation and
// removed at deletion (an output frame at its release), and every exported call
// checks its handle here before it reads a byte of the object. A deleted, foreign or garbage
// pointer is then refused without being touched.
//
// Threads: any. Checks take no lock; registration and removal take the registry's mutex.
#ifndef TAVO_BASE_HANDLE_REGISTRY_H
#define TAVO_BASE_HANDLE_REGISTRY_H

#include <stdint.h>

namespace tavo {

// The same address registered as one kind is not live as another.
enum class HandleKind : uintptr_t {
    kCompositor = 1,
    kVideoSource = 2,
    kMixer = 3,
    kAudioSource = 4,
    kEnhancer = 5,
    kResampleCtx = 6,
    kVideoOutFrame = 7,  // the last kind the three low bits of an 8-byte aligned address hold
};

// Adds a handle (8-byte aligned, not null). False when memory for the registry cannot be
// had, or for a handle that cannot be registered: the creation then fails.
bool RegisterHandle(HandleKind kind, const void *handle);
// Removes a handle; one that is not registered is ignored. Call before the object is freed.
void UnregisterHandle(HandleKind kind, const void *handle);
// True while the handle is registered as `kind`. Never reads *handle.
bool IsLiveHandle(HandleKind kind, const void *handle);
// IsLiveHandle for an exported call: null is refused silently; any other handle that is not
// live is refused with a rate-limited warning under `function` and `line`.
bool CheckHandleAt(HandleKind kind, const void *handle, const char *function, int line);

}  // namespace tavo

// The check of an exported call, logged under the calling function's name and line.
#define TAVO_HANDLE_LIVE(kind, handle) ::tavo::CheckHandleAt((kind), (handle), __func__, __LINE__)

#endif  // TAVO_BASE_HANDLE_REGISTRY_H
