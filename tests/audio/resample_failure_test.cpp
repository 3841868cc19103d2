// A buffer the resampler cannot take gives back every frame the push reserved for it: a
// 100 ms buffer reserves several frames of the mixer's pool before the resampler runs, and a
// failure must not strand them.
#include "audio/audio_obj.h"
#include "audio_test_util.h"
#include "platform/dovo/dovo_testing.h"

namespace {

using namespace audiotest;

int FailingProcess(uintptr_t, int, int, int, const uint8_t *, int, uint8_t *, int *) {
    return 1;
}

class ResampleFailure : public MixerTest {
  protected:
    void TearDown() override {
        DovoTest_ResetSysFuncs();
        MixerTest::TearDown();  // checks that the mixer's pool went with it
    }
};

TEST_F(ResampleFailure, ReservedFramesGoBackToThePool) {
    struct Row {
        const char *name;
        int slot;
        DovoSysFunc replacement;  // null: the slot is emptied
    };
    const Row rows[] = {
        {"no resampler can be opened", DOVO_SLOT_RESAMPLE_CREATE, nullptr},
        {"the resampler refuses the buffer", DOVO_SLOT_RESAMPLE_PROCESS,
         reinterpret_cast<DovoSysFunc>(&FailingProcess)},
    };
    MakeMixer(48000, 1920);  // 20 ms frames
    ChildAudioObj *child = Tavo_AudioChildProc_CreateObj(mixer_, 0);
    ASSERT_NE(child, nullptr);
    const Pcm buffer = Tone(4410, 1, 44100, 441, 8000);  // 100 ms at 44.1 kHz: five frames' worth
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        LogCapture log;
        DovoTest_SetSysFunc(r.slot, r.replacement);
        EXPECT_EQ(Push(child, buffer, 44100), 1);
        EXPECT_EQ(RiloTest_PoolBlocksOut(mixer_->pool), 0u) << "reserved frames left out of the pool";
        EXPECT_EQ(Queued(child).size(), 0u);
        DovoTest_ResetSysFuncs();
    }
    // With the resampler back, the same buffer is taken and framed.
    EXPECT_EQ(Push(child, buffer, 44100), 0);
    EXPECT_GT(RiloTest_PoolBlocksOut(mixer_->pool), 0u);
    EXPECT_GE(Queued(child).size(), 3u * 960) << "the buffer was framed";
}

}  // namespace
