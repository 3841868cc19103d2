// Per-thread scratch memory for conversions that need an intermediate picture.
#ifndef TAVO_PLATFORM_DOVO_SCRATCH_H
#define TAVO_PLATFORM_DOVO_SCRATCH_H

#include <stddef.h>
#include <stdint.h>

namespace dovo {

// A buffer of at least `bytes` bytes, owned by the calling thread and reused by its next call
// (it only grows, so that steady work does not go to the heap); null when it cannot grow.
uint8_t *Scratch(size_t bytes);

}  // namespace dovo

#endif  // TAVO_PLATFORM_DOVO_SCRATCH_H
