// Frames a host fills and pushes into a child, each one block of the child's own pool rather
// than four of the heap: a 720p frame is above the heap's mapping threshold, so a host that
// mallocs each frame pays a page mapping and unmapping per frame, where a pool keeps the
// blocks of the sizes it serves for the next frames. A pushed frame is released as any pushed
// frame (tavo::FreePushedFrame): its block goes back to the pool that made it.
//
// A block holds the record, then the Y, U and V planes, each plane at a 64-byte boundary.
//
// Threads: any host thread, as the push. Locks: the child's mutex guards the pool's fields
// (framePool, poolWidth, poolHeight); the pool itself is thread-safe and lives on after the
// child's deletion until its last block comes back.

#include <cinttypes>

#include "base/dovo.h"
#include "base/tavo_log.h"
#include "video/video_obj.h"

namespace {

// The pool holds at most this many frames of the size it first serves (and at least
// kMinPoolBytes): a queue, the frame being drawn and the host's frames in flight.
constexpr size_t kPoolFrames = 32;
constexpr size_t kMinPoolBytes = 16u << 20;
constexpr size_t kPlaneAlign = 64;

size_t AlignUp(size_t bytes) {
    return (bytes + kPlaneAlign - 1) / kPlaneAlign * kPlaneAlign;
}

// Where the planes of a width x height frame lie in its block, and the block's size.
struct BlockLayout {
    size_t y, u, v, bytes;
};

BlockLayout LayoutOf(int32_t width, int32_t height) {
    BlockLayout layout{};
    layout.y = AlignUp(sizeof(YuvFrame));
    layout.u = layout.y + AlignUp(tavo::FrameLumaBytes(width, height));
    layout.v = layout.u + AlignUp(tavo::FrameChromaBytes(width, height));
    layout.bytes = layout.v + tavo::FrameChromaBytes(width, height);
    return layout;
}

// The child's pool, made at its first use, keeping blocks of `blockBytes`; 0 when none can be
// had. Caller holds the child's mutex.
uintptr_t FramePool(ChildVideoObj *child, int32_t width, int32_t height, size_t blockBytes)
    TAVO_REQUIRES(child->mutex) {
    if (child->framePool == 0) {
        const size_t bytes = blockBytes * kPoolFrames;
        child->framePool = Rilo_MemOwnerCreate(0, TAVO_VPLS, bytes > kMinPoolBytes ? bytes : kMinPoolBytes);
        if (child->framePool == 0) {
            return 0;
        }
    }
    if (child->poolWidth != width || child->poolHeight != height) {
        // A size the pool keeps already stays one class; beyond its classes blocks are not kept.
        Rilo_MemOwnerSetPriorSea(child->framePool, blockBytes);
        child->poolWidth = width;
        child->poolHeight = height;
    }
    return child->framePool;
}

}  // namespace

extern "C" TAVO_API YuvFrame *Tavo_VideoChildProc_AllocFrame(ChildVideoObj *child, int32_t width, int32_t height) {
    if (!TAVO_HANDLE_LIVE(tavo::HandleKind::kVideoSource, child)) {
        return nullptr;
    }
    if (!Dovo_SizeUsable(width, height)) {
        TAVO_LOG(TAVO_VPLS, RILO_LOG_WARNING | RILO_LOG_RATE_LIMITED, "frame size %dx%d refused", width, height);
        return nullptr;
    }
    const BlockLayout layout = LayoutOf(width, height);
    Rilo_MutexLock(&child->mutex);
    const uintptr_t pool = child->state == CHILD_VIDEO_DELETED ? 0 : FramePool(child, width, height, layout.bytes);
    Rilo_MutexUnLock(&child->mutex);
    uint8_t *block = pool != 0 ? static_cast<uint8_t *>(Rilo_MemAlloc(pool, layout.bytes)) : nullptr;
    if (block == nullptr) {
        return nullptr;  // the pool is full: the host may push a heap frame instead
    }
    YuvFrame *frame = reinterpret_cast<YuvFrame *>(block);
    tavo::SetFramePlanes(frame, width, height, block + layout.y, block + layout.u, block + layout.v);
    return frame;
}

extern "C" TAVO_API void Tavo_VideoChildProc_FreeFrame(YuvFrame *frame) {
    if (frame == nullptr) {
        return;
    }
    // An output frame is a pool block too, but of another kind (Tavo_VideoProc_FreeOutFrame).
    if (tavo::IsLiveHandle(tavo::HandleKind::kVideoOutFrame, frame) || Rilo_MemFree(frame) != 0) {
        TAVO_LOG(TAVO_VPLS, RILO_LOG_WARNING | RILO_LOG_RATE_LIMITED,
                 "frame 0x%" PRIxPTR " refused: not made by Tavo_VideoChildProc_AllocFrame, or released already",
                 reinterpret_cast<uintptr_t>(frame));
    }
}
