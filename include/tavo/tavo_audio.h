/*
 * libtavo: audio mixer and its sources.
 *
 * One AudioObj mixes up to TAVO_AUDIO_MAX_SOURCES ChildAudioObj sources into mono 16-bit PCM frames of a
 * fixed rate and byte size, one frame per frame period, stamped with the mixer's own clock
 * (start time + frame index x frame duration) and handed to the frame-out callback on the
 * mixer's worker thread.
 *
 * Threads: every function may be called from any host thread. Each source must be fed by
 * one thread at a time. Tavo_AudioProc_Start, Tavo_AudioProc_Stop and Tavo_AudioProc_DelObj
 * called from the callback on its own mixer are refused with a warning (Start returns 1;
 * Stop and DelObj do nothing): Stop and DelObj wait for the worker that runs the callback.
 *
 * Frame ownership: a callback that returns 0 keeps its frame; the host then releases it once,
 * either with Tavo_AudioProc_FreeOutFrame or with Rilo_MemFree of `data`, then of the record
 * (never both ways for one frame). A second Tavo_AudioProc_FreeOutFrame of a frame is refused
 * with a rate-limited warning and touches nothing, also after further frames were made: a
 * released record goes to a new frame only after at least 64 later releases of frames of the
 * same mixer (sources' and output frames alike), oldest first. The pool refuses a second
 * Rilo_MemFree of either block; a frame released with Rilo_MemFree is not known to the check,
 * so a later Tavo_AudioProc_FreeOutFrame of it is not caught. A kept frame stays valid until
 * released, also after Tavo_AudioProc_DelObj. Any other result lets the mixer release the frame
 * when the callback returns.
 */
#ifndef TAVO_AUDIO_H
#define TAVO_AUDIO_H

#include "tavo/tavo_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct AudioObj AudioObj;
typedef struct ChildAudioObj ChildAudioObj;

/* Output rates a mixer accepts: 1 to 768000 Hz, the media engine's range. */
#define TAVO_AUDIO_MAX_RATE 768000
/* Sources one mixer takes at once. Each may hold up to 23 frames of the mixer's frame pool
 * (room for 1000 frames); the rest is kept for the mixer's output frames. */
#define TAVO_AUDIO_MAX_SOURCES 32

/* ---- Mixer ---- */

/* A new stopped mixer, or null: for a null record, a `channels` other than 1 (logs
 * "Only support single channel."), a `sampleRate` outside 1..TAVO_AUDIO_MAX_RATE, a
 * `frameBytes` that is not a positive whole number of 16-bit samples, a frame shorter than
 * 1 ms or longer than 1 s of audio, or when memory cannot be had. The record is copied.
 * Output frames and the sources' queued frames share one pool of 1000 frames: a host that
 * keeps frames (its callback returns 0) should give them back within a few hundred. */
TAVO_API AudioObj *Tavo_AudioProc_CreateObj(const AudioProcParam *param);
/* Stops the worker, deletes every remaining source and releases the mixer. The host stops
 * feeding the sources first. Calls on the mixer (or pushes into its sources) that other
 * threads began before it finish before anything is released; calls after it are refused as
 * any stale handle is (with a rate-limited warning), and so is a second DelObj. */
TAVO_API void Tavo_AudioProc_DelObj(AudioObj *obj);
/* The user value comes before the callback. A null callback switches delivery off: the
 * worker then releases every frame itself. A frame already on its way may still reach the
 * previous callback once after this returns. */
TAVO_API void Tavo_AudioProc_SetFrameOutCB(AudioObj *obj, void *user, TavoAudioFrameOutCb callback);
/* Starts the worker and a new clock; 0 on success, 1 when the thread cannot be created.
 * Calling it on a running mixer does nothing and returns 0. */
TAVO_API int Tavo_AudioProc_Start(AudioObj *obj);
/* Stops and joins the worker; a later Start begins a new clock. Idempotent. */
TAVO_API void Tavo_AudioProc_Stop(AudioObj *obj);
/* Timestamp (ms) of the last delivered frame while running with a callback set, else 0. */
TAVO_API uint64_t Tavo_AudioProc_GetCurrentAudioTs(AudioObj *obj);
/* Releases a frame the host kept (its callback returned 0); null is ignored, and a frame that
 * is not a live frame of a mixer (released already, or never made by one) is refused with a
 * rate-limited warning. Of two releases of one frame at the same moment only one releases it. */
TAVO_API void Tavo_AudioProc_FreeOutFrame(AudioFrame *frame);

/* ---- Sources ----
 *
 * A source converts each pushed buffer to mono, resamples it to the mixer's rate, cuts it
 * into frames of the mixer's size (the remainder is carried to the next buffer), applies its
 * volume and queues the frames. The mixer starts pulling a new source once an input call
 * finds 8 frames queued, and afterwards keeps 8 to 15 frames queued (jitter buffer). A queue
 * never holds more than 23 frames: the oldest give way to newer ones (the mixer would trim
 * them at its next pull anyway), with a rate-limited warning.
 *
 * Format changes: when a buffer comes with another rate or channel count than the one
 * before, what the resampler still holds of the old stream is queued first, in order, and
 * the new stream starts in a fresh resampler.
 *
 * Enhancement: a source created with `enhance` non-zero passes its mono, resampled audio
 * through a noise-suppression filter before framing. The filter works in blocks of 512
 * samples and holds back 512 to 1023 samples (at 48000 Hz 10.7 to 21.3 ms) of delay; it
 * gives nothing until it has built its first noise estimate from the first 3584 samples of
 * the stream (75 ms at 48000 Hz), then delivers all of them at once. Samples still inside
 * the filter when the source is deleted are not played. Digital silence is passed through
 * it like any other audio, so a silent stretch does not starve the source. */

/* A new source of `obj`, added after the existing ones; null for a null or foreign mixer,
 * or (with a warning) when the mixer has TAVO_AUDIO_MAX_SOURCES sources. The first source in
 * creation order provides the base frame of each mix. */
TAVO_API ChildAudioObj *Tavo_AudioChildProc_CreateObj(AudioObj *obj, int32_t enhance);
/* Unlinks the source from its mixer and releases it with its queued frames. The host must
 * not use the source during or after this call. */
TAVO_API void Tavo_AudioChildProc_DelObj(ChildAudioObj *child);
/* Volume in percent for frames completed from now on (0 silent, above 100 amplifies with
 * saturation, negative inverts). */
TAVO_API void Tavo_AudioChildProc_SetVolume(ChildAudioObj *child, int32_t volume);
/* A paused source keeps being drained at the mixer's pace and contributes silence. */
TAVO_API void Tavo_AudioChildProc_Pause(ChildAudioObj *child);
TAVO_API void Tavo_AudioChildProc_Resume(ChildAudioObj *child);
/* Pushes one buffer of interleaved 16-bit PCM (`data`, `len`, `sampleRate`, `channels` are
 * read; the buffer stays the caller's). `len` must be a whole number of sample frames
 * (2 x `channels` bytes). A buffer longer than a queue holds (23 frames at the mixer's rate)
 * plays its newest 23 frames, at any input rate, with the rate-limited "audio queue full"
 * warning: at another rate than the mixer's, the head of the buffer whose output would be
 * dropped anyway is skipped before resampling (the carried remainder of earlier buffers goes
 * with it), so one call resamples at most 23 frames' worth plus one input sample. 0 when
 * taken; 1 when refused, in which case nothing of it is queued and the carried remainder of
 * earlier buffers is kept. */
TAVO_API int Tavo_AudioChildProcFrame(ChildAudioObj *child, const AudioFrame *input);

#ifdef __cplusplus
}
#endif

#endif /* TAVO_AUDIO_H */
