// Frame input with transparency: an I420 frame with its alpha plane, or ARGB pixels converted
// at the push, queued like any frame (video_obj_child_input.cpp) with the cell alphas its
// chroma blends with; and the GPU mode's I420 frame with alpha, handed to the child's source.
//
// Threads: any host thread, as the plain pushes. The cell alphas and the ARGB conversion are
// made on the pushing thread before any lock is taken; the queueing takes the child's mutex.

#include <cstdlib>

#include "base/dovo.h"
#include "base/tavo_d3d.h"
#include "base/tavo_log.h"
#include "video/video_obj.h"

namespace {

// Cell alphas for a frame's alpha plane, into alpha->chroma (a new heap block). What the plane
// holds (DOVO_ALPHA_*), or -1 when memory runs out.
int MakeCellAlphas(const YuvFrame *frame, tavo::FrameAlpha *alpha) {
    const int32_t cellsX = (frame->width + 1) / 2;
    const int32_t cellsY = (frame->height + 1) / 2;
    alpha->chroma = static_cast<uint8_t *>(malloc(static_cast<size_t>(cellsX) * cellsY));
    alpha->chromaStride = cellsX;
    if (alpha->chroma == nullptr) {
        return -1;
    }
    return Dovo_MakeChromaAlpha(alpha->luma, alpha->lumaStride, frame->width, frame->height, alpha->chroma, cellsX);
}

// Queues the frame with the alpha, or as an opaque frame when the alpha is 255 throughout (the
// alpha planes are then released on success). On 1 the caller keeps frame and alpha->luma;
// the cell alphas are released here.
int QueueWithAlpha(ChildVideoObj *child, YuvFrame *frame, tavo::FrameAlpha alpha, int coverage, int32_t userValue) {
    const tavo::FrameAlpha queued = coverage == DOVO_ALPHA_OPAQUE ? tavo::FrameAlpha{} : alpha;
    const int result = tavo::QueueChildFrame(child, frame, queued, userValue);
    if (result != 0) {
        free(alpha.chroma);
    } else if (coverage == DOVO_ALPHA_OPAQUE) {
        tavo::FreeFrameAlpha(&alpha);  // the library's since the push, and of no use
    }
    return result;
}

// A heap frame of the library's for a width x height picture with alpha: record, planes (chroma
// (width + 1) / 2 x (height + 1) / 2) and both alpha planes. false when memory runs out.
bool AllocAlphaFrame(int32_t width, int32_t height, YuvFrame **frame, tavo::FrameAlpha *alpha) {
    const size_t cellsX = static_cast<size_t>(width + 1) / 2;
    const size_t cellsY = static_cast<size_t>(height + 1) / 2;
    YuvFrame *made = static_cast<YuvFrame *>(calloc(1, sizeof(YuvFrame)));
    tavo::FrameAlpha planes{static_cast<uint8_t *>(malloc(static_cast<size_t>(width) * height)), width,
                            static_cast<uint8_t *>(malloc(cellsX * cellsY)), static_cast<int32_t>(cellsX)};
    if (made != nullptr) {
        tavo::SetFramePlanes(made, width, height, static_cast<uint8_t *>(malloc(static_cast<size_t>(width) * height)),
                             static_cast<uint8_t *>(malloc(cellsX * cellsY)),
                             static_cast<uint8_t *>(malloc(cellsX * cellsY)));
        made->strideU = made->strideV = static_cast<int32_t>(cellsX);
    }
    if (made == nullptr || made->planeY == nullptr || made->planeU == nullptr || made->planeV == nullptr ||
        planes.luma == nullptr || planes.chroma == nullptr) {
        tavo::FreeHeapFrame(made);
        tavo::FreeFrameAlpha(&planes);
        return false;
    }
    *frame = made;
    *alpha = planes;
    return true;
}

}  // namespace

// On 0 the frame and planeA belong to the library; on 1 both stay the host's.
extern "C" TAVO_API int Tavo_VideoChildProcAlphaFrame(ChildVideoObj *child, YuvFrame *frame, uint8_t *planeA,
                                                      int32_t strideA, int32_t userValue) {
    if (frame == nullptr || !TAVO_HANDLE_LIVE(tavo::HandleKind::kVideoSource, child)) {
        return 1;
    }
    const tavo::VideoCall call = TAVO_VIDEO_CALL(child->pstParent);  // the compositor's deletion waits for the push
    if (!call || child->pstParent->runState.load() != VIDEO_RUN_RUNNING) {
        return 1;
    }
    if (!Dovo_FrameUsable(frame) || planeA == nullptr || strideA < frame->width) {
        TAVO_LOG(TAVO_VPLS, RILO_LOG_WARNING | RILO_LOG_RATE_LIMITED,
                 "frame refused: %dx%d, strides %d/%d/%d, alpha stride %d, planes or strides unusable", frame->width,
                 frame->height, frame->strideY, frame->strideU, frame->strideV, strideA);
        return 1;
    }
    tavo::FrameAlpha alpha{planeA, strideA, nullptr, 0};
    const int coverage = MakeCellAlphas(frame, &alpha);
    if (coverage < 0) {
        free(alpha.chroma);
        return 1;
    }
    return QueueWithAlpha(child, frame, alpha, coverage, userValue);
}

// The host keeps argb; the frame made from it is the library's once queued.
extern "C" TAVO_API int Tavo_VideoChildProcArgbFrame(ChildVideoObj *child, const uint8_t *argb, int32_t width,
                                                     int32_t height, int32_t stride, int32_t userValue) {
    if (!TAVO_HANDLE_LIVE(tavo::HandleKind::kVideoSource, child)) {
        return 1;
    }
    const tavo::VideoCall call = TAVO_VIDEO_CALL(child->pstParent);  // the compositor's deletion waits for the push
    if (!call || child->pstParent->runState.load() != VIDEO_RUN_RUNNING) {
        return 1;
    }
    if (argb == nullptr || !Dovo_SizeUsable(width, height) || stride / 4 < width) {
        TAVO_LOG(TAVO_VPLS, RILO_LOG_WARNING | RILO_LOG_RATE_LIMITED, "picture refused: %dx%d, stride %d%s", width,
                 height, stride, argb == nullptr ? ", no pixels" : "");
        return 1;
    }
    YuvFrame *frame = nullptr;
    tavo::FrameAlpha alpha{};
    if (!AllocAlphaFrame(width, height, &frame, &alpha)) {
        return 1;
    }
    const int coverage = Dovo_CovertArgbToYuvAlpha(argb, stride, width, height, frame, alpha.luma, alpha.lumaStride,
                                                   alpha.chroma, alpha.chromaStride);
    if (coverage < 0) {
        tavo::FreeFrameAlpha(&alpha);
        tavo::FreeHeapFrame(frame);
        return 1;
    }
    uint8_t *luma = alpha.luma;
    if (QueueWithAlpha(child, frame, alpha, coverage, userValue) != 0) {
        free(luma);  // QueueWithAlpha released the cell alphas; the rest is still ours
        tavo::FreeHeapFrame(frame);
        return 1;
    }
    return 0;
}

// GPU mode: the frame and its alpha are copied (converted to ARGB) by the source; the host
// keeps both buffers whatever the result.
extern "C" TAVO_API int Tavo_D3DVideoChildProcAlphaFrame(ChildVideoObj *child, intptr_t pixels, intptr_t width,
                                                         intptr_t height, intptr_t stride, intptr_t alpha,
                                                         intptr_t alphaStride, int flag) {
    if (!TAVO_HANDLE_LIVE(tavo::HandleKind::kVideoSource, child)) {
        return 1;
    }
    const tavo::VideoCall call = TAVO_VIDEO_CALL(child->pstParent);  // the compositor's deletion waits for the push
    if (!call) {
        return 1;
    }
    uintptr_t device = 0, source = 0;
    const tavo::D3DPush admitted = tavo::AdmitD3DFrame(child, &device, &source);
    if (admitted != tavo::D3DPush::HandOn) {
        return admitted == tavo::D3DPush::Taken ? 0 : 1;
    }
    const int updated = Tavo_D3DUpdateVideoSourceAlpha(device, source, pixels, width, height, stride, alpha,
                                                       alphaStride, flag == 1 ? 1 : 0);
    return updated != 0 ? 0 : 1;
}
