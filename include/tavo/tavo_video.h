/* libtavo: video compositor and its child sources.
 *
 * Threads. Every function here may be called from any host thread, also while the compositor
 * runs: pushing frames, placing, showing, hiding, layering, creating and deleting children,
 * the watermark, the preview calls, custom-data missions and the sync timestamp all work
 * beside the running worker. One child may be fed from several threads at once; its frames
 * are queued in the order their pushes took its lock (the arrival time is read after that).
 * Start, Stop, UpdateParam and DelObj of one compositor are serialised against one another;
 * they wait for the worker, so on the worker's own thread (inside the frame-out callback)
 * they are refused with a warning and their failure value. A deleted child or compositor
 * must not be used by any thread afterwards.
 *
 * Callbacks. The frame-out callback runs on the compositor's worker, the preview callback on
 * the preview's own worker; neither runs with a library lock held. The frame-out timestamp
 * is in ms of the library's monotonic clock (Rilo_GetPreciseMsTime, the same clock as the
 * audio timestamps): the previous cycle's clock reading plus the whole-ms frame interval
 * 1000 / fps, or plus four thirds of it after a late cycle. Frames are delivered at the exact
 * rate fps per second, so the timestamps' spacing averages 1000 / fps ms.
 *
 * Bad input. Frames that break the frame rule of Tavo_VideoChildProcFrame and records the
 * functions refuse give the failure value and a warning or error line. An invalid object
 * (null, or not one the library made) is refused with the failure value silently, by design. */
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

/* ---- Callbacks ----
 *
 * Frame-out callback (TavoVideoFrameOutCb, tavo_types.h; Tavo_VideoProc_SetFrameOutCB):
 *   Thread: the compositor's worker, once per output frame, with no library lock held.
 *   Arguments: the user value, the output frame (I420, the output size), format
 *   TAVO_FORMAT_I420, and the frame's timestamp (ms of the library's monotonic clock).
 *   Ownership: return 0 to keep the frame: it is the host's until it calls
 *   Tavo_VideoProc_FreeOutFrame, from any thread, also after a size change or the compositor's
 *   deletion. Any other result lets the worker release it right after the call. The frame's
 *   pstCustomData (sync timestamps and custom-data items, or null) goes with the frame.
 *   Bound: output frames come from one pool per output size, room for 400 luma planes, which
 *   is 266 frames (a frame takes 1.5 planes). While the host keeps that many, no frame can be
 *   had: the output stops, a rate-limited warning says so once, the sources' queues keep
 *   advancing, and the output carries on as soon as a kept frame is released.
 *   Inside it the host may: push frames, add custom-data missions, read the sync timestamp,
 *   set the watermark, open, pause, resume or close the preview, and place, show, hide, create
 *   or delete children. Tavo_VideoProc_Start, Stop, UpdateParam and DelObj of the same
 *   compositor would wait for this thread: they are refused here with a warning. A slow
 *   callback delays the next frame.
 *
 * Preview callback (TavoVideoPreviewCb; Tavo_VideoProc_SetPreviewCB):
 *   Thread: the preview's own worker, fps times per second while the preview is open and not
 *   paused, also when no new picture was composed since (the last one comes again).
 *   Arguments: the user value, then a PreviewFrame (tavo_types.h) of ARGB pixels. The record and
 *   its picture stay the library's and are valid only during the call; the result is ignored.
 *   Inside it the host may call anything except Tavo_VideoProc_StopPreview, Start, Stop,
 *   UpdateParam and DelObj of the same compositor: they would wait for this thread, directly
 *   or through the compositor's worker, and are refused there with a warning. Pausing and
 *   resuming are fine. While it runs the compositor waits before converting its next
 *   picture, so keep it short. The callback and user value in force are those registered
 *   when the preview was opened.
 */
typedef int (*TavoVideoPreviewCb)(void *user, PreviewFrame *frame);

/* ---- Compositor ---- */

/* Largest output width or height accepted. */
#define TAVO_VIDEO_MAX_SIDE 8192

/* Null for a null record, a width, height or fps of 0 or below, an fps above 1000, a side
 * above TAVO_VIDEO_MAX_SIDE or a syncTsType other than 0, 1 and 2. param->d3dMode is set to 0
 * when the object works in software mode.
 *
 * GPU mode (d3dMode 1): the compositor's worker starts here and creates its GPU device (an
 * OpenGL ES 3.0 context through EGL, headless: a GPU where the machine has one, Mesa's llvmpipe
 * on the CPU otherwise) before this returns. Its children are fed with
 * Tavo_D3DVideoChildProcFrame and scaled into their rectangles. When no EGL display or context
 * can be had, or the worker cannot be started, the object falls back to software mode:
 * param->d3dMode and Tavo_VideoProc_D3DEnabled then say 0, Tavo_VideoProc_Start starts the
 * software worker and children are fed with Tavo_VideoChildProcFrame. Values of d3dMode other
 * than 1 mean software mode. */
TAVO_API VideoObj *Tavo_VideoProc_CreateObj(VideoProcParam *param);
/* Stops the worker, closes an open preview, releases the watermark, drops queued custom-data
 * missions and deletes the remaining children with their queued frames. Output frames the
 * host kept stay valid; release them with Tavo_VideoProc_FreeOutFrame. Refused (with a
 * warning, nothing deleted) on the worker's own thread, i.e. from the frame-out callback, and
 * from the preview callback. Calls on the compositor (or on its children) that other threads
 * began before it finish before anything is released, except a watermark image being decoded:
 * that decode is abandoned and its image released when it ends. Calls after it are refused as
 * any stale handle is (with a rate-limited warning), and so is a second DelObj. */
TAVO_API void Tavo_VideoProc_DelObj(VideoObj *obj);
/* 1 accepted, 0 refused: refused while a frame-out callback is registered, for a null record,
 * and on the worker's or the preview's own thread (with a warning). A record of the current
 * size is read for its fps alone: the same fps changes nothing (1), a new one from 1 to 1000
 * changes the rate only (the open preview's too), any other is refused with an error line. A
 * record of another size is refused as creation refuses it. A size change keeps syncTsType and d3dMode, the run state, an open preview (paused when it was)
 * and the watermark, re-opened at its position for the new size. */
TAVO_API int Tavo_VideoProc_UpdateParam(VideoObj *obj, const VideoProcParam *param);
/* Software mode may merge the children of a large frame on band threads, one pool of them for
 * every compositor of the process, started when a cycle first needs them and ended with the
 * last compositor that used them. A cycle uses as many as its own measured times say pay
 * (compositors try 1, 2, 4, ... threads and keep more than one only when that is at least a
 * tenth faster and costs at most about 1.2 times the CPU), at most the CPUs the process may run on,
 * up to 8; the environment variable TAVO_COMPOSE_THREADS (a count from 1 to 64, read when the
 * worker starts; any other value is ignored with a warning) sets that most instead, 1 merging
 * on the worker's thread alone. */

/* 0 success (also when the worker already runs), 1 failure. Waits for a Stop in progress;
 * refused with 1 and a warning on the worker's own thread (from the frame-out callback). */
TAVO_API int Tavo_VideoProc_Start(VideoObj *obj);
/* Returns after the worker has finished its current cycle (a worker waiting for its next
 * frame time is woken at once). Refused with a warning on the worker's own thread (from the
 * frame-out callback). In GPU mode the worker and its device stay (idle, checking every 20 ms)
 * until Tavo_VideoProc_DelObj; no frame-out callback runs once Stop has returned. */
TAVO_API void Tavo_VideoProc_Stop(VideoObj *obj);
/* 1 when the object composites on a GPU device (created in GPU mode and the device could be
 * had), else 0: a host that asked for GPU mode learns here whether it fell back to software. */
TAVO_API int Tavo_VideoProc_D3DEnabled(VideoObj *obj);
/* The callback runs on the worker thread; a null callback unregisters it. */
TAVO_API void Tavo_VideoProc_SetFrameOutCB(VideoObj *obj, void *user, TavoVideoFrameOutCb cb);
TAVO_API void Tavo_VideoProc_SetPreviewCB(VideoObj *obj, void *user, TavoVideoPreviewCb cb);
/* Releases an output frame the frame-out callback kept (returned 0), with its custom data.
 * Null is accepted; the frame may outlive its compositor. A frame released already, or not an
 * output frame of the library's, is refused with a warning and not touched. */
TAVO_API void Tavo_VideoProc_FreeOutFrame(YuvFrame *frame);

/* ---- Preview ----
 * A mirror of the composed picture as ARGB, delivered to the preview callback at the output
 * rate on a thread of its own. A size change (Tavo_VideoProc_UpdateParam) keeps an open preview
 * open, and paused when it was. */

/* Opens the preview with the preview callback registered now. 1 for an invalid object, else 0:
 * also when no callback is registered (nothing is opened), when the preview could not be
 * opened, and when one is open already (it is kept). */
TAVO_API int Tavo_VideoProc_StartPreview(VideoObj *obj);
/* Closes the preview; no preview callback runs once it has returned. Nothing when none is
 * open; refused with a warning from inside the preview callback. */
TAVO_API void Tavo_VideoProc_StopPreview(VideoObj *obj);
/* Pause: nothing is delivered or converted until Resume; Resume delivers the last picture
 * again at once. Neither has an effect without an open preview. */
TAVO_API void Tavo_VideoProc_PausePreview(VideoObj *obj);
TAVO_API void Tavo_VideoProc_ResumePreview(VideoObj *obj);

/* ---- Watermark ---- */

/* Draws the PNG at param->imagePath at (x, y) over every output frame, above all children;
 * replaces the watermark set before. Null removes it. An image that cannot be read leaves the
 * frames without watermark (no error). The record is copied; the caller may free it and its
 * text at once. A size change re-opens the watermark for the new size at the same position.
 * The image is decoded while the compositor keeps composing (a large PNG takes a while, frames
 * keep coming), and only the part that can show on the output is kept. */
TAVO_API void Tavo_VideoProc_SetWaterMark(VideoObj *obj, const WaterMarkParam *param);

/* ---- Sync timestamps and custom data ----
 * With a sync type set (VideoProcParam.syncTsType or Tavo_VideoProc_UpdateSyncTsType) and a
 * frame-out callback registered, every output frame carries a CustomDataBatch in
 * pstCustomData: its two sync timestamps and the custom-data items due on it. Set the type
 * first, then register the callback. */

/* type: 0 none, 1 relative (ms since the first frame with timestamps), 2 clock (the library's
 * monotonic ms clock). 1 done, 0 refused: an invalid object, a type other than 0, 1 and 2, or a
 * frame-out callback registered. Switching between 1 and 2 keeps the queued missions; 0 drops
 * them. */
TAVO_API int Tavo_VideoProc_UpdateSyncTsType(VideoObj *obj, int type);
/* The sync timestamp of the frame built last, by type; 0 for type 0, an invalid object, or
 * while no frame-out callback is registered. */
TAVO_API uint64_t Tavo_VideoProc_GetSyncTimestamp(VideoObj *obj);
/* Queues a mission: the text goes on the next frame built and then on every (interval + 1)-th
 * frame, totalTimes sends in all, each item stamped with the sync timestamp of the first send.
 * 0 queued, 1 refused (with an information line saying why): an invalid object or null request,
 * sync type 0, a text empty or above TAVO_CUSTOM_DATA_MAX_BYTES, interval or totalTimes out of
 * range, or TAVO_CUSTOM_DATA_MAX_MISSIONS missions queued. The text is copied. */
TAVO_API int Tavo_VideoProc_AddSendCustomDataMisson(VideoObj *obj, const CustomDataParam *param);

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
 * refused while the compositor is not running, and a frame that breaks the frame rule is
 * refused with a warning: width and height 1..16384, three non-null planes, strideY >= width,
 * strideU and strideV >= width / 2.
 * userValue is stored with the frame for the host's own bookkeeping; the library never reads it.
 * A child is drawn from its second frame on (the first waits for a second to choose between),
 * so a still picture pushed once is never shown: push it twice, or keep pushing it. */
TAVO_API int Tavo_VideoChildProcFrame(ChildVideoObj *child, YuvFrame *frame, int32_t userValue);
/* A frame of width x height (1..16384 each) for pushing into `child`, made of one block of the
 * child's own frame pool instead of heap blocks: its record and its three planes (tightly
 * packed, strides width and width / 2; contents undefined) are one block that a push hands
 * back to the pool when the library releases the frame, so a host that pushes a frame per
 * cycle causes no page mapping per frame (a 720p frame is above the heap's mapping threshold).
 * Fill the planes, then push it with Tavo_VideoChildProcFrame; do not change its plane
 * pointers. A refused push leaves it the host's: push it again or release it with
 * Tavo_VideoChildProc_FreeFrame. Null for a null or deleted child, a size outside the limits
 * (with a warning) or a full pool (32 frames of the size first asked, at least 16 MiB): a heap
 * frame works as before. Frames outlive their child until they are released. Any thread. */
TAVO_API YuvFrame *Tavo_VideoChildProc_AllocFrame(ChildVideoObj *child, int32_t width, int32_t height);
/* Releases a frame of Tavo_VideoChildProc_AllocFrame that was not pushed or whose push was
 * refused (its custom data, if the host hung any, stays the host's). Null is accepted; any
 * other pointer, or a frame released already, is refused with a warning. Release a frame
 * once: its block may already serve a new frame. */
TAVO_API void Tavo_VideoChildProc_FreeFrame(YuvFrame *frame);
/* GPU mode: hands a frame straight to the child's GPU source, which copies it before this
 * returns (the host keeps its buffer and may reuse it at once); nothing is queued. The five
 * values, in order:
 *   pixels  address of the frame: TAVO_FORMAT_I420 is the Y plane (height rows of `stride`
 *           bytes) followed at once by the U and then the V plane, each (height + 1) / 2 rows of
 *           (stride + 1) / 2 bytes; TAVO_FORMAT_ARGB is height rows of `stride` bytes;
 *   width, height  1..8192;
 *   stride  luma or ARGB row pitch in bytes, 0 for packed rows;
 *   format  TAVO_FORMAT_I420 or TAVO_FORMAT_ARGB.
 * flag 1 mirrors the picture horizontally (a camera's self-view). The first frame makes the
 * child drawn; a hidden child takes the frame without handing it on (result 0). 0 success; 1
 * for a null child, a compositor that is not running, a deleted child, or a frame the GPU
 * source refuses (null pixels, a size out of range, a short stride, an unknown format). Any
 * host thread, without a lock of the library held. */
TAVO_API int Tavo_D3DVideoChildProcFrame(ChildVideoObj *child, intptr_t pixels, intptr_t width, intptr_t height,
                                         intptr_t stride, intptr_t format, int flag);

#ifdef __cplusplus
}
#endif

#endif /* TAVO_VIDEO_H */
