// Shared helpers of the video tests: heap frames of one colour, sample readers, and small
// guards for the platform's test seams.
#ifndef TAVO_TESTS_VIDEO_TEST_SUPPORT_H
#define TAVO_TESTS_VIDEO_TEST_SUPPORT_H

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "rilo_testing.h"
#include "tavo/tavo_video.h"
#include "tests/os/test_os.h"

namespace videotest {

struct Yuv {
    uint8_t y, u, v;
};

// A frame built the way the library releases pushed frames: record and planes are separate
// heap blocks. The planes carry `pad` spare bytes per row and not one byte more (stride x
// rows), so that the sanitizer build catches a read past a plane's end.
inline YuvFrame *MakeHeapFrame(int32_t width, int32_t height, Yuv colour, int32_t pad = 0) {
    YuvFrame *frame = static_cast<YuvFrame *>(calloc(1, sizeof(YuvFrame)));
    frame->width = width;
    frame->height = height;
    frame->strideY = width + pad;
    frame->strideU = width / 2 + pad;
    frame->strideV = width / 2 + pad;
    const size_t lumaBytes = static_cast<size_t>(frame->strideY) * (height > 0 ? height : 0);
    const size_t chromaBytes = static_cast<size_t>(frame->strideU) * (height > 0 ? height / 2 : 0);
    frame->planeY = static_cast<uint8_t *>(malloc(lumaBytes));
    frame->planeU = static_cast<uint8_t *>(malloc(chromaBytes));
    frame->planeV = static_cast<uint8_t *>(malloc(chromaBytes));
    memset(frame->planeY, colour.y, lumaBytes);
    memset(frame->planeU, colour.u, chromaBytes);
    memset(frame->planeV, colour.v, chromaBytes);
    return frame;
}

// Frees a frame the library refused (it stays the caller's).
inline void FreeHeapFrame(YuvFrame *frame) {
    free(frame->planeY);
    free(frame->planeU);
    free(frame->planeV);
    free(frame);
}

// The colour of the output sample at luma position (x, y).
inline Yuv SampleAt(const YuvFrame *frame, int x, int y) {
    return Yuv{frame->planeY[y * frame->strideY + x], frame->planeU[(y / 2) * frame->strideU + x / 2],
               frame->planeV[(y / 2) * frame->strideV + x / 2]};
}

inline bool operator==(Yuv a, Yuv b) {
    return a.y == b.y && a.u == b.u && a.v == b.v;
}

constexpr Yuv kBlack{16, 128, 128};

// The d3dMode values a test of both modes runs: GPU mode too where the test machine gives the
// GPU module a device, which the build says (TAVO_TEST_GPU_DEVICE; none under headless Wine).
#if TAVO_TEST_GPU_DEVICE
constexpr int32_t kD3dModes[] = {0, 1};
#else
constexpr int32_t kD3dModes[] = {0};
#endif

// Captures log lines for the life of the guard.
struct LogCapture {
    LogCapture() { RiloTest_LogCaptureStart(); }
    ~LogCapture() { RiloTest_LogCaptureStop(); }
    size_t Count(const char *needle) const { return RiloTest_LogCountMatching("TAVO_VPLS", needle); }
};

// Freezes the clock at `ms` for the life of the guard (Rilo_Sleep then advances it).
struct FrozenClock {
    explicit FrozenClock(uint64_t ms) { RiloTest_ClockSet(ms); }
    ~FrozenClock() { RiloTest_ClockReal(); }
    void Set(uint64_t ms) { RiloTest_ClockSet(ms); }
};

// Clears every injected failure at the end of a test.
struct FailGuard {
    ~FailGuard() { RiloTest_FailReset(); }
};

inline VideoProcParam Param(int32_t width, int32_t height, int32_t fps) {
    VideoProcParam p = {};
    p.width = width;
    p.height = height;
    p.format = TAVO_FORMAT_I420;
    p.fps = fps;
    return p;
}

// Threads of this process, as the OS lists them.
using testos::ThreadCount;

// The thread count once it is `want`, waiting a few seconds at most: a joined thread can stay
// listed by the OS for a moment after its join has returned. The count last seen otherwise.
inline int ThreadCountOnceItIs(int want) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int count = ThreadCount();
    while (count != want && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        count = ThreadCount();
    }
    return count;
}

}  // namespace videotest

#endif  // TAVO_TESTS_VIDEO_TEST_SUPPORT_H
