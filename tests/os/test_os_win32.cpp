// The tests' OS helpers on Windows.
#include "tests/os/test_os.h"

#include <windows.h>

#include <psapi.h>
#include <tlhelp32.h>

#include <process.h>
#include <stdio.h>
#include <stdlib.h>

namespace testos {

// Thread names are cut here to what the library's own thread call keeps. A test comparing names
// must cut its expected text to this length too, though Windows itself would hold a longer one.
const size_t kThreadNameKeeps = 63;  // what Rilo_ThreadCreate keeps; Windows keeps more

// _putenv_s reports failure as a non-zero errno value, which becomes -1 here. An empty value
// removes the variable, so this call cannot leave one set but empty.
int SetEnv(const char *name, const char *value) {
    return _putenv_s(name, value) == 0 ? 0 : -1;
}

void UnsetEnv(const char *name) {
    _putenv_s(name, "");  // an empty value removes the variable
}

std::string TempDir() {
    char path[MAX_PATH + 1];
    DWORD length = GetTempPathA(sizeof path, path);
    // On success the length leaves out the terminator. If the path does not fit, the call returns
    // the size it needs instead, so a result above MAX_PATH means the buffer holds no usable path.
    if (length == 0 || length > MAX_PATH) {
        return ".";
    }
    // Windows ends the path with a backslash. It is dropped so that a caller can add its own
    // separator: "C:\Temp\" becomes "C:\Temp".
    if (path[length - 1] == '\\') {
        path[length - 1] = '\0';
    }
    return path;
}

int ProcessId() {
    return _getpid();
}

void *MapNoAccessPage(size_t *bytes) {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    *bytes = info.dwPageSize;
    // The page is committed but unreadable and unwritable, so the first touch faults. A null
    // result means failure, although *bytes is set by then.
    return VirtualAlloc(nullptr, *bytes, MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS);
}

void UnmapPage(void *page, size_t) {
    // MEM_RELEASE demands a size of 0 and the address VirtualAlloc returned; it gives back the
    // whole reservation, so the caller's size goes unused.
    VirtualFree(page, 0, MEM_RELEASE);
}

int ThreadCount() {
    // A thread snapshot covers the whole system whatever process id is passed, hence the owner
    // check in the loop.
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return -1;
    }
    const DWORD self = GetCurrentProcessId();
    int count = 0;
    THREADENTRY32 entry;
    // Thread32First fails unless dwSize is set beforehand, and the count would then stay 0.
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID == self) {
            ++count;
        }
    }
    CloseHandle(snapshot);
    return count;
}

namespace {

bool Counters(PROCESS_MEMORY_COUNTERS *counters) {
    counters->cb = sizeof *counters;
    return GetProcessMemoryInfo(GetCurrentProcess(), counters, sizeof *counters) != 0;
}

}  // namespace

bool ResetPeakMemory() {
    return true;  // the peak is the process's; a test runs in a process of its own
}

long MemoryKb() {
    PROCESS_MEMORY_COUNTERS c;
    // PagefileUsage is the memory the process has committed, not what is resident, so trimming the
    // working set does not lower it.
    return Counters(&c) ? static_cast<long>(c.PagefileUsage / 1024) : -1;
}

long PeakMemoryKb() {
    PROCESS_MEMORY_COUNTERS c;
    return Counters(&c) ? static_cast<long>(c.PeakPagefileUsage / 1024) : -1;
}

int RunShell(const std::string &command, std::string *output) {
    // Binary mode keeps carriage returns as the program wrote them. The output has to be read
    // before _pclose, which closes the stream and waits for the program.
    FILE *pipe = _popen(command.c_str(), "rb");
    if (pipe == nullptr) {
        return -1;
    }
    ReadAll(pipe, output);
    return _pclose(pipe);  // the program's exit code
}

std::string CurrentThreadName() {
    typedef HRESULT(WINAPI * GetThreadDescriptionFn)(HANDLE, PWSTR *);
    // The function is looked up at run time because older Windows lacks it; a direct import would
    // stop the program from loading there. A missing function gives an empty name.
    const GetThreadDescriptionFn getDescription = reinterpret_cast<GetThreadDescriptionFn>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
    PWSTR wide = nullptr;
    if (getDescription == nullptr || FAILED(getDescription(GetCurrentThread(), &wide))) {
        return "";
    }
    char name[256] = {};
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, name, sizeof name, nullptr, nullptr);
    // The system allocated the wide string, and the caller has to release it with LocalFree.
    LocalFree(wide);
    return name;
}

size_t CurrentThreadStackBytes() {
    ULONG_PTR low = 0;
    ULONG_PTR high = 0;
    GetCurrentThreadStackLimits(&low, &high);  // the reserved range
    return static_cast<size_t>(high - low);
}

}  // namespace testos
