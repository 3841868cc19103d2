// Windows: the C runtime's heap has no hook to count through; the benchmark measures time only.
#include "heap_count.h"

const bool kHeapCounted = false;

uint64_t HeapAllocations() {
    return 0;
}
