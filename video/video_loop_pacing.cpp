// The shared pacing steps of the compositing loops (see video_loop_pacing.h).

#include "video/video_loop_pacing.h"

#include "base/pacing.h"
#include "base/rilo.h"

namespace {

constexpr uint64_t kLateCycleSlackMs = 30;
constexpr uint32_t kCyclesAcrossTheFirstCall = 3;  // the first, and two whose steps span its 10 ms

}  // namespace

namespace tavo {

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

void PaceCycle(LoopPacing *pacing, int32_t fps, int32_t frameInterval) {
    FramePacerSleep(&pacing->pacer, fps, static_cast<uint32_t>(frameInterval));
}

}  // namespace tavo
