// Quen_ScheduleSleep: one call per unit of output holds the worker to its period.
//
// Each context is used by its worker thread alone; nothing here takes a lock.
//
// The rest of a period is decided on whole milliseconds of elapsed time (the caller's own
// work since the previous call returned), but slept until lastTime + period on the
// nanosecond counter of the one clock (Rilo_GetPreciseNsTime). Sleeping whole milliseconds would stretch every period by up to
// 1 ms (a 25 fps loop would deliver about 24.6 frames per second). After such a sleep the
// next period is measured from the deadline rather than from the wake-up, so the scheduler's
// wake latency does not add up either.
//
// That rule holds a whole-ms period; a compositor at 30 fps (period 33 ms) would still
// deliver 30.3 frames per second, and one above 125 fps would not be paced at all. The frame
// pacer therefore sleeps to deadlines k * 10^9 / rate ns from the start of its schedule, while
// its counters and report stay those of the whole-ms period, in the window of its context.
//
// Every sleep goes through WorkerSleepUntil, so on a worker's own thread a Stop ends it.

#include "base/pacing.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "base/rilo.h"
#include "base/tavo_log.h"
#include "base/worker.h"

namespace {

constexpr char kTag[] = "PID_BASE";
constexpr uint32_t kFirstSleepMs = 10;
constexpr uint32_t kLongestUnsleptRestMs = 6;
constexpr int64_t kCounterFrequency = 1000000000;  // the counter ticks in nanoseconds
constexpr int64_t kNsPerMs = 1000000;

double Seconds(int64_t counter, int64_t frequency) {
    return static_cast<double>(counter) / static_cast<double>(frequency);
}

// Back from seconds to whole ticks: exact for any counter below 2^52 ticks (52 days of
// nanoseconds), within a tick beyond.
int64_t Ticks(double seconds, int64_t frequency) {
    return llround(seconds * static_cast<double>(frequency));
}

// Starts a fresh window of 40 calls.
void ResetWindow(ScheduleSleepCtx *ctx) {
    ctx->overrunCount = 0;
    ctx->callCount = 0;
    if (ctx->history != nullptr) {
        memset(ctx->history, 0, QUEN_SCHEDULE_HISTORY_BYTES);
    }
}

// The window both rules report through: CountCall at the start of a call, CloseCall at its
// end.

// Counts the call and, from the second call on, records its period when it ran late. The
// whole ms since the previous call returned; 0 on the first call.
int32_t CountCall(ScheduleSleepCtx *ctx, uint32_t periodMs, int64_t counter) {
    ++ctx->callCount;
    if (ctx->lastTime == 0.0) {
        return 0;
    }
    const int32_t elapsed = tavo::PacingElapsedMs(counter, ctx->lastTime, kCounterFrequency);
    if (tavo::PlanSchedule(elapsed, periodMs).overrun) {
        ++ctx->overrunCount;
        tavo::PacingHistoryAppend(ctx->history, QUEN_SCHEDULE_HISTORY_BYTES, elapsed);
    }
    return elapsed;
}

// Reports the window's late periods every 40 calls (as Quen_ScheduleSleep's line, whichever rule
// paced) and records where the call ended.
void CloseCall(ScheduleSleepCtx *ctx, int64_t periodEnd) {
    if (ctx->callCount >= QUEN_SCHEDULE_WINDOW) {
        if (ctx->overrunCount > 0) {  // the window's late periods, if any
            TAVO_LOG_AS("Quen_ScheduleSleep", kTag, RILO_LOG_WARNING, "%s scheduleTime exceed:%s", ctx->name,
                        ctx->history != nullptr ? ctx->history : "");
        }
        ResetWindow(ctx);
    }
    ctx->lastTime = Seconds(periodEnd, kCounterFrequency);
}

// The whole-ms rule: 10 ms on the first call, then the rest of the period when it is above
// 6 ms. The time the period is taken to have ended.
int64_t SleepRestOfPeriod(ScheduleSleepCtx *ctx, uint32_t periodMs, int64_t counter, bool first, int32_t elapsed) {
    const int64_t periodTicks = static_cast<int64_t>(periodMs) * kCounterFrequency / 1000;
    if (first) {
        tavo::WorkerSleepUntil(counter + kFirstSleepMs * kNsPerMs);
        return Rilo_GetPreciseNsTime();
    }
    if (!tavo::PlanSchedule(elapsed, periodMs).sleeps) {
        return Rilo_GetPreciseNsTime();
    }
    const int64_t deadline = Ticks(ctx->lastTime, kCounterFrequency) + periodTicks;
    tavo::WorkerSleepUntil(deadline);
    const int64_t now = Rilo_GetPreciseNsTime();
    // The next period starts at the deadline unless the wake-up came a whole period late
    // (a stalled process): then the schedule starts again from now instead of catching up.
    return now - deadline < periodTicks ? deadline : now;
}

// k * 10^9 / rate without overflow for any k a loop can reach.
int64_t DeadlineOffset(int64_t index, int32_t rate) {
    return index / rate * kCounterFrequency + index % rate * kCounterFrequency / rate;
}

}  // namespace

namespace tavo {

int64_t PacerNextDeadline(SchedulePacer *pacer, int32_t rate, int64_t nowNs) {
    if (rate < 1) {
        rate = 1;
    }
    if (pacer->rate != rate) {
        // A new schedule: its first period is a whole one, as every later one is.
        pacer->rate = rate;
        pacer->origin = nowNs;
        pacer->index = 1;
        return nowNs + DeadlineOffset(1, rate);
    }
    pacer->index += 1;
    const int64_t deadline = pacer->origin + DeadlineOffset(pacer->index, rate);
    if (nowNs - deadline >= DeadlineOffset(1, rate)) {
        // A whole period late (a stalled process): start again from now, no burst.
        pacer->origin = nowNs;
        pacer->index = 0;
        return nowNs;
    }
    return deadline;
}

void PacerStartAt(SchedulePacer *pacer, int32_t rate, int64_t originNs) {
    pacer->rate = rate < 1 ? 1 : rate;
    pacer->origin = originNs;
    pacer->index = 0;
}

void ScheduleRestart(ScheduleSleepCtx *ctx) {
    if (ctx == nullptr) {
        return;
    }
    ctx->lastTime = 0.0;
}

void FramePacerInit(FramePacer *pacer, ScheduleSleepCtx *window) {
    pacer->window = window;
    FramePacerRestart(pacer);
}

void FramePacerRestart(FramePacer *pacer) {
    ScheduleRestart(pacer->window);
    PacerReset(&pacer->schedule);
}

void FramePacerSleep(FramePacer *pacer, int32_t rate, uint32_t periodMs) {
    ScheduleSleepCtx *ctx = pacer->window;
    if (ctx == nullptr) {
        return;
    }
    const int64_t counter = Rilo_GetPreciseNsTime();
    const bool first = ctx->lastTime == 0.0;
    CountCall(ctx, periodMs, counter);
    if (first) {
        // As the whole-ms rule: 10 ms, then the schedule starts where the sleep ended.
        WorkerSleepUntil(counter + kFirstSleepMs * kNsPerMs);
        PacerStartAt(&pacer->schedule, rate, Rilo_GetPreciseNsTime());
    } else {
        WorkerSleepUntil(PacerNextDeadline(&pacer->schedule, rate, counter));
    }
    CloseCall(ctx, Rilo_GetPreciseNsTime());
}

void PacerReset(SchedulePacer *pacer) {
    pacer->rate = 0;
    pacer->origin = 0;
    pacer->index = 0;
}

int32_t PacingElapsedMs(int64_t counter, double lastTime, int64_t frequency) {
    if (frequency <= 0) {
        return 0;
    }
    double lastTicks = lastTime * static_cast<double>(frequency);
    double deltaTicks = static_cast<double>(counter) - lastTicks;
    double limit = 2147483647.0 / 1000.0 * static_cast<double>(frequency);
    if (!(deltaTicks < limit)) {  // also catches NaN
        return deltaTicks > 0 ? INT32_MAX : 0;
    }
    if (deltaTicks <= -limit) {
        return INT32_MIN;
    }
    // Whole ticks on both sides, then exact integer arithmetic, truncating toward zero.
    int64_t delta = counter - Ticks(lastTime, frequency);
    return static_cast<int32_t>(delta / frequency * 1000 + delta % frequency * 1000 / frequency);
}

SchedulePlan PlanSchedule(int32_t elapsedMs, uint32_t periodMs) {
    SchedulePlan plan{};
    int64_t elapsed = elapsedMs;
    int64_t period = periodMs;
    plan.restMs = elapsed >= 0 && elapsed < period ? static_cast<uint32_t>(period - elapsed) : 0;
    plan.sleeps = plan.restMs > kLongestUnsleptRestMs;
    plan.overrun = elapsed > period + QUEN_PACING_SLACK_MS;
    return plan;
}

void PacingHistoryAppend(char *history, size_t capacity, int32_t ms) {
    if (history == nullptr || capacity == 0) {
        return;
    }
    char entry[20];
    Rilo_Vsnprintf(entry, sizeof entry, ",{%dms}", ms);
    size_t used = strnlen(history, capacity - 1);
    size_t length = strlen(entry);
    if (used + length < capacity) {
        memcpy(history + used, entry, length + 1);
    }
}

}  // namespace tavo

extern "C" {

ScheduleSleepCtx *Quen_ScheduleSleepCtxCreate(const char *name) {
    ScheduleSleepCtx *ctx = static_cast<ScheduleSleepCtx *>(Rilo_MallocClr(sizeof(ScheduleSleepCtx)));
    if (ctx == nullptr) {
        return nullptr;
    }
    ctx->name = Rilo_StrCpyAlloc(name != nullptr ? name : "");
    ctx->history = static_cast<char *>(Rilo_MallocClr(QUEN_SCHEDULE_HISTORY_BYTES));
    if (ctx->name == nullptr || ctx->history == nullptr) {
        Quen_ScheduleSleepCtxFree(ctx);
        return nullptr;
    }
    return ctx;
}

void Quen_ScheduleSleepCtxFree(ScheduleSleepCtx *ctx) {
    if (ctx == nullptr) {
        return;
    }
    free(ctx->history);
    free(ctx->name);
    free(ctx);
}

void Quen_ScheduleSleep(ScheduleSleepCtx *ctx, uint32_t periodMs) {
    if (ctx == nullptr || periodMs < QUEN_PACING_MIN_PERIOD_MS) {
        return;
    }
    const int64_t counter = Rilo_GetPreciseNsTime();
    const bool first = ctx->lastTime == 0.0;
    const int32_t elapsed = CountCall(ctx, periodMs, counter);
    CloseCall(ctx, SleepRestOfPeriod(ctx, periodMs, counter, first, elapsed));
}

}  // extern "C"
