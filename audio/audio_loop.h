/*
 * The mixer's worker: one mixed frame per frame period, stamped by an ideal clock (start
 * time + frame index x frame duration), paced so that the frames produced follow the
 * millisecond clock. The clock arithmetic is pure so tests can drive it with values.
 */
#ifndef TAVO_AUDIO_AUDIO_LOOP_H
#define TAVO_AUDIO_AUDIO_LOOP_H

#include <stdint.h>

#include "audio/audio_obj.h"

/* Steering of the period: this many ms per frame of lead or lag ... */
#define AUDIO_CLOCK_STEP_MS 2
/* ... counted up to this many frames either way (at most 8 ms). */
#define AUDIO_CLOCK_MAX_LEAD 4

namespace tavo {

/* Timestamp of frame `frameCount` of a clock started at `startTime`. */
uint64_t AudioClockFrameTs(uint64_t startTime, uint64_t frameCount, double frameDuration);
/* The whole-ms length of period `frameCount`; a fractional frame duration is spread over
 * the periods (23.2199 ms gives 23, 23, 23, 23, 24, ...). */
uint32_t AudioClockNominalPeriod(uint64_t frameCount, double frameDuration);
/* Frames produced minus frames the clock says are due before frame `frameCount`. A clock
 * reading not later than startTime counts as nothing elapsed. */
int64_t AudioClockLead(uint64_t frameCount, uint64_t startTime, uint64_t now, double frameDuration);
/* The nominal period lengthened (lead > 0) or shortened (lead < 0) by 2 ms per frame, by
 * at most 8 ms; never below 0. */
uint32_t AudioClockCorrectPeriod(uint32_t nominal, int64_t lead);
/* The period the worker paces cycle `frameCount` with. */
uint32_t AudioClockPeriod(uint64_t frameCount, uint64_t startTime, uint64_t now, double frameDuration);

/* One mix without pacing or delivery: starts the clock if needed, takes the base frame from
 * the first source (or silence), mixes one frame of every other active source into it and
 * stamps it for `frameCount`. The caller owns the frame; null when the pool is exhausted.
 * Worker only (or a test standing in for it). */
AudioFrame *ProduceAudioFrame(AudioObj *obj, uint64_t now);

}  // namespace tavo

#endif /* TAVO_AUDIO_AUDIO_LOOP_H */
