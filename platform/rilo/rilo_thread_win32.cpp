// Threads on Win32: _beginthreadex with the requested stack size as its reservation (Windows
// rounds it up to its allocation granularity), named with SetThreadDescription where Windows
// has it (Windows 10 1607 and later).

#include <windows.h>

#include <process.h>

#include <new>

#include "rilo_os.h"

namespace rilo {

struct OsThread {
    HANDLE handle;
    unsigned id;
    void (*entry)(void *);
    void *arg;
};

namespace {

unsigned __stdcall Trampoline(void *raw) {
    OsThread *t = static_cast<OsThread *>(raw);
    t->entry(t->arg);
    return 0;
}

typedef HRESULT(WINAPI *SetThreadDescriptionFn)(HANDLE, PCWSTR);

}  // namespace

OsThread *OsThreadStart(void (*entry)(void *), void *arg, size_t stackBytes) {
    OsThread *t = new (std::nothrow) OsThread{};
    if (t == nullptr) {
        return nullptr;
    }
    t->entry = entry;
    t->arg = arg;
    t->handle = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, static_cast<unsigned>(stackBytes), Trampoline, t,
                                                        STACK_SIZE_PARAM_IS_A_RESERVATION, &t->id));
    if (t->handle == nullptr) {
        delete t;
        return nullptr;
    }
    return t;
}

void OsThreadJoin(OsThread *t) {
    WaitForSingleObject(t->handle, INFINITE);
    CloseHandle(t->handle);
    delete t;
}

bool OsThreadIsCurrent(const OsThread *t) {
    return t->id == GetCurrentThreadId();
}

void OsNameCurrentThread(const char *name) {
    // Looked up at run time: older Windows (and the import libraries) lack it.
    static const SetThreadDescriptionFn setDescription = reinterpret_cast<SetThreadDescriptionFn>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
    wchar_t wide[64];
    if (setDescription != nullptr && MultiByteToWideChar(CP_UTF8, 0, name, -1, wide, 64) > 0) {
        setDescription(GetCurrentThread(), wide);
    }
}

}  // namespace rilo
