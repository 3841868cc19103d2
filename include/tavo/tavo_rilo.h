/*
 * libtavo: the functions of the OS-abstraction library (librilo.so, linked with libtavo) that a
 * host calls on what the library hands it:
 * - walking a CustomDataBatch's itemList (or any RiloList it receives) in order,
 * - releasing the blocks of a kept AudioFrame (its `data`, then the record),
 * - reading the millisecond clock that frame timestamps, sync timestamps and custom-data
 *   stamps are taken from, to compare them with the time now.
 * All are safe to call from any thread.
 */
#ifndef TAVO_RILO_H
#define TAVO_RILO_H

#include <stdint.h>

#include "tavo/tavo_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Exported by librilo.so whatever the build's default visibility. */
#pragma GCC visibility push(default)

/* The owner of the list's first node, or null for an empty list; iter is set up here, whatever
 * it held. Rilo_ListLoopNext gives the next owner, then null. The loop body may unlink and free
 * the owner it was just handed. Example, with a batch the host owns:
 *     RiloListIter it;
 *     for (CustomDataItem *item = Rilo_ListLoopHead(&batch->itemList, &it); item != NULL;
 *          item = Rilo_ListLoopNext(&batch->itemList, &it)) { ... } */
void *Rilo_ListLoopHead(RiloList *list, RiloListIter *iter);
void *Rilo_ListLoopNext(RiloList *list, RiloListIter *iter);

/* Returns a pool block to its pool: 0 done, -1 refused (null, or no block a pool handed out, or
 * one released already). */
int Rilo_MemFree(void *block);

/* Milliseconds of the monotonic clock; not a time of day. */
uint64_t Rilo_GetPreciseMsTime(void);

#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif

#endif /* TAVO_RILO_H */
