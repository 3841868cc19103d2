/*
 * The SDK's OS-abstraction interface (librilo.so): start-up, logging, clock, heap helpers,
 * threads, recursive mutexes, semaphores, intrusive lists and memory pools.
 *
 * Status results are 0 for success and non-zero (-1) for failure unless stated. Mutex, semaphore
 * and thread handles are pointer-sized fields of the owning record; the operations take the
 * field's address. All functions are safe to call from any thread.
 */
#ifndef TAVO_BASE_RILO_H
#define TAVO_BASE_RILO_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include "tavo/tavo_rilo.h" /* the part a host calls too: list loops, Rilo_MemFree, the ms clock */
#include "tavo/tavo_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Exported by the platform library whatever the build's default visibility. */
#pragma GCC visibility push(default)

/* ---- Start-up and modules ---- */

typedef int (*RiloPidCallback)(void *msg); /* msg starts with a 32-bit message type */

int Rilo_SysInit(const char *workPath, const char *cachePath);
void Rilo_SysDestroy(void);
int Rilo_PidRegister(int pid, const char *name, int reserved, RiloPidCallback callback);
int Rilo_PidUnregister(int pid);

/* ---- Logging ---- */

#define RILO_LOG_ERROR 1
#define RILO_LOG_WARNING 2
#define RILO_LOG_INFO 4
#define RILO_LOG_RATE_LIMITED 0x40 /* may be dropped by the sink when it repeats too often */

typedef struct RiloLogRecord {
    uint64_t timeMs; /* Rilo_GetPreciseMsTime at the call */
    const char *function;
    int line;
    const char *tag;
    int level;
    const char *text; /* the formatted message, without a newline */
} RiloLogRecord;

typedef void (*RiloLogSink)(void *user, const RiloLogRecord *record);

void Rilo_LogPrintf(const char *function, int line, const char *tag, int level, const char *format, ...)
    __attribute__((format(printf, 5, 6)));
/* Replaces the sink (null restores the default: one line per call on stderr). Lines logged
 * from the switch on go to the new sink; the call then waits only for the old sink's calls
 * already running, however busy the log, and once it returns the old sink is no longer
 * running. 0 on success; -1, nothing changed, when called from inside a sink. */
int Rilo_LogSetSink(RiloLogSink sink, void *user);
/* Lines whose level (bit 0x40 aside) is above maxLevel are dropped before they are formatted:
 * 0 drops every line, 1 keeps errors, 2 errors and warnings (the default), 4 everything.
 * Lines marked RILO_LOG_RATE_LIMITED that pass are limited to one per call site and second;
 * the next one that passes tells how many were dropped. Any thread, any time. */
void Rilo_LogSetLevel(int maxLevel);
int Rilo_LogGetLevel(void);

/* ---- Clock, sleep, heap ---- */

/* The one monotonic clock: nanoseconds of CLOCK_MONOTONIC (or of the test clock when a test
 * set one). Every other reading and every sleep or deadline below runs on it, and so does
 * Rilo_GetPreciseMsTime (tavo/tavo_rilo.h), the same clock in whole milliseconds. */
int64_t Rilo_GetPreciseNsTime(void);
void Rilo_Sleep(uint32_t ms);
void Rilo_SleepUntilNs(int64_t deadlineNs); /* returns at once when the deadline has passed */

void *Rilo_Malloc(size_t size);    /* process heap; release with free() */
void *Rilo_MallocClr(size_t size); /* zero-filled */
char *Rilo_StrCpyAlloc(const char *text);
int Rilo_Vsnprintf(char *buffer, size_t size, const char *format, ...) __attribute__((format(printf, 3, 4)));

/* ---- Threads ---- */

typedef int (*RiloThreadEntry)(void *arg);

/* Starts entry(arg) on a thread named `name` with `stackSize` bytes of stack; 0 on success. */
int Rilo_ThreadCreate(const char *name, int priority, size_t stackSize, RiloThreadEntry entry, void *arg, int flags,
                      uintptr_t *handle);
/* Waits until the thread's entry has returned, then releases the handle. */
int Rilo_ThreadDelete(uintptr_t handle);

/* ---- Mutexes (recursive) and semaphores ---- */

int Rilo_MutexCreate(uintptr_t *mutex);
int Rilo_MutexLock(uintptr_t *mutex);
int Rilo_MutexUnLock(uintptr_t *mutex);
int Rilo_MutexDelete(uintptr_t *mutex); /* sets the field to 0 */

int Rilo_SemCreate(uintptr_t *sem); /* initial count 0 */
/* Waits up to timeoutMs (-1: no limit; other negative values: no wait); 0 when the semaphore
 * was taken, 1 when the time limit passed, -1 for a bad handle. Limits run on real time. */
int Rilo_SemWait(uintptr_t *sem, int timeoutMs);
/* Waits until the semaphore is posted or the clock (Rilo_GetPreciseNsTime) reaches deadlineNs;
 * 0 when the semaphore was taken, 1 when the deadline passed first, -1 for a bad handle. */
int Rilo_SemWaitUntilNs(uintptr_t *sem, int64_t deadlineNs);
int Rilo_SemPost(uintptr_t *sem);
int Rilo_SemDelete(uintptr_t *sem); /* sets the field to 0 */

/* ---- Intrusive lists ----
 * Callers set an empty header up in place (count, first and last 0) and read count, first,
 * last and the nodes' owners directly. */

int Rilo_list_NodeInit(RiloListNode *node, void *owner);
int Rilo_List_NodeAddTail(RiloList *list, RiloListNode *node);
int Rilo_List_NodeAddHead(RiloList *list, RiloListNode *node);
int Rilo_List_NodeInsertPre(RiloList *list, RiloListNode *reference, RiloListNode *node);
int Rilo_List_NodeInsertNext(RiloList *list, RiloListNode *reference, RiloListNode *node);
int Rilo_list_NodeRmv(RiloList *list, RiloListNode *node);
void *Rilo_list_NodeRmvHead(RiloList *list); /* the removed owner, or null */
void *Rilo_list_GetPrv(RiloList *list, RiloListNode *node);
void *Rilo_list_GetNext(RiloList *list, RiloListNode *node);
/* The loops over a list, Rilo_ListLoopHead and Rilo_ListLoopNext: tavo/tavo_rilo.h. */

/* ---- Memory pools ----
 * Thread-safe; blocks of the preferred sizes are kept for reuse (poisoned for ASan while
 * kept); the capacity bounds the payload bytes a pool takes from the heap, and an allocation
 * beyond it fails. A deleted pool lives on until its last block comes back. */

uintptr_t Rilo_MemOwnerCreate(int reserved, const char *name, size_t capacity); /* 0 on failure */
int Rilo_MemOwnerSetPriorSea(uintptr_t owner, size_t blockSize);
void *Rilo_MemAlloc(uintptr_t owner, size_t size); /* contents undefined; null on failure */
/* Rilo_MemFree: tavo/tavo_rilo.h. */
int Rilo_MemOwnerDel(uintptr_t owner);

#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif

#endif /* TAVO_BASE_RILO_H */
