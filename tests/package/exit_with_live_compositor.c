/* A host that returns from main with its compositor and mixer still running, fed until the
 * end: their workers go on allocating frames from the pools, building custom data and
 * logging while the process runs its exit handlers and static destructors. The process must
 * end with main's status 0 and no sanitizer report. Built against libtavo as a host builds. */
#define _POSIX_C_SOURCE 199309L /* nanosleep */
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <tavo/tavo.h>

static int on_video(void *user, YuvFrame *frame, int format, uint64_t ts) {
    (void)user;
    (void)frame;
    (void)format;
    (void)ts;
    return 1;
}

static int on_audio(void *user, AudioFrame *frame) {
    (void)user;
    (void)frame;
    return 1;
}

static YuvFrame *grey_frame(int w, int h) {
    YuvFrame *f = calloc(1, sizeof *f);
    f->width = w;
    f->height = h;
    f->strideY = w;
    f->strideU = f->strideV = w / 2;
    f->planeY = malloc((size_t)w * h);
    f->planeU = malloc((size_t)w * h / 4);
    f->planeV = malloc((size_t)w * h / 4);
    memset(f->planeY, 16, (size_t)w * h);
    memset(f->planeU, 128, (size_t)w * h / 4);
    memset(f->planeV, 128, (size_t)w * h / 4);
    return f;
}

int main(void) {
    if (Quen_SysInit(".", ".") != 0)
        return 1;
    Tavo_SetLogLevel(TAVO_LOG_LEVEL_NONE); /* the workers log at exit; nothing to show */
    VideoProcParam vp = {320, 180, TAVO_FORMAT_I420, 50, 1, 0};
    VideoObj *video = Tavo_VideoProc_CreateObj(&vp);
    Tavo_VideoProc_SetFrameOutCB(video, NULL, on_video);
    CustomDataParam text = {"exit", 0, 500};
    Tavo_VideoProc_AddSendCustomDataMisson(video, &text);
    ChildVideoObj *camera = Tavo_VideoChildProc_CreateObj(video);
    int32_t rect[4] = {0, 0, 160, 90};
    Tavo_VideoChildProc_SetPos(camera, rect);
    AudioProcParam ap = {0, 48000, 1, 1920};
    AudioObj *audio = Tavo_AudioProc_CreateObj(&ap);
    Tavo_AudioProc_SetFrameOutCB(audio, NULL, on_audio);
    ChildAudioObj *mic = Tavo_AudioChildProc_CreateObj(audio, 0);
    if (video == NULL || camera == NULL || audio == NULL || mic == NULL || Tavo_VideoProc_Start(video) != 0 ||
        Tavo_AudioProc_Start(audio) != 0)
        return 1;
    static int16_t pcm[480];
    AudioFrame in = {(uint8_t *)pcm, sizeof pcm, 48000, 1, 0, {0}};
    for (int i = 0; i < 20; i++) {
        YuvFrame *f = grey_frame(160, 90);
        if (Tavo_VideoChildProcFrame(camera, f, 0) != 0) {
            free(f->planeY);
            free(f->planeU);
            free(f->planeV);
            free(f);
        }
        Tavo_AudioChildProcFrame(mic, &in);
        struct timespec t = {0, 10 * 1000000L};
        nanosleep(&t, NULL);
    }
    return 0; /* compositor and mixer still running */
}
