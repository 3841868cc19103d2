// Threads on Win32: _beginthreadex with the requested stack size, named with
// SetThreadDescription where Windows has it (Windows 10 1607 and later).
//
// Any thread may create or delete threads. ThreadTable::mutex guards ThreadTable::live, the
// set of live handles, so that a stale or repeated Rilo_ThreadDelete is refused instead of
// waiting on a closed handle. A record is written before its thread starts and read by that
// thread only (entry, arg, name) or after the wait (result), so it needs no lock of its own.

#include <windows.h>

#include <process.h>
#include <stdio.h>

#include <mutex>
#include <new>
#include <unordered_set>

#include "base/rilo.h"
#include "rilo_internal.h"
#include "rilo_seams.h"

namespace {

struct RiloThread {
    HANDLE handle;
    unsigned id;
    char name[64];
    RiloThreadEntry entry;
    void *arg;
    int result;
};

struct ThreadTable {
    std::mutex mutex;
    std::unordered_set<RiloThread *> live;
};

// Never destroyed: a host thread may still create or delete threads while the process exits.
ThreadTable &Threads() {
    return rilo::NeverDestroyed<ThreadTable>();
}

typedef HRESULT(WINAPI *SetThreadDescriptionFn)(HANDLE, PCWSTR);

void NameCurrentThread(const char *name) {
    // Looked up at run time: older Windows (and the import libraries) lack it.
    static const SetThreadDescriptionFn setDescription = reinterpret_cast<SetThreadDescriptionFn>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
    wchar_t wide[64];
    if (setDescription != nullptr && MultiByteToWideChar(CP_UTF8, 0, name, -1, wide, 64) > 0) {
        setDescription(GetCurrentThread(), wide);
    }
}

unsigned __stdcall ThreadMain(void *raw) {
    RiloThread *t = static_cast<RiloThread *>(raw);
    if (t->name[0] != '\0') {
        NameCurrentThread(t->name);
    }
    t->result = t->entry(t->arg);
    return 0;
}

}  // namespace

extern "C" {

int Rilo_ThreadCreate(const char *name, int priority, size_t stackSize, RiloThreadEntry entry, void *arg, int flags,
                      uintptr_t *handle) {
    // Every thread runs at the normal priority, as on Linux.
    (void)priority;
    (void)flags;
    if (handle == nullptr || entry == nullptr) {
        return rilo::kFail;
    }
    *handle = 0;
    if (RILO_SEAM_FAIL(RILO_FAIL_THREAD_CREATE)) {
        return rilo::kFail;
    }
    RiloThread *t = new (std::nothrow) RiloThread{};
    if (t == nullptr) {
        return rilo::kFail;
    }
    snprintf(t->name, sizeof t->name, "%s", name != nullptr ? name : "");
    t->entry = entry;
    t->arg = arg;
    // The size reserves the stack (Windows rounds it up to its allocation granularity); 0
    // takes the program's default.
    t->handle = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, static_cast<unsigned>(stackSize), ThreadMain, t,
                                                        STACK_SIZE_PARAM_IS_A_RESERVATION, &t->id));
    if (t->handle == nullptr) {
        delete t;
        return rilo::kFail;
    }
    {
        std::lock_guard<std::mutex> lock(Threads().mutex);
        Threads().live.insert(t);
    }
    *handle = reinterpret_cast<uintptr_t>(t);
    return 0;
}

int Rilo_ThreadDelete(uintptr_t handle) {
    RiloThread *t = reinterpret_cast<RiloThread *>(handle);
    {
        std::lock_guard<std::mutex> lock(Threads().mutex);
        auto found = Threads().live.find(t);
        // A thread cannot wait for its own end.
        if (found == Threads().live.end() || t->id == GetCurrentThreadId()) {
            return rilo::kFail;
        }
        Threads().live.erase(found);
    }
    WaitForSingleObject(t->handle, INFINITE);
    CloseHandle(t->handle);
    delete t;
    return 0;
}

}  // extern "C"
