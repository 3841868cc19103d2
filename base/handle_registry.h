// The registry of live handles: every compositor, video source, mixer, audio source, speech
// enhancer, resampling context, watermark, compositor output frame and audio frame is
// registered at creation and taken out at deletion (a frame at its release), and every
// exported call checks its handle here before it reads a byte of the object. A deleted, foreign
// or garbage pointer is then refused without being touched, and of two releases of one handle
// at the same moment only the one that took it goes on.
//
// A compositor or a mixer also counts the exported calls in flight on it (CallGate): its
// deletion takes the handle, so that no call enters any more, and waits for the calls that had
// entered before it frees anything.
//
// Threads: any. Checks take no lock; registration, taking, and entering and leaving a call take
// the registry's mutex. A deletion waits for its calls on a condition of that mutex.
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
    kVideoOutFrame = 7,
    kWaterMark = 8,   // a media-engine watermark opened through Tavo_Video_WaterMark_Open
    kAudioFrame = 9,  // a frame of a mixer's pool, from its allocation to its release
};

// Adds a handle (8-byte aligned, not null, below 2^60 as every user-space address is). False
// when memory for the registry cannot be had, or for a handle that cannot be registered: the
// creation then fails.
bool RegisterHandle(HandleKind kind, const void *handle);
// Removes a handle, in one step with its check: true when this caller removed it, false when
// it was not registered (never, already taken, or taken at the same moment by another caller).
// Only a caller that got true may free the object.
bool TakeHandle(HandleKind kind, const void *handle);
// TakeHandle for an exported release: null is refused silently; a handle that this caller did
// not take is refused with the same rate-limited warning as CheckHandleAt.
bool TakeHandleAt(HandleKind kind, const void *handle, const char *function, int line);
// True while the handle is registered as `kind`. Never reads *handle.
bool IsLiveHandle(HandleKind kind, const void *handle);
// IsLiveHandle for an exported call: null is refused silently; any other handle that is not
// live is refused with a rate-limited warning under `function` and `line`.
bool CheckHandleAt(HandleKind kind, const void *handle, const char *function, int line);

// ---- Calls in flight on a compositor or a mixer ----

// Lives in the object (zero-filled with it). Every field is guarded by the registry's mutex.
struct CallGate {
    int32_t calls;     // calls that entered and have not left
    int32_t detached;  // calls stepped out for slow work of their own (an image decode): they
                       // keep only the record's memory, not the object, alive
    int32_t state;     // 0 open; 1 closing (taken: no call enters); 2 closed (torn down)
};

// An exported call's hold on its compositor or mixer, from the check of its handle to its end.
// Use:
//     CallHold call(HandleKind::kMixer, obj, obj != nullptr ? &obj->gate : nullptr, __func__, __LINE__);
//     if (!call) { return <failure value>; }     // refused as CheckHandleAt refuses
// The deletion, itself a call:
//     if (!call.Close()) { return; }             // another deletion has it
//     <tear down>; if (CloseGate(&obj->gate)) { free(obj); }
// A call that waits on slow work needing none of the object brackets it:
//     call.Detach(); <decode>; if (!call.Reattach(obj)) { <release the result>; return; }
// Locks: the registry's mutex, briefly; a hold itself is no lock, but a deletion waits for it,
// so a call must not wait, while it holds, for a deletion of its own object.
class CallHold {
  public:
    CallHold(HandleKind kind, const void *handle, CallGate *gate, const char *function, int line);
    ~CallHold();
    CallHold(const CallHold &) = delete;
    CallHold &operator=(const CallHold &) = delete;

    explicit operator bool() const { return held_; }
    // The deletion's step: takes the handle, so that no call enters any more, and waits until
    // every other call has left or detached. False (with the refusal's warning) when another
    // deletion took it first; nothing is to be done then.
    bool Close();
    // Steps out of the object for slow work; the record's memory stays (see Reattach).
    void Detach();
    // Back from the slow work: true when the object is still there (the call holds it again).
    // False when it was deleted meanwhile: the call is over and must not touch the object;
    // the last such call frees the record (free), which its deletion left to it.
    bool Reattach(void *record);

  private:
    HandleKind kind_;
    const void *handle_;
    CallGate *gate_;
    const char *function_;
    int line_;
    bool held_;
};

// A CallHold on a compositor or mixer (Object: its `gate` and `magic` fields) that also
// refuses, silently, an object whose tag is not `Magic`: one not fully made.
//     tavo::TaggedCall<VideoObj, HandleKind::kCompositor, TAVO_OBJ_MAGIC> call(obj, __func__, __LINE__);
template <typename Object, HandleKind Kind, uint32_t Magic> class TaggedCall : public CallHold {
  public:
    TaggedCall(Object *obj, const char *function, int line)
        : CallHold(Kind, obj, obj != nullptr ? &obj->gate : nullptr, function, line),
          tagged_(static_cast<const CallHold &>(*this).operator bool() && obj->magic == Magic) {}
    explicit operator bool() const { return tagged_; }

  private:
    bool tagged_;
};

// The end of a deletion, after everything but the record is freed: true when the record can be
// freed now; false when detached calls still run, the last of which frees it.
bool CloseGate(CallGate *gate);

}  // namespace tavo

// The check of an exported call, logged under the calling function's name and line.
#define TAVO_HANDLE_LIVE(kind, handle) ::tavo::CheckHandleAt((kind), (handle), __func__, __LINE__)
// The take of an exported release, logged under the calling function's name and line.
#define TAVO_HANDLE_TAKE(kind, handle) ::tavo::TakeHandleAt((kind), (handle), __func__, __LINE__)

#endif  // TAVO_BASE_HANDLE_REGISTRY_H
