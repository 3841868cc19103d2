// libFuzzer entry: one enhancer stream fed with buffers of arbitrary contents and lengths (also
// zero, negative, odd and all-zero ones). Every call must write within the documented bound and
// report a whole number of blocks, and the output samples must stay in their documented range.
#include <cstdlib>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "tavo/tavo_enhance.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzInput in{data, size};
    SpeechEnhancer *enhancer = Tavo_Audio_OpenEnhance();
    if (enhancer == nullptr) {
        return 0;
    }
    while (in.size > 0) {
        const uint32_t choice = in.Below(8);
        // Mostly the next piece of the input; now and then a long stretch of a repeated piece,
        // so that the stream gets past its warm-up.
        size_t bytes = in.Chunk(1 + in.Below(4096));
        std::vector<uint8_t> buffer(in.data, in.data + bytes);
        in.Skip(bytes);
        if (choice == 0 && !buffer.empty()) {
            while (buffer.size() < 16384) {
                buffer.insert(buffer.end(), buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(bytes));
            }
        }
        int32_t inBytes = static_cast<int32_t>(buffer.size());
        if (choice == 1) {
            inBytes = -inBytes;  // a negative length must be refused
        }
        std::vector<uint8_t> out(TAVO_ENHANCE_MAX_OUT_BYTES(buffer.size()) + 1);
        int32_t outBytes = -7;
        const int result = Tavo_Audio_EnhanceSpeech(enhancer, buffer.empty() ? nullptr : buffer.data(), inBytes,
                                                    out.data(), &outBytes);
        if (result == 0) {
            if (outBytes <= 0 || outBytes % 1024 != 0 || static_cast<size_t>(outBytes) > out.size() - 1) {
                abort();
            }
            const int16_t *samples = reinterpret_cast<const int16_t *>(out.data());
            for (int32_t i = 0; i < outBytes / 2; ++i) {
                if (samples[i] < -32763 || samples[i] > 32763) {
                    abort();
                }
            }
        } else if (outBytes != -7) {
            abort();  // a call without output leaves *outBytes alone
        }
    }
    Tavo_Audio_CloseEnhance(enhancer);
    return 0;
}
