/*
 * The audio source record and its internal helpers. Fields keep their documented order;
 * the ones that threads share without the lock are atomics (see child_audio.cpp and
 * child_input.cpp). The mixer is only named here (pstParent): its record is audio_obj.h's,
 * which includes nothing of the sources, so includes run one way, sources before the mixer.
 */
#ifndef TAVO_AUDIO_CHILD_AUDIO_H
#define TAVO_AUDIO_CHILD_AUDIO_H

#include <atomic>
#include <stdint.h>
#include <type_traits>

#include "base/tavo_mutex.h"
#include "tavo/tavo_audio.h"
#include "tavo/tavo_audio_utils.h"
#include "tavo/tavo_enhance.h"

enum {
    AUDIO_CHILD_NEW = 0,
    AUDIO_CHILD_ACTIVE = 1,
    AUDIO_CHILD_DELETED = 2,
};

/* A new source becomes active at the first input call that finds this many frames queued. */
#define AUDIO_CHILD_ACTIVATE_FRAMES 8

/* The jitter buffer of a source's queue, pulled by the mixer (audio_mix.cpp): a prebuffering
 * source is pulled once this many frames are queued. */
#define AUDIO_JITTER_PREBUFFER_FRAMES 8
/* More queued frames than this at a pull trigger a trim ... */
#define AUDIO_JITTER_OVERFLOW_FRAMES 15
/* ... that releases the oldest until this many remain (the pull then takes one). */
#define AUDIO_JITTER_TRIM_TARGET 8
/* A source never holds more frames of the mixer's pool than this (queued plus being cut):
 * what a pull waits for plus what it lets a queue grow to before trimming. A longer queue
 * would be cut to its newest frames at the next pull anyway. */
#define AUDIO_JITTER_SHARE_FRAMES (AUDIO_JITTER_PREBUFFER_FRAMES + AUDIO_JITTER_OVERFLOW_FRAMES)

struct ChildAudioObj {
    std::atomic<int32_t> state;                  /* AUDIO_CHILD_*; written under mutex, tested without it */
    std::atomic<int32_t> playing;                /* 1 playing, 0 paused; set by host threads */
    int32_t prebuffering TAVO_GUARDED_BY(mutex); /* 1 while filling up before the next pull */
    int32_t carryLen;                            /* input thread: bytes held in carryBuf */
    uint8_t *carryBuf;                           /* frameBytes bytes: raw tail that did not fill a frame */
    uint8_t *resampleBuf;                        /* input thread: resampler output */
    uint32_t resampleCap;
    uint8_t *monoBuf; /* input thread: mono conversion output */
    uint32_t monoCap;
    int32_t channels;                          /* the mixer's: 1 */
    int32_t sampleRate;                        /* the mixer's */
    int32_t frameBytes;                        /* the mixer's */
    RiloList frameList TAVO_GUARDED_BY(mutex); /* queued AudioFrame, oldest first */
    tavo::Mutex mutex;
    AudioObj *pstParent;         /* the mixer (its record: audio_obj.h) */
    uintptr_t pool;              /* the mixer's pool */
    ResampleCtx *pstResample;    /* input thread; opened at the first buffer of another rate */
    SpeechEnhancer *pstEnhancer; /* input thread; made at creation when enhance is set */
    int32_t enhance;
    std::atomic<int32_t> volume; /* percent, read when a frame is completed */
    RiloListNode node;           /* in the mixer's childList; owner is the source */
    uint8_t *enhanceBuf;         /* input thread: enhancer output */
    uint32_t enhanceCap;
    int32_t lastRate;      /* input thread: sampleRate of the previous buffer, 0 before the first */
    int32_t lastChannels;  /* input thread: channels of the previous buffer */
    uint64_t resampledIn;  /* input thread: samples fed to pstResample's engine resampler ... */
    uint64_t resampledOut; /* ... and samples it gave back, since it was made */
};

static_assert(std::is_trivially_default_constructible<ChildAudioObj>::value, "ChildAudioObj is a plain record");
static_assert(std::is_trivially_destructible<ChildAudioObj>::value, "ChildAudioObj is a plain record");

/* Unlinks and releases every frame of `list` (a source's queue or a local list). */
void Tavo_AudioChild_BufListClear(RiloList *list);

namespace tavo {

/* Unlinks and releases the `count` oldest frames of `list`, or all when it holds fewer. */
void DropOldestAudioFrames(RiloList *list, size_t count);

enum class SourceSetUp {
    kMade = 0,
    kNoEnhancer = 1, /* made, but without the speech enhancer it asked for: plays unenhanced */
    kNoMemory = 2,
    kFailed = 3, /* its buffer, mutex or registration could not be had */
};

/* Makes a new source of `parent`'s format (`param`) taking its frames from `pool`: registered,
 * not yet linked into any mixer, its frameList zero-filled (empty; the caller sets it up with
 * TAVO_LIST_INIT, whose line names the caller). *made is the source for kMade and kNoEnhancer,
 * else null (nothing is left allocated). With `enhance` non-zero it holds a speech enhancer. */
SourceSetUp NewAudioSource(AudioObj *parent, const AudioProcParam &param, uintptr_t pool, int32_t enhance,
                           ChildAudioObj **made);
/* Marks the source deleted, releases its queued frames and then the source. It must no
 * longer be linked into its mixer. */
void DeleteAudioSource(ChildAudioObj *child);

}  // namespace tavo

#endif /* TAVO_AUDIO_CHILD_AUDIO_H */
