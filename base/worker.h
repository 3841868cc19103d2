/*
 * One worker thread's lifecycle. (The exact-rate pacing of the loops is in base/pacing.h.)
 *
 * Every object that owns a loop thread (the compositor, the mixer, the preview, the Direct3D
 * loop) embeds a Worker and lets it do the parts that are easy to get wrong:
 *   - start once: a Start while the thread runs is a no-op that succeeds;
 *   - a Start during a Stop waits for the Stop to finish (the control mutex serialises them),
 *     so an old loop never keeps running beside a new one;
 *   - a failed thread creation leaves the worker as it was (not running, no thread);
 *   - Stop clears the run flag, wakes a loop that sleeps in WorkerWaitUntil at once, and joins
 *     the thread; the owner calls it without its own main mutex held, because the loop takes
 *     that mutex in every cycle;
 *   - WorkerIsCurrentThread tells a function called from the loop (or from a host callback
 *     that the loop runs) that it must not stop, start or delete its own worker;
 *   - a loop that outlives its owner's Stop (the GPU compositor's) is paused instead of
 *     joined: WorkerPause_unlocked ends the waits of the cycle in flight at once and returns
 *     when that cycle has ended; WorkerResume_unlocked ends the paused loop's idle wait at once.
 *
 * Use:
 *     Worker worker;                        // in a record zero-filled by Rilo_MallocClr
 *     WorkerInit(&worker, "TAVO_VPLS", Loop, obj);  // 0, or 1 when no mutex could be had
 *     ...
 *     WorkerLockControl(&worker);           // when the owner changes its own state too
 *     <owner: mark itself running under its main mutex>
 *     if (WorkerStart_unlocked(&worker) != 0) { <owner: restore its state> }
 *     WorkerUnlockControl(&worker);
 *     ...
 *     WorkerStop(&worker);                  // or Lock + <mark stopped> + WorkerStop_unlocked
 *     WorkerRelease(&worker);               // once stopped, before the record is freed
 * and the loop:
 *     while (WorkerShouldRun(&obj->worker)) { ...; WorkerWaitUntil(&obj->worker, deadline); }
 * A loop that paces with Quen_ScheduleSleep (base/pacing.h) needs nothing more: on the
 * worker's thread its sleeps are this worker's waits. To pace at an exact rate (a frame rate
 * that need not divide 1000, or one above 125 per second), once per cycle:
 *     tavo::FramePacerSleep(&pacer, fps, 1000 / fps);  // to the next deadline of 1000 / fps ms
 * A loop that is paused rather than stopped brackets each cycle:
 *     while (WorkerShouldRun(w)) {
 *         if (WorkerBeginCycle(w) == CycleStart::Paused) { WorkerWaitMs(w, idle); continue; }
 *         ...;                                 // its pacing sleeps end at once on a pause
 *         WorkerEndCycle(w);
 *     }
 * A public function that would stop, start or delete the object refuses on the worker's own
 * thread (where the join would wait for itself):
 *     if (WorkerIsCurrentThread(&obj->worker)) { <warn>; return <failure value>; }
 *
 * Threads and locks: any host thread may call Start and Stop. The control mutex is taken
 * before the owner's main mutex and is held while the thread is joined; the loop never takes
 * it. `thread` is guarded by the control mutex; `run`, `paused` and `inCycle` are atomics
 * that the loop and its owner read without a lock. A pause waits for the loop's post on
 * cycleEndSem, never for a lock the loop holds.
 *
 * Time: every deadline is a count of the one clock, Rilo_GetPreciseNsTime. Under the test
 * clock a wait that runs out moves the clock to its deadline at once.
 */
#ifndef TAVO_BASE_WORKER_H
#define TAVO_BASE_WORKER_H

#include <atomic>
#include <cstdint>

#include "base/rilo.h"
#include "base/tavo_mutex.h"

namespace tavo {

struct Worker {
    const char *name;                                // thread name; not owned (a literal that outlives the worker)
    RiloThreadEntry entry;                           // the loop, run as entry(arg)
    void *arg;                                       //
    Mutex controlMutex;                              // serialises Start and Stop; held across the join
    uintptr_t wakeSem;                               // posted by Stop to end a wait at once
    uintptr_t thread TAVO_GUARDED_BY(controlMutex);  // the running thread, 0 when none
    std::atomic<int32_t> run;                        // 1 while the loop must keep going
    std::atomic<int32_t> paused;                     // 1: no cycle may begin (WorkerPause_unlocked)
    std::atomic<int32_t> inCycle;                    // 1 between WorkerBeginCycle and WorkerEndCycle
    std::atomic<uint32_t> pauses;                    // pauses so far
    uint32_t pausesSeen;                             // the loop's own: `pauses` at its last cycle
    bool begun;                                      // the loop's own: a cycle has begun since the thread started
    uintptr_t cycleEndSem;                           // posted by the loop when a cycle ends during a pause
};

/* What WorkerBeginCycle found. */
enum class CycleStart {
    Paused,     // no cycle: the loop idles
    Resumed,    // the first cycle since the thread started or since a pause, seen or not
    Continued,  // a cycle following the previous one
};

/* Sets the worker up (not running). 0 on success, 1 when a mutex or semaphore could not be
 * had; WorkerRelease then frees what was made. */
int WorkerInit(Worker *worker, const char *name, RiloThreadEntry entry, void *arg);
/* Frees the worker's mutex and semaphore. The worker must be stopped. A zero-filled or
 * half-made worker is accepted. */
void WorkerRelease(Worker *worker);

void WorkerLockControl(Worker *worker) TAVO_ACQUIRE(worker->controlMutex);
void WorkerUnlockControl(Worker *worker) TAVO_RELEASE(worker->controlMutex);

/* Starts the loop thread unless it runs: 0 when it runs (now or already), 1 when the thread
 * could not be created, in which case the worker is left as it was (run 0, no thread).
 * Must be called with the control mutex held. */
int WorkerStart_unlocked(Worker *worker) TAVO_REQUIRES(worker->controlMutex);
/* Clears the run flag, wakes the loop and joins its thread; nothing when none runs. Must be
 * called with the control mutex held, without the owner's main mutex, and never from the
 * worker's own thread. */
void WorkerStop_unlocked(Worker *worker) TAVO_REQUIRES(worker->controlMutex);
/* The same, each under the control mutex. */
int WorkerStart(Worker *worker) TAVO_EXCLUDES(worker->controlMutex);
void WorkerStop(Worker *worker) TAVO_EXCLUDES(worker->controlMutex);

/* Holds the loop between cycles: no cycle begins from here on, the waits of the cycle in
 * flight end at once, and the call returns when that cycle has ended (at once when none
 * runs). Must be called with the control mutex held, without the owner's main mutex, and
 * never from the worker's own thread. */
void WorkerPause_unlocked(Worker *worker) TAVO_REQUIRES(worker->controlMutex);
/* Lets cycles begin again and ends the loop's idle wait at once. Control mutex held. */
void WorkerResume_unlocked(Worker *worker) TAVO_REQUIRES(worker->controlMutex);
/* The loop's side: Paused while paused (no cycle; the loop idles), else the cycle has begun and
 * is followed by one WorkerEndCycle. Resumed tells a loop whose pause was too short for it to
 * see that its previous cycle lies before a pause. */
CycleStart WorkerBeginCycle(Worker *worker);
void WorkerEndCycle(Worker *worker);

/* True while a thread has been started and not yet stopped (the loop's condition). */
bool WorkerShouldRun(const Worker *worker);
/* True when called on the worker's own thread: in its loop or a callback the loop runs. */
bool WorkerIsCurrentThread(const Worker *worker);

/* Sleeps until the clock reaches deadlineNs, or less when Stop asks the loop to end, when a
 * pause asks the cycle in flight to end, or (outside a cycle) when the owner wakes the loop to
 * look at its state again. true when the deadline was reached (or had passed), false when the
 * wait was ended early. */
bool WorkerWaitUntil(Worker *worker, int64_t deadlineNs);
/* WorkerWaitUntil for `ms` milliseconds from now. */
bool WorkerWaitMs(Worker *worker, uint32_t ms);

/* Sleeps until the clock reaches deadlineNs. On a worker's own thread this is
 * WorkerWaitUntil of that worker (a Stop ends it at once); elsewhere a plain sleep. Pacing
 * (base/pacing.h) sleeps through it, so every loop on a Worker is woken by its Stop. */
void WorkerSleepUntil(int64_t deadlineNs);

}  // namespace tavo

#endif  // TAVO_BASE_WORKER_H
