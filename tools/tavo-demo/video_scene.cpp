// The video scene: three generated test patterns, pushed from their own threads at 30, 25 and
// 15 fps, placed and layered in a 1280x720 25 fps compositor. The output goes to a Y4M file;
// the delivered rate and the spacing of the deliveries are printed at the end.
//
// Threads: three source threads push; the compositor's worker calls OnFrame, which keeps each
// frame (returns 0) and hands it to the writer thread, which writes it and releases it with
// Tavo_VideoProc_FreeOutFrame. Scene::mutex guards the hand-over queue and the delivery times.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "scenes.h"
#include "tavo/tavo_video.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t kWidth = 1280;
constexpr int32_t kHeight = 720;
constexpr int32_t kFps = 25;

struct Colour {
    uint8_t y, u, v;
};
// The eight bars of a test card at 75 %, limited range.
constexpr Colour kBars[] = {{180, 128, 128}, {168, 44, 136}, {145, 147, 44}, {133, 63, 52},
                            {63, 193, 204},  {51, 109, 212}, {28, 212, 120}, {16, 128, 128}};

// A frame as the compositor takes it over: record and planes are separate heap blocks.
YuvFrame *NewFrame(int32_t width, int32_t height) {
    YuvFrame *frame = static_cast<YuvFrame *>(calloc(1, sizeof(YuvFrame)));
    if (frame == nullptr) {
        return nullptr;
    }
    frame->width = width;
    frame->height = height;
    frame->strideY = width;
    frame->strideU = width / 2;
    frame->strideV = width / 2;
    frame->planeY = static_cast<uint8_t *>(malloc(static_cast<size_t>(width) * height));
    frame->planeU = static_cast<uint8_t *>(malloc(static_cast<size_t>(width / 2) * (height / 2)));
    frame->planeV = static_cast<uint8_t *>(malloc(static_cast<size_t>(width / 2) * (height / 2)));
    if (frame->planeY == nullptr || frame->planeU == nullptr || frame->planeV == nullptr) {
        free(frame->planeY);
        free(frame->planeU);
        free(frame->planeV);
        free(frame);
        return nullptr;
    }
    return frame;
}

void FreeFrame(YuvFrame *frame) {
    free(frame->planeY);
    free(frame->planeU);
    free(frame->planeV);
    free(frame);
}

// Paints the colour of pick(x, y) into every luma sample and every chroma cell (sampled at
// the cell's top-left luma position).
template <typename Pick> void Paint(YuvFrame *frame, Pick pick) {
    for (int32_t y = 0; y < frame->height; ++y) {
        uint8_t *row = frame->planeY + static_cast<ptrdiff_t>(y) * frame->strideY;
        for (int32_t x = 0; x < frame->width; ++x) {
            row[x] = pick(x, y).y;
        }
    }
    for (int32_t cy = 0; cy < frame->height / 2; ++cy) {
        for (int32_t cx = 0; cx < frame->width / 2; ++cx) {
            const Colour c = pick(cx * 2, cy * 2);
            frame->planeU[cy * frame->strideU + cx] = c.u;
            frame->planeV[cy * frame->strideV + cx] = c.v;
        }
    }
}

// Colour bars scrolling left.
void PaintBars(YuvFrame *frame, int n) {
    const int32_t barWidth = frame->width / 8;
    Paint(frame, [&](int32_t x, int32_t) { return kBars[((x + n * 8) / barWidth) % 8]; });
}

// A checkerboard drifting down and right.
void PaintChecker(YuvFrame *frame, int n) {
    const Colour a{200, 110, 150}, b{60, 160, 90};
    Paint(frame, [&](int32_t x, int32_t y) { return (((x + n * 3) / 40 + (y + n * 2) / 40) % 2) ? a : b; });
}

// A vertical gradient with a white box sweeping across it.
void PaintSweep(YuvFrame *frame, int n) {
    const int32_t boxX = (n * 12) % (frame->width + 60) - 60;
    Paint(frame, [&](int32_t x, int32_t y) {
        if (x >= boxX && x < boxX + 60 && y >= 90 && y < 150) {
            return Colour{235, 128, 128};
        }
        return Colour{static_cast<uint8_t>(16 + y * 200 / frame->height), 90, 200};
    });
}

struct Source {
    const char *name;
    int32_t fps;
    int32_t width, height;
    int32_t x, y;
    void (*paint)(YuvFrame *, int);
    ChildVideoObj *child = nullptr;
    std::atomic<int> pushed{0};
    std::atomic<int> refused{0};
};

struct Scene {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<YuvFrame *> toWrite;
    std::vector<Clock::time_point> deliveries;
    bool done = false;
};

// Runs on the compositor's worker: the frame becomes the scene's (returns 0).
int OnFrame(void *user, YuvFrame *frame, int format, uint64_t) {
    Scene *scene = static_cast<Scene *>(user);
    if (format != TAVO_FORMAT_I420) {
        return 1;
    }
    std::lock_guard<std::mutex> lock(scene->mutex);
    scene->deliveries.push_back(Clock::now());
    scene->toWrite.push_back(frame);
    scene->wake.notify_one();
    return 0;
}

void WritePlane(FILE *out, const uint8_t *plane, int32_t stride, int32_t width, int32_t height) {
    for (int32_t y = 0; y < height; ++y) {
        fwrite(plane + static_cast<ptrdiff_t>(y) * stride, 1, static_cast<size_t>(width), out);
    }
}

// Writes every handed-over frame and releases it; returns when the scene is done and drained.
void WriteFrames(Scene *scene, FILE *out) {
    for (;;) {
        YuvFrame *frame = nullptr;
        {
            std::unique_lock<std::mutex> lock(scene->mutex);
            scene->wake.wait(lock, [&] { return scene->done || !scene->toWrite.empty(); });
            if (scene->toWrite.empty()) {
                return;
            }
            frame = scene->toWrite.front();
            scene->toWrite.pop_front();
        }
        fputs("FRAME\n", out);
        WritePlane(out, frame->planeY, frame->strideY, frame->width, frame->height);
        WritePlane(out, frame->planeU, frame->strideU, frame->width / 2, frame->height / 2);
        WritePlane(out, frame->planeV, frame->strideV, frame->width / 2, frame->height / 2);
        Tavo_VideoProc_FreeOutFrame(frame);
    }
}

// Pushes frames of the source's pattern at its rate until stop.
void RunSource(Source *source, const std::atomic<bool> *stop) {
    const auto period = std::chrono::microseconds(1000000 / source->fps);
    Clock::time_point next = Clock::now();
    for (int n = 0; !stop->load(); ++n) {
        YuvFrame *frame = NewFrame(source->width, source->height);
        if (frame != nullptr) {
            source->paint(frame, n);
            if (Tavo_VideoChildProcFrame(source->child, frame, n) == 0) {
                source->pushed.fetch_add(1);  // the compositor owns it now
            } else {
                source->refused.fetch_add(1);
                FreeFrame(frame);
            }
        }
        next += period;
        std::this_thread::sleep_until(next);
    }
}

double Percentile(std::vector<double> values, double q) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(q * static_cast<double>(values.size() - 1))];
}

}  // namespace

int RunVideoScene(const DemoOptions &opts) {
    const std::string path = (std::filesystem::path(opts.outDir) / "video.y4m").string();
    FILE *out = fopen(path.c_str(), "wb");
    if (out == nullptr) {
        fprintf(stderr, "video scene: cannot write %s\n", path.c_str());
        return 1;
    }
    fprintf(out, "YUV4MPEG2 W%d H%d F%d:1 Ip A1:1 C420jpeg\n", kWidth, kHeight, kFps);

    VideoProcParam param = {kWidth, kHeight, TAVO_FORMAT_I420, kFps, 0, 0};
    VideoObj *obj = Tavo_VideoProc_CreateObj(&param);
    if (obj == nullptr) {
        fprintf(stderr, "video scene: no compositor\n");
        fclose(out);
        return 1;
    }
    Scene scene;
    Tavo_VideoProc_SetFrameOutCB(obj, &scene, OnFrame);

    // Created in this order the bars lie lowest and the sweep on top.
    Source sources[] = {
        {"bars", 30, kWidth, kHeight, 0, 0, PaintBars},
        {"checker", 25, 640, 360, 80, 60, PaintChecker},
        {"sweep", 15, 440, 280, 820, 380, PaintSweep},
    };
    for (Source &source : sources) {
        source.child = Tavo_VideoChildProc_CreateObj(obj);
        const int32_t rect[4] = {source.x, source.y, source.width, source.height};
        Tavo_VideoChildProc_SetPos(source.child, rect);
    }
    if (Tavo_VideoProc_Start(obj) != 0) {
        fprintf(stderr, "video scene: the compositor did not start\n");
        Tavo_VideoProc_DelObj(obj);
        fclose(out);
        return 1;
    }

    std::thread writer(WriteFrames, &scene, out);
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (Source &source : sources) {
        threads.emplace_back(RunSource, &source, &stop);
    }

    // Halfway through, the checkerboard glides over to overlap the sweep and climbs above it.
    const int seconds = opts.seconds > 0 ? opts.seconds : 1;
    const Clock::time_point start = Clock::now();
    const Clock::time_point end = start + std::chrono::seconds(seconds);
    bool raised = false;
    while (Clock::now() < end) {
        const double t = std::chrono::duration<double>(Clock::now() - start).count() / seconds;
        const int32_t rect[4] = {80 + static_cast<int32_t>(t * 420), 60 + static_cast<int32_t>(t * 240), 640, 360};
        Tavo_VideoChildProc_SetPos(sources[1].child, rect);
        if (!raised && t >= 0.5) {
            Tavo_VideoChildProc_AdustLayer(sources[1].child, 0);  // one layer up: over the sweep
            raised = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    stop.store(true);
    for (std::thread &t : threads) {
        t.join();
    }
    Tavo_VideoProc_Stop(obj);
    Tavo_VideoProc_DelObj(obj);  // the frames still queued for the writer stay valid
    {
        std::lock_guard<std::mutex> lock(scene.mutex);
        scene.done = true;
    }
    scene.wake.notify_one();
    writer.join();
    fclose(out);

    std::vector<double> intervals;
    for (size_t i = 1; i < scene.deliveries.size(); ++i) {
        intervals.push_back(
            std::chrono::duration<double, std::milli>(scene.deliveries[i] - scene.deliveries[i - 1]).count());
    }
    const double span = scene.deliveries.size() > 1
                            ? std::chrono::duration<double>(scene.deliveries.back() - scene.deliveries.front()).count()
                            : 0;
    printf("video scene: %s\n", path.c_str());
    for (const Source &source : sources) {
        printf("  source %-8s %2d fps: %d frames pushed, %d refused\n", source.name, source.fps, source.pushed.load(),
               source.refused.load());
    }
    printf("  frames delivered: %zu\n", scene.deliveries.size());
    printf("  effective fps: %.2f (target %d)\n", span > 0 ? static_cast<double>(intervals.size()) / span : 0.0, kFps);
    printf("  interval p50: %.1f ms, p99: %.1f ms\n", Percentile(intervals, 0.50), Percentile(intervals, 0.99));
    return 0;
}
