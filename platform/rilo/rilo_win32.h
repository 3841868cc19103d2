// Helpers shared by the Win32 files of rilo.dll.
#ifndef TAVO_PLATFORM_RILO_WIN32_H
#define TAVO_PLATFORM_RILO_WIN32_H

#include <windows.h>

#include <stdint.h>

namespace rilo {

// Waits until `object` (null: nothing) is signalled or the system monotonic clock
// (MonotonicNs) reaches deadlineNs, on a high-resolution waitable timer where Windows has one
// (Windows 10 1803 and later), else on a plain one. True when the object was signalled (a
// semaphore so taken), false at the deadline or when no timer could be had.
bool WaitUntilMonotonicNs(HANDLE object, int64_t deadlineNs);

}  // namespace rilo

#endif  // TAVO_PLATFORM_RILO_WIN32_H
