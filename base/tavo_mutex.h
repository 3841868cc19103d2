// The platform's recursive mutex as a capability the compiler checks (Clang's thread-safety
// analysis, -Wthread-safety; the attributes are empty for other compilers).
//
// A record's mutex is a tavo::Mutex; the fields it guards say so with TAVO_GUARDED_BY, and a
// function that must be called with a lock held, or without it, says so with TAVO_REQUIRES or
// TAVO_EXCLUDES on its declaration. The Rilo_Mutex* calls on a tavo::Mutex are the platform's
// (overloads below), so they lock and unlock the capability for the analysis.
//
// Where the analysis cannot follow, one line at the place says why, with
// TAVO_NO_THREAD_SAFETY_ANALYSIS on that function alone: a record made or torn down while no
// other thread can reach it, or a lock taken through a pointer the analysis cannot name.
#ifndef TAVO_BASE_TAVO_MUTEX_H
#define TAVO_BASE_TAVO_MUTEX_H

#include <cstdint>

#include "base/rilo.h"

#if defined(__clang__)
#define TAVO_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define TAVO_THREAD_ATTRIBUTE(x)
#endif

#define TAVO_CAPABILITY(name) TAVO_THREAD_ATTRIBUTE(capability(name))
#define TAVO_GUARDED_BY(m) TAVO_THREAD_ATTRIBUTE(guarded_by(m))
#define TAVO_PT_GUARDED_BY(m) TAVO_THREAD_ATTRIBUTE(pt_guarded_by(m))
#define TAVO_REQUIRES(...) TAVO_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define TAVO_EXCLUDES(...) TAVO_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
#define TAVO_ACQUIRE(...) TAVO_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define TAVO_RELEASE(...) TAVO_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
#define TAVO_ACQUIRED_BEFORE(...) TAVO_THREAD_ATTRIBUTE(acquired_before(__VA_ARGS__))
#define TAVO_ACQUIRED_AFTER(...) TAVO_THREAD_ATTRIBUTE(acquired_after(__VA_ARGS__))
#define TAVO_NO_THREAD_SAFETY_ANALYSIS TAVO_THREAD_ATTRIBUTE(no_thread_safety_analysis)

namespace tavo {

// A plain record (zero-filled by Rilo_MallocClr like the records that hold it): the platform
// mutex's handle, 0 before Rilo_MutexCreate and after Rilo_MutexDelete.
struct TAVO_CAPABILITY("mutex") Mutex {
    uintptr_t handle;
};

}  // namespace tavo

inline int Rilo_MutexCreate(tavo::Mutex *mutex) {
    return Rilo_MutexCreate(&mutex->handle);
}
inline int Rilo_MutexDelete(tavo::Mutex *mutex) {
    return Rilo_MutexDelete(&mutex->handle);
}
inline int Rilo_MutexLock(tavo::Mutex *mutex) TAVO_ACQUIRE(mutex) TAVO_NO_THREAD_SAFETY_ANALYSIS {
    return Rilo_MutexLock(&mutex->handle);
}
inline int Rilo_MutexUnLock(tavo::Mutex *mutex) TAVO_RELEASE(mutex) TAVO_NO_THREAD_SAFETY_ANALYSIS {
    return Rilo_MutexUnLock(&mutex->handle);
}

#endif  // TAVO_BASE_TAVO_MUTEX_H
