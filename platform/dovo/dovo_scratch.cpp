// Per-thread scratch memory: one growing block per thread, released when the thread ends.

#include "dovo_scratch.h"

#include <stdlib.h>

namespace {

struct ScratchBlock {
    uint8_t *data = nullptr;
    size_t size = 0;
    ~ScratchBlock() { free(data); }
};

thread_local ScratchBlock t_scratch;

}  // namespace

namespace dovo {

uint8_t *Scratch(size_t bytes) {
    if (bytes > t_scratch.size) {
        uint8_t *grown = (uint8_t *)malloc(bytes);
        if (!grown) {
            return nullptr;
        }
        free(t_scratch.data);
        t_scratch.data = grown;
        t_scratch.size = bytes;
    }
    return t_scratch.data;
}

}  // namespace dovo
