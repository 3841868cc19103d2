// One worker thread's lifecycle (see worker.h).
//
// Threads: host threads call Start and Stop; the loop runs on the worker's thread and calls
// WorkerShouldRun and the waits.
// Locks: controlMutex serialises Start and Stop and is held across the join; the loop never
// takes it. `thread` is written under it; `run` is an atomic the loop reads without a lock.

#include "base/worker.h"

namespace tavo {

namespace {

constexpr int kWorkerPriority = 2;
constexpr size_t kWorkerStack = 0x80000;  // 512 KiB
constexpr int64_t kNsPerMs = 1000000;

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

}  // namespace

int WorkerInit(Worker *worker, const char *name, RiloThreadEntry entry, void *arg) {
    worker->name = name;
    worker->entry = entry;
    worker->arg = arg;
    worker->thread = 0;
    worker->run.store(0);
    if (Rilo_MutexCreate(&worker->controlMutex) != 0 || Rilo_SemCreate(&worker->wakeSem) != 0) {
        return 1;
    }
    return 0;
}

void WorkerRelease(Worker *worker) {
    if (worker->wakeSem != 0) {
        Rilo_SemDelete(&worker->wakeSem);
    }
    if (worker->controlMutex != 0) {
        Rilo_MutexDelete(&worker->controlMutex);
    }
}

void WorkerLockControl(Worker *worker) {
    Rilo_MutexLock(&worker->controlMutex);
}

void WorkerUnlockControl(Worker *worker) {
    Rilo_MutexUnLock(&worker->controlMutex);
}

int WorkerStart_unlocked(Worker *worker) {
    if (worker->thread != 0) {
        return 0;  // one thread per worker
    }
    DrainWakeups(worker);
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

bool WorkerShouldRun(const Worker *worker) {
    return worker->run.load() != 0;
}

bool WorkerIsCurrentThread(const Worker *worker) {
    return worker != nullptr && t_currentWorker == worker;
}

bool WorkerWaitUntil(Worker *worker, int64_t deadlineNs) {
    while (WorkerShouldRun(worker)) {
        const int result = Rilo_SemWaitUntilNs(&worker->wakeSem, deadlineNs);
        if (result == 1) {
            return WorkerShouldRun(worker);
        }
        if (result != 0) {  // no semaphore: sleep without the wake-up
            Rilo_SleepUntilNs(deadlineNs);
            return WorkerShouldRun(worker);
        }
        // Posted: a Stop (the loop test ends the wait) or a stale post (wait on).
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
