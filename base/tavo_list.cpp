// Setting up an empty list header in place.

#include "base/tavo_list.h"
#include "base/tavo_log.h"

#include <inttypes.h>

extern "C" void Tavo_ListInit(RiloList *list) {
    if (list == nullptr) {
        return;
    }
    // The whole address: a 32-bit conversion would print only half of a 64-bit pointer.
    TAVO_LOG("RILO_LIST", RILO_LOG_INFO, "list 0x%" PRIxPTR " init", reinterpret_cast<uintptr_t>(list));
    list->count = 0;
    list->first = nullptr;
    list->last = nullptr;
}
