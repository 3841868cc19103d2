// Heap helpers: blocks from the process heap that callers release with free().

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "base/rilo.h"
#include "rilo_seams.h"

extern "C" {

void *Rilo_Malloc(size_t size) {
    if (size == 0 || RILO_SEAM_FAIL(RILO_FAIL_MALLOC)) {
        return nullptr;
    }
    return malloc(size);
}

void *Rilo_MallocClr(size_t size) {
    if (size == 0 || RILO_SEAM_FAIL(RILO_FAIL_MALLOC)) {
        return nullptr;
    }
    return calloc(1, size);
}

char *Rilo_StrCpyAlloc(const char *text) {
    if (text == nullptr || RILO_SEAM_FAIL(RILO_FAIL_MALLOC)) {
        return nullptr;
    }
    size_t bytes = strlen(text) + 1;
    char *copy = static_cast<char *>(malloc(bytes));
    if (copy != nullptr) {
        memcpy(copy, text, bytes);
    }
    return copy;
}

int Rilo_Vsnprintf(char *buffer, size_t size, const char *format, ...) {
    // snprintf's own contract, except that a null format or a null buffer with room to
    // fill is an error rather than a crash.
    if (format == nullptr || (buffer == nullptr && size != 0)) {
        return -1;
    }
    va_list args;
    va_start(args, format);
    int written = vsnprintf(buffer, size, format, args);
    va_end(args);
    return written;
}

}  // extern "C"
