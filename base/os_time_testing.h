/*
 * Test seam of the OS time layer. Only tests include this header.
 *
 * Once set, Tavo_QueryPerformanceCounter returns the set value (ticks of 1 ns) and time
 * moves only when told: Tavo_Sleep(ms) advances the counter by ms, Tavo_SleepUntilCounter
 * moves it to the deadline (each plus the wake latency, 0 unless set), and neither waits.
 * A set counter must not be 0: pacing takes a zero time for "never ran".
 */
#ifndef TAVO_BASE_OS_TIME_TESTING_H
#define TAVO_BASE_OS_TIME_TESTING_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void TavoTest_CounterSet(int64_t ticks);
void TavoTest_CounterAdvance(int64_t ticks);
/* Every sleep on the set counter ends this many ticks after the time asked for. */
void TavoTest_CounterSetWakeLatency(int64_t ticks);
void TavoTest_CounterReal(void); /* back to CLOCK_MONOTONIC; the latency returns to 0 */

#ifdef __cplusplus
}
#endif

#endif /* TAVO_BASE_OS_TIME_TESTING_H */
