// PCM utilities over 16-bit little-endian samples: volume, resampling contexts over the
// media engine's resampler, and the down-mix to mono. No state of their own beyond the handle
// registry, and no logging at all; every length counts bytes.
//
// The engine's resampler operations are looked up in its function table at each use, and a
// null slot means the operation is not available.
//
// A context is live in the handle registry from open to close, so that a closed or foreign one
// is refused, silently, before any of its bytes are read; a close takes it out in one step with
// its check, so of two closes at the same moment only one frees it.

#include "tavo/tavo_audio_utils.h"

#include <stdlib.h>

#include "audio/resample_ctx.h"
#include "base/dovo.h"
#include "base/handle_registry.h"
#include "base/rilo.h"

namespace {

int16_t ScaleSample(int16_t sample, int32_t volume) {
    int64_t scaled = (int64_t)sample * volume / 100;  // truncates toward zero
    if (scaled > INT16_MAX) {
        return INT16_MAX;
    }
    if (scaled < INT16_MIN) {
        return INT16_MIN;
    }
    return (int16_t)scaled;
}

// Gives the context's engine resampler back to the engine (when it has a release operation).
void ReleaseResampler(ResampleCtx *ctx) {
    DovoResampleReleaseFn release = Dovo_ResampleReleaseSlot();
    if (release) {
        release(&ctx->handle);
    }
}

// Releases the context's engine resampler and makes one for the new rate pair (0 when the
// engine has no create operation or refuses the pair).
void RecreateResampler(ResampleCtx *ctx, int32_t channels, int32_t inRate, int32_t outRate) {
    DovoResampleCreateFn create = Dovo_ResampleCreateSlot();
    ReleaseResampler(ctx);
    ctx->inRate = inRate;
    ctx->outRate = outRate;
    ctx->channels = channels;
    ctx->handle = create ? create(inRate, outRate, channels) : 0;
}

}  // namespace

extern "C" {

int Tavo_Audio_SetVolume(uint8_t *samples, int32_t len, int32_t volume) {
    if (!samples || len <= 0) {
        return 1;
    }
    if (volume == 100) {
        return 0;
    }
    for (int32_t i = 0; i + 1 < len; i += 2) {
        int16_t sample = (int16_t)(uint16_t)(samples[i] | (samples[i + 1] << 8));
        uint16_t scaled = (uint16_t)ScaleSample(sample, volume);
        samples[i] = (uint8_t)(scaled & 0xFF);
        samples[i + 1] = (uint8_t)(scaled >> 8);
    }
    return 0;
}

ResampleCtx *Tavo_Audio_OpenResampleCtx(int32_t inRate, int32_t outRate, int32_t channels) {
    DovoResampleCreateFn create = Dovo_ResampleCreateSlot();
    if (!create || inRate == outRate) {
        return nullptr;
    }
    // Owned by the caller until Tavo_Audio_CloseResampleCtx.
    ResampleCtx *ctx = (ResampleCtx *)Rilo_MallocClr(sizeof(ResampleCtx));
    if (!ctx) {
        return nullptr;
    }
    ctx->inRate = inRate;
    ctx->outRate = outRate;
    ctx->channels = channels;
    ctx->handle = create(inRate, outRate, channels);
    if (!ctx->handle) {
        free(ctx);
        return nullptr;
    }
    if (!tavo::RegisterHandle(tavo::HandleKind::kResampleCtx, ctx)) {
        ReleaseResampler(ctx);
        free(ctx);
        return nullptr;
    }
    return ctx;
}

int Tavo_Audio_ProcResample(ResampleCtx *ctx, int32_t channels, int32_t inRate, int32_t outRate, const uint8_t *in,
                            int32_t inBytes, uint8_t *out, int32_t *outBytes) {
    if (!outBytes) {
        return 1;
    }
    *outBytes = 0;
    if (!tavo::IsLiveHandle(tavo::HandleKind::kResampleCtx, ctx) || inRate == outRate || !out) {
        return 1;
    }
    if (ctx->inRate != inRate || ctx->outRate != outRate || ctx->channels != channels) {
        RecreateResampler(ctx, channels, inRate, outRate);
    }
    DovoResampleProcessFn process = Dovo_ResampleProcessSlot();
    if (!ctx->handle || !process) {
        return 1;
    }
    // A count past the documented bound means the engine broke its contract: the caller's
    // buffer cannot be trusted to hold it.
    const int64_t bound = inRate > 0 ? TAVO_RESAMPLE_MAX_OUT_BYTES(inBytes, inRate, outRate) : 0;
    if (process(ctx->handle, channels, ctx->inRate, ctx->outRate, in, inBytes, out, outBytes) != 0 || *outBytes < 0 ||
        *outBytes > bound) {
        *outBytes = 0;
        return 1;
    }
    return 0;
}

void Tavo_Audio_CloseResampleCtx(ResampleCtx *ctx) {
    if (!tavo::TakeHandle(tavo::HandleKind::kResampleCtx, ctx)) {
        return;  // null, closed already (or this moment by another thread), or not a context of ours
    }
    ReleaseResampler(ctx);
    free(ctx);
}

int Tavo_Audio_ConvertPcmtoSingle(const uint8_t *in, int32_t channels, int32_t inBytes, uint8_t *out,
                                  int32_t *outBytes) {
    return Dovo_AudioConvertSingle(in, channels, inBytes, out, outBytes);
}

}  // extern "C"

namespace tavo {

void RestartResample(ResampleCtx *ctx) {
    if (ctx) {
        RecreateResampler(ctx, ctx->channels, ctx->inRate, ctx->outRate);
    }
}

}  // namespace tavo
