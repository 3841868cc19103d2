// One worker thread's lifecycle (see worker.h).
//
// Threads: host threads call Start and Stop; the loop runs on the worker's thread and calls
// WorkerShouldRun and the waits.
// Locks: controlMutex serialises Start, Stop, Pause and Resume and is held across the join and
// the pause; the loop never takes it. `thread` is written under it; `run`, `paused` and
// `inCycle` are atomics (sequentially consistent: a pause stores `paused` and then reads
// `inCycle`, the loop stores `inCycle` and then reads `paused`, so one of the two always sees
// the other and a pause never misses the end of a cycle).

#include "base/worker.h"

namespace tavo {

namespace {

constexpr int kWorkerPriority = 2;
constexpr size_t kWorkerStack = 0x80000;  // 512 KiB
constexpr int64_t kNsPerMs = 1000000;
constexpr int kCycleEndPollMs = 50;  // a pause looks at inCycle again at least this often

// The worker whose loop runs on this thread, for WorkerIsCurrentThread.
thread_local Worker *t_currentWorker = nullptr;

int WorkerMain(void *arg) {
    Worker *worker = static_cast<Worker *>(arg);
    t_currentWorker = worker;
    const int result = worker->entry(worker->arg);
    t_currentWorker = nullptr;
    return result;
}

// Posts left over from an earlier Stop that found the loop awake; a new loop starts without them.
void DrainWakeups(Worker *worker) {
    while (Rilo_SemWait(&worker->wakeSem, -2) == 0) {
    }
}

void DrainCycleEnds(Worker *worker) {
    while (Rilo_SemWait(&worker->cycleEndSem, -2) == 0) {
    }
}

// After a post: whether the wait must end. A Stop ends it, a pause ends the waits of a cycle,
// and outside a cycle any post (a resume) makes the loop look at its state again. A post
// left over from a Stop or a pause that found the loop awake is not a reason to end a cycle's
// pacing sleep.
bool PostEndsWait(const Worker *worker) {
    return !WorkerShouldRun(worker) || worker->inCycle.load() == 0 || worker->paused.load() != 0;
}

}  // namespace

// No lock: the worker is not running and its owner not shared yet.
int WorkerInit(Worker *worker, const char *name, RiloThreadEntry entry, void *arg) TAVO_NO_THREAD_SAFETY_ANALYSIS {
    worker->name = name;
    worker->entry = entry;
    worker->arg = arg;
    worker->thread = 0;
    worker->run.store(0);
    worker->paused.store(0);
    worker->inCycle.store(0);
    worker->pauses.store(0);
    worker->pausesSeen = 0;
    worker->begun = false;
    if (Rilo_MutexCreate(&worker->controlMutex) != 0 || Rilo_SemCreate(&worker->wakeSem) != 0 ||
        Rilo_SemCreate(&worker->cycleEndSem) != 0) {
        return 1;
    }
    return 0;
}

void WorkerRelease(Worker *worker) {
    if (worker->cycleEndSem != 0) {
        Rilo_SemDelete(&worker->cycleEndSem);
    }
    if (worker->wakeSem != 0) {
        Rilo_SemDelete(&worker->wakeSem);
    }
    if (worker->controlMutex.handle != 0) {
        Rilo_MutexDelete(&worker->controlMutex);
    }
}

// The analysis takes the capability from the declaration; the body is the platform's lock.
void WorkerLockControl(Worker *worker) TAVO_NO_THREAD_SAFETY_ANALYSIS {
    Rilo_MutexLock(&worker->controlMutex);
}

void WorkerUnlockControl(Worker *worker) TAVO_NO_THREAD_SAFETY_ANALYSIS {
    Rilo_MutexUnLock(&worker->controlMutex);
}

int WorkerStart_unlocked(Worker *worker) {
    if (worker->thread != 0) {
        return 0;  // one thread per worker
    }
    DrainWakeups(worker);
    worker->paused.store(0);
    worker->inCycle.store(0);
    worker->begun = false;  // read by the new thread only, which starts after this
    worker->run.store(1);
    uintptr_t thread = 0;
    if (Rilo_ThreadCreate(worker->name, kWorkerPriority, kWorkerStack, WorkerMain, worker, 0, &thread) != 0) {
        worker->run.store(0);
        return 1;
    }
    worker->thread = thread;
    return 0;
}

void WorkerStop_unlocked(Worker *worker) {
    worker->run.store(0);
    if (worker->thread == 0) {
        return;
    }
    Rilo_SemPost(&worker->wakeSem);
    Rilo_ThreadDelete(worker->thread);  // returns once the loop has returned
    worker->thread = 0;
}

int WorkerStart(Worker *worker) {
    WorkerLockControl(worker);
    const int result = WorkerStart_unlocked(worker);
    WorkerUnlockControl(worker);
    return result;
}

void WorkerStop(Worker *worker) {
    WorkerLockControl(worker);
    WorkerStop_unlocked(worker);
    WorkerUnlockControl(worker);
}

void WorkerPause_unlocked(Worker *worker) {
    DrainCycleEnds(worker);
    worker->pauses.fetch_add(1);
    worker->paused.store(1);
    if (worker->thread == 0) {
        return;  // no loop, no cycle
    }
    Rilo_SemPost(&worker->wakeSem);  // ends the cycle's pacing sleep
    while (worker->inCycle.load() != 0) {
        Rilo_SemWait(&worker->cycleEndSem, kCycleEndPollMs);
    }
}

void WorkerResume_unlocked(Worker *worker) {
    if (worker->paused.exchange(0) == 0) {
        return;  // not paused: a running cycle's sleep is left alone
    }
    if (worker->thread != 0) {
        Rilo_SemPost(&worker->wakeSem);  // ends the idle wait: the next cycle begins now
    }
}

CycleStart WorkerBeginCycle(Worker *worker) {
    worker->inCycle.store(1);
    if (worker->paused.load() != 0) {
        WorkerEndCycle(worker);
        return CycleStart::Paused;
    }
    const uint32_t pauses = worker->pauses.load();
    const bool resumed = !worker->begun || pauses != worker->pausesSeen;
    worker->begun = true;
    worker->pausesSeen = pauses;
    return resumed ? CycleStart::Resumed : CycleStart::Continued;
}

void WorkerEndCycle(Worker *worker) {
    worker->inCycle.store(0);
    if (worker->paused.load() != 0) {
        Rilo_SemPost(&worker->cycleEndSem);  // a pause may be waiting for this cycle
    }
}

bool WorkerShouldRun(const Worker *worker) {
    return worker->run.load() != 0;
}

bool WorkerIsCurrentThread(const Worker *worker) {
    return worker != nullptr && t_currentWorker == worker;
}

bool WorkerWaitUntil(Worker *worker, int64_t deadlineNs) {
    if (worker->inCycle.load() != 0 && worker->paused.load() != 0) {
        return false;  // paused: the cycle goes on to its end without sleeping
    }
    while (WorkerShouldRun(worker)) {
        const int result = Rilo_SemWaitUntilNs(&worker->wakeSem, deadlineNs);
        if (result == 1) {
            return WorkerShouldRun(worker);
        }
        if (result != 0) {  // no semaphore: sleep without the wake-up
            Rilo_SleepUntilNs(deadlineNs);
            return WorkerShouldRun(worker);
        }
        if (PostEndsWait(worker)) {
            return false;
        }
        // A stale post: wait on.
    }
    return false;
}

bool WorkerWaitMs(Worker *worker, uint32_t ms) {
    return WorkerWaitUntil(worker, Rilo_GetPreciseNsTime() + static_cast<int64_t>(ms) * kNsPerMs);
}

void WorkerSleepUntil(int64_t deadlineNs) {
    if (t_currentWorker != nullptr) {
        WorkerWaitUntil(t_currentWorker, deadlineNs);
    } else {
        Rilo_SleepUntilNs(deadlineNs);
    }
}

}  // namespace tavo
