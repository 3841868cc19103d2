// Dovo_AudioConvertSingle: interleaved 16-bit PCM down-mixed to one channel.

#include "base/dovo.h"

#include <string.h>

namespace {

int16_t ReadSample(const uint8_t *p) {
    return (int16_t)(uint16_t)(p[0] | (p[1] << 8));
}

void WriteSample(uint8_t *p, int16_t v) {
    p[0] = (uint8_t)((uint16_t)v & 0xFF);
    p[1] = (uint8_t)((uint16_t)v >> 8);
}

}  // namespace

extern "C" int Dovo_AudioConvertSingle(const uint8_t *in, int32_t channels, int32_t inBytes, uint8_t *out,
                                       int32_t *outBytes) {
    if (outBytes) {
        *outBytes = 0;
    }
    if (!in || !out || !outBytes || channels <= 0 || inBytes < 0) {
        return 1;
    }
    int32_t frames = inBytes / 2 / channels;
    if (channels == 1) {
        memmove(out, in, (size_t)frames * 2);
    } else {
        // Output sample i is written after input frame i was read, so out may be in.
        for (int32_t i = 0; i < frames; ++i) {
            const uint8_t *frame = in + (size_t)i * 2 * channels;
            int64_t sum = 0;
            for (int32_t c = 0; c < channels; ++c) {
                sum += ReadSample(frame + 2 * c);
            }
            // The mean of int16 values is an int16 value: no saturation is needed.
            WriteSample(out + (size_t)i * 2, (int16_t)(sum / channels));
        }
    }
    *outBytes = frames * 2;
    return 0;
}
