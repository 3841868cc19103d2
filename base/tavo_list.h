/* Setting up an empty list header in place, as every owner of a RiloList does. */
#ifndef TAVO_BASE_TAVO_LIST_H
#define TAVO_BASE_TAVO_LIST_H

#include "base/rilo.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Logs "list 0x%x init" at level 4 under RILO_LIST, then empties the header. The line carries
 * the name and line of the function that sets the list up, not of a helper. */
#define Tavo_ListInit(list) Tavo_ListInitAt((list), __func__, __LINE__)

/* Tavo_ListInit with the logging function's name and line given; null lists are ignored. */
void Tavo_ListInitAt(RiloList *list, const char *function, int line);

#ifdef __cplusplus
}
#endif

#endif /* TAVO_BASE_TAVO_LIST_H */
