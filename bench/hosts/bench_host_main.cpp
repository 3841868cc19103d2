// One host process of the many-process benchmark (bench_many_hosts): a 1280x720 compositor at
// 25 fps with four 640x360 cameras in a 2x2 grid and a 48 kHz mixer with two sources, fed from
// one loop every 10 ms (audio every tick, a frame per camera every fourth), for the seconds
// given. Each camera frame is a copy of the camera's capture buffer, as a capture layer hands
// frames on; the frames are heap frames (four heap blocks each, today's contract: a 640x360
// luma plane is above the heap's mapping threshold) or pooled frames
// (Tavo_VideoChildProc_AllocFrame).
//
// Usage: tavo_bench_host SECONDS heap|pooled. Prints one line:
//   frames=N expected=E longest_gap_ms=G audio=A
// counted from the end of the first second on (the start-up is not judged).

#include <time.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tavo/tavo.h"

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kCameraWidth = kWidth / 2;
constexpr int kCameraHeight = kHeight / 2;
constexpr size_t kLuma = static_cast<size_t>(kCameraWidth) * kCameraHeight;
constexpr int kFps = 25;
constexpr int kCameras = 4;
constexpr int kTickMs = 10;
constexpr int kBandRows = 16;

int64_t NowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::atomic<int64_t> g_judgeFrom{0};
std::atomic<int> g_frames{0};
std::atomic<int64_t> g_lastFrame{0};
std::atomic<int64_t> g_longestGap{0};
std::atomic<int> g_audio{0};

int OnVideo(void *, YuvFrame *, int, uint64_t) {
    const int64_t now = NowMs();
    const int64_t from = g_judgeFrom.load(std::memory_order_relaxed);
    if (from != 0 && now >= from) {
        const int64_t last = g_lastFrame.exchange(now);
        if (last >= from && now - last > g_longestGap.load()) {
            g_longestGap.store(now - last);
        }
        g_frames.fetch_add(1);
    }
    return 1;
}

int OnAudio(void *, AudioFrame *) {
    g_audio.fetch_add(1);
    return 1;
}

YuvFrame *HeapFrame() {
    YuvFrame *f = static_cast<YuvFrame *>(calloc(1, sizeof *f));
    f->width = kCameraWidth;
    f->height = kCameraHeight;
    f->strideY = kCameraWidth;
    f->strideU = f->strideV = kCameraWidth / 2;
    f->planeY = static_cast<uint8_t *>(malloc(kLuma));
    f->planeU = static_cast<uint8_t *>(malloc(kLuma / 4));
    f->planeV = static_cast<uint8_t *>(malloc(kLuma / 4));
    return f;
}

void FreeHeapFrame(YuvFrame *f) {
    free(f->planeY);
    free(f->planeU);
    free(f->planeV);
    free(f);
}

// A camera's capture buffer (I420, packed) with a band of rows that moves frame by frame.
struct Capture {
    uint8_t pixels[kLuma * 3 / 2];
    void Advance(int camera, int frameNo) {
        const int top = frameNo * kBandRows % (kCameraHeight - kBandRows);
        memset(pixels + static_cast<size_t>(top) * kCameraWidth, 40 * camera + frameNo % 40,
               static_cast<size_t>(kCameraWidth) * kBandRows);
    }
    // The frame the capture layer hands on: a copy of the buffer.
    void CopyInto(YuvFrame *f) const {
        memcpy(f->planeY, pixels, kLuma);
        memcpy(f->planeU, pixels + kLuma, kLuma / 4);
        memcpy(f->planeV, pixels + kLuma + kLuma / 4, kLuma / 4);
    }
};
Capture g_captures[kCameras];

void SleepUntilMs(int64_t deadline) {
    timespec ts{static_cast<time_t>(deadline / 1000), static_cast<long>(deadline % 1000) * 1000000};
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3 || (strcmp(argv[2], "heap") != 0 && strcmp(argv[2], "pooled") != 0)) {
        fprintf(stderr, "usage: %s SECONDS heap|pooled\n", argv[0]);
        return 2;
    }
    const int seconds = atoi(argv[1]);
    const bool pooled = strcmp(argv[2], "pooled") == 0;
    if (seconds < 2 || Quen_SysInit(".", ".") != 0) {
        return 2;
    }
    VideoProcParam vp = {kWidth, kHeight, TAVO_FORMAT_I420, kFps, 0, 0};
    VideoObj *video = Tavo_VideoProc_CreateObj(&vp);
    Tavo_VideoProc_SetFrameOutCB(video, nullptr, OnVideo);
    ChildVideoObj *cameras[kCameras];
    for (int i = 0; i < kCameras; ++i) {
        cameras[i] = Tavo_VideoChildProc_CreateObj(video);
        int32_t rect[4] = {i % 2 * kCameraWidth, i / 2 * kCameraHeight, kCameraWidth, kCameraHeight};
        memset(g_captures[i].pixels, 100 + 20 * i, sizeof g_captures[i].pixels);
        Tavo_VideoChildProc_SetPos(cameras[i], rect);
    }
    AudioProcParam ap = {0, 48000, 1, 1920};  // 20 ms mono frames
    AudioObj *audio = Tavo_AudioProc_CreateObj(&ap);
    Tavo_AudioProc_SetFrameOutCB(audio, nullptr, OnAudio);
    ChildAudioObj *mic = Tavo_AudioChildProc_CreateObj(audio, 0);
    ChildAudioObj *music = Tavo_AudioChildProc_CreateObj(audio, 0);
    if (video == nullptr || audio == nullptr || mic == nullptr || music == nullptr) {
        return 2;
    }
    Tavo_VideoProc_Start(video);
    Tavo_AudioProc_Start(audio);
    static int16_t pcm[480 * 2];  // 10 ms of 48 kHz stereo
    AudioFrame in = {reinterpret_cast<uint8_t *>(pcm), sizeof pcm, 48000, 2, 0, {}};

    const int64_t start = NowMs();
    g_judgeFrom.store(start + 1000);
    const int64_t end = start + static_cast<int64_t>(seconds) * 1000;
    int frameNo = 0;
    for (int64_t tick = start; tick < end; tick += kTickMs) {
        Tavo_AudioChildProcFrame(mic, &in);
        Tavo_AudioChildProcFrame(music, &in);
        if ((tick - start) / kTickMs % 4 == 0) {
            for (int i = 0; i < kCameras; ++i) {
                YuvFrame *f =
                    pooled ? Tavo_VideoChildProc_AllocFrame(cameras[i], kCameraWidth, kCameraHeight) : nullptr;
                const bool fromPool = f != nullptr;
                if (f == nullptr) {
                    f = HeapFrame();
                }
                g_captures[i].Advance(i, frameNo);
                g_captures[i].CopyInto(f);
                if (Tavo_VideoChildProcFrame(cameras[i], f, frameNo) != 0) {
                    if (fromPool) {
                        Tavo_VideoChildProc_FreeFrame(f);
                    } else {
                        FreeHeapFrame(f);
                    }
                }
            }
            ++frameNo;
        }
        SleepUntilMs(tick + kTickMs);
    }
    const int frames = g_frames.load();
    Tavo_AudioProc_Stop(audio);
    Tavo_VideoProc_Stop(video);
    Tavo_AudioProc_DelObj(audio);
    Tavo_VideoProc_DelObj(video);
    Quen_SysDestroy();
    printf("frames=%d expected=%d longest_gap_ms=%lld audio=%d\n", frames, (seconds - 1) * kFps,
           static_cast<long long>(g_longestGap.load()), g_audio.load());
    return 0;
}
