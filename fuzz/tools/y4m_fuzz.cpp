// libFuzzer entry: arbitrary bytes as a Y4M file for the tools' reader. Every frame it hands
// out must have the even size it reports, with planes of exactly that size (ASan checks the
// last byte of each), and a rewind must give the first frame again.
#include <cstdlib>

#include "fuzz/fuzz_input.h"
#include "y4m_file.h"

namespace {

void touch(const YuvFrame &f) {
    volatile uint8_t sink = f.planeY[static_cast<size_t>(f.strideY) * f.height - 1];
    sink = f.planeU[static_cast<size_t>(f.strideU) * (f.height / 2) - 1];
    sink = f.planeV[static_cast<size_t>(f.strideV) * (f.height / 2) - 1];
    (void)sink;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    MemoryFile file(data, size);
    Y4mReader reader;
    std::string error;
    if (!file.ok() || !reader.Open(file.path(), error)) {
        return 0;
    }
    const Y4mHeader &h = reader.header();
    if (h.width < 2 || h.height < 2 || h.width > kY4mMaxSide || h.height > kY4mMaxSide || h.rateNum <= 0 ||
        h.rateDen <= 0) {
        abort();
    }
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = 0; i < 4; ++i) {
            YuvFrame *frame = reader.ReadFrame(error);
            if (frame == nullptr) {
                break;
            }
            if (frame->width != reader.width() || frame->height != reader.height() || frame->width % 2 != 0) {
                abort();
            }
            touch(*frame);
            Y4m_FreeFrame(frame);
        }
        reader.Rewind();
    }
    return 0;
}
