// libFuzzer entry: scenes of fuzzed sizes on one device of the GPU module, with a video source
// fed pictures of fuzzed formats, sizes and strides (in buffers of exactly the size the frame
// describes, so ASan sees any read past them), an image source from the input's bytes as a
// PNG, and draws into arbitrary rectangles, also far outside the scene and at the ends of the
// int range. Every read-back must have the scene's size.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "base/tavo_d3d.h"
#include "fuzz/fuzz_input.h"
#include "tavo/tavo_types.h"

namespace {

uintptr_t g_device = 0;

int32_t coordinate(FuzzInput &in) {
    switch (in.Below(8)) {
    case 0:
        return INT_MIN + static_cast<int32_t>(in.Below(4));
    case 1:
        return INT_MAX - static_cast<int32_t>(in.Below(4));
    default:
        return static_cast<int32_t>(in.Below(400)) - 100;
    }
}

// Updates the source with a picture whose buffer holds exactly what its values describe.
void feed(uintptr_t source, FuzzInput &in) {
    const bool i420 = in.Below(2) == 0;
    const int32_t width = 1 + static_cast<int32_t>(in.Below(96));
    const int32_t height = 1 + static_cast<int32_t>(in.Below(96));
    const int32_t row = i420 ? width : width * 4;
    const int32_t stride = in.Below(4) == 0 ? 0 : row + static_cast<int32_t>(in.Below(9)) - 2;  // also too short
    const size_t pitch = static_cast<size_t>(stride > 0 ? stride : row);
    size_t bytes = pitch * static_cast<size_t>(height);
    if (i420) {
        bytes += 2 * ((pitch + 1) / 2) * static_cast<size_t>((height + 1) / 2);
    }
    std::vector<uint8_t> pixels(bytes, static_cast<uint8_t>(in.Take(1)));
    Tavo_D3DUpdateVideoSource(g_device, source, reinterpret_cast<intptr_t>(pixels.data()), width, height, stride,
                              i420 ? TAVO_FORMAT_I420 : TAVO_FORMAT_ARGB, static_cast<int>(in.Below(3)));
}

void readBack(int32_t width, int32_t height) {
    uint8_t *pixels = nullptr;
    int w = 0, h = 0, bytes = 0, value = 10;
    if (Tavo_D3DDeviceGetBackData(g_device, &pixels, &w, &h, &bytes, &value) == 0) {
        return;
    }
    if (w != width || h != height || bytes != w * h * 4 || value != TAVO_FORMAT_ARGB) {
        abort();
    }
    volatile uint8_t last = pixels[bytes - 1];
    (void)last;
    Tavo_D3DDeviceReleaseBackData(g_device, pixels);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    g_device = Tavo_D3DCreateDevice(64, 48);  // on the thread that runs every input
    if (g_device == 0) {
        std::fprintf(stderr, "render_fuzz: no EGL device here; only the refusals are fuzzed\n");
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzInput in{data, size};
    const size_t pngBytes = in.Chunk(in.Below(2048));
    MemoryFile png(in.data, pngBytes);
    in.Skip(pngBytes);
    const uintptr_t image = Tavo_D3DCreateVideoSourceFromImageFile(g_device, png.ok() ? png.path().c_str() : "",
                                                                   coordinate(in), coordinate(in));
    const uintptr_t video = Tavo_D3DCreateVideoSource(g_device, 0, 0, static_cast<int>(in.Below(12)));
    for (int scene = 0; scene < 3 && in.size > 0; ++scene) {
        const int32_t width = 1 + static_cast<int32_t>(in.Below(128));
        const int32_t height = 1 + static_cast<int32_t>(in.Below(128));
        feed(video, in);
        Tavo_D3DDeviceBeginScene(g_device, width, height);
        for (int draw = 0; draw < 4 && in.size > 0; ++draw) {
            const TavoD3DRect rect = {coordinate(in), coordinate(in), coordinate(in), coordinate(in)};
            const bool whole = in.Below(4) == 0;
            Tavo_D3DRender(g_device, in.Below(2) ? video : image, whole ? nullptr : &rect,
                           static_cast<int>(in.Below(3)));
        }
        Tavo_D3DDeviceEndScene(g_device);
        readBack(width, height);
    }
    Tavo_D3DDeleteVideoSource(video);
    Tavo_D3DDeleteVideoSource(image);
    return 0;
}
