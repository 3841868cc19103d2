/*
 * Frame pacing and interval statistics for the library's worker loops (internal).
 *
 * A worker calls Quen_ScheduleSleep once per unit of output: it sleeps the rest of the
 * period on the performance counter and reports, every 40 calls, the periods that ran more
 * than 20 ms late. Quen_StatsLogPrint records the spacing of consecutive output timestamps
 * in windows of 80 calls. Each context belongs to one worker thread; no locks.
 */
#ifndef TAVO_BASE_PACING_H
#define TAVO_BASE_PACING_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QUEN_SCHEDULE_HISTORY_BYTES 1024
#define QUEN_SCHEDULE_WINDOW 40 /* calls per report */
#define QUEN_STATS_HISTORY_BYTES 2048
#define QUEN_STATS_WINDOW 80
#define QUEN_PACING_MIN_PERIOD_MS 8 /* shorter periods are not paced at all */
#define QUEN_PACING_SLACK_MS 20     /* lateness beyond the period that gets reported */

typedef struct ScheduleSleepCtx {
    char *name;            /* owned; printed in the report, e.g. "TAVO_VPLS" */
    uint32_t callCount;    /* calls since the last report */
    double lastTime;       /* counter time in seconds at which the previous call returned; 0.0 before the first */
    uint32_t overrunCount; /* late periods since the last report */
    char *history;         /* owned, QUEN_SCHEDULE_HISTORY_BYTES: ",{%dms}" entries of the late periods */
} ScheduleSleepCtx;

typedef struct StatsLogCtx {
    char *name;       /* owned, e.g. "TAVO_AUDIOPROC" */
    uint32_t overrun; /* 1 once a spacing above expected + 20 ms was seen in the window */
    uint32_t callCount;
    uint64_t lastTick; /* ms timestamp of the last frame recorded */
    char *history;     /* owned, QUEN_STATS_HISTORY_BYTES: ",{%dms}" entries of the spacings */
} StatsLogCtx;

/* Null when memory cannot be had. A null name is taken as "". */
ScheduleSleepCtx *Quen_ScheduleSleepCtxCreate(const char *name);
void Quen_ScheduleSleepCtxFree(ScheduleSleepCtx *ctx); /* null is accepted */
/* Sleeps the rest of periodMs since the previous call returned; a no-op for a null ctx or a
 * period below 8 ms. */
void Quen_ScheduleSleep(ScheduleSleepCtx *ctx, uint32_t periodMs);

StatsLogCtx *Quen_StatsLogCtxCreate(const char *name);
void Quen_StatsLogCtxFree(StatsLogCtx *ctx); /* null is accepted */
/* Records the spacing nowTs - prevTs (ms) of two output frames expected `expected` ms apart. */
void Quen_StatsLogPrint(StatsLogCtx *ctx, uint32_t expected, uint64_t prevTs, uint64_t nowTs);

/* ---- The rules, as pure functions (tests drive them with tables) ---- */

/* Whole milliseconds from lastTime (seconds) to `counter` (ticks of `frequency` per second),
 * truncated toward zero and clamped to the 32-bit range. lastTime goes back to ticks before
 * the subtraction, so that a whole number of milliseconds is never truncated to one less
 * by the rounding of two large second values. */
int32_t Quen_PacingElapsedMs(int64_t counter, double lastTime, int64_t frequency);

typedef struct SchedulePlan {
    uint32_t restMs; /* period - elapsed when 0 <= elapsed < period, else 0 */
    int sleeps;      /* 1 when the rest is long enough to sleep (above 6 ms) */
    int overrun;     /* 1 when elapsed > period + 20: the period is reported */
} SchedulePlan;
SchedulePlan Quen_SchedulePlan(int32_t elapsedMs, uint32_t periodMs);

/* Appends ",{ms ms}" to a NUL-terminated history of `capacity` bytes; a null history is
 * skipped and an entry that would not fit is dropped. */
void Quen_PacingHistoryAppend(char *history, size_t capacity, int32_t ms);

#ifdef __cplusplus
}

namespace tavo {

struct Worker;
struct Pacer;

/* Quen_ScheduleSleep with its rules and counters, whose sleeps (the first call's 10 ms and the
 * rest of a period) end at once when `worker` is asked to stop; a null worker sleeps plainly. */
void ScheduleSleepOn(ScheduleSleepCtx *ctx, uint32_t periodMs, Worker *worker);

/* Paces a loop at exactly `rate` periods per second: sleeps (interruptibly, on `worker`) to
 * the pacer's next deadline on the nanosecond counter, so that rates that do not divide 1000
 * and rates above 125 per second are delivered at their nominal rate. The context keeps
 * Quen_ScheduleSleep's counters, late-period history and report every 40 calls, measured
 * against the whole-ms `periodMs` (1000 / rate); a null context only paces. */
void PaceToDeadline(ScheduleSleepCtx *ctx, Pacer *pacer, Worker *worker, int32_t rate, uint32_t periodMs);

}  // namespace tavo
#endif

#endif /* TAVO_BASE_PACING_H */
