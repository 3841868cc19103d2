// Start-up and the module registry.
//
// The host starts and stops the system from one thread, but modules may register from any;
// g_sysMutex guards every field below. Module callbacks are called without the lock, so a
// callback may register or unregister modules itself.
//
// The other services (logging, clock, threads, locks, lists, pools) need no start-up: they
// work before Rilo_SysInit and after Rilo_SysDestroy, so that a host's late log line or a
// frame released after shut-down does no harm.

#include <stdio.h>

#include <map>
#include <mutex>
#include <string>

#include "base/rilo.h"
#include "rilo_internal.h"
#include "rilo_seams.h"

namespace {

struct Module {
    std::string name;
    RiloPidCallback callback;
};

std::mutex g_sysMutex;
bool g_started = false;
std::string g_workPath;
std::string g_cachePath;
std::map<int, Module> g_modules;

}  // namespace

extern "C" {

int Rilo_SysInit(const char *workPath, const char *cachePath) {
    RILO_SEAM_TRACE("Rilo_SysInit");
    if (RILO_SEAM_FAIL(RILO_FAIL_SYS_INIT)) {
        return rilo::kFail;
    }
    std::lock_guard<std::mutex> lock(g_sysMutex);
    // A second start keeps the running system and takes the newer paths.
    g_started = true;
    g_workPath = workPath != nullptr ? workPath : "";
    g_cachePath = cachePath != nullptr ? cachePath : "";
    return 0;
}

void Rilo_SysDestroy(void) {
    RILO_SEAM_TRACE("Rilo_SysDestroy");
    std::lock_guard<std::mutex> lock(g_sysMutex);
    g_started = false;
    g_modules.clear();
    g_workPath.clear();
    g_cachePath.clear();
}

int Rilo_PidRegister(int pid, const char *name, int reserved, RiloPidCallback callback) {
    (void)reserved;
    RILO_SEAM_TRACE("Rilo_PidRegister");
    if (pid < 0 || name == nullptr || callback == nullptr || RILO_SEAM_FAIL(RILO_FAIL_PID_REGISTER)) {
        return rilo::kFail;
    }
    std::lock_guard<std::mutex> lock(g_sysMutex);
    if (!g_started || g_modules.count(pid) != 0) {
        return rilo::kFail;
    }
    g_modules[pid] = Module{name, callback};
    return 0;
}

int Rilo_PidUnregister(int pid) {
    RILO_SEAM_TRACE("Rilo_PidUnregister");
    std::lock_guard<std::mutex> lock(g_sysMutex);
    return g_modules.erase(pid) != 0 ? 0 : rilo::kFail;
}

#ifdef TAVO_TEST_SEAMS

int RiloTest_SysStarted(void) {
    std::lock_guard<std::mutex> lock(g_sysMutex);
    return g_started ? 1 : 0;
}

int RiloTest_PidRegistered(int pid, char *name, size_t nameSize) {
    std::lock_guard<std::mutex> lock(g_sysMutex);
    auto found = g_modules.find(pid);
    if (found == g_modules.end()) {
        return 0;
    }
    if (name != nullptr && nameSize > 0) {
        snprintf(name, nameSize, "%s", found->second.name.c_str());
    }
    return 1;
}

int RiloTest_PidSendMessage(int pid, void *msg) {
    RiloPidCallback callback = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_sysMutex);
        auto found = g_modules.find(pid);
        if (found == g_modules.end()) {
            return rilo::kFail;
        }
        callback = found->second.callback;
    }
    return callback(msg);
}

#endif  // TAVO_TEST_SEAMS

}  // extern "C"
