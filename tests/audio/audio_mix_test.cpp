// Jitter-buffer pull, silent frame and mixing limiter.
#include "audio/audio_mix.h"

#include "audio/audio_frame.h"

#include "audio_test_util.h"

namespace {

using namespace audiotest;

// ---- Limiter ----

struct MixCase {
    const char *name;
    // The samples that are mixed into. They also count as a source, so the sum at each position is
    // base plus all others.
    Pcm base;
    std::vector<Pcm> others;
    Pcm expected;
};

// Frames of `pcms` linked into `list`, taken from the mixer's pool; released by the caller.
void LinkFrames(AudioObj *mixer, const std::vector<Pcm> &pcms, RiloList *list) {
    // The function returns void because ASSERT_NE needs that. A failed allocation ends only this
    // helper, and the frames linked so far stay in the list for the caller to release.
    for (const Pcm &pcm : pcms) {
        // The length is in bytes, two for each 16-bit sample.
        AudioFrame *frame = tavo::AllocAudioFrame(mixer->pool, static_cast<int32_t>(pcm.size() * 2), 48000, 1);
        ASSERT_NE(frame, nullptr);
        memcpy(frame->data, pcm.data(), pcm.size() * 2);
        Rilo_list_NodeInit(&frame->node, frame);
        Rilo_List_NodeAddTail(list, &frame->node);
    }
}

// Mixes in place into its own copy of the base, so the caller's samples stay as they were and can
// be reused for a reference. The linked frames are released here, after the mix has read them.
Pcm MixOnce(AudioObj *mixer, Pcm base, const std::vector<Pcm> &others) {
    RiloList list = {};
    LinkFrames(mixer, others, &list);
    Tavo_AudioProc_Mix(&list, reinterpret_cast<uint8_t *>(base.data()), static_cast<int32_t>(base.size() * 2));
    Tavo_AudioChild_BufListClear(&list);
    return base;
}

class LimiterTest : public MixerTest {};

TEST_F(LimiterTest, MixesUnderTheAdaptiveGain) {
    MakeMixer();
    // In the first case the sum 60000 clips to 32767 and pulls the gain down. The later sums of
    // 2000 are scaled by the recovering gain: 2000 x 0.975477 = 1950 and 2000 x 0.976244 = 1952,
    // both truncated. The third case reaches exactly 32767 (32000 + 700 + 67), which is still no
    // overflow, so nothing is scaled.
    const MixCase cases[] = {
        {"positive overflow recovers",
         {30000, 30000, 1000, 1000},
         {{30000, 30000, 1000, 1000}},
         {32767, 32767, 1950, 1952}},
        {"negative overflow recovers", {-20000, -20000, 100}, {{-20000, -20000, 100}}, {-32768, -32768, 198}},
        {"no overflow is the plain sum", {100, -200, 32000}, {{1, 2, 700}, {-5, 5, 67}}, {96, -193, 32767}},
        {"empty list leaves the base", {1, -32768, 32767}, {}, {1, -32768, 32767}},
    };
    for (const MixCase &c : cases) {
        EXPECT_EQ(MixOnce(mixer_, c.base, c.others), c.expected) << c.name;
    }
}

TEST_F(LimiterTest, GainFollowsTheDocumentedSteps) {
    // A sample is scaled by the gain left by the one before it. 60000 at gain 1 overflows, so the
    // gain falls to 32767 / 60000 = 0.546117 and then recovers by 1/32 of its distance to 1,
    // giving 0.560301. The sums of 2000 do not overflow, so only the recovery step applies to
    // them.
    const double expectedGain[] = {0.560301, 0.975477, 0.976244, 0.976986};
    const int32_t sums[] = {60000, 60000, 2000, 2000};
    double gain = 1.0;
    for (int i = 0; i < 4; i++) {
        tavo::LimiterStep(sums[i], &gain);
        EXPECT_NEAR(gain, expectedGain[i], 1e-6) << "after sample " << i;
    }
}

TEST_F(LimiterTest, EachFrameStartsAtFullGain) {
    MakeMixer();
    const Pcm loud(100, 30000);
    MixOnce(mixer_, loud, {loud});
    // If the gain lowered by the loud frame carried over into the next call, these sums would come
    // out below 2000.
    EXPECT_EQ(MixOnce(mixer_, {1000, 1000}, {{1000, 1000}}), (Pcm{2000, 2000}));
}

// The gathered mix must give what a walk of the list per sample gives, also with more
// sources than one gathering pass holds and with a gain carried across sample blocks.
TEST_F(LimiterTest, GatheredMixEqualsPerSampleWalk) {
    MakeMixer();
    const size_t samples = 1500;
    Pcm base = NoiseBursts(samples, 7, 12000);
    std::vector<Pcm> others;
    for (uint32_t s = 0; s < 70; s++) {
        // Each source gets its own seed and a peak argument rising from 800 to 3560, so a source
        // that is skipped or mixed twice changes the sums.
        others.push_back(NoiseBursts(samples, 100 + s, static_cast<int16_t>(800 + 40 * s)));
    }
    Pcm reference = base;
    double gain = 1.0;
    for (size_t i = 0; i < samples; i++) {
        // The sum needs 32 bits: 71 full-scale sources reach about 2.3 million, far beyond
        // int16_t.
        int32_t sum = base[i];
        for (const Pcm &o : others) {
            sum += o[i];
        }
        // One gain runs through all 1500 samples in order, starting at 1.0 as each frame does.
        // Restarting it at a block boundary would give different samples after a loud burst.
        reference[i] = tavo::LimiterStep(sum, &gain);
    }
    EXPECT_EQ(MixOnce(mixer_, base, others), reference);
}

// ---- Jitter buffer ----

TEST(JitterPlanTest, DecidesByQueueLengthAndPrebuffering) {
    struct Row {
        const char *name;
        uint32_t queued;
        int32_t prebuffering;
        tavo::PullAction action;
        uint32_t drop;
        int32_t prebufferingAfter;
    };
    // Eight queued frames end prebuffering, and an empty queue begins it again. Trimming starts at
    // 16 and leaves 8 before the take, so 20 queued gives a drop count of 12.
    const Row rows[] = {
        {"prebuffering with 7 waits", 7, 1, tavo::PullAction::kWait, 0, 1},
        {"prebuffering with 8 takes", 8, 1, tavo::PullAction::kTake, 0, 0},
        {"prebuffering with 0 waits silently", 0, 1, tavo::PullAction::kWait, 0, 1},
        {"running with 1 takes", 1, 0, tavo::PullAction::kTake, 0, 0},
        {"running dry", 0, 0, tavo::PullAction::kEmpty, 0, 1},
        {"15 is not trimmed", 15, 0, tavo::PullAction::kTake, 0, 0},
        {"16 trims to 8", 16, 0, tavo::PullAction::kTake, 8, 0},
        {"20 trims to 8", 20, 0, tavo::PullAction::kTake, 12, 0},
        {"prebuffering with 20 trims too", 20, 1, tavo::PullAction::kTake, 12, 0},
    };
    for (const Row &r : rows) {
        const tavo::PullPlan plan = tavo::PlanJitterPull(r.queued, r.prebuffering);
        EXPECT_EQ(plan.action, r.action) << r.name;
        EXPECT_EQ(plan.dropCount, r.drop) << r.name;
        EXPECT_EQ(plan.prebuffering, r.prebufferingAfter) << r.name;
    }
}

class GetBufTest : public MixerTest {
  protected:
    void SetUp() override {
        MixerTest::SetUp();
        MakeMixer(4000, 8);  // 4 samples per frame (1 ms); frame k holds 4k+1 .. 4k+4
        child_ = ActiveSource();
    }
    // Identifies the frame by its content: frame k begins with 4k + 1, so 33 means frame 8.
    int16_t FirstSample(AudioFrame *frame) { return reinterpret_cast<int16_t *>(frame->data)[0]; }

    ChildAudioObj *child_ = nullptr;
    // The next sample value to queue. Queue gets its address and moves it on, so successive calls
    // continue one numbered sequence.
    int16_t next_ = 1;
};

TEST_F(GetBufTest, PrebuffersUntilEightFramesAreQueued) {
    LogCapture log;
    Queue(child_, 7, &next_);
    EXPECT_EQ(Tavo_AudioChildProc_GetBuf(child_), nullptr);
    EXPECT_EQ(QueuedFrames(child_), 7u);
    Queue(child_, 1, &next_);
    AudioFrame *frame = Tavo_AudioChildProc_GetBuf(child_);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(FirstSample(frame), 1) << "the oldest frame comes first";
    EXPECT_EQ(frame->node.list, nullptr) << "no longer linked into the queue";
    EXPECT_EQ(QueuedFrames(child_), 7u);
    EXPECT_EQ(child_->prebuffering, 0);
    tavo::FreeAudioFrame(frame);
    EXPECT_EQ(RiloTest_LogCount(), 0u) << "prebuffering is silent";
}

TEST_F(GetBufTest, TrimsAnOverfullQueueToSeven) {
    struct Row {
        size_t queued;
        size_t released;
    };
    for (const Row r : {Row{15, 0}, Row{16, 8}, Row{20, 12}}) {
        LogCapture log;
        // Both the numbering and the queue start afresh, because the round before leaves frames
        // behind and the expected first sample counts from frame 0.
        next_ = 1;
        Tavo_AudioChild_BufListClear(&child_->frameList);
        Queue(child_, r.queued, &next_);
        AudioFrame *frame = Tavo_AudioChildProc_GetBuf(child_);
        ASSERT_NE(frame, nullptr);
        // The oldest frames are the ones dropped. With 16 queued, frames 0 to 7 go, frame 8 (first
        // sample 33) is returned and 7 stay queued.
        EXPECT_EQ(FirstSample(frame), static_cast<int16_t>(4 * r.released + 1)) << r.queued << " queued";
        EXPECT_EQ(QueuedFrames(child_), r.queued - r.released - 1) << r.queued << " queued";
        char text[64];
        // The warning names the queue length before the trim, and 15 frames must not cause one.
        snprintf(text, sizeof text, "Audio buffer accumulate too many: %zu.", r.queued);
        EXPECT_EQ(log.Count(text), r.released > 0 ? 1u : 0u) << r.queued << " queued";
        tavo::FreeAudioFrame(frame);
    }
}

TEST_F(GetBufTest, RunningDryWarnsOnceThenPrebuffersAgain) {
    LogCapture log;
    Queue(child_, 8, &next_);
    // The first pull finds 8 frames and ends prebuffering, which lets the other pulls take the
    // queue down to nothing.
    for (int i = 0; i < 8; i++) {
        tavo::FreeAudioFrame(Tavo_AudioChildProc_GetBuf(child_));
    }
    // The first of these pulls finds the queue empty, warns and turns prebuffering back on. The
    // other two merely wait, hence a single warning.
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(Tavo_AudioChildProc_GetBuf(child_), nullptr);
    }
    EXPECT_EQ(log.Count("Audio buffer is empty."), 1u);
    Queue(child_, 7, &next_);
    EXPECT_EQ(Tavo_AudioChildProc_GetBuf(child_), nullptr) << "7 are not enough after running dry";
    Queue(child_, 1, &next_);
    AudioFrame *frame = Tavo_AudioChildProc_GetBuf(child_);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(FirstSample(frame), 4 * 8 + 1);
    tavo::FreeAudioFrame(frame);
    EXPECT_EQ(log.Count("Audio buffer is empty."), 1u);
}

TEST_F(GetBufTest, PausedSourceIsDrainedAndGivesNothing) {
    Queue(child_, 10, &next_);
    Tavo_AudioChildProc_Pause(child_);
    // Each pull on a paused source discards one frame, so its queue keeps moving with time instead
    // of growing stale.
    for (size_t left = 9; left >= 7; left--) {
        EXPECT_EQ(Tavo_AudioChildProc_GetBuf(child_), nullptr);
        EXPECT_EQ(QueuedFrames(child_), left);
    }
    Tavo_AudioChildProc_Resume(child_);
    // Seven frames are left, fewer than the eight that prebuffering asks for. The pull still
    // succeeds because the first one during the pause had already ended prebuffering.
    AudioFrame *frame = Tavo_AudioChildProc_GetBuf(child_);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(FirstSample(frame), 4 * 3 + 1) << "resumes with the next frame in line";
    tavo::FreeAudioFrame(frame);
}

TEST_F(GetBufTest, NewOrDeletedSourceKeepsItsQueue) {
    // Nine frames would be enough to end prebuffering, so a null result can only come from the
    // state.
    Queue(child_, 9, &next_);
    for (int32_t state : {AUDIO_CHILD_NEW, AUDIO_CHILD_DELETED}) {
        child_->state.store(state);
        EXPECT_EQ(Tavo_AudioChildProc_GetBuf(child_), nullptr) << "state " << state;
        EXPECT_EQ(QueuedFrames(child_), 9u) << "state " << state;
    }
    child_->state.store(AUDIO_CHILD_ACTIVE);  // so that the fixture can delete it
    EXPECT_EQ(Tavo_AudioChildProc_GetBuf(nullptr), nullptr);
}

TEST_F(GetBufTest, SilentFrameHasTheMixersFormat) {
    // Dirty the pool's kept blocks first: the silent frame must not inherit old samples.
    Queue(child_, 8, &next_);
    Tavo_AudioChild_BufListClear(&child_->frameList);
    AudioFrame *frame = Tavo_AudioProc_GetMuteBuf(mixer_);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->len, 8);
    EXPECT_EQ(frame->sampleRate, 4000);
    EXPECT_EQ(frame->channels, 1);
    EXPECT_EQ(frame->ts, 0u);
    EXPECT_EQ(Samples(frame), Pcm(4, 0));
    tavo::FreeAudioFrame(frame);

    // Exactly one pool allocation fails, the next one.
    RiloTest_FailAfter(RILO_FAIL_POOL_ALLOC, 0, 1);
    EXPECT_EQ(Tavo_AudioProc_GetMuteBuf(mixer_), nullptr) << "an exhausted pool gives null, not a crash";
}

}  // namespace
