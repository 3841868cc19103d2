// Recursive mutexes and counting semaphores behind pointer-sized handle fields, on Win32.
//
// Each handle points to a heap record that starts with a tag, so that a cleared or deleted
// handle is refused rather than locked. A mutex is a critical section (recursive by nature); a
// semaphore is a Win32 semaphore, and a wait with a time limit waits for it and a
// high-resolution timer together (rilo_clock_win32.cpp), so that limits keep to the
// microsecond rather than the scheduler's tick. Deadlines run on the one clock, the test clock
// included.

#include <windows.h>

#include <limits.h>

#include <atomic>
#include <new>

#include "base/rilo.h"
#include "rilo_internal.h"
#include "rilo_win32.h"

namespace {

constexpr uint32_t kMutexTag = 0x4D555458u;  // "MUTX"
constexpr uint32_t kSemTag = 0x53454D41u;    // "SEMA"
constexpr int64_t kNsPerMs = 1000000;

struct RiloMutex {
    uint32_t tag;
    CRITICAL_SECTION section;
    // The holder's thread id, so that an unlock by another thread is refused before it reaches
    // the critical section. Only the holder writes it, so a thread reads its own id here only
    // while it holds.
    std::atomic<DWORD> holder;
    unsigned depth;  // written by the holder only
};

struct RiloSem {
    uint32_t tag;
    HANDLE semaphore;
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

bool TryTake(RiloSem *s) {
    return WaitForSingleObject(s->semaphore, 0) == WAIT_OBJECT_0;
}

// Takes one count, waiting for a post until the monotonic clock reads deadlineNs. 0 when
// taken, kTimedOut when the deadline passed first.
int TakeBefore(RiloSem *s, int64_t deadlineNs) {
    if (TryTake(s) || rilo::WaitUntilMonotonicNs(s->semaphore, deadlineNs)) {
        return 0;
    }
    // A post that raced with the time limit still counts.
    return TryTake(s) ? 0 : rilo::kTimedOut;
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
    InitializeCriticalSection(&m->section);
    m->holder.store(0, std::memory_order_relaxed);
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
    EnterCriticalSection(&m->section);
    m->holder.store(GetCurrentThreadId(), std::memory_order_relaxed);
    ++m->depth;
    return 0;
}

int Rilo_MutexUnLock(uintptr_t *handle) {
    RiloMutex *m = MutexFrom(handle);
    if (m == nullptr) {
        return rilo::kFail;
    }
    if (m->holder.load(std::memory_order_relaxed) != GetCurrentThreadId()) {
        return rilo::kFail;
    }
    if (--m->depth == 0) {
        m->holder.store(0, std::memory_order_relaxed);
    }
    LeaveCriticalSection(&m->section);
    return 0;
}

int Rilo_MutexDelete(uintptr_t *handle) {
    RiloMutex *m = MutexFrom(handle);
    if (m == nullptr) {
        return rilo::kFail;
    }
    m->tag = 0;
    DeleteCriticalSection(&m->section);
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
    s->semaphore = CreateSemaphoreW(nullptr, 0, LONG_MAX, nullptr);
    if (s->semaphore == nullptr) {
        delete s;
        return rilo::kFail;
    }
    s->tag = kSemTag;
    *handle = reinterpret_cast<uintptr_t>(s);
    return 0;
}

int Rilo_SemWait(uintptr_t *handle, int timeoutMs) {
    RiloSem *s = SemFrom(handle);
    if (s == nullptr) {
        return rilo::kFail;
    }
    if (timeoutMs == -1) {
        return WaitForSingleObject(s->semaphore, INFINITE) == WAIT_OBJECT_0 ? 0 : rilo::kFail;
    }
    // Any other negative limit is taken as 0 (a plain test).
    const int64_t limitNs = static_cast<int64_t>(timeoutMs < 0 ? 0 : timeoutMs) * kNsPerMs;
    return TakeBefore(s, rilo::MonotonicNs() + limitNs);
}

int Rilo_SemWaitUntilNs(uintptr_t *handle, int64_t deadlineNs) {
    RiloSem *s = SemFrom(handle);
    if (s == nullptr) {
        return rilo::kFail;
    }
    if (rilo::TestClockIsSet()) {
        // No real wait on the test clock: a post already made is taken, otherwise the wait
        // runs out at once and time moves on to its deadline.
        if (TryTake(s)) {
            return 0;
        }
        rilo::TestClockAdvanceTo(deadlineNs);
        return rilo::kTimedOut;
    }
    return TakeBefore(s, rilo::RealToMonotonicNs(deadlineNs));
}

int Rilo_SemPost(uintptr_t *handle) {
    RiloSem *s = SemFrom(handle);
    if (s == nullptr) {
        return rilo::kFail;
    }
    return ReleaseSemaphore(s->semaphore, 1, nullptr) ? 0 : rilo::kFail;
}

int Rilo_SemDelete(uintptr_t *handle) {
    RiloSem *s = SemFrom(handle);
    if (s == nullptr) {
        return rilo::kFail;
    }
    s->tag = 0;
    CloseHandle(s->semaphore);
    delete s;
    *handle = 0;
    return 0;
}

}  // extern "C"
