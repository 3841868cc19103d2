// Mutexes and semaphores on Win32: a critical section (recursive by nature); a Win32 semaphore,
// whose time-limited waits wait for it and a high-resolution timer together
// (rilo_clock_win32.cpp), so that limits keep to the microsecond rather than the scheduler's
// tick.

#include <windows.h>

#include <limits.h>

#include <new>

#include "rilo_os.h"
#include "rilo_win32.h"

namespace rilo {

struct OsMutex {
    CRITICAL_SECTION section;
};

struct OsSem {
    HANDLE semaphore;
};

OsMutex *OsMutexCreate() {
    OsMutex *m = new (std::nothrow) OsMutex;
    if (m != nullptr) {
        InitializeCriticalSection(&m->section);
    }
    return m;
}

bool OsMutexLock(OsMutex *m) {
    EnterCriticalSection(&m->section);
    return true;
}

bool OsMutexUnlock(OsMutex *m) {
    LeaveCriticalSection(&m->section);
    return true;
}

void OsMutexDelete(OsMutex *m) {
    DeleteCriticalSection(&m->section);
    delete m;
}

uintptr_t OsCurrentThread() {
    return GetCurrentThreadId();
}

OsSem *OsSemCreate() {
    OsSem *s = new (std::nothrow) OsSem;
    if (s == nullptr) {
        return nullptr;
    }
    s->semaphore = CreateSemaphoreW(nullptr, 0, LONG_MAX, nullptr);
    if (s->semaphore == nullptr) {
        delete s;
        return nullptr;
    }
    return s;
}

bool OsSemPost(OsSem *s) {
    return ReleaseSemaphore(s->semaphore, 1, nullptr) != 0;
}

bool OsSemTryTake(OsSem *s) {
    return WaitForSingleObject(s->semaphore, 0) == WAIT_OBJECT_0;
}

bool OsSemTake(OsSem *s) {
    return WaitForSingleObject(s->semaphore, INFINITE) == WAIT_OBJECT_0;
}

bool OsSemTakeBefore(OsSem *s, int64_t deadlineNs) {
    // A post that raced with the time limit still counts.
    return OsSemTryTake(s) || WaitUntilMonotonicNs(s->semaphore, deadlineNs) || OsSemTryTake(s);
}

void OsSemDelete(OsSem *s) {
    CloseHandle(s->semaphore);
    delete s;
}

}  // namespace rilo
