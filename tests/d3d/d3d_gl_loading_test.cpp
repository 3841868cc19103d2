// EGL and OpenGL ES are loaded when the first device is made: a host on a machine without
// libEGL, or with a libEGL or libGLESv2 that lacks the entry points, gets a working
// software-mode compositor with the usual fallback lines instead of a process that cannot
// start or dies at the first GPU-mode create. The module loads the libraries once per process,
// so each case runs in a process of its own (a death test that is expected to live).
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "d3d_testing.h"
#include "tests/video/video_test_support.h"

namespace {

constexpr int kWidth = 64;
constexpr int kHeight = 48;
constexpr videotest::Yuv kRed{82, 90, 240};
constexpr auto kPatience = std::chrono::seconds(30);

// Counts what went wrong in the case's process; its exit code is the verdict.
struct Problems {
    int count = 0;
    void Check(bool ok, const char *what) {
        if (!ok) {
            fprintf(stderr, "FAILED: %s\n", what);
            ++count;
        }
    }
};

// Waits for an output frame whose sample at the centre is red.
class RedWatcher {
  public:
    static int Callback(void *user, YuvFrame *frame, int, uint64_t) {
        auto *self = static_cast<RedWatcher *>(user);
        const videotest::Yuv got = videotest::SampleAt(frame, kWidth / 2, kHeight / 2);
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->red_ = self->red_ || got == kRed;
        self->cv_.notify_all();
        return 1;
    }
    bool Wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, kPatience, [&] { return red_; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool red_ = false;
};

// A software-mode compositor composites: a red child over the whole output shows.
void ExpectSoftwareCompositing(VideoObj *obj, Problems *problems) {
    RedWatcher watcher;
    Tavo_VideoProc_SetFrameOutCB(obj, &watcher, RedWatcher::Callback);
    ChildVideoObj *child = Tavo_VideoChildProc_CreateObj(obj);
    problems->Check(child != nullptr, "a child of the software-mode compositor");
    const int32_t rect[4] = {0, 0, kWidth, kHeight};
    Tavo_VideoChildProc_SetPos(child, rect);
    problems->Check(Tavo_VideoProc_Start(obj) == 0, "the software worker starts");
    for (int i = 0; i < 3; ++i) {  // a child is drawn from its second frame on
        YuvFrame *frame = videotest::MakeHeapFrame(kWidth, kHeight, kRed);
        if (Tavo_VideoChildProcFrame(child, frame, 0) != 0) {
            videotest::FreeHeapFrame(frame);
            problems->Check(false, "a software-mode push is taken");
        }
    }
    problems->Check(watcher.Wait(), "the pushed picture is composited");
    Tavo_VideoProc_Stop(obj);
    Tavo_VideoProc_SetFrameOutCB(obj, nullptr, nullptr);
}

// Captured lines at error or warning level.
size_t ProblemLines() {
    size_t lines = 0;
    for (size_t i = 0; i < RiloTest_LogCount(); ++i) {
        const int level = RiloTest_LogAt(i)->level;
        lines += level == RILO_LOG_ERROR || level == RILO_LOG_WARNING ? 1 : 0;
    }
    return lines;
}

struct Libraries {
    const char *name;
    const char *egl;   // null: the standard libEGL.so.1 (Windows: libEGL.dll)
    const char *gles;  // null: the standard libGLESv2.so.2 (Windows: libGLESv2.dll)
    bool gpu;          // GPU mode can be had with these
};

// With the standard libraries GPU mode works where the test machine has a device (the build
// says whether it has).
#ifdef _WIN32
const Libraries kCases[] = {
    {"EGL missing", "C:\\nonexistent\\libEGL.dll", nullptr, false},
    {"GLES missing", nullptr, "C:\\nonexistent\\libGLESv2.dll", false},
    {"EGL without its entry points", "kernel32.dll", nullptr, false},
    {"GLES without its entry points", nullptr, "kernel32.dll", false},
    {"the standard libraries", nullptr, nullptr, TAVO_TEST_GPU_DEVICE != 0},
};
#else
const Libraries kCases[] = {
    {"EGL missing", "/nonexistent/libEGL.so.1", nullptr, false},
    {"GLES missing", nullptr, "/nonexistent/libGLESv2.so.2", false},
    {"EGL without its entry points", "libm.so.6", nullptr, false},
    {"GLES without its entry points", nullptr, "libm.so.6", false},
    {"EGL in place of GLES: eglInitialize but no glClear", nullptr, "libEGL.so.1", false},
    {"the standard libraries", nullptr, nullptr, TAVO_TEST_GPU_DEVICE != 0},
};
#endif

// The case's whole process: load the libraries named, create a GPU-mode compositor, and check
// the mode it got. Exits 0 when everything held.
[[noreturn]] void RunHost(const Libraries &c) {
    Problems problems;
    D3DTest_UseGlLibraries(c.egl, c.gles);
    VideoObj *obj;
    {
        videotest::LogCapture log;
        VideoProcParam p = videotest::Param(kWidth, kHeight, 25);
        p.d3dMode = 1;
        obj = Tavo_VideoProc_CreateObj(&p);
        problems.Check(obj != nullptr, "the compositor is created");
        if (obj == nullptr) {
            exit(1);
        }
        const size_t fallbackLines = c.gpu ? 0 : 1;
        problems.Check(p.d3dMode == (c.gpu ? 1 : 0), "the caller's record shows the mode it got");
        problems.Check(Tavo_VideoProc_D3DEnabled(obj) == (c.gpu ? 1 : 0), "Tavo_VideoProc_D3DEnabled");
        problems.Check(log.Count("Create D3D device error, switch to non-d3d mode.") == fallbackLines,
                       "the creator's fallback line, once");
        problems.Check(log.Count("Create D3D device failed, exit thread.") == fallbackLines, "the worker's line, once");
        problems.Check(ProblemLines() == 2 * fallbackLines, "no other error or warning");
    }
    problems.Check((Tavo_D3DGetRendererName(nullptr, 0) > 0) == c.gpu, "a renderer exactly when GPU mode works");
    if (!c.gpu) {
        ExpectSoftwareCompositing(obj, &problems);
        problems.Check(Tavo_D3DCreateDevice(16, 16) == 0, "later devices fail as the first did");
    }
    Tavo_VideoProc_DelObj(obj);
    exit(problems.count == 0 ? 0 : 1);
}

TEST(D3DGlLoading, WithoutUsableLibrariesGpuModeFallsBackToSoftware) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: no other thread, nothing loaded
    for (const Libraries &c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(RunHost(c), ::testing::ExitedWithCode(0), "") << c.name;
    }
}

}  // namespace
