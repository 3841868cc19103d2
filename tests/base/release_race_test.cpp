// Two threads releasing one handle at the same moment: the check that the handle is live and
// its removal are one step, so exactly one of them releases it and the other is refused, for
// every kind of handle a host releases. Before, both passed the check and both freed (ASan:
// a double free within a few hundred rounds).

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_frame.h"
#include "audio/audio_obj.h"
#include "base_test_support.h"
#include "tavo/tavo_audio.h"
#include "tavo/tavo_audio_utils.h"
#include "tavo/tavo_convert.h"
#include "tavo/tavo_enhance.h"
#include "tavo/tavo_video.h"
#include "tests/dovo/png_writer.h"
#include "video/video_obj.h"

namespace {

constexpr int kRounds = 300;

// The objects one round releases, made fresh for it.
struct Fixture {
    VideoObj *compositor = nullptr;
    AudioObj *mixer = nullptr;
};

struct Release {
    const char *name;
    std::function<void *(Fixture *)> make;  // the handle both threads release
    std::function<void(void *)> release;
};

std::string g_png;  // a file of this process: ctest runs the tests beside one another

const std::vector<Release> &Releases() {
    static const std::vector<Release> releases = {
        {"Tavo_VideoProc_FreeOutFrame",
         [](Fixture *f) -> void * {
             Rilo_MutexLock(&f->compositor->mutex);
             YuvFrame *frame = Tavo_VideoProc_AllocOutFrame(f->compositor);
             Rilo_MutexUnLock(&f->compositor->mutex);
             return frame;
         },
         [](void *h) { Tavo_VideoProc_FreeOutFrame(static_cast<YuvFrame *>(h)); }},
        {"Tavo_AudioProc_FreeOutFrame",
         [](Fixture *f) -> void * { return tavo::AllocAudioFrame(f->mixer->pool, 1920, 48000, 1); },
         [](void *h) { Tavo_AudioProc_FreeOutFrame(static_cast<AudioFrame *>(h)); }},
        {"Tavo_Audio_CloseResampleCtx", [](Fixture *) -> void * { return Tavo_Audio_OpenResampleCtx(44100, 48000, 1); },
         [](void *h) { Tavo_Audio_CloseResampleCtx(static_cast<ResampleCtx *>(h)); }},
        {"Tavo_Audio_CloseEnhance", [](Fixture *) -> void * { return Tavo_Audio_OpenEnhance(); },
         [](void *h) { Tavo_Audio_CloseEnhance(static_cast<SpeechEnhancer *>(h)); }},
        {"Tavo_Video_WaterMark_Close",
         [](Fixture *) -> void * {
             const WaterMarkParam mark = {g_png.c_str(), 0, 0, 64, 48};
             return Tavo_Video_WaterMark_Open(&mark);
         },
         [](void *h) { Tavo_Video_WaterMark_Close(h); }},
        {"Tavo_VideoChildProc_DelObj",
         [](Fixture *f) -> void * { return Tavo_VideoChildProc_CreateObj(f->compositor); },
         [](void *h) { Tavo_VideoChildProc_DelObj(static_cast<ChildVideoObj *>(h)); }},
        {"Tavo_AudioChildProc_DelObj", [](Fixture *f) -> void * { return Tavo_AudioChildProc_CreateObj(f->mixer, 0); },
         [](void *h) { Tavo_AudioChildProc_DelObj(static_cast<ChildAudioObj *>(h)); }},
    };
    return releases;
}

class ReleaseRaceTest : public base_test::SeamFixture {
  protected:
    void SetUp() override {
        base_test::SeamFixture::SetUp();
        g_png = "release_race_" + std::to_string(getpid()) + ".png";
        ASSERT_TRUE(pngfix::WritePng(g_png, pngfix::Picture(8, 8, {255, 255, 255, 255})));
        VideoProcParam vp = {64, 48, 2, 25, 0, 0};
        AudioProcParam ap = {0, 48000, 1, 1920};
        fixture_.compositor = Tavo_VideoProc_CreateObj(&vp);
        fixture_.mixer = Tavo_AudioProc_CreateObj(&ap);
        ASSERT_NE(fixture_.compositor, nullptr);
        ASSERT_NE(fixture_.mixer, nullptr);
    }
    void TearDown() override {
        Tavo_VideoProc_DelObj(fixture_.compositor);
        Tavo_AudioProc_DelObj(fixture_.mixer);
        remove(g_png.c_str());
        base_test::SeamFixture::TearDown();
    }
    Fixture fixture_;
};

// Runs both releases of one handle from a common start.
void ReleaseTwiceAtOnce(const std::function<void(void *)> &release, void *handle) {
    std::atomic<int> ready{0};
    auto run = [&] {
        ready.fetch_add(1);
        while (ready.load() < 2) {
        }
        release(handle);
    };
    std::thread a(run);
    std::thread b(run);
    a.join();
    b.join();
}

TEST_F(ReleaseRaceTest, OfTwoReleasesAtOnceOneReleases) {
    for (const Release &r : Releases()) {
        SCOPED_TRACE(r.name);
        for (int round = 0; round < kRounds; ++round) {
            void *handle = r.make(&fixture_);
            ASSERT_NE(handle, nullptr);
            ReleaseTwiceAtOnce(r.release, handle);
        }
        RiloTest_LogClear();
    }
}

// The compositor and the mixer themselves, each round a new one.
TEST_F(ReleaseRaceTest, OfTwoDeletionsAtOnceOneDeletes) {
    for (int round = 0; round < kRounds; ++round) {
        VideoProcParam vp = {64, 48, 2, 25, 0, 0};
        AudioProcParam ap = {0, 48000, 1, 1920};
        ReleaseTwiceAtOnce([](void *h) { Tavo_VideoProc_DelObj(static_cast<VideoObj *>(h)); },
                           Tavo_VideoProc_CreateObj(&vp));
        ReleaseTwiceAtOnce([](void *h) { Tavo_AudioProc_DelObj(static_cast<AudioObj *>(h)); },
                           Tavo_AudioProc_CreateObj(&ap));
    }
}

}  // namespace
