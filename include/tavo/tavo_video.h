/* libtavo: video compositor and its child sources. */
#ifndef TAVO_VIDEO_H
#define TAVO_VIDEO_H

#include "tavo/tavo_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The compositor: one fixed-size I420 output at a fixed rate, built from its child sources. */
typedef struct VideoObj VideoObj;
/* One video input source of a compositor, placed, layered and fed with frames by the host. */
typedef struct ChildVideoObj ChildVideoObj;

/* The preview picture handed to the preview callback (declared with the preview). */
struct PreviewFrame;
/* Preview callback: receives the user value first; its result is ignored. */
typedef int (*TavoVideoPreviewCb)(void *user, struct PreviewFrame *frame);

/* ---- Compositor ---- */

/* Largest output width or height accepted. */
#define TAVO_VIDEO_MAX_SIDE 8192

/* Null for a null record, a width, height or fps of 0 or below, an fps above 1000 or a side
 * above TAVO_VIDEO_MAX_SIDE. param->d3dMode is set to 0 when the object works in software mode. */
TAVO_API VideoObj *Tavo_VideoProc_CreateObj(VideoProcParam *param);
/* Stops the worker and deletes the remaining children with their queued frames. Output frames
 * the host kept stay valid; release them with Tavo_VideoProc_FreeOutFrame. */
TAVO_API void Tavo_VideoProc_DelObj(VideoObj *obj);
/* 1 accepted, 0 refused: refused while a frame-out callback is registered, for a null record,
 * and for the sizes and rates creation refuses. A size change keeps syncTsType and d3dMode. */
TAVO_API int Tavo_VideoProc_UpdateParam(VideoObj *obj, const VideoProcParam *param);
/* 0 success (also when the worker already runs), 1 failure. Waits for a Stop in progress,
 * so it must not be called from the frame-out callback either. */
TAVO_API int Tavo_VideoProc_Start(VideoObj *obj);
/* Returns after the worker has finished its current cycle; must not be called from the
 * frame-out callback. */
TAVO_API void Tavo_VideoProc_Stop(VideoObj *obj);
TAVO_API int Tavo_VideoProc_D3DEnabled(VideoObj *obj);
/* The callback runs on the worker thread; a null callback unregisters it. */
TAVO_API void Tavo_VideoProc_SetFrameOutCB(VideoObj *obj, void *user, TavoVideoFrameOutCb cb);
TAVO_API void Tavo_VideoProc_SetPreviewCB(VideoObj *obj, void *user, TavoVideoPreviewCb cb);
/* Releases an output frame the frame-out callback kept (returned 0), with its custom data.
 * Null is accepted; the frame may outlive its compositor. */
TAVO_API void Tavo_VideoProc_FreeOutFrame(YuvFrame *frame);

/* ---- Child sources ---- */

/* The new child lies on top of the existing ones; null for a null or foreign compositor. */
TAVO_API ChildVideoObj *Tavo_VideoChildProc_CreateObj(VideoObj *obj);
/* Releases the child's queued frames; the child must not be used afterwards. */
TAVO_API void Tavo_VideoChildProc_DelObj(ChildVideoObj *child);
/* Makes the child the lowest layer (the background). */
TAVO_API void Tavo_VideoChildProc_SetMain(ChildVideoObj *child);
/* direction 1: one layer down; any other value: one layer up. */
TAVO_API void Tavo_VideoChildProc_AdustLayer(ChildVideoObj *child, int direction);
/* 0 shows the child, any other value hides it. */
TAVO_API void Tavo_VideoChildProc_SwitchDisplay(ChildVideoObj *child, int value);
/* rect: x, y, width, height in output pixels; frames are merged at (x, y) at their own size. */
TAVO_API void Tavo_VideoChildProc_SetPos(ChildVideoObj *child, const int32_t *rect);

/* Queues a frame. 0: queued, the library owns the frame from now on (record and each plane
 * separate heap blocks, released with free); 1: refused, the host keeps it. Frames are
 * refused while the compositor is not running. */
TAVO_API int Tavo_VideoChildProcFrame(ChildVideoObj *child, YuvFrame *frame, int32_t userValue);

#ifdef __cplusplus
}
#endif

#endif /* TAVO_VIDEO_H */
