// The media engine's streaming resampler: function-table slots 3, 4 and 5 (base/dovo.h).
#ifndef TAVO_PLATFORM_DOVO_RESAMPLE_H
#define TAVO_PLATFORM_DOVO_RESAMPLE_H

#include <stdint.h>

namespace dovo {

uintptr_t CreateResampler(int inRate, int outRate, int channels);
int RunResampler(uintptr_t handle, int channels, int inRate, int outRate, const uint8_t *in, int inBytes, uint8_t *out,
                 int *outBytes);
void ReleaseResampler(uintptr_t *handle);

// The output capacity the caller guarantees for inBytes of input: P + P / 2 bytes with
// P = inBytes * outRate / inRate, rounded down to whole sample frames.
int64_t ResamplerOutCapacity(int64_t inBytes, int inRate, int outRate, int channels);

}  // namespace dovo

#endif  // TAVO_PLATFORM_DOVO_RESAMPLE_H
