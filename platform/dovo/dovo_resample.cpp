// The streaming resampler behind function-table slots 3, 4 and 5, on libsoxr.
//
// One soxr stream per handle, high quality, single-threaded (no OpenMP team behind the
// caller's back). The stream keeps its filter history between calls, so a signal cut into
// buffers of any size comes out as if it had been converted in one piece. A call's output is
// what soxr yields for the input so far, capped at the capacity the caller guarantees; soxr
// keeps the rest for the next call. A trailing partial sample frame waits in `carry`.
//
// A handle serves one caller at a time; distinct handles are independent.

#include "dovo_resample.h"

#include <soxr.h>
#include <stdlib.h>
#include <string.h>

#include "base/dovo.h"

namespace {

struct Resampler {
    soxr_t soxr;
    int inRate;
    int outRate;
    int channels;
    int carryLen;                          // bytes of a partial sample frame held back
    uint8_t carry[2 * DOVO_MAX_CHANNELS];  // never a whole frame
};

bool RateUsable(int rate) {
    return rate > 0 && rate <= DOVO_MAX_RATE;
}

// Feeds `frames` whole sample frames, appends what soxr yields (at most *room frames).
bool Feed(Resampler *r, const uint8_t *in, size_t frames, uint8_t **out, size_t *room) {
    size_t produced = 0;
    // A null idone lets soxr take all of the input, whatever the output room.
    if (soxr_process(r->soxr, in, frames, nullptr, *out, *room, &produced) != nullptr) {
        return false;
    }
    *out += produced * 2 * r->channels;
    *room -= produced;
    return true;
}

}  // namespace

namespace dovo {

int64_t ResamplerOutCapacity(int64_t inBytes, int inRate, int outRate, int channels) {
    if (inBytes <= 0 || inRate <= 0 || outRate <= 0 || channels <= 0) {
        return 0;
    }
    int64_t proportional = inBytes * outRate / inRate;
    int64_t capacity = proportional + proportional / 2;
    return capacity / (2 * channels) * (2 * channels);
}

uintptr_t CreateResampler(int inRate, int outRate, int channels) {
    if (!RateUsable(inRate) || !RateUsable(outRate) || channels <= 0 || channels > DOVO_MAX_CHANNELS) {
        return 0;
    }
    Resampler *r = (Resampler *)calloc(1, sizeof(Resampler));
    if (!r) {
        return 0;
    }
    soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
    io.flags |= SOXR_NO_DITHER;  // output is a pure function of the input, however it is cut
    soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t error = nullptr;
    r->soxr = soxr_create(inRate, outRate, (unsigned)channels, &error, &io, &quality, &runtime);
    if (error || !r->soxr) {
        soxr_delete(r->soxr);
        free(r);
        return 0;
    }
    r->inRate = inRate;
    r->outRate = outRate;
    r->channels = channels;
    return (uintptr_t)r;
}

int RunResampler(uintptr_t handle, int channels, int inRate, int outRate, const uint8_t *in, int inBytes, uint8_t *out,
                 int *outBytes) {
    if (outBytes) {
        *outBytes = 0;
    }
    Resampler *r = (Resampler *)handle;
    if (!r || !outBytes || !out || inBytes < 0 || (inBytes > 0 && !in)) {
        return 1;
    }
    if (channels != r->channels || inRate != r->inRate || outRate != r->outRate) {
        return 1;
    }
    const size_t frameBytes = 2 * (size_t)channels;
    size_t room = (size_t)(ResamplerOutCapacity(inBytes, inRate, outRate, channels) / (int64_t)frameBytes);
    uint8_t *cursor = out;
    size_t left = (size_t)inBytes;

    if (r->carryLen > 0) {
        size_t take = frameBytes - (size_t)r->carryLen;
        if (take > left) {
            take = left;
        }
        memcpy(r->carry + r->carryLen, in, take);
        r->carryLen += (int)take;
        in += take;
        left -= take;
        if ((size_t)r->carryLen == frameBytes) {
            r->carryLen = 0;
            if (!Feed(r, r->carry, 1, &cursor, &room)) {
                return 1;
            }
        }
    }
    size_t frames = left / frameBytes;
    if (frames > 0 && !Feed(r, in, frames, &cursor, &room)) {
        return 1;
    }
    size_t rest = left - frames * frameBytes;
    if (rest > 0) {
        memcpy(r->carry + r->carryLen, in + frames * frameBytes, rest);
        r->carryLen += (int)rest;
    }
    *outBytes = (int)(cursor - out);
    return 0;
}

void ReleaseResampler(uintptr_t *handle) {
    if (!handle || !*handle) {
        return;
    }
    Resampler *r = (Resampler *)*handle;
    soxr_delete(r->soxr);
    free(r);
    *handle = 0;
}

}  // namespace dovo
