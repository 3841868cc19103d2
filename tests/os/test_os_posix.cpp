// The tests' OS helpers on Linux.
#include "tests/os/test_os.h"

#include <dirent.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

namespace testos {

const size_t kThreadNameKeeps = 15;  // the kernel keeps 15 characters

int SetEnv(const char *name, const char *value) {
    // The 1 asks setenv to replace a value that is already set.
    return setenv(name, value, 1);
}

void UnsetEnv(const char *name) {
    unsetenv(name);
}

std::string TempDir() {
    const char *dir = getenv("TMPDIR");
    // An empty TMPDIR counts as unset; otherwise file names built on it would start at the root
    // folder.
    return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

int ProcessId() {
    return static_cast<int>(getpid());
}

void *MapNoAccessPage(size_t *bytes) {
    *bytes = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // PROT_NONE maps the page without any access rights, so a read or write raises a signal. mmap
    // reports failure as MAP_FAILED, which is not null, so it is translated for the caller.
    void *page = mmap(nullptr, *bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return page == MAP_FAILED ? nullptr : page;
}

void UnmapPage(void *page, size_t bytes) {
    munmap(page, bytes);
}

int ThreadCount() {
    int count = 0;
    DIR *dir = opendir("/proc/self/task");
    if (dir == nullptr) {
        return -1;
    }
    while (dirent *entry = readdir(dir)) {
        // Each thread has a folder here named by its id; this skips the entries "." and "..".
        if (entry->d_name[0] != '.') {
            ++count;
        }
    }
    closedir(dir);
    return count;
}

namespace {

// Kilobytes of a field of /proc/self/status ("VmRSS", "VmHWM"), or -1.
long StatusKb(const std::string &field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // Comparing with the colon included keeps a field from matching a longer name that begins
        // the same way. atol then skips the blanks and stops before the unit.
        if (line.compare(0, field.size() + 1, field + ":") == 0) {
            return atol(line.c_str() + field.size() + 1);
        }
    }
    return -1;
}

}  // namespace

bool ResetPeakMemory() {
    std::ofstream clear("/proc/self/clear_refs");
    // Writing 5 makes the kernel set the peak back to the present resident size. The flush sends
    // it at once, so that good() reports whether the kernel took it.
    clear << "5";
    clear.flush();
    return clear.good();
}

long MemoryKb() {
    return StatusKb("VmRSS");
}

long PeakMemoryKb() {
    return StatusKb("VmHWM");
}

int RunShell(const std::string &command, std::string *output) {
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return -1;
    }
    // Reading to the end before pclose keeps the command from blocking on a full pipe. A command
    // ended by a signal gives -1.
    ReadAll(pipe, output);
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string CurrentThreadName() {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

size_t CurrentThreadStackBytes() {
    pthread_attr_t attr;
    size_t bytes = 0;
    // Fills attr with the running thread's actual attributes; it has to be destroyed afterwards.
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &bytes);
    pthread_attr_destroy(&attr);
    return bytes;
}

}  // namespace testos
