// Threads: pthreads with the requested stack size and a name.
//
// Any thread may create or delete threads. ThreadTable::mutex guards ThreadTable::live, the
// set of live handles, so that a stale or repeated Rilo_ThreadDelete is refused instead of
// joining a thread twice. A record is written before its thread starts and read by that
// thread only (entry, arg, name) or after the join (result), so it needs no lock of its own.

#include <limits.h>
#include <pthread.h>
#include <stdio.h>
#include <unistd.h>

#include <mutex>
#include <new>
#include <unordered_set>

#include "base/rilo.h"
#include "rilo_internal.h"
#include "rilo_seams.h"

namespace {

struct RiloThread {
    pthread_t id;
    char name[16];  // the kernel keeps 15 characters of a thread name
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

void *ThreadMain(void *raw) {
    RiloThread *t = static_cast<RiloThread *>(raw);
    if (t->name[0] != '\0') {
        pthread_setname_np(pthread_self(), t->name);
    }
    t->result = t->entry(t->arg);
    return nullptr;
}

// The requested size, raised to the system minimum and rounded up to whole pages.
size_t StackBytes(size_t requested) {
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    size_t bytes =
        requested < static_cast<size_t>(PTHREAD_STACK_MIN) ? static_cast<size_t>(PTHREAD_STACK_MIN) : requested;
    return (bytes + page - 1) / page * page;
}

}  // namespace

extern "C" {

int Rilo_ThreadCreate(const char *name, int priority, size_t stackSize, RiloThreadEntry entry, void *arg, int flags,
                      uintptr_t *handle) {
    // Every thread runs at the normal priority: the SDK's priority levels have no meaning
    // for an unprivileged Linux process.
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

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    if (stackSize > 0) {
        pthread_attr_setstacksize(&attr, StackBytes(stackSize));
    }
    int rc = pthread_create(&t->id, &attr, ThreadMain, t);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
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
        if (found == Threads().live.end() || pthread_equal(t->id, pthread_self())) {
            return rilo::kFail;
        }
        Threads().live.erase(found);
    }
    pthread_join(t->id, nullptr);
    delete t;
    return 0;
}

}  // extern "C"
