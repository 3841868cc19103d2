// PCM utilities: volume scaling, resampling contexts over the engine's function table, and
// the mono pass-through. The engine's slots are replaced through its test seam where a test
// must take an operation away or watch the order of calls.

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "audio/resample_ctx.h"
#include "platform/dovo/dovo_testing.h"
#include "rilo_testing.h"
#include "tavo/tavo_audio_utils.h"
#include "tests/dovo/signal.h"
#include "tests/os/test_os.h"

namespace {

// Checks the 16-bit PCM helpers by comparing return codes, reported byte counts, sample values and
// guard bytes. The volume and mono tests call straight into the helpers, while the resampling
// tests run in a fixture that restores the engine slots and injected failures around each test.
// The fixture saves the engine's own functions in g_engine before a test swaps a slot; the tracing
// wrappers append to g_calls and then forward through those saved pointers. Open, process and
// close are thus checked both by their results and by which engine calls they cause, and several
// tests finish with a normal conversion to show that a failure did not spoil the context.
std::vector<uint8_t> Pcm(const std::vector<int16_t> &samples) {
    std::vector<uint8_t> bytes(samples.size() * 2);
    memcpy(bytes.data(), samples.data(), bytes.size());
    return bytes;
}

// Rounds down to whole samples, so an odd last byte is dropped. Copying avoids reading int16_t
// values through a byte pointer that may not be aligned for them.
std::vector<int16_t> Samples(const std::vector<uint8_t> &bytes) {
    std::vector<int16_t> samples(bytes.size() / 2);
    memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

// ---- Volume ----

TEST(SetVolume, ScalesTruncatesAndSaturates) {
    // Volume is a percentage: each sample becomes sample * volume / 100, cut toward zero and then
    // clamped to the int16_t range. At 50, -3 gives -1.5 and so -1, where rounding down would give
    // -2. At -100, -32768 gives 32768, which clamps to 32767. With INT32_MIN, the sample -1 gives
    // a product of 2^31, one more than a 32-bit int holds, so the product needs a wider type.
    const struct {
        const char *name;
        int volume;
        std::vector<int16_t> in, want;
    } cases[] = {
        {"half truncates toward zero", 50, {-3, 3, 101, -101, 32767}, {-1, 1, 50, -50, 16383}},
        {"double saturates", 200, {20000, -20000, 100}, {32767, -32768, 200}},
        {"zero silences", 0, {12345, -32768}, {0, 0}},
        {"negative inverts and saturates", -100, {100, -32768, 32767}, {-100, 32767, -32767}},
        {"huge volume does not overflow", INT32_MAX, {1, -1, 0}, {32767, -32768, 0}},
        {"most negative volume", INT32_MIN, {1, -1}, {-32768, 32767}},
        {"one percent", 1, {99, 100, -199}, {0, 1, -1}},
    };
    for (const auto &c : cases) {
        std::vector<uint8_t> buf = Pcm(c.in);
        EXPECT_EQ(Tavo_Audio_SetVolume(buf.data(), (int32_t)buf.size(), c.volume), 0) << c.name;
        EXPECT_EQ(Samples(buf), c.want) << c.name;
    }
}

// Three bytes hold one whole sample and half of another. The whole one goes from 1000 to 500; the
// half must be neither scaled nor treated as an error.
TEST(SetVolume, OddLastByteIsLeftAlone) {
    std::vector<uint8_t> buf = Pcm({1000});
    buf.push_back(0x7F);
    ASSERT_EQ(Tavo_Audio_SetVolume(buf.data(), 3, 50), 0);
    EXPECT_EQ(Samples(std::vector<uint8_t>(buf.begin(), buf.begin() + 2))[0], 500);
    EXPECT_EQ(buf[2], 0x7F);
}

TEST(SetVolume, FullVolumeNeverTouchesTheBuffer) {
    // A page that cannot be read or written: any access would crash the test.
    size_t page = 0;
    void *locked = testos::MapNoAccessPage(&page);
    ASSERT_NE(locked, nullptr);
    // Scaling by 100 percent would give back the same samples, so comparing contents could not
    // show whether the loop ran. Only memory that faults on access proves that the call returns 0
    // before it starts.
    EXPECT_EQ(Tavo_Audio_SetVolume((uint8_t *)locked, (int32_t)page, 100), 0);
    testos::UnmapPage(locked, page);
}

TEST(SetVolume, RefusesNullAndEmptyBuffers) {
    uint8_t buf[4] = {1, 2, 3, 4};
    EXPECT_EQ(Tavo_Audio_SetVolume(nullptr, 4, 50), 1);
    EXPECT_EQ(Tavo_Audio_SetVolume(buf, 0, 50), 1);
    // The size is signed, so a check for zero alone would let -2 through, and it would become a
    // huge length once converted to an unsigned type.
    EXPECT_EQ(Tavo_Audio_SetVolume(buf, -2, 50), 1);
    // A scaled buffer would show here: on a little-endian machine bytes 1, 2 are the sample 513,
    // which at 50 percent becomes 256 and leaves 0 in the first byte.
    EXPECT_EQ(buf[0], 1);
}

// ---- Resampling contexts ----

// The engine's own slots, and wrappers that record the order of calls.
struct EngineSlots {
    DovoResampleCreateFn create;
    DovoResampleProcessFn process;
    DovoResampleReleaseFn release;
};
// Filled anew in SetUp. The wrappers call through it and not through the slots, which would lead
// them back into themselves.
EngineSlots g_engine;
std::vector<std::string> g_calls;

uintptr_t TracedCreate(int inRate, int outRate, int channels) {
    // Recorded before forwarding, so a create that the engine refuses still appears in the trace.
    g_calls.push_back("create " + std::to_string(inRate) + "->" + std::to_string(outRate));
    return g_engine.create(inRate, outRate, channels);
}
void TracedRelease(uintptr_t *handle) {
    // The handle is looked at before the engine gets its address, because the call may change it.
    g_calls.push_back(*handle ? "release" : "release none");
    g_engine.release(handle);
}
// An engine process that reports bytes and yet fails.
int FailingProcess(uintptr_t, int, int, int, const uint8_t *, int, uint8_t *out, int *outBytes) {
    out[0] = 1;
    *outBytes = 640;
    // The helper's callers do not see this code: each failure in processing comes back to them as
    // 1.
    return 3;
}

// An engine process that succeeds and claims two bytes more than any caller's buffer holds.
int OverreportingProcess(uintptr_t, int, int inRate, int outRate, const uint8_t *, int inBytes, uint8_t *,
                         int *outBytes) {
    *outBytes = static_cast<int>(TAVO_RESAMPLE_MAX_OUT_BYTES(inBytes, inRate, outRate)) + 2;
    // For 882 bytes from 44100 to 48000 the bound is 1440, so this reports 1442. The output is
    // left unwritten, so the count alone has to give the failure away.
    return 0;
}

class ResampleCtxTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The reset must come before the slots are read. Otherwise g_engine could pick up a
        // replacement left by another test, and a wrapper could end up calling itself.
        DovoTest_ResetSysFuncs();
        g_engine = {Dovo_ResampleCreateSlot(), Dovo_ResampleProcessSlot(), Dovo_ResampleReleaseSlot()};
        g_calls.clear();
    }
    // Also runs when an ASSERT leaves a test early, so emptied slots and injected allocation
    // failures do not reach the next test.
    void TearDown() override {
        DovoTest_ResetSysFuncs();
        RiloTest_FailReset();
    }
    // Process is left out, so calls to Convert add only the create and release entries that a
    // change of rates causes. Must run after SetUp has saved the engine's functions.
    void TraceSlots() {
        DovoTest_SetSysFunc(DOVO_SLOT_RESAMPLE_CREATE, reinterpret_cast<DovoSysFunc>(&TracedCreate));
        DovoTest_SetSysFunc(DOVO_SLOT_RESAMPLE_RELEASE, reinterpret_cast<DovoSysFunc>(&TracedRelease));
    }
    // Converts 10 ms of a sine at inRate; returns the byte count reported (or -1 on failure).
    int Convert(ResampleCtx *ctx, int inRate, int outRate) {
        // A hundredth of a second at 44100 is 441 mono samples, or 882 bytes.
        std::vector<uint8_t> in = pcmsig::Sine(inRate, inRate / 100, {440});
        std::vector<uint8_t> out((size_t)TAVO_RESAMPLE_MAX_OUT_BYTES(in.size(), inRate, outRate));
        // Negative on purpose: if the call left the count unwritten, the check below would fail.
        int32_t outBytes = -5;
        int rc = Tavo_Audio_ProcResample(ctx, 1, inRate, outRate, in.data(), (int32_t)in.size(), out.data(), &outBytes);
        EXPECT_GE(outBytes, 0);
        return rc == 0 ? outBytes : -1;
    }
};

TEST_F(ResampleCtxTest, OpenRecordsTheStreamAndHoldsAnEngineResampler) {
    ResampleCtx *ctx = Tavo_Audio_OpenResampleCtx(44100, 48000, 2);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->inRate, 44100);
    EXPECT_EQ(ctx->outRate, 48000);
    EXPECT_EQ(ctx->channels, 2);
    EXPECT_NE(ctx->handle, 0u);
    Tavo_Audio_CloseResampleCtx(ctx);
    Tavo_Audio_CloseResampleCtx(nullptr);
}

TEST_F(ResampleCtxTest, OpenRefusals) {
    EXPECT_EQ(Tavo_Audio_OpenResampleCtx(48000, 48000, 1), nullptr) << "equal rates";
    EXPECT_EQ(Tavo_Audio_OpenResampleCtx(0, 48000, 1), nullptr) << "engine refuses the pair";
    EXPECT_EQ(Tavo_Audio_OpenResampleCtx(44100, 48000, 0), nullptr) << "engine refuses the channels";
    RiloTest_FailAfter(RILO_FAIL_MALLOC, 0, 1);
    EXPECT_EQ(Tavo_Audio_OpenResampleCtx(44100, 48000, 1), nullptr) << "no memory for the record";
    // Lifted before the next case, so that its null result comes from the emptied slot and not
    // from the allocation failure.
    RiloTest_FailReset();
    DovoTest_SetSysFunc(DOVO_SLOT_RESAMPLE_CREATE, nullptr);
    EXPECT_EQ(Tavo_Audio_OpenResampleCtx(44100, 48000, 1), nullptr) << "engine cannot create";
}

TEST_F(ResampleCtxTest, ProcessRefusalsLeaveTheCountAtZero) {
    ResampleCtx *ctx = Tavo_Audio_OpenResampleCtx(44100, 48000, 1);
    ASSERT_NE(ctx, nullptr);
    std::vector<uint8_t> in = pcmsig::Sine(44100, 441, {440});
    std::vector<uint8_t> out(4096);
    // The count is set to 5 again before the calls that check it, so a zero afterwards shows that
    // this very call cleared it and not an earlier one.
    int32_t outBytes = 5;
    EXPECT_EQ(Tavo_Audio_ProcResample(nullptr, 1, 44100, 48000, in.data(), 882, out.data(), &outBytes), 1);
    EXPECT_EQ(outBytes, 0);
    outBytes = 5;
    // Equal rates are refused here as they are on opening, even though the context itself is live
    // and holds a working resampler.
    EXPECT_EQ(Tavo_Audio_ProcResample(ctx, 1, 48000, 48000, in.data(), 882, out.data(), &outBytes), 1);
    EXPECT_EQ(outBytes, 0);
    outBytes = 5;
    EXPECT_EQ(Tavo_Audio_ProcResample(ctx, 1, 44100, 48000, in.data(), 882, nullptr, &outBytes), 1);
    EXPECT_EQ(outBytes, 0);
    // With no place to store the count the call must fail without writing through the null
    // pointer.
    EXPECT_EQ(Tavo_Audio_ProcResample(ctx, 1, 44100, 48000, in.data(), 882, out.data(), nullptr), 1);

    DovoTest_SetSysFunc(DOVO_SLOT_RESAMPLE_PROCESS, reinterpret_cast<DovoSysFunc>(&FailingProcess));
    outBytes = 5;
    EXPECT_EQ(Tavo_Audio_ProcResample(ctx, 1, 44100, 48000, in.data(), 882, out.data(), &outBytes), 1);
    EXPECT_EQ(outBytes, 0) << "a failed engine call reports nothing, whatever it wrote";
    DovoTest_SetSysFunc(DOVO_SLOT_RESAMPLE_PROCESS, nullptr);
    outBytes = 5;
    EXPECT_EQ(Tavo_Audio_ProcResample(ctx, 1, 44100, 48000, in.data(), 882, out.data(), &outBytes), 1);
    EXPECT_EQ(outBytes, 0);
    DovoTest_ResetSysFuncs();
    // Convert gives -1 on failure, so zero passes: a resampler may hold samples back and produce
    // no output for a short buffer.
    EXPECT_GE(Convert(ctx, 44100, 48000), 0) << "the context still works";
    Tavo_Audio_CloseResampleCtx(ctx);
}

TEST_F(ResampleCtxTest, NewRatePairReleasesTheOldResamplerBeforeCreatingTheNext) {
    TraceSlots();
    ResampleCtx *ctx = Tavo_Audio_OpenResampleCtx(44100, 48000, 1);
    ASSERT_NE(ctx, nullptr);
    // Same pair as at opening, so the existing resampler is kept; the trace at the end has no
    // second create for this call.
    EXPECT_GE(Convert(ctx, 44100, 48000), 0);
    // Only the input rate differs, which is enough to replace the resampler and update the rates
    // in the record.
    EXPECT_GE(Convert(ctx, 32000, 48000), 0);
    EXPECT_EQ(ctx->inRate, 32000);
    EXPECT_EQ(ctx->outRate, 48000);
    Tavo_Audio_CloseResampleCtx(ctx);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"create 44100->48000", "release", "create 32000->48000", "release"}));
}

TEST_F(ResampleCtxTest, RefusedPairFailsUntilAnAcceptedOneComes) {
    TraceSlots();
    ResampleCtx *ctx = Tavo_Audio_OpenResampleCtx(44100, 48000, 1);
    ASSERT_NE(ctx, nullptr);
    std::vector<uint8_t> in(882), out(4096);
    int32_t outBytes = 5;
    EXPECT_EQ(Tavo_Audio_ProcResample(ctx, 1, -8000, 48000, in.data(), 882, out.data(), &outBytes), 1);
    EXPECT_EQ(outBytes, 0);
    // The old resampler is already gone when the engine refuses the new pair, so the context stays
    // open but holds nothing.
    EXPECT_EQ(ctx->handle, 0u);
    outBytes = 5;
    // The refused pair is remembered in the context. This second call fails from that alone,
    // without another create in the trace.
    EXPECT_EQ(Tavo_Audio_ProcResample(ctx, 1, -8000, 48000, in.data(), 882, out.data(), &outBytes), 1);
    EXPECT_EQ(outBytes, 0);
    EXPECT_GE(Convert(ctx, 16000, 48000), 0);
    Tavo_Audio_CloseResampleCtx(ctx);
    // The refused pair is not retried while it stays; the empty handle is handed to release,
    // which ignores it.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"create 44100->48000", "release", "create -8000->48000",
                                                 "release none", "create 16000->48000", "release"}));
}

TEST_F(ResampleCtxTest, CloseWithoutReleaseSlotOnlyFreesTheRecord) {
    ResampleCtx *ctx = Tavo_Audio_OpenResampleCtx(44100, 48000, 1);
    ASSERT_NE(ctx, nullptr);
    g_engine.release(&ctx->handle);  // give the engine resampler back ourselves, the slot will be gone
    DovoTest_SetSysFunc(DOVO_SLOT_RESAMPLE_RELEASE, nullptr);
    Tavo_Audio_CloseResampleCtx(ctx);  // under ASan: no leak, no double free
}

// Keeps the engine's real behaviour, so the last part of the next test can convert normally while
// proving that process was reached exactly once.
int TracedProcess(uintptr_t handle, int channels, int inRate, int outRate, const uint8_t *in, int inBytes, uint8_t *out,
                  int *outBytes) {
    g_calls.push_back("process");
    return g_engine.process(handle, channels, inRate, outRate, in, inBytes, out, outBytes);
}

// A context that was closed, or never opened here, is refused by both calls that take one,
// without a log line (the PCM utilities never log), and neither its bytes nor the engine are
// touched (under ASan a read of a closed context is a use after free, a close of a foreign one
// a bad free).
TEST_F(ResampleCtxTest, ClosedOrForeignContextsAreRefusedUntouched) {
    ResampleCtx *closed = Tavo_Audio_OpenResampleCtx(44100, 48000, 1);
    ASSERT_NE(closed, nullptr);
    Tavo_Audio_CloseResampleCtx(closed);
    // Aligned like a heap block, so it cannot be turned down for its alignment alone. The fill
    // gives nonzero garbage to code that reads it as a context, and makes a write visible in the
    // byte check further down.
    alignas(16) uint8_t foreign[64];
    memset(foreign, 0xA5, sizeof foreign);
    TraceSlots();
    DovoTest_SetSysFunc(DOVO_SLOT_RESAMPLE_PROCESS, reinterpret_cast<DovoSysFunc>(&TracedProcess));
    struct Row {
        const char *name;
        ResampleCtx *ctx;
    };
    const Row rows[] = {
        {"closed twice", closed},
        {"never opened here", reinterpret_cast<ResampleCtx *>(foreign)},
        {"null", nullptr},
    };
    const std::vector<uint8_t> in = pcmsig::Sine(44100, 441, {440});
    std::vector<uint8_t> out((size_t)TAVO_RESAMPLE_MAX_OUT_BYTES(in.size(), 44100, 48000));
    for (const Row &r : rows) {
        g_calls.clear();
        RiloTest_LogCaptureStart();
        int32_t outBytes = 5;
        EXPECT_EQ(Tavo_Audio_ProcResample(r.ctx, 1, 44100, 48000, in.data(), (int32_t)in.size(), out.data(), &outBytes),
                  1)
            << r.name;
        EXPECT_EQ(outBytes, 0) << r.name;
        Tavo_Audio_CloseResampleCtx(r.ctx);
        // Read while the capture is still running, after both the process call and the close, so
        // one count covers the two.
        EXPECT_EQ(RiloTest_LogCount(), 0u) << r.name << ": a line was logged";
        RiloTest_LogCaptureStop();
        EXPECT_TRUE(g_calls.empty()) << r.name << ": the engine was called";
    }
    for (uint8_t byte : foreign) {
        ASSERT_EQ(byte, 0xA5) << "a foreign context was written";
    }
    g_calls.clear();
    // The allocator may hand out the address of the context closed above. Such an address has to
    // count as live again once it is opened anew.
    ResampleCtx *next = Tavo_Audio_OpenResampleCtx(44100, 48000, 1);
    ASSERT_NE(next, nullptr);
    EXPECT_GE(Convert(next, 44100, 48000), 0) << "contexts opened later still work";
    Tavo_Audio_CloseResampleCtx(next);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"create 44100->48000", "process", "release"}));
}

TEST_F(ResampleCtxTest, StreamInUnevenBuffersComesOutProportional) {
    const int inRate = 44100, outRate = 48000;
    ResampleCtx *ctx = Tavo_Audio_OpenResampleCtx(inRate, outRate, 1);
    ASSERT_NE(ctx, nullptr);
    std::vector<uint8_t> in = pcmsig::Sine(inRate, inRate, {1000});
    std::vector<uint8_t> all;
    size_t offset = 0;
    for (int n : pcmsig::UnevenChunks(in.size())) {
        // Sized for this chunk alone. Output held back from earlier chunks must fit within the
        // same bound.
        std::vector<uint8_t> out((size_t)TAVO_RESAMPLE_MAX_OUT_BYTES(n, inRate, outRate));
        int32_t outBytes = 0;
        ASSERT_EQ(Tavo_Audio_ProcResample(ctx, 1, inRate, outRate, in.data() + offset, n, out.data(), &outBytes), 0);
        all.insert(all.end(), out.begin(), out.begin() + outBytes);
        offset += n;
    }
    Tavo_Audio_CloseResampleCtx(ctx);
    std::vector<double> x = pcmsig::Channel(all, 1, 0);
    // The 5 percent margin, 2400 samples either way, leaves room for what the resampler still
    // holds when the stream ends.
    EXPECT_NEAR((double)x.size(), outRate, 0.05 * outRate);
    // Skips 4800 samples, 100 ms, at each end, where the start and stop of the stream could
    // disturb the crossings.
    size_t begin = outRate / 10, end = x.size() - outRate / 10;
    // A 1000 Hz tone crosses zero 2000 times a second. With exactly 48000 samples out, the 38400
    // in the middle last 0.8 s and should have 1600 crossings. Lost or repeated pieces at chunk
    // borders, or a wrong pitch, would move the count.
    EXPECT_NEAR(pcmsig::ZeroCrossings(x, begin, end), 2000.0 * (end - begin) / outRate, 3);
}

// A host sizes its buffer with TAVO_RESAMPLE_MAX_OUT_BYTES and nothing is written past it:
// streams of calls of uneven (also odd) lengths, up and down in rate, each into a buffer of
// exactly the bound followed by guard bytes.
TEST_F(ResampleCtxTest, NoCallWritesPastTheDocumentedBound) {
    struct Pair {
        int inRate, outRate;
    };
    const Pair pairs[] = {{44100, 48000}, {8000, 48000},  {48000, 8000},  {16000, 96000},
                          {96000, 11025}, {22050, 44100}, {32000, 768000}};
    const size_t kGuard = 64;
    // A fixed seed gives the same lengths on each run, so a failing call number can be reproduced.
    uint32_t seed = 12345;
    for (const Pair &p : pairs) {
        ResampleCtx *ctx = Tavo_Audio_OpenResampleCtx(p.inRate, p.outRate, 1);
        ASSERT_NE(ctx, nullptr);
        const std::vector<uint8_t> in = pcmsig::Sine(p.inRate, p.inRate / 5, {700});
        int64_t total = 0;
        for (int call = 0; call < 1000; call++) {
            seed = seed * 1664525u + 1013904223u;
            // Gives 1 to 2000 bytes, odd lengths included. The shift drops the low bits, which
            // repeat with short periods in a generator of this kind.
            const int32_t inBytes = 1 + static_cast<int32_t>((seed >> 8) % 2000);
            const int64_t bound = TAVO_RESAMPLE_MAX_OUT_BYTES(inBytes, p.inRate, p.outRate);
            std::vector<uint8_t> out(static_cast<size_t>(bound) + kGuard, 0xA5);
            int32_t outBytes = -1;
            // Keeps at + inBytes inside the input. The shortest input, at 8000 Hz, has 3200 bytes,
            // so the offset stays below 1200 and the furthest read ends at 3199.
            const size_t at = static_cast<size_t>(call * 1999) % (in.size() - 2000);
            ASSERT_EQ(
                Tavo_Audio_ProcResample(ctx, 1, p.inRate, p.outRate, in.data() + at, inBytes, out.data(), &outBytes),
                0);
            ASSERT_LE(outBytes, bound) << p.inRate << "->" << p.outRate << " call " << call;
            // Checked apart from outBytes, because a call could report a count within the bound
            // and still have written more.
            for (size_t g = static_cast<size_t>(bound); g < out.size(); g++) {
                ASSERT_EQ(out[g], 0xA5) << p.inRate << "->" << p.outRate << " call " << call << ": byte " << g
                                        << " past the bound of " << bound;
            }
            total += outBytes;
        }
        // Without this, a resampler that never produced a byte would pass all the checks above.
        EXPECT_GT(total, 0) << p.inRate << "->" << p.outRate;
        Tavo_Audio_CloseResampleCtx(ctx);
    }
    EXPECT_EQ(TAVO_RESAMPLE_MAX_OUT_BYTES(882, 44100, 48000), 960 + 480) << "1.5 times the proportional length";
    // The bound has to be computed in 64 bits: the product before halving is about 4.9 * 10^15,
    // far beyond a 32-bit int.
    EXPECT_EQ(TAVO_RESAMPLE_MAX_OUT_BYTES(INT32_MAX, 1, 768000), (int64_t)INT32_MAX * 768000 * 3 / 2);
}

// An engine that reports more than the bound has broken its contract: the call fails.
TEST_F(ResampleCtxTest, AnEngineCountPastTheBoundIsAFailure) {
    ResampleCtx *ctx = Tavo_Audio_OpenResampleCtx(44100, 48000, 1);
    ASSERT_NE(ctx, nullptr);
    // Far larger than the reported 1442 bytes, so the count would fit this buffer. The refusal
    // must therefore come from comparing it with the bound of 1440.
    std::vector<uint8_t> in(882), out(4096);
    DovoTest_SetSysFunc(DOVO_SLOT_RESAMPLE_PROCESS, reinterpret_cast<DovoSysFunc>(&OverreportingProcess));
    int32_t outBytes = 5;
    EXPECT_EQ(Tavo_Audio_ProcResample(ctx, 1, 44100, 48000, in.data(), 882, out.data(), &outBytes), 1);
    EXPECT_EQ(outBytes, 0);
    DovoTest_ResetSysFuncs();
    EXPECT_GE(Convert(ctx, 44100, 48000), 0);
    Tavo_Audio_CloseResampleCtx(ctx);
}

// ---- Mono ----

TEST(ConvertPcmtoSingle, ForwardsToTheEngine) {
    // Two stereo frames, each averaged into one sample: 100 and 300 give 200, while -5 and 2 give
    // -1.5, cut toward zero to -1. Eight bytes in make four out.
    std::vector<uint8_t> in = Pcm({100, 300, -5, 2}), out(8, 0);
    int32_t outBytes = 0;
    EXPECT_EQ(Tavo_Audio_ConvertPcmtoSingle(in.data(), 2, (int32_t)in.size(), out.data(), &outBytes), 0);
    EXPECT_EQ(outBytes, 4);
    out.resize(4);
    EXPECT_EQ(Samples(out), (std::vector<int16_t>{200, -1}));
    // Zero channels is an error, and the count of 4 left by the first call must be cleared.
    EXPECT_NE(Tavo_Audio_ConvertPcmtoSingle(in.data(), 0, (int32_t)in.size(), out.data(), &outBytes), 0);
    EXPECT_EQ(outBytes, 0);
}

}  // namespace
