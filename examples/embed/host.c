/* A small host of libtavo: starts the SDK, composites one camera into a 640x360 output that
 * carries a custom-data text, mixes one microphone, feeds both for half a second from one
 * loop and counts what comes back. Exit status 0 when video frames, their texts and audio
 * frames arrived. */
#define _POSIX_C_SOURCE 199309L /* nanosleep */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <tavo/tavo.h>

static int video_frames, audio_frames, texts;

/* Composited I420 frames arrive on the compositor's thread, with the custom data due on them. */
static int on_video(void *user, YuvFrame *frame, int format, uint64_t ts) {
    (void)user;
    (void)format;
    (void)ts;
    __atomic_add_fetch(&video_frames, 1, __ATOMIC_RELAXED);
    if (frame->pstCustomData != NULL) {
        RiloList *items = &frame->pstCustomData->itemList;
        RiloListIter it;
        for (CustomDataItem *item = Rilo_ListLoopHead(items, &it); item != NULL; item = Rilo_ListLoopNext(items, &it))
            if (strcmp(item->data, "hello") == 0)
                __atomic_add_fetch(&texts, 1, __ATOMIC_RELAXED);
    }
    return 1; /* not kept: the library releases it (0 keeps it: Tavo_VideoProc_FreeOutFrame) */
}

/* Mixed 16-bit mono PCM arrives on the mixer's thread. */
static int on_audio(void *user, AudioFrame *frame) {
    (void)user;
    (void)frame;
    __atomic_add_fetch(&audio_frames, 1, __ATOMIC_RELAXED);
    return 1;
}

/* A camera frame: the record and its planes are heap blocks the library frees once it took them. */
static YuvFrame *grey_frame(int w, int h) {
    YuvFrame *f = calloc(1, sizeof *f);
    f->width = w;
    f->height = h;
    f->strideY = w;
    f->strideU = f->strideV = w / 2;
    f->planeY = malloc((size_t)w * h);
    f->planeU = malloc((size_t)w * h / 4);
    f->planeV = malloc((size_t)w * h / 4);
    memset(f->planeY, 128, (size_t)w * h);
    memset(f->planeU, 128, (size_t)w * h / 4);
    memset(f->planeV, 128, (size_t)w * h / 4);
    return f;
}

static void free_frame(YuvFrame *f) {
    free(f->planeY);
    free(f->planeU);
    free(f->planeV);
    free(f);
}

static void sleep_ms(long ms) {
    struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&t, NULL);
}

int main(void) {
    if (Quen_SysInit(".", ".") != 0)
        return 1;
    printf("libtavo %s\n", Quen_GetSDKVersion());

    VideoProcParam vp = {640, 360, TAVO_FORMAT_I420, 25, 1, 0}; /* relative sync timestamps */
    VideoObj *video = Tavo_VideoProc_CreateObj(&vp);
    Tavo_VideoProc_SetFrameOutCB(video, NULL, on_video);
    CustomDataParam text = {"hello", 0, 3}; /* on each of the next 3 frames */
    Tavo_VideoProc_AddSendCustomDataMisson(video, &text);
    ChildVideoObj *camera = Tavo_VideoChildProc_CreateObj(video);
    int32_t rect[4] = {0, 0, 320, 180}; /* x, y, width, height */
    Tavo_VideoChildProc_SetPos(camera, rect);

    AudioProcParam ap = {0, 48000, 1, 1920}; /* 20 ms mono frames */
    AudioObj *audio = Tavo_AudioProc_CreateObj(&ap);
    Tavo_AudioProc_SetFrameOutCB(audio, NULL, on_audio);
    ChildAudioObj *mic = Tavo_AudioChildProc_CreateObj(audio, 0);

    Tavo_VideoProc_Start(video);
    Tavo_AudioProc_Start(audio);
    static int16_t pcm[441 * 2]; /* 10 ms of 44100 Hz stereo from the capture */
    AudioFrame in = {(uint8_t *)pcm, sizeof pcm, 44100, 2, 0, {0}};
    for (int i = 0; i < 50; i++) { /* the capture threads' work, here in one loop */
        YuvFrame *f = grey_frame(320, 180);
        if (Tavo_VideoChildProcFrame(camera, f, 0) != 0)
            free_frame(f); /* refused: still ours */
        Tavo_AudioChildProcFrame(mic, &in);
        sleep_ms(10);
    }
    Tavo_AudioProc_Stop(audio);
    Tavo_VideoProc_Stop(video);
    Tavo_AudioProc_DelObj(audio); /* deletes its sources too */
    Tavo_VideoProc_DelObj(video);
    Quen_SysDestroy();

    printf("%d video frames, %d custom-data texts, %d audio frames\n", video_frames, texts, audio_frames);
    return video_frames > 0 && texts > 0 && audio_frames > 0 ? 0 : 1;
}
