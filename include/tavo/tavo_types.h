/*
 * libtavo: records that cross the library boundary.
 *
 * Every record keeps its documented field order and natural alignment. Handles that the
 * platform hands out (mutexes, semaphores, threads, pools) are pointer-sized.
 */
#ifndef TAVO_TYPES_H
#define TAVO_TYPES_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Exported functions carry TAVO_API; everything else in libtavo.so stays hidden. (libtavo.dll
 * exports what its .def lists.) */
#if defined(TAVO_BUILDING_LIBRARY) && !defined(_WIN32)
#define TAVO_API __attribute__((visibility("default")))
#else
#define TAVO_API
#endif

/* Tag stored in every VideoObj and AudioObj; calls on a record without it are refused. */
#define TAVO_OBJ_MAGIC 0xD55D5ADAu

/* Pixel format codes handed to callbacks and to the conversions. */
#define TAVO_FORMAT_I420 2 /* planar YUV 4:2:0: Y plane, then U, then V */
#define TAVO_FORMAT_ARGB 6 /* 32-bit ARGB word per pixel: bytes B, G, R, A in memory */

/* ---- Intrusive lists (walked by hosts with the Rilo_ list loops, tavo/tavo_rilo.h) ---- */

typedef struct RiloListNode {
    struct RiloListNode *prev;
    struct RiloListNode *next;
    void *list;  /* the RiloList the node is linked into, null when unlinked */
    void *owner; /* the record that embeds the node */
} RiloListNode;

typedef struct RiloList {
    uintptr_t count;
    uintptr_t reserved;
    RiloListNode *last;
    RiloListNode *first;
} RiloList;

/* Loop iterator: lets the loop body unlink and free the owner it was just handed. */
typedef struct RiloListIter {
    RiloListNode *current;
    RiloListNode *next;
    uintptr_t reserved;
} RiloListIter;

/* ---- Video ---- */

typedef struct CustomDataBatch CustomDataBatch;

/* Planar YUV 4:2:0 frame. Chroma planes have width / 2 columns and height / 2 rows. */
typedef struct YuvFrame {
    int32_t width;
    int32_t height;
    uint8_t *planeY;
    uint8_t *planeU;
    uint8_t *planeV;
    int32_t strideY;
    int32_t strideU;
    int32_t strideV;
    CustomDataBatch *pstCustomData; /* custom data travelling with the frame, or null */
} YuvFrame;

/* Custom data hung on an output frame while sync timestamps are active (a sync type is set and
 * a frame-out callback is registered). The batch belongs to whoever owns the frame and is
 * released with it (Tavo_VideoProc_FreeOutFrame); a host reads it, and walks itemList with
 * Rilo_ListLoopHead / Rilo_ListLoopNext (tavo/tavo_rilo.h), while it owns the frame. */
struct CustomDataBatch {
    uint32_t relative;       /* 1 when the sync type was 1 (relative) for this frame, else 0 */
    uint64_t syncTsRelative; /* ms since the first frame that carried sync timestamps */
    uint64_t syncTsClock;    /* Rilo_GetPreciseMsTime at the cycle that built the frame */
    RiloList itemList;       /* CustomDataItem records of the missions due on this frame, in mission order */
    uintptr_t mutex;         /* guards itemList while the compositor fills it */
};

/* One send of a mission; its node's owner is the item. */
typedef struct CustomDataItem {
    char *data;  /* owned copy of the mission's text, NUL-terminated */
    uint64_t ts; /* the mission's stamp: the sync timestamp of its first send */
    RiloListNode node;
} CustomDataItem;

/* A host's request: send `data` on totalTimes frames, skipping `interval` frames between two
 * sends. Read during the call only. */
typedef struct CustomDataParam {
    const char *data;    /* NUL-terminated, 1 to TAVO_CUSTOM_DATA_MAX_BYTES bytes before the NUL */
    uint32_t interval;   /* frames skipped between two sends, 0 to TAVO_CUSTOM_DATA_MAX_INTERVAL */
    uint32_t totalTimes; /* number of sends, 1 to TAVO_CUSTOM_DATA_MAX_TIMES */
} CustomDataParam;

#define TAVO_CUSTOM_DATA_MAX_BYTES 51200
#define TAVO_CUSTOM_DATA_MAX_INTERVAL 50
#define TAVO_CUSTOM_DATA_MAX_TIMES 500
#define TAVO_CUSTOM_DATA_MAX_MISSIONS 5 /* queued per compositor */

/* One queued request, as the compositor keeps it (hosts never receive one). */
typedef struct CustomDataMission {
    char *data; /* owned copy of the request's text */
    uint32_t interval;
    uint32_t totalTimes;
    uint64_t stamp;     /* carried by every send; 0 until the first send fixes it */
    uint32_t skipCount; /* frames skipped since the last send; starts at interval */
    uint32_t sentCount;
    RiloListNode node; /* link in the compositor's mission list, owner the mission */
} CustomDataMission;

/* The preview picture handed to the preview callback. The record and the picture live only for
 * the call: copy what you need to keep. */
typedef struct PreviewFrame {
    int32_t width;
    int32_t height;
    int32_t format; /* TAVO_FORMAT_ARGB */
    int32_t size;   /* width * height * 4 bytes */
    uint8_t *data;  /* width * 4 bytes per row, no padding */
} PreviewFrame;

typedef struct VideoProcParam {
    int32_t width;
    int32_t height;
    int32_t format; /* ignored: output is always TAVO_FORMAT_I420 */
    int32_t fps;
    int32_t syncTsType; /* 0 none, 1 relative, 2 clock */
    int32_t d3dMode;    /* 1 composite through the Direct3D module, 0 software */
} VideoProcParam;

/* A watermark: a PNG file drawn at (x, y) over every output frame. Read during the call only. */
typedef struct WaterMarkParam {
    const char *imagePath; /* PNG file */
    int32_t x;
    int32_t y;
    int32_t frameWidth; /* size of the frames the watermark is drawn into */
    int32_t frameHeight;
} WaterMarkParam;

/* Frame-out callback: return 0 to keep the frame (release it with
 * Tavo_VideoProc_FreeOutFrame), anything else lets the library release it. */
typedef int (*TavoVideoFrameOutCb)(void *user, YuvFrame *frame, int format, uint64_t ts);

/* ---- Audio ---- */

/* One PCM buffer of 16-bit little-endian signed samples. */
typedef struct AudioFrame {
    uint8_t *data;
    int32_t len; /* bytes in data */
    int32_t sampleRate;
    int32_t channels;
    uint64_t ts; /* ms; set on the frames the mixer delivers */
    RiloListNode node;
} AudioFrame;

typedef struct AudioProcParam {
    int32_t reserved;
    int32_t sampleRate; /* output rate in Hz */
    int32_t channels;   /* must be 1 */
    int32_t frameBytes; /* bytes of one output frame */
} AudioProcParam;

/* Audio frame-out callback: return 0 to keep the frame, anything else lets the mixer release it. */
typedef int (*TavoAudioFrameOutCb)(void *user, AudioFrame *frame);

#ifdef __cplusplus
}
#endif

#endif /* TAVO_TYPES_H */
