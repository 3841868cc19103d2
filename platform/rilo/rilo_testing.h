/*
 * Test seams of librilo: built into rilo_testing only (an archive of the same sources with
 * TAVO_TEST_SEAMS), which the tests link instead of librilo.so. Only tests and the test
 * builds of the other stand-ins (through rilo_seams.h) include this header.
 */
#ifndef TAVO_PLATFORM_RILO_TESTING_H
#define TAVO_PLATFORM_RILO_TESTING_H

#include <stddef.h>
#include <stdint.h>

#include "base/rilo.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Log capture ----
 * While capturing, every Rilo_LogPrintf call is recorded (and not printed). Records stay
 * readable until the next Start or Clear. */
void RiloTest_LogCaptureStart(void);
void RiloTest_LogCaptureStop(void);
void RiloTest_LogClear(void);
size_t RiloTest_LogCount(void);
/* The i-th captured record (0 = oldest), or null. Its strings live until the next Clear/Start. */
const RiloLogRecord *RiloTest_LogAt(size_t index);
/* Number of captured records whose text contains `needle` (and, when tag is not null, whose tag equals it). */
size_t RiloTest_LogCountMatching(const char *tag, const char *needle);

/* ---- Settable clock ----
 * One clock serves every reading: once set, Rilo_GetPreciseNsTime returns the set value (and
 * Rilo_GetPreciseMsTime that value in whole ms), and time moves only when told or when a wait
 * runs out: Rilo_Sleep(ms) advances it by ms, Rilo_SleepUntilNs and a Rilo_SemWaitUntilNs
 * that is not posted move it to their deadline (never backwards), each plus the wake latency
 * (0 unless set), and none of them waits. RiloTest_ClockReal returns to real time and clears
 * the latency; real time never reads less than the set clock did (it resumes from the set
 * value when that is ahead), so a worker's deadline taken on the set clock is not a wait as
 * long as the set clock's lead. Semaphore waits with a time limit in ms keep running on real
 * time.
 * A set clock must not be 0: pacing takes a zero time for "never ran". */
void RiloTest_ClockSet(uint64_t ms);
void RiloTest_ClockSetNs(int64_t ns);
void RiloTest_ClockAdvance(uint64_t ms);
void RiloTest_ClockAdvanceNs(int64_t ns);
/* Every sleep or expired wait on the set clock ends this many ns after its deadline. */
void RiloTest_ClockSetWakeLatencyNs(int64_t ns);
void RiloTest_ClockReal(void);

/* ---- Failure injection ----
 * After `skip` more calls of the point succeed, the next `count` calls fail (count -1: all). */
typedef enum RiloFailPoint {
    RILO_FAIL_SYS_INIT,
    RILO_FAIL_PID_REGISTER,
    RILO_FAIL_THREAD_CREATE,
    RILO_FAIL_MALLOC,        /* Rilo_Malloc, Rilo_MallocClr, Rilo_StrCpyAlloc */
    RILO_FAIL_POOL_ALLOC,    /* Rilo_MemAlloc */
    RILO_FAIL_DEVICE_CREATE, /* consulted by the Direct3D stand-in */
    RILO_FAIL_SOURCE_CREATE, /* consulted by the Direct3D stand-in */
    RILO_FAIL_POINT_COUNT
} RiloFailPoint;
void RiloTest_FailAfter(RiloFailPoint point, int skip, int count);
void RiloTest_FailReset(void); /* clears every point */
/* Consumes one call of the point: 1 when that call must fail. The stand-ins call it. */
int RiloTest_ShouldFail(RiloFailPoint point);

/* ---- Call trace ----
 * While tracing, the lifecycle calls of the stand-ins (Rilo_SysInit, Rilo_PidRegister,
 * Rilo_PidUnregister, Rilo_SysDestroy, Rilo_LogPrintf, the Dovo_ start and stop calls and
 * the Direct3D module's calls) append their names. */
void RiloTest_TraceStart(void);
void RiloTest_TraceStop(void);
void RiloTest_TraceAdd(const char *name);
size_t RiloTest_TraceCount(void);
const char *RiloTest_TraceAt(size_t index); /* null past the end */

/* ---- Pool introspection ----
 * Counts are payload bytes (block headers excluded); a released pool answers 0. */
size_t RiloTest_PoolBytesInUse(uintptr_t owner); /* bytes handed out and not yet freed */
size_t RiloTest_PoolBytesHeld(uintptr_t owner);  /* bytes taken from the heap and not given back: in use plus kept */
size_t RiloTest_PoolBlocksOut(uintptr_t owner);  /* blocks handed out and not yet freed */
size_t RiloTest_PoolsAlive(void);                /* pools not yet released (deleted ones with blocks out count) */
size_t RiloTest_PoolBlocksOutAll(void);          /* blocks handed out and not yet freed, every pool together */

/* ---- System and modules ---- */
int RiloTest_SysStarted(void); /* 1 between Rilo_SysInit and Rilo_SysDestroy */
/* 1 when pid is registered; copies its name into name (nameSize bytes) when name is not null. */
int RiloTest_PidRegistered(int pid, char *name, size_t nameSize);
/* Delivers msg to the callback registered for pid and returns its answer (-1: no such module). */
int RiloTest_PidSendMessage(int pid, void *msg);

#ifdef __cplusplus
}
#endif

#endif /* TAVO_PLATFORM_RILO_TESTING_H */
