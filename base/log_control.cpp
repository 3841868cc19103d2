// Tavo_SetLogLevel, Tavo_SetLogSink and TAVO_LOG_LEVEL: the level and the sink live in the
// OS-abstraction library; this file forwards the host's choices and adapts its callback.
//
// Locks: g_hostSinkMutex guards g_hostSink and is held across Rilo_LogSetSink, so that two
// hosts' calls replace the sink one after the other and the record of the replaced callback
// is freed only once it can no longer run. A callback calling Tavo_SetLogSink is refused
// before the mutex (t_inHostCallback), since Rilo_LogSetSink would wait for that very call.

#include <stdlib.h>
#include <strings.h>

#include <mutex>

#include "base/log_control.h"
#include "base/rilo.h"
#include "tavo/tavo_base.h"

namespace {

struct HostSink {
    TavoLogCb callback;
    void *user;
};

std::mutex g_hostSinkMutex;
HostSink *g_hostSink = nullptr;  // owned; the record the OS layer's sink currently points to
thread_local bool t_inHostCallback = false;

void ForwardToHost(void *user, const RiloLogRecord *r) {
    const HostSink *host = static_cast<const HostSink *>(user);
    t_inHostCallback = true;
    host->callback(host->user, r->level, r->tag, r->function, r->line, r->text);
    t_inHostCallback = false;
}

}  // namespace

namespace tavo {

int ParseLogLevel(const char *text) {
    static const struct {
        const char *name;
        int level;
    } kNames[] = {
        {"none", TAVO_LOG_LEVEL_NONE}, {"0", TAVO_LOG_LEVEL_NONE},          {"error", TAVO_LOG_LEVEL_ERROR},
        {"1", TAVO_LOG_LEVEL_ERROR},   {"warning", TAVO_LOG_LEVEL_WARNING}, {"2", TAVO_LOG_LEVEL_WARNING},
        {"3", TAVO_LOG_LEVEL_WARNING}, {"info", TAVO_LOG_LEVEL_INFO},       {"4", TAVO_LOG_LEVEL_INFO},
    };
    if (text == nullptr) {
        return -1;
    }
    for (const auto &entry : kNames) {
        if (strcasecmp(text, entry.name) == 0) {
            return entry.level;
        }
    }
    return -1;
}

void ApplyLogLevelFromEnvironmentOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        int level = ParseLogLevel(getenv("TAVO_LOG_LEVEL"));
        if (level >= 0) {
            Rilo_LogSetLevel(level);
        }
    });
}

}  // namespace tavo

extern "C" {

TAVO_API int Tavo_SetLogLevel(int level) {
    tavo::ApplyLogLevelFromEnvironmentOnce();
    if (level < TAVO_LOG_LEVEL_NONE || level > TAVO_LOG_LEVEL_INFO) {
        return 1;
    }
    Rilo_LogSetLevel(level == 3 ? TAVO_LOG_LEVEL_WARNING : level);
    return 0;
}

TAVO_API int Tavo_SetLogSink(void *user, TavoLogCb callback) {
    tavo::ApplyLogLevelFromEnvironmentOnce();
    if (t_inHostCallback) {
        return 1;
    }
    HostSink *fresh = nullptr;
    if (callback != nullptr) {
        fresh = static_cast<HostSink *>(Rilo_MallocClr(sizeof(HostSink)));
        if (fresh == nullptr) {
            return 1;
        }
        *fresh = HostSink{callback, user};
    }
    std::lock_guard<std::mutex> lock(g_hostSinkMutex);
    if (Rilo_LogSetSink(fresh != nullptr ? ForwardToHost : nullptr, fresh) != 0) {
        free(fresh);
        return 1;
    }
    free(g_hostSink);  // its callback can no longer run
    g_hostSink = fresh;
    return 0;
}

}  // extern "C"
