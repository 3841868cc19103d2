/* The public headers as a C99 host sees them: this file is built with -std=c99
 * -pedantic-errors and linked against the libtavo target alone, which brings librilo.so for
 * the Rilo_ functions a host calls (tavo/tavo_rilo.h). */
#include <stdio.h>
#include <string.h>

#include "tavo/tavo.h"

/* Drives the public API through one session from a plain C host and reports each broken
   expectation. Checks run in sequence and a failed one does not stop the rest; it only raises a
   shared counter that decides the exit status. The log sink is installed before start-up and
   removed right after, so the counted lines are those of the start-up alone. */
static int failures = 0;

static void check(int ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "abi_c99: %s\n", what);
        ++failures;
    }
}

static int frameOut(void *user, YuvFrame *frame, int format, uint64_t ts) {
    (void)user;
    (void)frame;
    (void)format;
    (void)ts;
    return 1;
}

static int logLines = 0;

static void logLine(void *user, int level, const char *tag, const char *function, int line, const char *text) {
    (void)user;
    (void)tag;
    (void)function;
    (void)line;
    (void)text;
    /* Other levels are ignored, so a warning during start-up does not upset the exact count that
       main expects. */
    if (level == TAVO_LOG_LEVEL_INFO) {
        ++logLines;
    }
}

int main(void) {
    const char *version = Quen_GetSDKVersion();
    const char *built = Quen_GetSDKBuildTime();
    YuvFrame frame;
    /* Positional initialisers depend on the field order in the headers: the later check that 25
       lands in fps and 1920 in frameBytes fails if those fields move. */
    VideoProcParam video = {640, 360, TAVO_FORMAT_I420, 25, 0, 0};
    AudioProcParam audio = {0, 48000, 1, 1920};
    RiloList list = {0, 0, NULL, NULL};
    int16_t samples[4] = {1000, -1000, 2000, -2000};
    /* The assignment is itself a test: a signature that differs from the typedef stops the build
       under -pedantic-errors. */
    TavoVideoFrameOutCb cb = frameOut;

    check(version != NULL && strcmp(version, "V2.7.0-win") == 0, "version text");
    check(built != NULL && strlen(built) >= 19, "build time text");
    check(Tavo_SetLogLevel(TAVO_LOG_LEVEL_INFO) == 0 && Tavo_SetLogSink(NULL, logLine) == 0, "log control");
    check(Quen_SysInit("/tmp", "/tmp") == 0, "Quen_SysInit");
    check(logLines == 1, "the start-up line reaches the host's sink at the information level");
    check(Tavo_SetLogSink(NULL, NULL) == 0 && Tavo_SetLogLevel(TAVO_LOG_LEVEL_WARNING) == 0, "log control reset");

    memset(&frame, 0, sizeof frame);
    check(cb(NULL, &frame, TAVO_FORMAT_I420, 0) == 1, "callback type");
    check(video.fps == 25 && audio.frameBytes == 1920 && list.count == 0, "records");
    /* The size is in bytes, 8 for four samples; at volume 50 the first sample goes from 1000 to
       500. */
    check(Tavo_Audio_SetVolume((uint8_t *)samples, (int32_t)sizeof samples, 50) == 0 && samples[0] == 500,
          "Tavo_Audio_SetVolume");
    check(Tavo_Audio_SetVolume(NULL, 0, 100) == 1, "Tavo_Audio_SetVolume refuses a null buffer");

    {
        /* A two-item list, walked the way a host walks a batch's items. */
        CustomDataItem items[2];
        RiloListIter it;
        void *owner;
        int seen = 0;
        /* Zeroing leaves the first prev and the last next null, which marks the ends of the
           hand-linked list. */
        memset(items, 0, sizeof items);
        items[0].node.owner = &items[0];
        items[1].node.owner = &items[1];
        items[0].node.next = &items[1].node;
        items[1].node.prev = &items[0].node;
        items[0].node.list = items[1].node.list = &list;
        list.count = 2;
        list.first = &items[0].node;
        list.last = &items[1].node;
        for (owner = Rilo_ListLoopHead(&list, &it); owner != NULL; owner = Rilo_ListLoopNext(&list, &it)) {
            check(owner == &items[seen], "the list loop hands the owners in order");
            ++seen;
        }
        check(seen == 2, "the list loop visits every item");
    }
    check(Rilo_MemFree(samples) != 0, "Rilo_MemFree refuses a block no pool handed out");
    {
        uint64_t before = Rilo_GetPreciseMsTime();
        /* Two readings within the same millisecond are equal, hence >= and not >. */
        check(before > 0 && Rilo_GetPreciseMsTime() >= before, "Rilo_GetPreciseMsTime is monotonic");
    }

    check(Quen_SysDestroy() == 0, "Quen_SysDestroy");
    if (failures == 0) {
        printf("abi_c99: %s built %s\n", version, built);
    }
    return failures == 0 ? 0 : 1;
}
