/* Setting up an empty list header in place, as every owner of a RiloList does. */
#ifndef TAVO_BASE_TAVO_LIST_H
#define TAVO_BASE_TAVO_LIST_H

#include "base/rilo.h"

/* Logs "list 0x%x init" at level 4 under RILO_LIST, then empties the header. The line carries
 * the name and line of the function that sets the list up, not of a helper. */
#define TAVO_LIST_INIT(list) ::tavo::ListInitAt((list), __func__, __LINE__)

namespace tavo {

/* TAVO_LIST_INIT with the logging function's name and line given; null lists are ignored. */
void ListInitAt(RiloList *list, const char *function, int line);

}  // namespace tavo

#endif /* TAVO_BASE_TAVO_LIST_H */
