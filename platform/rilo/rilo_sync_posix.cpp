// Recursive mutexes and counting semaphores behind pointer-sized handle fields.
//
// Each handle points to a heap record that starts with a tag, so that a cleared or deleted
// handle is refused rather than locked. The semaphore's count is guarded by its own mutex;
// waits run on CLOCK_MONOTONIC so that a change of the wall clock neither shortens nor
// stretches a time limit. A wait to a deadline runs on the one clock, the test clock included.

#include <errno.h>
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <new>

#include "base/rilo.h"
#include "rilo_internal.h"

namespace {

constexpr uint32_t kMutexTag = 0x4D555458u;  // "MUTX"
constexpr uint32_t kSemTag = 0x53454D41u;    // "SEMA"

struct RiloMutex {
    uint32_t tag;
    pthread_mutex_t mutex;  // recursive
    // The holder, so that an unlock by another thread is refused before it reaches pthreads.
    // Only the holder writes it, so a thread reads its own id here only while it holds.
    std::atomic<pthread_t> holder;
    unsigned depth;  // written by the holder only
};

struct RiloSem {
    uint32_t tag;
    pthread_mutex_t mutex;  // guards count
    pthread_cond_t posted;
    uint64_t count;
};

RiloMutex *MutexFrom(const uintptr_t *handle) {
    if (handle == nullptr || *handle == 0) {
        return nullptr;
    }
    RiloMutex *m = reinterpret_cast<RiloMutex *>(*handle);
    return m->tag == kMutexTag ? m : nullptr;
}

RiloSem *SemFrom(const uintptr_t *handle) {
    if (handle == nullptr || *handle == 0) {
        return nullptr;
    }
    RiloSem *s = reinterpret_cast<RiloSem *>(*handle);
    return s->tag == kSemTag ? s : nullptr;
}

struct timespec DeadlineAfterMs(int ms) {
    return rilo::MonotonicTimespec(rilo::MonotonicNs() + static_cast<int64_t>(ms) * 1000000);
}

// Takes one count without waiting: 0 when taken, kTimedOut when there was none.
int TryTake(RiloSem *s) {
    pthread_mutex_lock(&s->mutex);
    const bool taken = s->count > 0;
    if (taken) {
        --s->count;
    }
    pthread_mutex_unlock(&s->mutex);
    return taken ? 0 : rilo::kTimedOut;
}

// Takes one count, waiting for a post until the CLOCK_MONOTONIC deadline (null: no limit).
// 0 when taken, kTimedOut when the deadline passed first.
int TakeBefore(RiloSem *s, const struct timespec *deadline) {
    int result = 0;
    pthread_mutex_lock(&s->mutex);
    while (s->count == 0) {
        if (deadline == nullptr) {
            pthread_cond_wait(&s->posted, &s->mutex);
        } else if (pthread_cond_timedwait(&s->posted, &s->mutex, deadline) == ETIMEDOUT) {
            // A post that raced with the time limit still counts.
            if (s->count == 0) {
                result = rilo::kTimedOut;
            }
            break;
        }
    }
    if (result == 0) {
        --s->count;
    }
    pthread_mutex_unlock(&s->mutex);
    return result;
}

}  // namespace

extern "C" {

int Rilo_MutexCreate(uintptr_t *handle) {
    if (handle == nullptr) {
        return rilo::kFail;
    }
    RiloMutex *m = new (std::nothrow) RiloMutex;
    if (m == nullptr) {
        return rilo::kFail;
    }
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&m->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    m->holder.store(pthread_t{}, std::memory_order_relaxed);
    m->depth = 0;
    m->tag = kMutexTag;
    *handle = reinterpret_cast<uintptr_t>(m);
    return 0;
}

int Rilo_MutexLock(uintptr_t *handle) {
    RiloMutex *m = MutexFrom(handle);
    if (m == nullptr) {
        return rilo::kFail;
    }
    if (pthread_mutex_lock(&m->mutex) != 0) {
        return rilo::kFail;
    }
    m->holder.store(pthread_self(), std::memory_order_relaxed);
    ++m->depth;
    return 0;
}

int Rilo_MutexUnLock(uintptr_t *handle) {
    RiloMutex *m = MutexFrom(handle);
    if (m == nullptr) {
        return rilo::kFail;
    }
    if (!pthread_equal(m->holder.load(std::memory_order_relaxed), pthread_self())) {
        return rilo::kFail;
    }
    if (--m->depth == 0) {
        m->holder.store(pthread_t{}, std::memory_order_relaxed);
    }
    return pthread_mutex_unlock(&m->mutex) == 0 ? 0 : rilo::kFail;
}

int Rilo_MutexDelete(uintptr_t *handle) {
    RiloMutex *m = MutexFrom(handle);
    if (m == nullptr) {
        return rilo::kFail;
    }
    m->tag = 0;
    pthread_mutex_destroy(&m->mutex);
    delete m;
    *handle = 0;
    return 0;
}

int Rilo_SemCreate(uintptr_t *handle) {
    if (handle == nullptr) {
        return rilo::kFail;
    }
    RiloSem *s = new (std::nothrow) RiloSem;
    if (s == nullptr) {
        return rilo::kFail;
    }
    pthread_mutex_init(&s->mutex, nullptr);
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&s->posted, &attr);
    pthread_condattr_destroy(&attr);
    s->count = 0;
    s->tag = kSemTag;
    *handle = reinterpret_cast<uintptr_t>(s);
    return 0;
}

int Rilo_SemWait(uintptr_t *handle, int timeoutMs) {
    RiloSem *s = SemFrom(handle);
    if (s == nullptr) {
        return rilo::kFail;
    }
    // -1 waits without limit; any other negative limit is taken as 0 (a plain test).
    const struct timespec deadline = DeadlineAfterMs(timeoutMs < 0 ? 0 : timeoutMs);
    return TakeBefore(s, timeoutMs == -1 ? nullptr : &deadline);
}

int Rilo_SemWaitUntilNs(uintptr_t *handle, int64_t deadlineNs) {
    RiloSem *s = SemFrom(handle);
    if (s == nullptr) {
        return rilo::kFail;
    }
    if (rilo::TestClockIsSet()) {
        // No real wait on the test clock: a post already made is taken, otherwise the wait
        // runs out at once and time moves on to its deadline.
        if (TryTake(s) == 0) {
            return 0;
        }
        rilo::TestClockAdvanceTo(deadlineNs);
        return rilo::kTimedOut;
    }
    const struct timespec deadline = rilo::RealDeadlineTimespec(deadlineNs);
    return TakeBefore(s, &deadline);
}

int Rilo_SemPost(uintptr_t *handle) {
    RiloSem *s = SemFrom(handle);
    if (s == nullptr) {
        return rilo::kFail;
    }
    pthread_mutex_lock(&s->mutex);
    ++s->count;
    pthread_cond_signal(&s->posted);
    pthread_mutex_unlock(&s->mutex);
    return 0;
}

int Rilo_SemDelete(uintptr_t *handle) {
    RiloSem *s = SemFrom(handle);
    if (s == nullptr) {
        return rilo::kFail;
    }
    s->tag = 0;
    pthread_cond_destroy(&s->posted);
    pthread_mutex_destroy(&s->mutex);
    delete s;
    *handle = 0;
    return 0;
}

}  // extern "C"
