// Every exported call that takes a compositor, video source, mixer, audio source or speech
// enhancer refuses a handle that was deleted, or that the library never made, with its failure
// value and one warning under its own name, without reading the object (ASan would see a read
// of the freed one; the garbage address is not even mapped).

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base_test_support.h"
#include "tavo/tavo_audio.h"
#include "tavo/tavo_enhance.h"
#include "tavo/tavo_video.h"

namespace {

// Checks that calls given a bad handle answer with their failure value and log a single refusal
// warning. One table per handle kind pairs an export's name with a lambda that runs it on a raw
// pointer and tells whether it answered failure. The tests feed these tables with deleted handles,
// foreign memory, an unmapped address, live handles of another kind and null, mostly through one
// helper that clears the captured log before each call and counts warnings after it. The name in
// an entry must match the function name the library logs, since the count is looked up by it.
struct Call {
    const char *function;
    std::function<bool(void *)> refused;  // runs the call on the handle; true when it answered failure
};

// Adapts an export without a return value to the table's signature. Such a call has no answer to
// inspect, so the wrapper reports true once it returns, and the warning count is the real check.
// With a null handle, where no warning is expected, the entry shows only that the call came back
// quietly.
template <typename Fn> std::function<bool(void *)> Void(Fn fn) {
    return [fn](void *h) {
        fn(h);
        return true;
    };
}

// These casts from void * only change the pointer's type and read nothing behind it, so freed or
// unmapped addresses can pass through them. Because the tables carry void *, a mixer can also be
// handed to a compositor call without the compiler objecting.
VideoObj *V(void *h) {
    return static_cast<VideoObj *>(h);
}
ChildVideoObj *VC(void *h) {
    return static_cast<ChildVideoObj *>(h);
}
AudioObj *A(void *h) {
    return static_cast<AudioObj *>(h);
}
ChildAudioObj *AC(void *h) {
    return static_cast<ChildAudioObj *>(h);
}
SpeechEnhancer *E(void *h) {
    return static_cast<SpeechEnhancer *>(h);
}

// Gives the frame-out entry a non-null callback, so that call is a request to install something
// and not to clear it. The body only has to match the callback's signature.
int Frames(void *, YuvFrame *, int, uint64_t) {
    return 1;
}

// Built on first use and kept for the life of the process, so pointers to the table stay valid.
// The failure value differs per export and each lambda compares with its own: UpdateParam and
// UpdateSyncTsType fail with 0, Start and StartPreview with 1, and creating a source with null.
const std::vector<Call> &CompositorCalls() {
    static const std::vector<Call> calls = {
        {"Tavo_VideoProc_DelObj", Void([](void *h) { Tavo_VideoProc_DelObj(V(h)); })},
        {"Tavo_VideoProc_UpdateParam",
         [](void *h) {
             // Filled in like the parameters the other tests create compositors with, so that the
             // handle is what the call has to refuse, not the argument.
             VideoProcParam p = {64, 48, 2, 25, 0, 0};
             return Tavo_VideoProc_UpdateParam(V(h), &p) == 0;
         }},
        {"Tavo_VideoProc_Start", [](void *h) { return Tavo_VideoProc_Start(V(h)) == 1; }},
        {"Tavo_VideoProc_Stop", Void([](void *h) { Tavo_VideoProc_Stop(V(h)); })},
        {"Tavo_VideoProc_D3DEnabled", [](void *h) { return Tavo_VideoProc_D3DEnabled(V(h)) == 0; }},
        {"Tavo_VideoProc_SetFrameOutCB", Void([](void *h) { Tavo_VideoProc_SetFrameOutCB(V(h), nullptr, Frames); })},
        {"Tavo_VideoProc_SetPreviewCB", Void([](void *h) { Tavo_VideoProc_SetPreviewCB(V(h), nullptr, nullptr); })},
        {"Tavo_VideoProc_StartPreview", [](void *h) { return Tavo_VideoProc_StartPreview(V(h)) == 1; }},
        {"Tavo_VideoProc_StopPreview", Void([](void *h) { Tavo_VideoProc_StopPreview(V(h)); })},
        {"Tavo_VideoProc_PausePreview", Void([](void *h) { Tavo_VideoProc_PausePreview(V(h)); })},
        {"Tavo_VideoProc_ResumePreview", Void([](void *h) { Tavo_VideoProc_ResumePreview(V(h)); })},
        {"Tavo_VideoProc_SetWaterMark", Void([](void *h) { Tavo_VideoProc_SetWaterMark(V(h), nullptr); })},
        {"Tavo_VideoProc_UpdateSyncTsType", [](void *h) { return Tavo_VideoProc_UpdateSyncTsType(V(h), 1) == 0; }},
        {"Tavo_VideoProc_GetSyncTimestamp", [](void *h) { return Tavo_VideoProc_GetSyncTimestamp(V(h)) == 0; }},
        {"Tavo_VideoProc_AddSendCustomDataMisson",
         [](void *h) {
             CustomDataParam p = {"text", 0, 1};
             return Tavo_VideoProc_AddSendCustomDataMisson(V(h), &p) == 1;
         }},
        {"Tavo_VideoChildProc_CreateObj", [](void *h) { return Tavo_VideoChildProc_CreateObj(V(h)) == nullptr; }},
    };
    return calls;
}

// The frame entries pass buffers on the stack with matching sizes and strides, which puts the
// handle alone in question. For these calls 1 means the frame was not taken, so the caller still
// owns it and the arrays may go away when the lambda returns.
const std::vector<Call> &VideoSourceCalls() {
    static const std::vector<Call> calls = {
        {"Tavo_VideoChildProc_DelObj", Void([](void *h) { Tavo_VideoChildProc_DelObj(VC(h)); })},
        {"Tavo_VideoChildProc_SetMain", Void([](void *h) { Tavo_VideoChildProc_SetMain(VC(h)); })},
        {"Tavo_VideoChildProc_AdustLayer", Void([](void *h) { Tavo_VideoChildProc_AdustLayer(VC(h), 1); })},
        {"Tavo_VideoChildProc_SwitchDisplay", Void([](void *h) { Tavo_VideoChildProc_SwitchDisplay(VC(h), 1); })},
        {"Tavo_VideoChildProc_SetPos", Void([](void *h) {
             const int32_t rect[4] = {0, 0, 16, 16};
             Tavo_VideoChildProc_SetPos(VC(h), rect);
         })},
        {"Tavo_VideoChildProcFrame",
         [](void *h) {
             // A 64x48 picture has chroma planes of half the width and height, 32x24, which is why
             // the U and V strides are 32.
             uint8_t y[64 * 48] = {}, u[32 * 24] = {}, v[32 * 24] = {};
             YuvFrame frame = {};
             frame.width = 64, frame.height = 48;
             frame.planeY = y, frame.planeU = u, frame.planeV = v;
             frame.strideY = 64, frame.strideU = 32, frame.strideV = 32;
             return Tavo_VideoChildProcFrame(VC(h), &frame, 0) == 1;  // refused: it stays ours
         }},
        {"Tavo_D3DVideoChildProcFrame",
         [](void *h) {
             // 16 pixels of 4 bytes make the stride of 64 passed below.
             uint32_t pixels[16 * 16] = {};
             return Tavo_D3DVideoChildProcFrame(VC(h), reinterpret_cast<intptr_t>(pixels), 16, 16, 64, TAVO_FORMAT_ARGB,
                                                0) == 1;
         }},
        {"Tavo_VideoChildProcAlphaFrame",
         [](void *h) {
             // The alpha plane has the size of the luma plane, 16x8 with a stride of 16, while
             // chroma is 8x4.
             uint8_t y[16 * 8] = {}, u[8 * 4] = {}, v[8 * 4] = {}, a[16 * 8] = {};
             YuvFrame frame = {};
             frame.width = 16, frame.height = 8;
             frame.planeY = y, frame.planeU = u, frame.planeV = v;
             frame.strideY = 16, frame.strideU = 8, frame.strideV = 8;
             return Tavo_VideoChildProcAlphaFrame(VC(h), &frame, a, 16, 0) == 1;  // refused: both stay ours
         }},
        {"Tavo_VideoChildProcArgbFrame",
         [](void *h) {
             uint32_t pixels[16 * 16] = {};
             return Tavo_VideoChildProcArgbFrame(VC(h), reinterpret_cast<const uint8_t *>(pixels), 16, 16, 64, 0) == 1;
         }},
        {"Tavo_D3DVideoChildProcAlphaFrame",
         [](void *h) {
             // One and a half bytes per pixel: 16 * 16 * 3 / 2 = 384 bytes, with a stride of 16.
             // Alpha has its own 256 bytes and the same stride.
             uint8_t pixels[16 * 16 * 3 / 2] = {}, alpha[16 * 16] = {};
             return Tavo_D3DVideoChildProcAlphaFrame(VC(h), reinterpret_cast<intptr_t>(pixels), 16, 16, 16,
                                                     reinterpret_cast<intptr_t>(alpha), 16, 0) == 1;
         }},
    };
    return calls;
}

const std::vector<Call> &MixerCalls() {
    static const std::vector<Call> calls = {
        {"Tavo_AudioProc_DelObj", Void([](void *h) { Tavo_AudioProc_DelObj(A(h)); })},
        {"Tavo_AudioProc_SetFrameOutCB", Void([](void *h) { Tavo_AudioProc_SetFrameOutCB(A(h), nullptr, nullptr); })},
        {"Tavo_AudioProc_Start", [](void *h) { return Tavo_AudioProc_Start(A(h)) == 1; }},
        {"Tavo_AudioProc_Stop", Void([](void *h) { Tavo_AudioProc_Stop(A(h)); })},
        {"Tavo_AudioProc_GetCurrentAudioTs", [](void *h) { return Tavo_AudioProc_GetCurrentAudioTs(A(h)) == 0; }},
        {"Tavo_AudioChildProc_CreateObj", [](void *h) { return Tavo_AudioChildProc_CreateObj(A(h), 0) == nullptr; }},
    };
    return calls;
}

const std::vector<Call> &AudioSourceCalls() {
    static const std::vector<Call> calls = {
        {"Tavo_AudioChildProc_DelObj", Void([](void *h) { Tavo_AudioChildProc_DelObj(AC(h)); })},
        {"Tavo_AudioChildProc_SetVolume", Void([](void *h) { Tavo_AudioChildProc_SetVolume(AC(h), 50); })},
        {"Tavo_AudioChildProc_Pause", Void([](void *h) { Tavo_AudioChildProc_Pause(AC(h)); })},
        {"Tavo_AudioChildProc_Resume", Void([](void *h) { Tavo_AudioChildProc_Resume(AC(h)); })},
        {"Tavo_AudioChildProcFrame",
         [](void *h) {
             // 480 mono samples at 48000 Hz are 10 ms of sound, and len counts bytes: 480 * 2 =
             // 960.
             int16_t pcm[480] = {};
             AudioFrame in = {};
             in.data = reinterpret_cast<uint8_t *>(pcm);
             in.len = sizeof pcm;
             in.channels = 1;
             in.sampleRate = 48000;
             return Tavo_AudioChildProcFrame(AC(h), &in) == 1;
         }},
    };
    return calls;
}

const std::vector<Call> &EnhancerCalls() {
    static const std::vector<Call> calls = {
        {"Tavo_Audio_EnhanceSpeech",
         [](void *h) {
             int16_t in[320] = {}, out[640] = {};
             // A marker no successful call would leave as a byte count. Finding -1 afterwards
             // shows that the refused call did not write its output length, not even a zero.
             int32_t outBytes = -1;
             return Tavo_Audio_EnhanceSpeech(E(h), reinterpret_cast<const uint8_t *>(in), sizeof in,
                                             reinterpret_cast<uint8_t *>(out), &outBytes) == 1 &&
                    outBytes == -1;
         }},
        {"Tavo_Audio_CloseEnhance", Void([](void *h) { Tavo_Audio_CloseEnhance(E(h)); })},
    };
    return calls;
}

// Deleted handles of each kind, made and deleted through the exports.
struct Stale {
    // The kind is used only in failure messages. The handle is a dead address kept as a value and
    // must not be dereferenced here; calls points at one of the static tables and is not owned.
    const char *kind;
    void *handle;
    const std::vector<Call> *calls;
};

// Creates the seven objects before deleting the first, so that no new object can be given the
// address of one already deleted, which would make a stale handle live again. Sources deleted by
// hand go before their owner; the two orphans are never deleted directly and become stale with the
// compositor or mixer.
std::vector<Stale> DeletedHandles() {
    VideoProcParam vp = {64, 48, 2, 25, 1, 0};
    AudioProcParam ap = {0, 48000, 1, 1920};
    VideoObj *compositor = Tavo_VideoProc_CreateObj(&vp);
    ChildVideoObj *videoSource = Tavo_VideoChildProc_CreateObj(compositor);
    ChildVideoObj *orphan = Tavo_VideoChildProc_CreateObj(compositor);  // goes with its compositor
    AudioObj *mixer = Tavo_AudioProc_CreateObj(&ap);
    ChildAudioObj *audioSource = Tavo_AudioChildProc_CreateObj(mixer, 1);
    ChildAudioObj *audioOrphan = Tavo_AudioChildProc_CreateObj(mixer, 0);
    SpeechEnhancer *enhancer = Tavo_Audio_OpenEnhance();
    // EXPECT and not ASSERT, because a fatal assertion can only be used in a function returning
    // void.
    EXPECT_TRUE(compositor && videoSource && orphan && mixer && audioSource && audioOrphan && enhancer);
    Tavo_VideoChildProc_DelObj(videoSource);
    Tavo_VideoProc_DelObj(compositor);
    Tavo_AudioChildProc_DelObj(audioSource);
    Tavo_AudioProc_DelObj(mixer);
    Tavo_Audio_CloseEnhance(enhancer);
    return {
        {"deleted compositor", compositor, &CompositorCalls()},
        {"deleted video source", videoSource, &VideoSourceCalls()},
        {"video source of a deleted compositor", orphan, &VideoSourceCalls()},
        {"deleted mixer", mixer, &MixerCalls()},
        {"deleted audio source", audioSource, &AudioSourceCalls()},
        {"audio source of a deleted mixer", audioOrphan, &AudioSourceCalls()},
        {"closed enhancer", enhancer, &EnhancerCalls()},
    };
}

// Warnings captured under `function` (each call's check logs one).
size_t WarningsOf(const char *function) {
    size_t n = 0;
    for (size_t i = 0; i < RiloTest_LogCount(); ++i) {
        const RiloLogRecord *r = RiloTest_LogAt(i);
        // Adds 1 only for a record that matches in four ways: the function name, the warning level
        // once the rate-limit bit is masked off, that bit being set, and "refused" in the text.
        // Other lines logged under the same name do not disturb the count.
        n += strcmp(r->function, function) == 0 && (r->level & ~RILO_LOG_RATE_LIMITED) == RILO_LOG_WARNING &&
             (r->level & RILO_LOG_RATE_LIMITED) != 0 && strstr(r->text, "refused") != nullptr;
    }
    return n;
}

// Runs a whole table on one handle. The log is cleared before each call, so the count of exactly
// one belongs to that call alone. Deleting calls are in the tables too, so an accepted handle
// would be destroyed midway; the trace names the kind and the function that failed.
void ExpectEveryCallRefuses(const char *kind, void *handle, const std::vector<Call> &calls) {
    for (const Call &call : calls) {
        SCOPED_TRACE(std::string(kind) + ": " + call.function);
        RiloTest_LogClear();
        EXPECT_TRUE(call.refused(handle));
        EXPECT_EQ(1u, WarningsOf(call.function));
    }
}

// Adds nothing to the shared fixture but a suite name of its own.
class StaleHandleTest : public base_test::SeamFixture {};

TEST_F(StaleHandleTest, DeletedHandlesOfEveryKindAreRefusedWithAWarning) {
    for (const Stale &s : DeletedHandles()) {
        ExpectEveryCallRefuses(s.kind, s.handle, *s.calls);
    }
}

TEST_F(StaleHandleTest, ForeignAndGarbageHandlesAreRefusedUnread) {
    // A record that looks like an object to a tag check, and an address with nothing behind it.
    alignas(16) static unsigned char lookalike[4096];
    memset(lookalike, 0xA5, sizeof lookalike);
    // Writes the tag at each 4-byte step, 1024 copies in 4096 bytes, so a check reading it at any
    // aligned offset would find a match. Only a check of the address itself can refuse this
    // record.
    for (size_t i = 0; i + 4 <= sizeof lookalike; i += 4) {
        const uint32_t magic = TAVO_OBJ_MAGIC;
        memcpy(lookalike + i, &magic, 4);
    }
    void *unmapped = reinterpret_cast<void *>(uintptr_t{0xdead0000});
    const std::vector<Call> *all[] = {&CompositorCalls(), &VideoSourceCalls(), &MixerCalls(), &AudioSourceCalls(),
                                      &EnhancerCalls()};
    for (const std::vector<Call> *calls : all) {
        ExpectEveryCallRefuses("look-alike record", lookalike, *calls);
        ExpectEveryCallRefuses("unmapped address", unmapped, *calls);
    }
}

// Live objects of the wrong kind are the harder case: the memory is readable and the address is
// known to the library, so the kind has to be part of the check. The compositor and mixer tables
// include their delete calls, and the uses at the end show that neither object was destroyed or
// damaged.
TEST_F(StaleHandleTest, AHandleOfOneKindIsNoHandleOfAnother) {
    VideoProcParam vp = {64, 48, 2, 25, 0, 0};
    AudioProcParam ap = {0, 48000, 1, 1920};
    VideoObj *compositor = Tavo_VideoProc_CreateObj(&vp);
    AudioObj *mixer = Tavo_AudioProc_CreateObj(&ap);
    ASSERT_NE(nullptr, compositor);
    ASSERT_NE(nullptr, mixer);
    ExpectEveryCallRefuses("mixer as a compositor", mixer, CompositorCalls());
    ExpectEveryCallRefuses("compositor as a mixer", compositor, MixerCalls());
    ExpectEveryCallRefuses("compositor as an audio source", compositor, AudioSourceCalls());
    ExpectEveryCallRefuses("mixer as a video source", mixer, VideoSourceCalls());
    ExpectEveryCallRefuses("mixer as an enhancer", mixer, EnhancerCalls());
    // Both still work.
    EXPECT_EQ(0, Tavo_AudioProc_Start(mixer));
    Tavo_AudioProc_Stop(mixer);
    // Not deleted here, since a source goes with its compositor.
    ChildVideoObj *child = Tavo_VideoChildProc_CreateObj(compositor);
    EXPECT_NE(nullptr, child);
    Tavo_AudioProc_DelObj(mixer);
    Tavo_VideoProc_DelObj(compositor);
}

// Null must still give the failure value but no refusal warning, unlike the other bad handles.
// This is why the loop is written out here and does not use the helper, which expects exactly one.
TEST_F(StaleHandleTest, NullHandlesAreRefusedSilently) {
    const std::vector<Call> *all[] = {&CompositorCalls(), &VideoSourceCalls(), &MixerCalls(), &AudioSourceCalls(),
                                      &EnhancerCalls()};
    for (const std::vector<Call> *calls : all) {
        for (const Call &call : *calls) {
            SCOPED_TRACE(call.function);
            RiloTest_LogClear();
            EXPECT_TRUE(call.refused(nullptr));
            EXPECT_EQ(0u, WarningsOf(call.function));
        }
    }
}

}  // namespace
