/*
 * The small OS time layer that stands in for the Windows performance counter and Sleep.
 * The counter ticks in nanoseconds on CLOCK_MONOTONIC.
 */
#ifndef TAVO_BASE_OS_TIME_H
#define TAVO_BASE_OS_TIME_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int64_t Tavo_QueryPerformanceCounter(void);
int64_t Tavo_QueryPerformanceFrequency(void); /* ticks per second */
void Tavo_Sleep(uint32_t ms);                 /* the operating system's millisecond sleep */
/* Sleeps until the counter reaches `deadline` (returns at once when it already has). */
void Tavo_SleepUntilCounter(int64_t deadline);

#ifdef __cplusplus
}
#endif

#endif /* TAVO_BASE_OS_TIME_H */
