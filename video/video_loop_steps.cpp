// The steps both compositing loops share (see video_loop_steps.h).
//
// Output timestamps: a frame is stamped where the previous cycle started plus one frame
// interval, so that the stamps keep the nominal spacing when the worker runs on time, and with
// at most four thirds of an interval when it ran late, so that a stall does not open a gap the
// sources' frames cannot fill.

#include "video/video_loop_steps.h"

#include "base/pacing.h"
#include "base/rilo.h"

namespace {

constexpr uint64_t kLateCycleSlackMs = 30;
constexpr uint32_t kCyclesAcrossTheFirstCall = 3;  // the first, and two whose steps span its 10 ms

}  // namespace

namespace tavo {

void StepOutputClock(OutputClock *clock, uint64_t now) {
    if (clock->lastCycleTs == 0) {
        clock->lastCycleTs = now;
    }
    if (clock->outTs == 0) {
        clock->outTs = now;  // the object's first cycle; lastCycleTs keeps its value
        return;
    }
    const int32_t limit = (4 * clock->frameInterval) / 3;
    if (now - clock->lastCycleTs > static_cast<uint64_t>(limit)) {
        clock->outTs = clock->lastCycleTs + static_cast<uint64_t>(limit);
    } else {
        clock->outTs = clock->lastCycleTs + static_cast<uint64_t>(clock->frameInterval);
    }
    clock->lastCycleTs = now;
}

void RestartLoopPacing(LoopPacing *pacing, ScheduleSleepCtx *ctx) {
    FramePacerInit(&pacing->pacer, ctx);
    pacing->prevEndTime = 0;
    pacing->prevOutTs = 0;
    pacing->prevChildTs = 0;
    pacing->cycles = 0;
}

LateCycle CheckLateCycle(LoopPacing *pacing, uint64_t outTs, uint64_t childTs, int32_t frameInterval) {
    LateCycle result{};
    const uint64_t now = Rilo_GetPreciseMsTime();
    if (pacing->cycles > 0) {
        result.elapsed = now - pacing->prevEndTime;
        result.mainStep = outTs - pacing->prevOutTs;
        result.childStep = childTs - pacing->prevChildTs;
        uint64_t allowed = result.mainStep;
        const uint64_t interval = frameInterval > 0 ? static_cast<uint64_t>(frameInterval) : 0;
        if (pacing->cycles < kCyclesAcrossTheFirstCall && interval > allowed) {
            allowed = interval;
        }
        result.late = result.elapsed > allowed + kLateCycleSlackMs;
    }
    pacing->prevEndTime = now;
    pacing->prevOutTs = outTs;
    pacing->prevChildTs = childTs;
    if (pacing->cycles < kCyclesAcrossTheFirstCall) {
        pacing->cycles += 1;
    }
    return result;
}

}  // namespace tavo
