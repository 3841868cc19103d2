// One pool serves every source's queue and the mixer's output frames: however many sources
// a host adds and however much it feeds them, the mixer keeps delivering.
#include "audio/audio_frame.h"
#include "audio/audio_loop.h"
#include "audio_test_util.h"

namespace {

using namespace audiotest;

class AudioPoolTest : public MixerTest {
  protected:
    void SetUp() override {
        MixerTest::SetUp();
        MakeMixer(48000, 960);  // 10 ms frames
    }
    // Creates up to `count` sources; returns those the mixer took.
    std::vector<ChildAudioObj *> Sources(int count) {
        std::vector<ChildAudioObj *> made;
        for (int i = 0; i < count; i++) {
            if (ChildAudioObj *child = Tavo_AudioChildProc_CreateObj(mixer_, 0)) {
                made.push_back(child);
            }
        }
        return made;
    }
};

TEST_F(AudioPoolTest, SourcesBeyondTheLimitAreRefused) {
    LogCapture log;
    std::vector<ChildAudioObj *> sources = Sources(130);
    EXPECT_EQ(sources.size(), static_cast<size_t>(TAVO_AUDIO_MAX_SOURCES));
    EXPECT_EQ(log.Count("already has"), 130u - TAVO_AUDIO_MAX_SOURCES);
    Tavo_AudioChildProc_DelObj(sources.back());
    EXPECT_NE(Tavo_AudioChildProc_CreateObj(mixer_, 0), nullptr) << "a deleted source makes room";
    EXPECT_EQ(Tavo_AudioChildProc_CreateObj(mixer_, 0), nullptr);
}

// Every source at the limit is fed a second of audio that nobody pulls, then one frame per
// cycle; every cycle still yields a frame with every source in it, also while the host keeps
// every output frame.
TEST_F(AudioPoolTest, FedSourcesNeverStarveTheOutput) {
    std::vector<ChildAudioObj *> sources = Sources(130);
    ASSERT_EQ(sources.size(), static_cast<size_t>(TAVO_AUDIO_MAX_SOURCES));
    const Pcm frameOfOnes(480, 1);
    for (ChildAudioObj *child : sources) {
        for (int b = 0; b < 100; b++) {
            ASSERT_EQ(Push(child, frameOfOnes, 48000), 0) << "buffer " << b;
        }
    }
    std::vector<AudioFrame *> kept;
    for (int cycle = 0; cycle < 50; cycle++) {
        AudioFrame *frame = tavo::ProduceAudioFrame(mixer_, 1000 + 10 * static_cast<uint64_t>(cycle));
        ASSERT_NE(frame, nullptr) << "cycle " << cycle;
        EXPECT_EQ(Samples(frame), Pcm(480, TAVO_AUDIO_MAX_SOURCES)) << "cycle " << cycle << ": every source mixed";
        kept.push_back(frame);  // the host keeps them all
        mixer_->frameCount += 1;
        for (ChildAudioObj *child : sources) {
            ASSERT_EQ(Push(child, frameOfOnes, 48000), 0) << "cycle " << cycle;
        }
    }
    for (AudioFrame *frame : kept) {
        Tavo_AudioProc_FreeOutFrame(frame);
    }
}

}  // namespace
