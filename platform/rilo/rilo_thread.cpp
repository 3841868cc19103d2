// Threads with the requested stack size and a name, on the OS threads of rilo_os.h.
//
// Any thread may create or delete threads. ThreadTable::mutex guards ThreadTable::live, the
// set of live handles, so that a stale or repeated Rilo_ThreadDelete is refused instead of
// joining a thread twice. A record is written before its thread starts and read by that
// thread only (entry, arg, name) or after the join (result), so it needs no lock of its own.

#include <stdio.h>

#include <mutex>
#include <new>
#include <unordered_set>

#include "base/rilo.h"
#include "rilo_internal.h"
#include "rilo_os.h"
#include "rilo_seams.h"

namespace {

struct RiloThread {
    rilo::OsThread *os;
    char name[64];  // the OS may keep fewer characters (Linux: 15)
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

void ThreadMain(void *raw) {
    RiloThread *t = static_cast<RiloThread *>(raw);
    if (t->name[0] != '\0') {
        rilo::OsNameCurrentThread(t->name);
    }
    t->result = t->entry(t->arg);
}

}  // namespace

extern "C" {

int Rilo_ThreadCreate(const char *name, int priority, size_t stackSize, RiloThreadEntry entry, void *arg, int flags,
                      uintptr_t *handle) {
    // Every thread runs at the normal priority: the SDK's priority levels have no meaning
    // for an unprivileged process.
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
    // The new thread reads name, entry and arg only; os is read by deletes, which find the
    // record in the table after it is written.
    t->os = rilo::OsThreadStart(ThreadMain, t, stackSize);
    if (t->os == nullptr) {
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
        if (found == Threads().live.end() || rilo::OsThreadIsCurrent(t->os)) {
            return rilo::kFail;
        }
        Threads().live.erase(found);
    }
    rilo::OsThreadJoin(t->os);
    delete t;
    return 0;
}

}  // extern "C"
