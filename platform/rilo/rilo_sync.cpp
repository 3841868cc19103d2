// Recursive mutexes and counting semaphores behind pointer-sized handle fields, on the OS
// primitives of rilo_os.h.
//
// Each handle points to a heap record that starts with a tag, so that a cleared or deleted
// handle is refused rather than locked. Time limits run on the system monotonic clock, so that
// a change of the wall clock neither shortens nor stretches them; a wait to a deadline runs on
// the one clock, the test clock included.

#include <atomic>
#include <new>

#include "base/rilo.h"
#include "rilo_internal.h"
#include "rilo_os.h"

namespace {

constexpr uint32_t kMutexTag = 0x4D555458u;  // "MUTX"
constexpr uint32_t kSemTag = 0x53454D41u;    // "SEMA"
constexpr int64_t kNsPerMs = 1000000;

struct RiloMutex {
    uint32_t tag;
    rilo::OsMutex *os;
    // The holder, so that an unlock by another thread is refused before it reaches the OS.
    // Only the holder writes it, so a thread reads its own id here only while it holds.
    std::atomic<uintptr_t> holder;
    unsigned depth;  // written by the holder only
};

struct RiloSem {
    uint32_t tag;
    rilo::OsSem *os;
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

int TakeBefore(RiloSem *s, int64_t monotonicDeadlineNs) {
    return rilo::OsSemTakeBefore(s->os, monotonicDeadlineNs) ? 0 : rilo::kTimedOut;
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
    m->os = rilo::OsMutexCreate();
    if (m->os == nullptr) {
        delete m;
        return rilo::kFail;
    }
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
    if (!rilo::OsMutexLock(m->os)) {
        return rilo::kFail;
    }
    m->holder.store(rilo::OsCurrentThread(), std::memory_order_relaxed);
    ++m->depth;
    return 0;
}

int Rilo_MutexUnLock(uintptr_t *handle) {
    RiloMutex *m = MutexFrom(handle);
    if (m == nullptr || m->holder.load(std::memory_order_relaxed) != rilo::OsCurrentThread()) {
        return rilo::kFail;
    }
    if (--m->depth == 0) {
        m->holder.store(0, std::memory_order_relaxed);
    }
    return rilo::OsMutexUnlock(m->os) ? 0 : rilo::kFail;
}

int Rilo_MutexDelete(uintptr_t *handle) {
    RiloMutex *m = MutexFrom(handle);
    if (m == nullptr) {
        return rilo::kFail;
    }
    m->tag = 0;
    rilo::OsMutexDelete(m->os);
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
    s->os = rilo::OsSemCreate();
    if (s->os == nullptr) {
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
        return rilo::OsSemTake(s->os) ? 0 : rilo::kFail;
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
        if (rilo::OsSemTryTake(s->os)) {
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
    return rilo::OsSemPost(s->os) ? 0 : rilo::kFail;
}

int Rilo_SemDelete(uintptr_t *handle) {
    RiloSem *s = SemFrom(handle);
    if (s == nullptr) {
        return rilo::kFail;
    }
    s->tag = 0;
    rilo::OsSemDelete(s->os);
    delete s;
    *handle = 0;
    return 0;
}

}  // extern "C"
