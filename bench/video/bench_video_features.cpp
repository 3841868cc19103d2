// The compositor's extras, each beside what it should cost:
//   the preview push of a 1080p frame beside a direct libyuv I420ToARGB of the same frame
//   (goal: within 1.1x);
//   the software cycle of the 1080p five-layer scene without and with a 256x128 watermark
//   (goal: the watermark adds at most 5%);
//   the custom-data batch of a frame with five due missions of 1 KB text (goal: under 5 us).

#include <benchmark/benchmark.h>
#include <libyuv/convert_argb.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bench_frames.h"
#include "tests/dovo/png_writer.h"
#include "video/video_custom_data.h"
#include "video/video_loop.h"
#include "video/video_obj.h"
#include "video/video_preview.h"

namespace {

constexpr int32_t kWidth = 1920;
constexpr int32_t kHeight = 1080;

int IgnorePreview(void *, PreviewFrame *) {
    return 0;
}
int IgnoreFrame(void *, YuvFrame *, int, uint64_t) {
    return 1;
}

void BM_PreviewPush1080p(benchmark::State &state) {
    VideoProcParam p = {kWidth, kHeight, TAVO_FORMAT_I420, 25, 0, 0};
    PreviewObj *preview = Tavo_VideoPreview_Open(&p, IgnorePreview, nullptr);
    YuvFrame *frame = BenchFrame(kWidth, kHeight, 120, 90, 160);
    for (auto _ : state) {
        benchmark::DoNotOptimize(Tavo_VideoPreview_Push(preview, frame, kWidth, kHeight));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    Tavo_VideoPreview_Close(preview);
    BenchFrameFree(frame);
}
BENCHMARK(BM_PreviewPush1080p)->Unit(benchmark::kMicrosecond);

void BM_LibyuvI420ToARGB1080p(benchmark::State &state) {
    YuvFrame *frame = BenchFrame(kWidth, kHeight, 120, 90, 160);
    std::vector<uint8_t> argb(static_cast<size_t>(kWidth) * kHeight * 4);
    for (auto _ : state) {
        libyuv::I420ToARGB(frame->planeY, frame->strideY, frame->planeU, frame->strideU, frame->planeV, frame->strideV,
                           argb.data(), kWidth * 4, kWidth, kHeight);
        benchmark::DoNotOptimize(argb.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    BenchFrameFree(frame);
}
BENCHMARK(BM_LibyuvI420ToARGB1080p)->Unit(benchmark::kMicrosecond);

// The 1080p scene: a full-frame background and four 960x540 children.
VideoObj *FiveLayerScene() {
    VideoProcParam p = {kWidth, kHeight, TAVO_FORMAT_I420, 25, 0, 0};
    VideoObj *obj = Tavo_VideoProc_CreateObj(&p);
    obj->runState.store(VIDEO_RUN_RUNNING);  // accepts frames; no worker: the benchmark composes
    const int32_t layers[5][4] = {
        {0, 0, kWidth, kHeight}, {0, 0, 960, 540}, {960, 0, 960, 540}, {0, 540, 960, 540}, {960, 540, 960, 540}};
    for (const auto &rect : layers) {
        ChildVideoObj *child = Tavo_VideoChildProc_CreateObj(obj);
        Tavo_VideoChildProc_SetPos(child, rect);
        for (int i = 0; i < 2; ++i) {  // the newest stays queued and is drawn every cycle
            Tavo_VideoChildProcFrame(child, BenchFrame(rect[2], rect[3], 60, 100, 150), 0);
        }
    }
    return obj;
}

// state.range(0): 1 with a 256x128 half-transparent watermark, 0 without.
void BM_CycleFiveLayers1080p(benchmark::State &state) {
    VideoObj *obj = FiveLayerScene();
    const std::string path = "bench_watermark_" + std::to_string(getpid()) + ".png";
    if (state.range(0) != 0) {
        pngfix::Picture picture(256, 128, {255, 255, 255, 160});
        if (!pngfix::WritePng(path, picture)) {
            state.SkipWithError("cannot write the watermark image");
        }
        WaterMarkParam mark = {path.c_str(), 1600, 900, kWidth, kHeight};
        Tavo_VideoProc_SetWaterMark(obj, &mark);
    }
    tavo::ComposeCycle cycle;
    tavo::ComposePlan plan{};  // kept across cycles, as the worker keeps it
    for (auto _ : state) {
        YuvFrame *frame = tavo::ComposeFrame(obj, &plan, &cycle);
        benchmark::DoNotOptimize(frame->planeY[0]);
        Tavo_VideoProc_FreeOutFrame(frame);
    }
    tavo::FreeComposePlan(&plan);
    Tavo_VideoProc_DelObj(obj);
    remove(path.c_str());
}
BENCHMARK(BM_CycleFiveLayers1080p)->ArgName("watermark")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Five missions of 1 KB, all due on every frame; re-queued (untimed) once they have sent.
void BM_BuildCustomDataFiveMissions(benchmark::State &state) {
    VideoProcParam p = {64, 48, TAVO_FORMAT_I420, 25, 1, 0};
    VideoObj *obj = Tavo_VideoProc_CreateObj(&p);
    Tavo_VideoProc_SetFrameOutCB(obj, nullptr, IgnoreFrame);
    const std::string text(1024, 'm');
    constexpr uint32_t kSends = 256;
    auto queue = [&] {
        for (int i = 0; i < 5; ++i) {
            CustomDataParam mission = {text.c_str(), 0, kSends};
            Tavo_VideoProc_AddSendCustomDataMisson(obj, &mission);
        }
    };
    std::vector<CustomDataBatch *> batches;
    batches.reserve(kSends);
    queue();
    for (auto _ : state) {
        Rilo_MutexLock(&obj->mutex);
        batches.push_back(Tavo_VideoProc_BuildCustomData(obj));
        Rilo_MutexUnLock(&obj->mutex);
        if (batches.size() == kSends) {
            state.PauseTiming();
            for (CustomDataBatch *batch : batches) {
                Tavo_VideoProc_FreeCustomData(batch);
            }
            batches.clear();
            queue();
            state.ResumeTiming();
        }
    }
    for (CustomDataBatch *batch : batches) {
        Tavo_VideoProc_FreeCustomData(batch);
    }
    Tavo_VideoProc_DelObj(obj);
}
BENCHMARK(BM_BuildCustomDataFiveMissions)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
