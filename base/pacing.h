/*
 * Frame pacing and interval statistics for the library's worker loops (internal).
 *
 * Two rules pace a worker, each with its own record. The whole-millisecond rule
 * (Quen_ScheduleSleep on a ScheduleSleepCtx, the mixer's) sleeps the rest of a whole-ms period
 * on the nanosecond counter of the one clock. The exact-rate frame pacer (tavo::FramePacer, the
 * compositing loops' and the preview's) sleeps to deadlines on the exact period 1000 / rate ms,
 * at any rate. Both count their calls and late periods in the window of a ScheduleSleepCtx and
 * report, every 40 calls, the periods that ran more than 20 ms late, through one helper. On a
 * worker's own thread (base/worker.h) every pacing sleep ends at once when the worker is
 * stopped. Quen_StatsLogPrint records the spacing of consecutive output timestamps in windows
 * of 80 calls. Each context and pacer belongs to one worker thread; no locks.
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

/* The schedule of deadlines on an exact rational period of 1000 / rate ms
 * (tavo::PacerNextDeadline). */
typedef struct SchedulePacer {
    int64_t origin; /* ns of deadline 0 */
    int64_t index;  /* k of the last deadline handed out */
    int32_t rate;   /* periods per second of the schedule; 0 before the first deadline */
} SchedulePacer;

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
 * period below 8 ms. The first call sleeps 10 ms. */
void Quen_ScheduleSleep(ScheduleSleepCtx *ctx, uint32_t periodMs);

StatsLogCtx *Quen_StatsLogCtxCreate(const char *name);
void Quen_StatsLogCtxFree(StatsLogCtx *ctx); /* null is accepted */
/* Records the spacing nowTs - prevTs (ms) of two output frames expected `expected` ms apart. */
void Quen_StatsLogPrint(StatsLogCtx *ctx, uint32_t expected, uint64_t prevTs, uint64_t nowTs);

#ifdef __cplusplus
}

namespace tavo {

/* ---- The rules, as pure functions (tests drive them with tables) ---- */

/* Whole milliseconds from lastTime (seconds) to `counter` (ticks of `frequency` per second),
 * truncated toward zero and clamped to the 32-bit range. lastTime goes back to ticks before
 * the subtraction, so that a whole number of milliseconds is never truncated to one less
 * by the rounding of two large second values. */
int32_t PacingElapsedMs(int64_t counter, double lastTime, int64_t frequency);

struct SchedulePlan {
    uint32_t restMs; /* period - elapsed when 0 <= elapsed < period, else 0 */
    int sleeps;      /* 1 when the rest is long enough to sleep (above 6 ms) */
    int overrun;     /* 1 when elapsed > period + 20: the period is reported */
};
SchedulePlan PlanSchedule(int32_t elapsedMs, uint32_t periodMs);

/* Appends ",{ms ms}" to a NUL-terminated history of `capacity` bytes; a null history is
 * skipped and an entry that would not fit is dropped. */
void PacingHistoryAppend(char *history, size_t capacity, int32_t ms);

/* Makes the next Quen_ScheduleSleep of `ctx` a first call again: it sleeps 10 ms and counts no
 * late period. For a loop that resumes after a pause: the pause was no period, and the first
 * output after it comes 10 ms after the resume. The window's counters and late periods so far
 * stay for its report. Null is accepted. */
void ScheduleRestart(ScheduleSleepCtx *ctx);

/* ---- The exact-rate frame pacer ---- */

struct FramePacer {
    ScheduleSleepCtx *window; /* its calls, late periods and their report; not owned */
    SchedulePacer schedule;
};

/* A pacer reporting through `window` (null: FramePacerSleep does nothing) whose next sleep is
 * a first call. */
void FramePacerInit(FramePacer *pacer, ScheduleSleepCtx *window);
/* Makes the next FramePacerSleep a first call again, as ScheduleRestart does for the window,
 * and starts a new schedule at its end. */
void FramePacerRestart(FramePacer *pacer);
/* Sleeps to the next deadline of `rate` periods per second (a new rate starts a new schedule),
 * and counts and reports late periods against periodMs (the whole-ms interval) in the window.
 * The first call sleeps 10 ms and starts the schedule where it ends. Paces at any rate: there is
 * no 8 ms guard. */
void FramePacerSleep(FramePacer *pacer, int32_t rate, uint32_t periodMs);

/* Starts the schedule of `pacer` at `rate` with deadline 0 at originNs: the next
 * PacerNextDeadline answers originNs + one period. */
void PacerStartAt(SchedulePacer *pacer, int32_t rate, int64_t originNs);

/* The next deadline (ns) of a schedule at `rate` periods per second whose clock reads nowNs:
 * deadline k lies k * 10^9 / rate ns after the origin, computed from k each time, so no
 * rounding adds up and the delivered rate is the nominal rate whether or not the rate
 * divides 1000. The first call, or the first after a change of rate or a reset, starts the
 * schedule at nowNs and answers one period later. A loop late by less than a period keeps
 * the schedule (the next deadlines catch up); one a whole period late or more gets nowNs and
 * the schedule starts again there, rather than bursting to catch up. A rate below 1 counts
 * as 1. A zero-filled pacer is ready. */
int64_t PacerNextDeadline(SchedulePacer *pacer, int32_t rate, int64_t nowNs);
/* Forgets the schedule: the next call starts afresh. */
void PacerReset(SchedulePacer *pacer);

}  // namespace tavo
#endif

#endif /* TAVO_BASE_PACING_H */
