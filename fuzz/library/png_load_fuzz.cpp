// libFuzzer entry: arbitrary bytes as a PNG file through the library's exports that load one:
// its size query, the PNG frame, and the watermark opened for and drawn into a small frame.
// A frame handed out must have the size the query gave (ASan checks its planes' extent).
#include <cstdlib>

#include "fuzz/fuzz_input.h"
#include "tavo/tavo_convert.h"

namespace {

void touchLast(const uint8_t *plane, int32_t stride, int32_t rows) {
    volatile uint8_t sink = plane[static_cast<size_t>(stride) * rows - 1];
    (void)sink;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    MemoryFile file(data, size);
    if (!file.ok()) {
        return 0;
    }
    const std::string path = file.path();
    int width = -1, height = -1;
    const int sized = Tavo_GetPngParam(path.c_str(), &width, &height);
    if (sized != 0 && (width != 0 || height != 0)) {
        abort();  // a refusal reports both sizes as 0
    }
    YuvFrame *frame = Tavo_GetPngFrame(path.c_str());
    if (frame != nullptr) {
        if (sized != 0 || frame->width != width || frame->height != height) {
            abort();
        }
        touchLast(frame->planeY, frame->strideY, frame->height);
        touchLast(frame->planeU, frame->strideU, frame->height / 2);
        touchLast(frame->planeV, frame->strideV, frame->height / 2);
        std::free(frame->planeY);
        std::free(frame->planeU);
        std::free(frame->planeV);
        std::free(frame);
    }
    const WaterMarkParam param = {path.c_str(), -3, 5, 64, 48};
    void *mark = Tavo_Video_WaterMark_Open(&param);
    if (mark != nullptr) {
        static uint8_t y[64 * 48], u[32 * 24], v[32 * 24];
        YuvFrame target = {64, 48, y, u, v, 64, 32, 32, nullptr};
        Tavo_Video_WaterMark_ProFrame(mark, &target);
        Tavo_Video_WaterMark_Close(mark);
    }
    return 0;
}
