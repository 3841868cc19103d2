// Threads on pthreads: the requested stack size, raised to the system minimum and rounded up to
// whole pages, and the name through pthread_setname_np (the kernel keeps 15 characters).

#include <limits.h>
#include <pthread.h>
#include <stdio.h>
#include <unistd.h>

#include <new>

#include "rilo_os.h"

namespace rilo {

struct OsThread {
    pthread_t id;
    void (*entry)(void *);
    void *arg;
};

namespace {

void *Trampoline(void *raw) {
    OsThread *t = static_cast<OsThread *>(raw);
    t->entry(t->arg);
    return nullptr;
}

size_t StackBytes(size_t requested) {
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    size_t bytes =
        requested < static_cast<size_t>(PTHREAD_STACK_MIN) ? static_cast<size_t>(PTHREAD_STACK_MIN) : requested;
    return (bytes + page - 1) / page * page;
}

}  // namespace

OsThread *OsThreadStart(void (*entry)(void *), void *arg, size_t stackBytes) {
    OsThread *t = new (std::nothrow) OsThread{};
    if (t == nullptr) {
        return nullptr;
    }
    t->entry = entry;
    t->arg = arg;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    if (stackBytes > 0) {
        pthread_attr_setstacksize(&attr, StackBytes(stackBytes));
    }
    const int rc = pthread_create(&t->id, &attr, Trampoline, t);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete t;
        return nullptr;
    }
    return t;
}

void OsThreadJoin(OsThread *t) {
    pthread_join(t->id, nullptr);
    delete t;
}

bool OsThreadIsCurrent(const OsThread *t) {
    return pthread_equal(t->id, pthread_self()) != 0;
}

void OsNameCurrentThread(const char *name) {
    char kept[16];  // pthread_setname_np refuses longer names
    snprintf(kept, sizeof kept, "%s", name);
    pthread_setname_np(pthread_self(), kept);
}

}  // namespace rilo
