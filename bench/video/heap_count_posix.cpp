// Heap allocations counted on glibc: every allocation of the process, operator new included,
// passes through these, which hand on to glibc's own.
#include <stddef.h>

#include <atomic>

#include "heap_count.h"

extern "C" void *__libc_malloc(size_t size);
extern "C" void *__libc_calloc(size_t count, size_t size);
extern "C" void *__libc_realloc(void *block, size_t size);

namespace {

std::atomic<uint64_t> g_heapAllocations{0};

}  // namespace

const bool kHeapCounted = true;

uint64_t HeapAllocations() {
    return g_heapAllocations.load();
}

extern "C" void *malloc(size_t size) {
    g_heapAllocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}
extern "C" void *calloc(size_t count, size_t size) {
    g_heapAllocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}
extern "C" void *realloc(void *block, size_t size) {
    g_heapAllocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(block, size);
}
