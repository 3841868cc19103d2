// Setting up an empty list header in place.

#include "base/tavo_list.h"

#include <inttypes.h>

namespace tavo {

void ListInitAt(RiloList *list, const char *function, int line) {
    if (list == nullptr) {
        return;
    }
    // The whole address: a 32-bit conversion would print only half of a 64-bit pointer.
    Rilo_LogPrintf(function, line, "RILO_LIST", RILO_LOG_INFO, "list 0x%" PRIxPTR " init",
                   reinterpret_cast<uintptr_t>(list));
    list->count = 0;
    list->first = nullptr;
    list->last = nullptr;
}

}  // namespace tavo
