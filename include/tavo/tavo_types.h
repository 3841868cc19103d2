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

/* Exported functions carry TAVO_API; everything else in libtavo.so stays hidden. */
#if defined(TAVO_BUILDING_LIBRARY)
#define TAVO_API __attribute__((visibility("default")))
#else
#define TAVO_API
#endif

/* Tag stored in every VideoObj and AudioObj; calls on a record without it are refused. */
#define TAVO_OBJ_MAGIC 0xD55D5ADAu

/* Pixel format codes handed to callbacks and to the conversions. */
#define TAVO_FORMAT_I420 2 /* planar YUV 4:2:0: Y plane, then U, then V */
#define TAVO_FORMAT_ARGB 6 /* 32-bit ARGB word per pixel: bytes B, G, R, A in memory */

/* ---- Intrusive lists (walked by hosts with the Rilo_ list functions) ---- */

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

/* Custom data hung on an output frame while sync timestamps are active. */
struct CustomDataBatch {
    uint32_t relative; /* 1 when the sync type was "relative" for this frame */
    uint64_t syncTsRelative;
    uint64_t syncTsClock;
    RiloList itemList; /* CustomDataItem records, in mission order */
    uintptr_t mutex;   /* guards itemList */
};

typedef struct CustomDataItem {
    char *data;  /* owned copy of the mission's text */
    uint64_t ts; /* the mission's stamp */
    RiloListNode node;
} CustomDataItem;

typedef struct CustomDataParam {
    const char *data;    /* 1 to 51200 bytes of text */
    uint32_t interval;   /* frames skipped between two sends, 0 to 50 */
    uint32_t totalTimes; /* number of sends, 1 to 500 */
} CustomDataParam;

typedef struct VideoProcParam {
    int32_t width;
    int32_t height;
    int32_t format; /* ignored: output is always TAVO_FORMAT_I420 */
    int32_t fps;
    int32_t syncTsType; /* 0 none, 1 relative, 2 clock */
    int32_t d3dMode;    /* 1 composite through the Direct3D module, 0 software */
} VideoProcParam;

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
