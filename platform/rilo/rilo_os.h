// The OS primitives under librilo's threads, mutexes and semaphores, one file per OS:
// rilo_sync_posix.cpp and rilo_thread_posix.cpp on pthreads, rilo_sync_win32.cpp and
// rilo_thread_win32.cpp on Win32. What does not differ between the OSes (the handle checks,
// the holder bookkeeping, the test clock, the table of live threads) is rilo_sync.cpp and
// rilo_thread.cpp.
#ifndef TAVO_PLATFORM_RILO_OS_H
#define TAVO_PLATFORM_RILO_OS_H

#include <stddef.h>
#include <stdint.h>

namespace rilo {

// A recursive mutex; create answers null without memory, lock and unlock false when the OS
// refused.
struct OsMutex;
OsMutex *OsMutexCreate();
bool OsMutexLock(OsMutex *mutex);
bool OsMutexUnlock(OsMutex *mutex);
void OsMutexDelete(OsMutex *mutex);
// The calling thread, as a value no other live thread has; never 0.
uintptr_t OsCurrentThread();

// A counting semaphore, created at 0; create answers null without memory or handles, post and
// take false when the OS refused.
struct OsSem;
OsSem *OsSemCreate();
bool OsSemPost(OsSem *sem);
bool OsSemTryTake(OsSem *sem);
bool OsSemTake(OsSem *sem);  // waits without a limit
// Takes one count, waiting until the system monotonic clock (MonotonicNs) reads deadlineNs;
// false when the deadline passed first. A post that races with the deadline still counts.
bool OsSemTakeBefore(OsSem *sem, int64_t deadlineNs);
void OsSemDelete(OsSem *sem);

// A thread running entry(arg) on a stack of stackBytes (0: the default), or null when it
// could not start; join waits for its end and releases it.
struct OsThread;
OsThread *OsThreadStart(void (*entry)(void *), void *arg, size_t stackBytes);
void OsThreadJoin(OsThread *thread);
bool OsThreadIsCurrent(const OsThread *thread);
// Names the calling thread, as much of the name as the OS keeps.
void OsNameCurrentThread(const char *name);

}  // namespace rilo

#endif  // TAVO_PLATFORM_RILO_OS_H
