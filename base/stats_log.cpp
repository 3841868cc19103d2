// Quen_StatsLogPrint: the spacing of consecutive output timestamps, in windows of 80 calls.
//
// Each context is used by its worker thread alone; nothing here takes a lock.

#include <stdlib.h>
#include <string.h>

#include "base/pacing.h"
#include "base/rilo.h"
#include "base/tavo_log.h"

namespace {

constexpr char kTag[] = "PID_BASE";
constexpr uint64_t kBackStepLoggedMs = 20;  // a step back of more than this is logged

// Starts a fresh window of 80 calls.
void ResetWindow(StatsLogCtx *ctx) {
    ctx->callCount = 0;
    ctx->overrun = 0;
    if (ctx->history != nullptr) {
        memset(ctx->history, 0, QUEN_STATS_HISTORY_BYTES);
    }
}

}  // namespace

extern "C" {

StatsLogCtx *Quen_StatsLogCtxCreate(const char *name) {
    StatsLogCtx *ctx = static_cast<StatsLogCtx *>(Rilo_MallocClr(sizeof(StatsLogCtx)));
    if (ctx == nullptr) {
        return nullptr;
    }
    ctx->name = Rilo_StrCpyAlloc(name != nullptr ? name : "");
    ctx->history = static_cast<char *>(Rilo_MallocClr(QUEN_STATS_HISTORY_BYTES));
    if (ctx->name == nullptr || ctx->history == nullptr) {
        Quen_StatsLogCtxFree(ctx);
        return nullptr;
    }
    ctx->lastTick = Rilo_GetPreciseMsTime();
    return ctx;
}

void Quen_StatsLogCtxFree(StatsLogCtx *ctx) {
    if (ctx == nullptr) {
        return;
    }
    free(ctx->name);
    free(ctx->history);
    free(ctx);
}

void Quen_StatsLogPrint(StatsLogCtx *ctx, uint32_t expected, uint64_t prevTs, uint64_t nowTs) {
    if (ctx == nullptr) {
        return;
    }
    ctx->lastTick = prevTs;
    uint32_t spacing = 0;
    if (prevTs == 0) {
        ctx->lastTick = Rilo_GetPreciseMsTime();
    } else if (nowTs >= prevTs) {
        spacing = static_cast<uint32_t>(nowTs - prevTs);
    } else if (prevTs - nowTs > kBackStepLoggedMs) {  // prevTs > nowTs + 20, without overflow
        TAVO_LOG(kTag, RILO_LOG_INFO, "%s statslog: Now Tick %llu is much smaller than last tick %llu", ctx->name,
                 static_cast<unsigned long long>(nowTs), static_cast<unsigned long long>(prevTs));
    }
    ++ctx->callCount;
    ctx->lastTick = nowTs;
    tavo::PacingHistoryAppend(ctx->history, QUEN_STATS_HISTORY_BYTES, static_cast<int32_t>(spacing));
    if (spacing > expected + QUEN_PACING_SLACK_MS) {
        ctx->overrun = 1;
    }
    if (ctx->callCount >= QUEN_STATS_WINDOW) {
        // A window that saw a spacing beyond expected + 20 ms is reported with all its
        // spacings, the way Quen_ScheduleSleep reports its late periods.
        if (ctx->overrun != 0) {
            TAVO_LOG(kTag, RILO_LOG_WARNING, "%s statslog interval exceed:%s", ctx->name,
                     ctx->history != nullptr ? ctx->history : "");
        }
        ResetWindow(ctx);
    }
}

}  // extern "C"
