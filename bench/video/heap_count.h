// Counting the process's heap allocations, for benchmarks that must make none: one file per OS
// (heap_count_posix.cpp counts every malloc, calloc and realloc, operator new included;
// heap_count_win32.cpp has no such hook and counts nothing).
#ifndef TAVO_BENCH_VIDEO_HEAP_COUNT_H
#define TAVO_BENCH_VIDEO_HEAP_COUNT_H

#include <stdint.h>

// Whether HeapAllocations counts.
extern const bool kHeapCounted;
// Heap allocations so far.
uint64_t HeapAllocations();

#endif  // TAVO_BENCH_VIDEO_HEAP_COUNT_H
