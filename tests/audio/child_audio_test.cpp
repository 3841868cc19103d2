// Audio sources: creation and deletion, and the input path (mono, resampling, enhancement,
// framing with carry, volume, refusals).
#include <algorithm>

#include "audio/audio_loop.h"
#include "audio/child_audio.h"

#include "audio_test_util.h"
#include "platform/dovo/dovo_testing.h"

namespace {

using namespace audiotest;

Pcm Concat(const Pcm &a, const Pcm &b) {
    Pcm all = a;
    all.insert(all.end(), b.begin(), b.end());
    return all;
}

class ChildAudioTest : public MixerTest {
  protected:
    void SetUp() override {
        MixerTest::SetUp();
        MakeMixer(48000, 1920);
    }
    void TearDown() override {
        DovoTest_ResetSysFuncs();
        MixerTest::TearDown();
    }
};

// A new source frames its input in the mixer's format, at full volume, playing and
// unfiltered; sources are linked in the order of their creation.
TEST_F(ChildAudioTest, CreationCopiesTheMixersFormatAndLinksInOrder) {
    ChildAudioObj *a = Tavo_AudioChildProc_CreateObj(mixer_, 0);
    ChildAudioObj *b = Tavo_AudioChildProc_CreateObj(mixer_, 0);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(mixer_->childList.first->owner, a);
    EXPECT_EQ(mixer_->childList.last->owner, b);

    const Pcm ramp = Ramp(960 * 8, 1);
    ASSERT_EQ(Push(a, ramp, 48000), 0);
    ASSERT_EQ(Push(a, Pcm(10, 0), 48000), 0);  // finds 8 frames: the source becomes active
    EXPECT_EQ(Queued(a), ramp) << "volume 100, no enhancer: the samples as they came";
    AudioFrame *mixed = tavo::ProduceAudioFrame(mixer_, 1000);
    ASSERT_NE(mixed, nullptr);
    EXPECT_EQ(mixed->len, 1920);
    EXPECT_EQ(mixed->sampleRate, 48000);
    EXPECT_EQ(mixed->channels, 1);
    EXPECT_EQ(Samples(mixed), Pcm(ramp.begin(), ramp.begin() + 960)) << "pulled as soon as 8 frames wait";
    Tavo_AudioProc_FreeOutFrame(mixed);
    EXPECT_EQ(QueuedFrames(a), 7u);

    AudioObj foreign = {};
    EXPECT_EQ(Tavo_AudioChildProc_CreateObj(nullptr, 0), nullptr);
    EXPECT_EQ(Tavo_AudioChildProc_CreateObj(&foreign, 0), nullptr);
}

TEST_F(ChildAudioTest, FailedAllocationGivesNullAndLeaksNothing) {
    for (int skip : {0, 1}) {
        RiloTest_FailAfter(RILO_FAIL_MALLOC, skip, 1);
        EXPECT_EQ(Tavo_AudioChildProc_CreateObj(mixer_, 0), nullptr) << "failing allocation " << skip;
        RiloTest_FailReset();
    }
    EXPECT_EQ(mixer_->childList.count, 0u);
}

TEST_F(ChildAudioTest, DeletionReleasesQueuedFramesAndUnlinks) {
    ChildAudioObj *a = Tavo_AudioChildProc_CreateObj(mixer_, 0);
    ChildAudioObj *b = Tavo_AudioChildProc_CreateObj(mixer_, 1);
    ASSERT_EQ(Push(a, Ramp(960 * 5), 48000), 0);
    ASSERT_EQ(Push(b, Ramp(960 * 5), 16000), 0);
    EXPECT_GT(RiloTest_PoolBytesInUse(mixer_->pool), 0u);
    Tavo_AudioChildProc_DelObj(a);
    Tavo_AudioChildProc_DelObj(b);
    EXPECT_EQ(mixer_->childList.count, 0u);
    EXPECT_EQ(RiloTest_PoolBlocksOut(mixer_->pool), 0u);
    Tavo_AudioChildProc_DelObj(nullptr);
}

// 4800 + 2880 bytes at 1920-byte frames: 2 frames with 960 bytes left over, then 2 frames
// that start with those bytes; every sample exactly once, in order, unchanged at an equal rate.
TEST_F(ChildAudioTest, FramesWithCarry) {
    ChildAudioObj *child = Tavo_AudioChildProc_CreateObj(mixer_, 0);
    const Pcm first = Ramp(2400, 1);
    const Pcm second = Ramp(1440, 5000);
    ASSERT_EQ(Push(child, first, 48000), 0);
    EXPECT_EQ(Queued(child), Framed(first));
    ASSERT_EQ(Push(child, second, 48000), 0);
    EXPECT_EQ(QueuedFrames(child), 4u);
    EXPECT_EQ(Queued(child), Concat(first, second)) << "the left-over bytes open frame 3";

    const Pcm shortOne = Ramp(100, 9);
    ASSERT_EQ(Push(child, shortOne, 48000), 0) << "less than a frame is taken and held";
    EXPECT_EQ(QueuedFrames(child), 4u);
    const Pcm rest = Ramp(860, 20000);
    ASSERT_EQ(Push(child, rest, 48000), 0);
    EXPECT_EQ(Queued(child), Concat(Concat(first, second), Concat(shortOne, rest)));
}

// The carried bytes are raw: the volume in force when their frame is completed applies to
// them, once.
TEST_F(ChildAudioTest, VolumeAppliesOnceToCarriedBytes) {
    ChildAudioObj *child = Tavo_AudioChildProc_CreateObj(mixer_, 0);
    ASSERT_EQ(Push(child, Pcm(2400, 1000), 48000), 0);  // 2 frames, 480 samples carried
    Tavo_AudioChildProc_SetVolume(child, 50);
    ASSERT_EQ(Push(child, Pcm(1440, 1000), 48000), 0);  // the carried 480 complete frame 3 at 50
    ASSERT_EQ(Push(child, Pcm(2400, 1000), 48000), 0);
    Tavo_AudioChildProc_SetVolume(child, 0);
    ASSERT_EQ(Push(child, Pcm(1440, 1000), 48000), 0);  // carried samples are silenced too

    Pcm expected(2 * 960, 1000);
    expected.insert(expected.end(), 4 * 960, 500);
    expected.insert(expected.end(), 2 * 960, 0);
    EXPECT_EQ(Queued(child), expected) << "8 whole frames, nothing held back";
}

// What the engine makes of `pieces` (interleaved, `channels`) pushed one by one: the mono
// mix, resampled by a context of its own. A source must queue exactly this.
Pcm Reference(const std::vector<Pcm> &pieces, int channels, int inRate, int outRate) {
    ResampleCtx *ctx = inRate != outRate ? Tavo_Audio_OpenResampleCtx(inRate, outRate, 1) : nullptr;
    Pcm all;
    for (const Pcm &piece : pieces) {
        Pcm mono(piece.size());
        int32_t monoBytes = static_cast<int32_t>(piece.size() * 2);
        if (channels != 1) {
            EXPECT_EQ(Tavo_Audio_ConvertPcmtoSingle(reinterpret_cast<const uint8_t *>(piece.data()), channels,
                                                    monoBytes, reinterpret_cast<uint8_t *>(mono.data()), &monoBytes),
                      0);
        } else {
            mono = piece;
        }
        if (ctx == nullptr) {
            all.insert(all.end(), mono.begin(), mono.begin() + monoBytes / 2);
            continue;
        }
        Pcm out(static_cast<size_t>(TAVO_RESAMPLE_MAX_OUT_BYTES(monoBytes, inRate, outRate)) / 2 + 1);
        int32_t outBytes = 0;
        EXPECT_EQ(Tavo_Audio_ProcResample(ctx, 1, inRate, outRate, reinterpret_cast<const uint8_t *>(mono.data()),
                                          monoBytes, reinterpret_cast<uint8_t *>(out.data()), &outBytes),
                  0);
        all.insert(all.end(), out.begin(), out.begin() + outBytes / 2);
    }
    Tavo_Audio_CloseResampleCtx(ctx);
    return all;
}

// `total` samples of `pcm` cut into pieces of `piece` samples.
std::vector<Pcm> Pieces(const Pcm &pcm, size_t piece) {
    std::vector<Pcm> pieces;
    for (size_t at = 0; at < pcm.size(); at += piece) {
        pieces.emplace_back(pcm.begin() + at, pcm.begin() + (at + piece < pcm.size() ? at + piece : pcm.size()));
    }
    return pieces;
}

// Each row pushes 300 ms in buffers of about 10 ms (or of odd sizes) and expects every
// sample that the mono mix and the resampler yield exactly once, in order.
TEST_F(ChildAudioTest, ConvertsAnyInputFormatWithoutLosingSamples) {
    struct Row {
        const char *name;
        int rate;
        int channels;
        size_t pieceFrames;
    };
    const Row rows[] = {
        {"mono at the mixer's rate", 48000, 1, 480},
        {"stereo at the mixer's rate", 48000, 2, 480},
        {"stereo 44100", 44100, 2, 441},
        {"mono 16000", 16000, 1, 160},
        {"mono 44100 in tiny buffers", 44100, 1, 64},
        {"stereo 32000 in uneven buffers", 32000, 2, 333},
    };
    for (const Row &r : rows) {
        ChildAudioObj *child = Tavo_AudioChildProc_CreateObj(mixer_, 0);
        const size_t frames = static_cast<size_t>(r.rate) * 3 / 10;
        const Pcm pcm = Tone(frames, r.channels, r.rate, 440, 9000);
        const std::vector<Pcm> pieces = Pieces(pcm, r.pieceFrames * r.channels);
        for (const Pcm &piece : pieces) {
            ASSERT_EQ(Push(child, piece, r.rate, r.channels), 0) << r.name;
        }
        const Pcm expected = Reference(pieces, r.channels, r.rate, 48000);
        EXPECT_GT(expected.size(), 48000u * 3 / 10 / 2) << r.name;
        EXPECT_EQ(Queued(child), Framed(expected)) << r.name;
        Tavo_AudioChildProc_DelObj(child);
    }
}

TEST_F(ChildAudioTest, StereoIsMixedDownBeforeResampling) {
    ChildAudioObj *plain = Tavo_AudioChildProc_CreateObj(mixer_, 0);
    ChildAudioObj *opposite = Tavo_AudioChildProc_CreateObj(mixer_, 0);
    Pcm lr(960 * 2);
    for (size_t i = 0; i < 960; i++) {
        lr[2 * i] = 1000;
        lr[2 * i + 1] = 3000;
    }
    ASSERT_EQ(Push(plain, lr, 48000, 2), 0);
    EXPECT_EQ(Queued(plain), Pcm(960, 2000)) << "the mean of left and right";

    Pcm inverted = Tone(4410, 2, 44100, 440, 12000);
    for (size_t i = 1; i < inverted.size(); i += 2) {
        inverted[i] = static_cast<int16_t>(-inverted[i - 1]);
    }
    for (const Pcm &piece : Pieces(inverted, 882)) {
        ASSERT_EQ(Push(opposite, piece, 44100, 2), 0);
    }
    const Pcm cancelled = Queued(opposite);
    EXPECT_GT(cancelled.size(), 2000u);
    EXPECT_EQ(cancelled, Pcm(cancelled.size(), 0)) << "left = -right cancels before the resampler";
}

// The working buffers of the input path follow the buffer sizes: each row pushes buffers
// that grow from one sample frame to far beyond the first ones (and shrink again), and
// expects every sample exactly once (the sanitizer build catches a buffer sized short).
TEST_F(ChildAudioTest, BuffersOfGrowingSizeKeepEverySample) {
    struct Row {
        const char *name;
        int rate;
        int channels;
    };
    const Row rows[] = {
        {"stereo at the mixer's rate", 48000, 2},
        {"stereo to resample", 44100, 2},
        {"six channels to resample", 16000, 6},
        {"mono to resample upwards", 32000, 1},
    };
    const size_t sizes[] = {1, 7, 100, 480, 1500, 3, 2400, 50};  // sample frames per buffer
    for (const Row &r : rows) {
        ChildAudioObj *child = Tavo_AudioChildProc_CreateObj(mixer_, 0);
        std::vector<Pcm> pieces;
        size_t at = 0;
        for (size_t frames : sizes) {
            Pcm piece = Tone(at + frames, r.channels, r.rate, 700, 9000);
            pieces.emplace_back(piece.begin() + static_cast<long>(at * r.channels), piece.end());
            at += frames;
        }
        for (const Pcm &piece : pieces) {
            ASSERT_EQ(Push(child, piece, r.rate, r.channels), 0) << r.name;
        }
        const Pcm expected = Reference(pieces, r.channels, r.rate, 48000);
        EXPECT_GT(expected.size(), 3u * 960) << r.name;
        EXPECT_EQ(Queued(child), Framed(expected)) << r.name;
        Tavo_AudioChildProc_DelObj(child);
    }
}

// A later buffer of another rate is resampled at its own rate: the old stream comes out
// whole (100 ms, its resampler emptied), then the new one as a resampler of its rate gives it.
TEST_F(ChildAudioTest, OneResamplerFollowsARateChange) {
    ChildAudioObj *child = Tavo_AudioChildProc_CreateObj(mixer_, 0);
    const std::vector<Pcm> olds = Pieces(Tone(1600, 1, 16000, 500, 10000), 160);
    for (const Pcm &piece : olds) {
        ASSERT_EQ(Push(child, piece, 16000), 0);
    }
    const std::vector<Pcm> news = Pieces(Tone(4410, 1, 44100, 500, 10000), 441);
    for (const Pcm &piece : news) {
        ASSERT_EQ(Push(child, piece, 44100), 0);
    }
    const Pcm out = Queued(child);
    const Pcm oldPart = Reference(olds, 1, 16000, 48000);
    const Pcm newPart = Reference(news, 1, 44100, 48000);
    ASSERT_EQ(out.size(), (4800 + newPart.size()) / 960 * 960);
    EXPECT_EQ(Pcm(out.begin(), out.begin() + static_cast<long>(oldPart.size())), oldPart);
    EXPECT_EQ(Pcm(out.begin() + 4800, out.end()), Pcm(newPart.begin(), newPart.begin() + (out.size() - 4800)));
}

TEST_F(ChildAudioTest, RefusedBufferLeavesQueueAndCarry) {
    ChildAudioObj *child = Tavo_AudioChildProc_CreateObj(mixer_, 0);
    const Pcm before = Ramp(1000);
    ASSERT_EQ(Push(child, before, 48000), 0);
    Pcm pcm = Ramp(960);
    struct Row {
        const char *name;
        ChildAudioObj *child;
        bool nullInput;
        uint8_t *data;
        int32_t len;
        int32_t rate;
        int32_t channels;
    };
    uint8_t *data = reinterpret_cast<uint8_t *>(pcm.data());
    const Row rows[] = {
        {"null source", nullptr, false, data, 1920, 48000, 1},
        {"null input", child, true, data, 1920, 48000, 1},
        {"null data", child, false, nullptr, 1920, 48000, 1},
        {"zero length", child, false, data, 0, 48000, 1},
        {"negative length", child, false, data, -2, 48000, 1},
        {"zero channels", child, false, data, 1920, 48000, 0},
        {"negative channels", child, false, data, 1920, 48000, -2},
        {"zero rate", child, false, data, 1920, 0, 1},
        {"negative rate", child, false, data, 1920, -44100, 2},
    };
    for (const Row &r : rows) {
        LogCapture log;
        AudioFrame in = {r.data, r.len, r.rate, r.channels, 0, {}};
        EXPECT_EQ(Tavo_AudioChildProcFrame(r.child, r.nullInput ? nullptr : &in), 1) << r.name;
        EXPECT_EQ(log.Count("audioBuf missed"), 1u) << r.name;
    }
    child->state.store(AUDIO_CHILD_DELETED);
    {
        LogCapture log;
        EXPECT_EQ(Push(child, pcm, 48000), 1);
        EXPECT_EQ(log.Count("audioChild has stopped"), 1u);
    }
    child->state.store(AUDIO_CHILD_NEW);
    const Pcm after = Ramp(920, 4000);  // completes the frame the first buffer began
    ASSERT_EQ(Push(child, after, 48000), 0);
    EXPECT_EQ(Queued(child), Concat(before, after)) << "queue and held bytes as they were";
}

TEST_F(ChildAudioTest, ResamplerFailureRefusesTheBufferWhole) {
    ChildAudioObj *child = Tavo_AudioChildProc_CreateObj(mixer_, 0);
    const Pcm before = Ramp(1000);
    ASSERT_EQ(Push(child, before, 48000), 0);
    const Pcm tone = Tone(441, 1, 44100, 300, 8000);
    for (int slot : {DOVO_SLOT_RESAMPLE_CREATE, DOVO_SLOT_RESAMPLE_PROCESS}) {
        LogCapture log;
        DovoTest_SetSysFunc(slot, nullptr);
        EXPECT_EQ(Push(child, tone, 44100), 1) << "slot " << slot;
        EXPECT_EQ(log.Count("Tavo_Audio_ProcResample failed"), 1u) << "slot " << slot;
        EXPECT_EQ(Queued(child), Framed(before)) << "slot " << slot;
        DovoTest_ResetSysFuncs();
    }
    // A context that could not be opened is opened with the next buffer; the refused buffers
    // left nothing behind in it.
    for (int i = 0; i < 8; i++) {
        EXPECT_EQ(Push(child, tone, 44100), 0);
    }
    const Pcm expected = Concat(before, Reference(std::vector<Pcm>(8, tone), 1, 44100, 48000));
    EXPECT_GT(expected.size(), before.size() + 2000u);
    EXPECT_EQ(Queued(child), Framed(expected));
}

// An exhausted pool refuses the buffer before anything is cut from it; pushing it again
// later loses and repeats nothing.
TEST_F(ChildAudioTest, ExhaustedPoolRefusesTheBufferWhole) {
    ChildAudioObj *child = Tavo_AudioChildProc_CreateObj(mixer_, 0);
    const Pcm first = Ramp(1500, 1);
    const Pcm second = Ramp(3000, 7000);
    ASSERT_EQ(Push(child, first, 48000), 0);
    for (int failing : {0, 1, 2, 3}) {
        LogCapture log;
        RiloTest_FailAfter(RILO_FAIL_POOL_ALLOC, failing, 1);
        EXPECT_EQ(Push(child, second, 48000), 1) << "allocation " << failing;
        EXPECT_EQ(log.Count("audio frame pool exhausted"), 1u);
        EXPECT_EQ(Queued(child), Framed(first)) << "allocation " << failing;
        RiloTest_FailReset();
    }
    ASSERT_EQ(Push(child, second, 48000), 0);
    EXPECT_EQ(QueuedFrames(child), 4u);
    const Pcm third = Ramp(300, 12000);  // completes frame 5 with what the first two left
    ASSERT_EQ(Push(child, third, 48000), 0);
    EXPECT_EQ(Queued(child), Concat(Concat(first, second), third));
}

// A new source becomes active at the first input call that finds 8 frames queued, tested
// before that call queues its own; silence counts like any other audio. Until then the
// mixer does not pull it.
TEST_F(ChildAudioTest, BecomesActiveAtTheCallThatFindsEightFrames) {
    ChildAudioObj *child = Tavo_AudioChildProc_CreateObj(mixer_, 0);
    ASSERT_EQ(Push(child, Pcm(960 * 7, 0), 48000), 0);
    ASSERT_EQ(Push(child, Pcm(960, 0), 48000), 0);
    EXPECT_EQ(QueuedFrames(child), 8u);
    AudioFrame *mixed = tavo::ProduceAudioFrame(mixer_, 1000);
    Tavo_AudioProc_FreeOutFrame(mixed);
    EXPECT_EQ(QueuedFrames(child), 8u) << "not active yet: not pulled";
    ASSERT_EQ(Push(child, Pcm(10, 0), 48000), 0);
    mixed = tavo::ProduceAudioFrame(mixer_, 1000);
    Tavo_AudioProc_FreeOutFrame(mixed);
    EXPECT_EQ(QueuedFrames(child), 7u) << "active: pulled";
}

// A paused source is drained at the mixer's pace and heard as silence; a deleted one
// ignores a pause.
TEST_F(ChildAudioTest, PauseAndResumeOnlyFlipPlaying) {
    ChildAudioObj *child = Tavo_AudioChildProc_CreateObj(mixer_, 0);
    const Pcm tone(960 * 8, 3000);
    ASSERT_EQ(Push(child, tone, 48000), 0);
    ASSERT_EQ(Push(child, Pcm(10, 3000), 48000), 0);  // active from here
    auto mixOne = [this]() {
        AudioFrame *mixed = tavo::ProduceAudioFrame(mixer_, 1000);
        const Pcm samples = mixed != nullptr ? Samples(mixed) : Pcm();
        Tavo_AudioProc_FreeOutFrame(mixed);
        return samples;
    };
    Tavo_AudioChildProc_Pause(child);
    EXPECT_EQ(mixOne(), Pcm(960, 0)) << "paused: silence";
    EXPECT_EQ(QueuedFrames(child), 7u) << "paused: drained all the same";
    Tavo_AudioChildProc_Resume(child);
    EXPECT_EQ(mixOne(), Pcm(960, 3000)) << "playing again";
    child->state.store(AUDIO_CHILD_DELETED);
    Tavo_AudioChildProc_Pause(child);
    child->state.store(AUDIO_CHILD_ACTIVE);
    EXPECT_EQ(mixOne(), Pcm(960, 3000)) << "the pause of a deleted source was ignored";
    Tavo_AudioChildProc_Pause(nullptr);
    Tavo_AudioChildProc_Resume(nullptr);
    Tavo_AudioChildProc_SetVolume(nullptr, 10);
}

// ---- Enhancement ----

class EnhancedSourceTest : public ChildAudioTest {
  protected:
    // Feeds `pcm` in 10 ms buffers, taking the frames off the queue as a running mixer
    // would; returns the samples the source gave so far (taken, queued or carried).
    size_t Feed(ChildAudioObj *child, const Pcm &pcm) {
        for (size_t at = 0; at < pcm.size(); at += 480) {
            const size_t n = pcm.size() - at < 480 ? pcm.size() - at : 480;
            EXPECT_EQ(Push(child, Pcm(pcm.begin() + at, pcm.begin() + at + n), 48000), 0);
            const Pcm taken = TakeQueued(child);
            taken_.insert(taken_.end(), taken.begin(), taken.end());
        }
        return Output(child).size();
    }
    Pcm Output(ChildAudioObj *child) { return Concat(taken_, Queued(child)); }

    Pcm taken_;
};

// Nothing comes out while the first noise estimate is built (3584 samples); then every
// sample comes out once, lagging by what the filter holds (512 to 1023 samples), exactly as
// the enhancer gives it when fed the stream in one piece.
TEST_F(EnhancedSourceTest, PassesAudioThroughTheEnhancerBeforeFraming) {
    ChildAudioObj *child = Tavo_AudioChildProc_CreateObj(mixer_, 1);
    ASSERT_NE(child, nullptr);
    Pcm speech = NoiseBursts(48000, 3, 9000);
    for (size_t i = 0; i < speech.size(); i++) {
        speech[i] = static_cast<int16_t>(speech[i] + (i % 7) - 3);  // a noise floor, no silent stretch
    }
    EXPECT_EQ(Feed(child, Pcm(speech.begin(), speech.begin() + 3360)), 0u) << "warming up";
    Feed(child, Pcm(speech.begin() + 3360, speech.end()));

    SpeechEnhancer *reference = Tavo_Audio_OpenEnhance();
    Pcm enhanced(speech.size() + 3584);
    int32_t bytes = 0;
    ASSERT_EQ(Tavo_Audio_EnhanceSpeech(reference, reinterpret_cast<const uint8_t *>(speech.data()),
                                       static_cast<int32_t>(speech.size() * 2),
                                       reinterpret_cast<uint8_t *>(enhanced.data()), &bytes),
              0);
    Tavo_Audio_CloseEnhance(reference);
    enhanced.resize(static_cast<size_t>(bytes) / 2);
    EXPECT_LE(enhanced.size(), speech.size() - 512);
    EXPECT_GE(enhanced.size(), speech.size() - 1023);
    EXPECT_EQ(Output(child), Framed(enhanced)) << "every sample the filter gives, framed";
    EXPECT_NE(enhanced, Pcm(speech.begin(), speech.begin() + enhanced.size())) << "the filter changes the audio";
}

// Digital silence keeps its place in the stream (the filter drops all-zero buffers on its
// own): the source does not starve while its input is silent.
TEST_F(EnhancedSourceTest, SilenceIsNotDropped) {
    ChildAudioObj *child = Tavo_AudioChildProc_CreateObj(mixer_, 1);
    const Pcm silence(48000, 0);
    const size_t out = Feed(child, silence);
    EXPECT_GE(out, silence.size() - 1023 - 959) << "what the filter holds, and less than a frame";
    int16_t peak = 0;
    for (int16_t s : Output(child)) {
        peak = static_cast<int16_t>(abs(s) > peak ? abs(s) : peak);
    }
    EXPECT_LE(peak, 1) << "silence stays silent";
}

}  // namespace

namespace {

using namespace audiotest;

double Rms(const Pcm &pcm, size_t begin, size_t end) {
    double sum = 0;
    for (size_t i = begin; i < end; i++) {
        sum += static_cast<double>(pcm[i]) * pcm[i];
    }
    return end > begin ? sqrt(sum / static_cast<double>(end - begin)) : 0;
}

// When the input's rate or channel count changes, what the resampler holds of the old
// stream comes out first, in order, and nothing of it comes out later: each row pushes
// 100 ms of a tone, then 100 ms in the new format, then 100 ms of silence in the old one.
TEST_F(ChildAudioTest, FormatChangeDrainsTheResamplerInOrder) {
    struct Row {
        const char *name;
        int oldRate, oldChannels, newRate, newChannels;
    };
    const Row rows[] = {
        {"to the mixer's rate", 16000, 1, 48000, 1},
        {"to another rate", 16000, 1, 32000, 1},
        {"to fewer channels", 44100, 2, 44100, 1},
        {"to more channels at the mixer's rate", 22050, 1, 48000, 2},
    };
    for (const Row &r : rows) {
        ChildAudioObj *child = Tavo_AudioChildProc_CreateObj(mixer_, 0);
        const size_t oldPiece = static_cast<size_t>(r.oldRate / 100 * r.oldChannels);
        for (const Pcm &piece : Pieces(Tone(r.oldRate / 10, r.oldChannels, r.oldRate, 500, 10000), oldPiece)) {
            ASSERT_EQ(Push(child, piece, r.oldRate, r.oldChannels), 0) << r.name;
        }
        const std::vector<Pcm> news = Pieces(Tone(r.newRate / 10, r.newChannels, r.newRate, 1200, 7000),
                                             static_cast<size_t>(r.newRate / 100 * r.newChannels));
        for (const Pcm &piece : news) {
            ASSERT_EQ(Push(child, piece, r.newRate, r.newChannels), 0) << r.name;
        }
        const size_t oldLen = 4800;  // 100 ms at the mixer's rate, the whole old stream
        const Pcm newPart = Reference(news, r.newChannels, r.newRate, 48000);
        const Pcm afterNew = Queued(child);
        ASSERT_EQ(afterNew.size(), (oldLen + newPart.size()) / 960 * 960) << r.name;
        EXPECT_GT(Rms(afterNew, oldLen - 240, oldLen - 20), 5000) << r.name << ": the old stream's last 5 ms";
        EXPECT_EQ(Pcm(afterNew.begin() + oldLen, afterNew.end()),
                  Pcm(newPart.begin(), newPart.begin() + static_cast<long>(afterNew.size() - oldLen)))
            << r.name << ": the new stream follows at once, from a fresh resampler";

        for (const Pcm &piece : Pieces(Pcm(r.oldRate / 10 * r.oldChannels, 0), oldPiece)) {
            ASSERT_EQ(Push(child, piece, r.oldRate, r.oldChannels), 0) << r.name;
        }
        const Pcm all = Queued(child);
        ASSERT_GE(all.size(), oldLen + newPart.size()) << r.name;
        EXPECT_EQ(Pcm(all.begin() + oldLen, all.begin() + static_cast<long>(oldLen + newPart.size())), newPart)
            << r.name << ": all of the new stream, in order";
        const size_t newLen = 4800;  // the new stream, drained in turn
        ASSERT_GT(all.size(), oldLen + newLen + 2400) << r.name;
        EXPECT_EQ(Rms(all, oldLen + newLen + 2, all.size()), 0) << r.name << ": no old audio comes out late";
        Tavo_AudioChildProc_DelObj(child);
    }
}

// Half a sample (or half a sample frame) would shift every later frame by a byte: such a
// buffer is refused whole, and the stream goes on as if it had not come.
TEST_F(ChildAudioTest, RefusesBuffersOfPartialSamples) {
    ChildAudioObj *child = Tavo_AudioChildProc_CreateObj(mixer_, 0);
    const Pcm first = Ramp(1000, 1);
    ASSERT_EQ(Push(child, first, 48000), 0);
    Pcm pcm = Ramp(1200, 9);
    struct Row {
        const char *name;
        int32_t len;
        int32_t rate;
        int32_t channels;
    };
    const Row rows[] = {
        {"odd mono at the mixer's rate", 1921, 48000, 1},
        {"one byte", 1, 48000, 1},
        {"odd mono to resample", 883, 44100, 1},
        {"half a stereo frame", 1922, 48000, 2},
        {"a third of a 3-channel frame", 1920 + 2, 32000, 3},
    };
    for (const Row &r : rows) {
        LogCapture log;
        AudioFrame in = {reinterpret_cast<uint8_t *>(pcm.data()), r.len, r.rate, r.channels, 0, {}};
        EXPECT_EQ(Tavo_AudioChildProcFrame(child, &in), 1) << r.name;
        EXPECT_EQ(log.Count("is not whole"), 1u) << r.name;
        EXPECT_EQ(Queued(child), Framed(first)) << r.name;
    }
    const Pcm second = Ramp(1880, 3000);
    ASSERT_EQ(Push(child, second, 48000), 0);
    EXPECT_EQ(Queued(child), Concat(first, second)) << "as if the refused buffers had not come";
}

DovoResampleProcessFn g_engineProcess = nullptr;
int g_processCalls = 0;
int g_largestProcessIn = 0;  // bytes: the most one call handed the engine

int MeasuredProcess(uintptr_t handle, int channels, int inRate, int outRate, const uint8_t *in, int inBytes,
                    uint8_t *out, int *outBytes) {
    g_processCalls++;
    g_largestProcessIn = inBytes > g_largestProcessIn ? inBytes : g_largestProcessIn;
    return g_engineProcess(handle, channels, inRate, outRate, in, inBytes, out, outBytes);
}

// A buffer whose resampled length exceeds what a queue keeps (23 frames) plays its newest
// frames, as the same buffer at the mixer's rate does: the head whose output would be dropped
// anyway is skipped before the resampler runs, so one call never resamples more than the
// share's worth (23 x 960 samples at 48000 Hz, plus one input sample), and the queue holds
// exactly what the engine makes of the tails. 0.5 s buffers at 44.1 kHz were refused whole,
// with a warning per push, and the source stayed silent.
TEST_F(ChildAudioTest, AnOverlongResampledBufferPlaysItsNewestFrames) {
    struct Row {
        const char *name;
        int32_t rate;
        size_t samplesPerPush;
        size_t leastFrames;  // the engine holds back what very low rates give
    };
    const Row rows[] = {
        {"0.5 s buffers at 44.1 kHz", 44100, 22050, 22},
        {"0.5 s buffers at 8 kHz", 8000, 4000, 21},
        {"1 s buffers at 96 kHz", 96000, 96000, 21},
        {"960 samples at 2 kHz", 2000, 960, 19},
        {"960 samples at 1 Hz", 1, 960, 0},
    };
    const int64_t shareSamples = 23 * 960;
    g_engineProcess = Dovo_ResampleProcessSlot();
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        ChildAudioObj *child = Tavo_AudioChildProc_CreateObj(mixer_, 0);
        DovoTest_SetSysFunc(DOVO_SLOT_RESAMPLE_PROCESS, reinterpret_cast<DovoSysFunc>(&MeasuredProcess));
        g_largestProcessIn = 0;
        const int64_t keptIn = (shareSamples * r.rate + 47999) / 48000;  // rounded up to a whole sample
        const size_t kept = static_cast<size_t>(std::min<int64_t>(keptIn, static_cast<int64_t>(r.samplesPerPush)));
        std::vector<Pcm> tails;
        LogCapture log;
        for (int push = 0; push < 3; ++push) {
            const Pcm buffer = Tone(r.samplesPerPush, 1, r.rate, 300 + 50 * push, 8000);
            ASSERT_EQ(Push(child, buffer, r.rate), 0) << "push " << push;
            tails.emplace_back(buffer.end() - static_cast<long>(kept), buffer.end());
        }
        EXPECT_LE(g_largestProcessIn, static_cast<int>(kept * 2)) << "the head was resampled";
        EXPECT_GE(log.Count("audio queue full"), 1u);  // the skipped head, as a long buffer at 48 kHz says
        EXPECT_EQ(log.Count("more than a queue keeps"), 0u);
        // The engine's output for the last tail, on from where its output for the earlier tails
        // ended: each skip drops the carry, so the frames start with that tail.
        const Pcm before = Reference({tails[0], tails[1]}, 1, r.rate, 48000);
        const Pcm all = Reference(tails, 1, r.rate, 48000);
        const Pcm last(all.begin() + static_cast<long>(before.size()), all.end());
        EXPECT_GE(QueuedFrames(child), r.leastFrames);
        EXPECT_LE(QueuedFrames(child), 23u);
        EXPECT_EQ(Queued(child), Framed(last));
        DovoTest_ResetSysFuncs();
        Tavo_AudioChildProc_DelObj(child);
    }
}

// A source that nobody pulls keeps its newest frames only, within its share of the pool;
// what it gave up is what the mixer's next pull would have trimmed anyway.
TEST_F(ChildAudioTest, QueueKeepsTheNewestFramesWithinItsShare) {
    struct Row {
        const char *name;
        size_t samplesPerPush;
        int rate;
    };
    const Row rows[] = {
        {"10 ms buffers", 480, 48000},
        {"one 2 s buffer", 96000, 48000},
        {"resampled 10 ms buffers", 441, 44100},
    };
    for (const Row &r : rows) {
        ChildAudioObj *child = Tavo_AudioChildProc_CreateObj(mixer_, 0);
        LogCapture log;
        const Pcm stream = Ramp(96000, 1, 1);
        for (const Pcm &piece : Pieces(stream, r.samplesPerPush)) {
            ASSERT_EQ(Push(child, piece, r.rate), 0) << r.name;
        }
        EXPECT_LE(QueuedFrames(child), 23u) << r.name;
        EXPECT_GE(QueuedFrames(child), 16u) << r.name << ": more than a pull keeps";
        EXPECT_GE(log.Count("audio queue full"), 1u) << r.name;
        if (r.rate == 48000) {
            EXPECT_EQ(QueuedFrames(child), 23u) << r.name;
            const Pcm kept = Queued(child);
            EXPECT_EQ(kept, Pcm(stream.end() - static_cast<long>(kept.size()), stream.end())) << r.name;
        }
        EXPECT_LE(RiloTest_PoolBlocksOut(mixer_->pool), 2u * 23) << r.name;
        Tavo_AudioChildProc_DelObj(child);
    }
}

// A 100 ms buffer reserves several frames before the resampler runs; when the resampler
// fails they go back to the pool, however often it fails.
TEST_F(ChildAudioTest, FailedResamplingGivesTheReservedFramesBack) {
    ChildAudioObj *child = Tavo_AudioChildProc_CreateObj(mixer_, 0);
    const Pcm before = Ramp(1000);
    ASSERT_EQ(Push(child, before, 48000), 0);
    const size_t blocks = RiloTest_PoolBlocksOut(mixer_->pool);
    const Pcm tone = Tone(4410, 1, 44100, 300, 8000);
    DovoTest_SetSysFunc(DOVO_SLOT_RESAMPLE_PROCESS, nullptr);
    for (int i = 0; i < 200; i++) {
        ASSERT_EQ(Push(child, tone, 44100), 1) << "call " << i;
        ASSERT_EQ(RiloTest_PoolBlocksOut(mixer_->pool), blocks) << "call " << i;
    }
    DovoTest_ResetSysFuncs();
    EXPECT_EQ(Queued(child), Framed(before));
    ASSERT_EQ(Push(child, tone, 44100), 0) << "the pool still serves the source";
    EXPECT_GE(QueuedFrames(child), 4u);
    EXPECT_EQ(Queued(child), Framed(Concat(before, Reference({tone}, 1, 44100, 48000))));
}

}  // namespace

namespace {

using namespace audiotest;

// Each refusal of the input path is one line at its level, carrying the name of the
// function the host called.
TEST_F(ChildAudioTest, RefusalsAreLoggedByTheInputFunction) {
    ChildAudioObj *child = Tavo_AudioChildProc_CreateObj(mixer_, 0);
    Pcm pcm = Ramp(882);
    struct Row {
        const char *name;
        int slotTakenAway;  // -1: none
        int32_t len, rate, channels;
        const char *text;
        int level;
    };
    const Row rows[] = {
        {"no samples", -1, 0, 48000, 1, "audioBuf missed", RILO_LOG_WARNING},
        {"half a sample", -1, 3, 48000, 1, "audioBuf of 3 bytes is not whole 1-channel samples", RILO_LOG_WARNING},
        {"no resampler", DOVO_SLOT_RESAMPLE_PROCESS, 882, 44100, 1, "Tavo_Audio_ProcResample failed", RILO_LOG_ERROR},
    };
    for (const Row &r : rows) {
        if (r.slotTakenAway >= 0) {
            DovoTest_SetSysFunc(r.slotTakenAway, nullptr);
        }
        LogCapture log;
        AudioFrame in = {reinterpret_cast<uint8_t *>(pcm.data()), r.len, r.rate, r.channels, 0, {}};
        EXPECT_EQ(Tavo_AudioChildProcFrame(child, &in), 1) << r.name;
        ASSERT_EQ(RiloTest_LogCount(), 1u) << r.name;
        const RiloLogRecord *record = RiloTest_LogAt(0);
        EXPECT_STREQ(record->text, r.text) << r.name;
        EXPECT_STREQ(record->function, "Tavo_AudioChildProcFrame") << r.name;
        EXPECT_EQ(record->level & ~RILO_LOG_RATE_LIMITED, r.level) << r.name;
        DovoTest_ResetSysFuncs();
    }
    Tavo_AudioChildProc_DelObj(child);
    child = Tavo_AudioChildProc_CreateObj(mixer_, 0);
    child->state.store(AUDIO_CHILD_DELETED);
    LogCapture log;
    EXPECT_EQ(Push(child, pcm, 48000), 1);
    ASSERT_EQ(RiloTest_LogCount(), 1u);
    EXPECT_STREQ(RiloTest_LogAt(0)->text, "audioChild has stopped");
    EXPECT_STREQ(RiloTest_LogAt(0)->function, "Tavo_AudioChildProcFrame");
    child->state.store(AUDIO_CHILD_NEW);
}

}  // namespace
