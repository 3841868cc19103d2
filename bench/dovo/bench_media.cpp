// The media engine against its references, in one run: each wrapper beside the direct
// library call (or memcpy) that does the same work on the same data.
//
//   merge 960x540 into 1920x1080      vs memcpy of the same bytes
//   YUV -> ARGB 1920x1080             vs libyuv::I420ToARGB
//   ARGB -> YUV 1920x1080 (same size) vs libyuv::ARGBToI420
//   ARGB -> YUV 1920x1080 -> 1280x720 vs libyuv::ARGBToI420 + I420Scale (box)
//   watermark 256x128 into 1920x1080  vs three libyuv::BlendPlane calls on ready planes
//   resample 44100 -> 48000, 10 ms    vs a soxr stream of the same quality

#include <benchmark/benchmark.h>
#include <libyuv/convert.h>
#include <libyuv/convert_argb.h>
#include <libyuv/planar_functions.h>
#include <libyuv/scale.h>
#include <soxr.h>
#include <string.h>

#include <vector>

#include "base/dovo.h"
#include "tavo/tavo_audio_utils.h"
#include "tests/dovo/png_writer.h"
#include "tests/dovo/signal.h"

namespace {

// A contiguous I420 frame with even sizes.
struct Picture420 {
    // The vectors own the samples and `frame` only points into them, so they must not be resized,
    // and a copied object would still point at the original's planes.
    std::vector<uint8_t> y, u, v;
    YuvFrame frame{};
    // Chroma planes are a quarter of the luma size with half its stride, exact only for even
    // sizes: 1920x1080 gives 2073600 luma bytes and 518400 per chroma plane, 960 to a row.
    Picture420(int width, int height)
        : y((size_t)width * height, 100), u((size_t)width * height / 4, 90), v((size_t)width * height / 4, 160) {
        // Replaces the flat 100 with a repeating ramp from 16 to 215.
        for (size_t i = 0; i < y.size(); ++i)
            y[i] = (uint8_t)(16 + i % 200);
        frame = {width, height, y.data(), u.data(), v.data(), width, width / 2, width / 2, nullptr};
    }
};

// Every byte, alpha included, varies and wraps at 256. The `i * 7` term repeats after 256 bytes,
// and `i / 4096` shifts it by one in each 4096-byte block: byte 0 is 0, byte 4096 is 1.
std::vector<uint8_t> ArgbPicture(int width, int height) {
    std::vector<uint8_t> px((size_t)width * height * 4);
    for (size_t i = 0; i < px.size(); ++i)
        px[i] = (uint8_t)(i * 7 + i / 4096);
    return px;
}

// ---- Merge ----

void BM_Merge960x540Into1080p(benchmark::State &state) {
    Picture420 src(960, 540), dst(1920, 1080);
    for (auto _ : state) {
        // 480, 270 centres the source: (1920 - 960) / 2 and (1080 - 540) / 2. Both are even, so
        // the chroma offset is a whole 240, 135.
        Dovo_MergeYuv420(&src.frame, &dst.frame, 480, 270);
        // Makes the compiler treat the written pixels as observed, so the work in the loop cannot
        // be dropped as unused.
        benchmark::ClobberMemory();
    }
    // 777600 bytes per iteration, the same count as the memcpy reference, so the two throughput
    // figures compare directly.
    state.SetBytesProcessed(state.iterations() * 960 * 540 * 3 / 2);
}
BENCHMARK(BM_Merge960x540Into1080p);

void BM_Ref_MemcpySameBytes(benchmark::State &state) {
    // One contiguous block at each end, without the row strides of a frame. Both vectors are
    // filled before timing starts.
    std::vector<uint8_t> src(960 * 540 * 3 / 2, 1), dst(src.size());
    for (auto _ : state) {
        memcpy(dst.data(), src.data(), src.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * (int64_t)src.size());
}
BENCHMARK(BM_Ref_MemcpySameBytes);

// ---- YUV -> ARGB ----

void BM_Yuv420toARGB_1080p(benchmark::State &state) {
    Picture420 src(1920, 1080);
    std::vector<uint8_t> out(1920 * 1080 * 4);
    for (auto _ : state) {
        Dovo_CovertYuv420toARGB(&src.frame, 1920, 1080, out.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Yuv420toARGB_1080p);

void BM_Ref_LibyuvI420ToARGB_1080p(benchmark::State &state) {
    Picture420 src(1920, 1080);
    std::vector<uint8_t> out(1920 * 1080 * 4);
    for (auto _ : state) {
        libyuv::I420ToARGB(src.y.data(), 1920, src.u.data(), 960, src.v.data(), 960, out.data(), 1920 * 4, 1920, 1080);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Ref_LibyuvI420ToARGB_1080p);

// ---- ARGB -> YUV ----

void BM_RawToYuv420_1080p(benchmark::State &state) {
    // The arguments are the destination size; the source stays 1920x1080, so the second pair adds
    // scaling to the conversion.
    const int dstWidth = (int)state.range(0), dstHeight = (int)state.range(1);
    std::vector<uint8_t> argb = ArgbPicture(1920, 1080);
    Picture420 dst(dstWidth, dstHeight);
    for (auto _ : state) {
        Dovo_CovertRawToYuv420(argb.data(), TAVO_FORMAT_ARGB, 1920, 1080, (int)argb.size(), dstWidth, dstHeight,
                               &dst.frame);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_RawToYuv420_1080p)->Args({1920, 1080})->Args({1280, 720});

void BM_Ref_LibyuvARGBToI420_1080p(benchmark::State &state) {
    const int dstWidth = (int)state.range(0), dstHeight = (int)state.range(1);
    std::vector<uint8_t> argb = ArgbPicture(1920, 1080);
    Picture420 full(1920, 1080), dst(dstWidth, dstHeight);
    // Width alone decides, so a size added to the Args list that differs from 1920x1080 must also
    // differ from 1920 in width; otherwise all 1080 rows would go into a `dst` sized for another
    // height.
    const bool scale = dstWidth != 1920;
    for (auto _ : state) {
        // At equal size the conversion writes straight into `dst` and `full` stays untouched;
        // otherwise `full` holds the unscaled picture for the second pass.
        Picture420 &to = scale ? full : dst;
        libyuv::ARGBToI420(argb.data(), 1920 * 4, to.y.data(), 1920, to.u.data(), 960, to.v.data(), 960, 1920, 1080);
        if (scale) {
            libyuv::I420Scale(full.y.data(), 1920, full.u.data(), 960, full.v.data(), 960, 1920, 1080, dst.y.data(),
                              dstWidth, dst.u.data(), dstWidth / 2, dst.v.data(), dstWidth / 2, dstWidth, dstHeight,
                              libyuv::kFilterBox);
        }
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Ref_LibyuvARGBToI420_1080p)->Args({1920, 1080})->Args({1280, 720});

// ---- Watermark ----

void BM_WaterMark256x128Into1080p(benchmark::State &state) {
    pngfix::Picture pic(256, 128, {240, 200, 30, 180});
    // The picture is 256 wide, so alpha equals the column: each row runs from fully transparent to
    // fully opaque, replacing the constant 180.
    for (int i = 0; i < 256 * 128; ++i)
        pic.pixels[i].a = (uint8_t)(i % 256);
    pngfix::TempFile file("bench_mark.png");
    if (!pngfix::WritePng(file.path(), pic)) {
        state.SkipWithError("cannot write the PNG");
        return;
    }
    WaterMarkParam param = {file.c_str(), 1600, 900, 1920, 1080};
    DovoWaterMark *mark = Dovo_Video_WaterMark_Open(&param);
    if (!mark) {
        state.SkipWithError("cannot open the watermark");
        return;
    }
    Picture420 frame(1920, 1080);
    for (auto _ : state) {
        // The frame is not restored between iterations, so each pass blends onto the result of the
        // one before, as in the reference.
        Dovo_Video_WaterMark_ProFrame(mark, &frame.frame);
        benchmark::ClobberMemory();
    }
    Dovo_Video_WaterMark_Close(mark);
}
BENCHMARK(BM_WaterMark256x128Into1080p);

void BM_Ref_BlendPlanes256x128Into1080p(benchmark::State &state) {
    // `ca` is the alpha at chroma resolution, one value per 2x2 pixels. All planes are prepared
    // here, so the loop times blending alone.
    std::vector<uint8_t> y(256 * 128, 200), a(256 * 128, 180), u(128 * 64, 90), v(128 * 64, 160), ca(128 * 64, 180);
    Picture420 frame(1920, 1080);
    for (auto _ : state) {
        // Top left corner at 1600, 900 in luma, halved to 800, 450 for chroma. The 256x128 area
        // ends at 1856, 1028, inside the frame.
        uint8_t *fy = frame.y.data() + 900 * 1920 + 1600;
        uint8_t *fu = frame.u.data() + 450 * 960 + 800;
        uint8_t *fv = frame.v.data() + 450 * 960 + 800;
        // The frame plane is both background and destination, so the blend happens in place.
        libyuv::BlendPlane(y.data(), 256, fy, 1920, a.data(), 256, fy, 1920, 256, 128);
        libyuv::BlendPlane(u.data(), 128, fu, 960, ca.data(), 128, fu, 960, 128, 64);
        libyuv::BlendPlane(v.data(), 128, fv, 960, ca.data(), 128, fv, 960, 128, 64);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Ref_BlendPlanes256x128Into1080p);

// ---- Resampling ----

constexpr int kInRate = 44100, kOutRate = 48000, kChunk = 441;  // 10 ms mono
constexpr int kChunkBytes = kChunk * 2;

void BM_ProcResample44100To48000_10ms(benchmark::State &state) {
    std::vector<uint8_t> in = pcmsig::Sine(kInRate, kChunk, {1000});
    std::vector<uint8_t> out((size_t)TAVO_RESAMPLE_MAX_OUT_BYTES(kChunkBytes, kInRate, kOutRate));
    // Opened once outside the loop, so the cost of opening is not timed.
    ResampleCtx *ctx = Tavo_Audio_OpenResampleCtx(kInRate, kOutRate, 1);
    for (auto _ : state) {
        int32_t outBytes = 0;
        Tavo_Audio_ProcResample(ctx, 1, kInRate, kOutRate, in.data(), kChunkBytes, out.data(), &outBytes);
        benchmark::DoNotOptimize(outBytes);
    }
    Tavo_Audio_CloseResampleCtx(ctx);
}
BENCHMARK(BM_ProcResample44100To48000_10ms);

void BM_Ref_SoxrStream44100To48000_10ms(benchmark::State &state) {
    std::vector<uint8_t> in = pcmsig::Sine(kInRate, kChunk, {1000});
    std::vector<uint8_t> out(kChunkBytes * 2);
    soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
    // Without this flag soxr may add dither noise when it rounds to 16 bits, which is extra work.
    io.flags |= SOXR_NO_DITHER;
    soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_t soxr = soxr_create(kInRate, kOutRate, 1, nullptr, &io, &quality, &runtime);
    // Room in samples, not bytes: 882 * 48000 / 44100 = 960 bytes, times 3/2 is 1440, halved is
    // 720 samples. That exceeds the nominal 480 per chunk and fits the 1764-byte buffer.
    const size_t room = (size_t)kChunkBytes * kOutRate / kInRate * 3 / 2 / 2;
    for (auto _ : state) {
        size_t produced = 0;
        // The stream continues across iterations and is never ended with a null input, so
        // `produced` can vary from call to call as the filter holds samples back.
        soxr_process(soxr, in.data(), kChunk, nullptr, out.data(), room, &produced);
        benchmark::DoNotOptimize(produced);
    }
    soxr_delete(soxr);
}
BENCHMARK(BM_Ref_SoxrStream44100To48000_10ms);

}  // namespace

// Benchmarks run in the order they are registered above, which puts each wrapper's figures next to
// its reference.
BENCHMARK_MAIN();
