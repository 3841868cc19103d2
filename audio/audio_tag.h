/*
 * Module tag of the mixer and its sources: their log lines, thread, pool and pacing names.
 */
#ifndef TAVO_AUDIO_AUDIO_TAG_H
#define TAVO_AUDIO_AUDIO_TAG_H

#define TAVO_AUDIO_TAG "TAVO_AUDIOPROC"

#endif /* TAVO_AUDIO_AUDIO_TAG_H */
