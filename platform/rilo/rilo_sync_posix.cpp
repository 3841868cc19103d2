// Mutexes and semaphores on pthreads: a recursive pthread mutex; a count under a mutex with a
// condition variable on CLOCK_MONOTONIC for the semaphore.

#include <errno.h>
#include <pthread.h>
#include <time.h>

#include <new>

#include "rilo_internal.h"
#include "rilo_os.h"

namespace rilo {

// Wraps pthread mutexes and semaphores in objects that each Create allocates, answering null when
// memory runs out, and the matching Delete destroys and frees, so no thread may still be using
// them by then. Posts and takes of a semaphore meet in one count: a post adds one and wakes a
// waiter, a take subtracts one. A post made before any take is therefore kept.
struct OsMutex {
    pthread_mutex_t mutex;
};

struct OsSem {
    pthread_mutex_t mutex;  // guards count
    pthread_cond_t posted;
    uint64_t count;
};

OsMutex *OsMutexCreate() {
    OsMutex *m = new (std::nothrow) OsMutex;
    if (m == nullptr) {
        return nullptr;
    }
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // The thread holding the mutex may lock it again; another thread gets in only after as many
    // unlocks as locks.
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&m->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    return m;
}

bool OsMutexLock(OsMutex *m) {
    return pthread_mutex_lock(&m->mutex) == 0;
}

bool OsMutexUnlock(OsMutex *m) {
    return pthread_mutex_unlock(&m->mutex) == 0;
}

void OsMutexDelete(OsMutex *m) {
    pthread_mutex_destroy(&m->mutex);
    delete m;
}

uintptr_t OsCurrentThread() {
    return static_cast<uintptr_t>(pthread_self());
}

OsSem *OsSemCreate() {
    OsSem *s = new (std::nothrow) OsSem;
    if (s == nullptr) {
        return nullptr;
    }
    pthread_mutex_init(&s->mutex, nullptr);
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    // Must precede pthread_cond_init, which reads the attribute; setting the wall clock then
    // cannot stretch or cut a timed wait.
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&s->posted, &attr);
    pthread_condattr_destroy(&attr);
    s->count = 0;
    return s;
}

bool OsSemPost(OsSem *s) {
    pthread_mutex_lock(&s->mutex);
    ++s->count;
    pthread_cond_signal(&s->posted);
    pthread_mutex_unlock(&s->mutex);
    return true;
}

bool OsSemTryTake(OsSem *s) {
    pthread_mutex_lock(&s->mutex);
    const bool taken = s->count > 0;
    if (taken) {
        --s->count;
    }
    pthread_mutex_unlock(&s->mutex);
    return taken;
}

bool OsSemTake(OsSem *s) {
    pthread_mutex_lock(&s->mutex);
    // The wait gives up the mutex while asleep. Wake-ups can be spurious, or another take may
    // empty the count first, so count is tested again.
    while (s->count == 0) {
        pthread_cond_wait(&s->posted, &s->mutex);
    }
    --s->count;
    pthread_mutex_unlock(&s->mutex);
    return true;
}

bool OsSemTakeBefore(OsSem *s, int64_t deadlineNs) {
    const struct timespec deadline = MonotonicTimespec(deadlineNs);
    bool taken = true;
    pthread_mutex_lock(&s->mutex);
    // With a count at hand even a past deadline succeeds, since the loop is never entered.
    while (s->count == 0) {
        if (pthread_cond_timedwait(&s->posted, &s->mutex, &deadline) == ETIMEDOUT) {
            taken = s->count > 0;  // a post that raced with the time limit still counts
            break;
        }
    }
    if (taken) {
        --s->count;
    }
    pthread_mutex_unlock(&s->mutex);
    return taken;
}

void OsSemDelete(OsSem *s) {
    pthread_cond_destroy(&s->posted);
    pthread_mutex_destroy(&s->mutex);
    delete s;
}

}  // namespace rilo
