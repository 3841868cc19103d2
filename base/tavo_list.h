/* Setting up an empty list header in place, as every owner of a RiloList does. */
#ifndef TAVO_BASE_TAVO_LIST_H
#define TAVO_BASE_TAVO_LIST_H

#include "base/rilo.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Logs "list 0x%x init" under RILO_LIST, then empties the header. */
void Tavo_ListInit(RiloList *list);

#ifdef __cplusplus
}
#endif

#endif /* TAVO_BASE_TAVO_LIST_H */
