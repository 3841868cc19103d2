// Arrays that grow to what a cycle needs and keep their capacity, so that a worker's steady
// state allocates nothing. Memory from Rilo_Malloc, released with free.
#ifndef TAVO_VIDEO_GROW_ARRAY_H
#define TAVO_VIDEO_GROW_ARRAY_H

#include <cstdlib>
#include <cstring>

#include "base/rilo.h"

namespace tavo {

// Grows an array to hold `wanted` items, keeping its contents; false, array unchanged, when
// the heap refuses. Never shrinks, so the same size again allocates nothing.
template <typename T> bool GrowArray(T **items, size_t *capacity, size_t wanted) {
    if (wanted <= *capacity) {
        return true;
    }
    const size_t grown = wanted > *capacity * 2 ? wanted : *capacity * 2;
    T *moved = static_cast<T *>(Rilo_Malloc(grown * sizeof(T)));
    if (moved == nullptr) {
        return false;
    }
    if (*capacity > 0) {
        memcpy(static_cast<void *>(moved), *items, *capacity * sizeof(T));
    }
    free(*items);
    *items = moved;
    *capacity = grown;
    return true;
}

template <typename T> void FreeArray(T **items, size_t *capacity) {
    free(*items);
    *items = nullptr;
    *capacity = 0;
}

}  // namespace tavo

#endif  // TAVO_VIDEO_GROW_ARRAY_H
