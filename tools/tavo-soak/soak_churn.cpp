// The churn cycle.
#include "soak_churn.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "tavo/tavo.h"
#include "test_patterns.h"

namespace {

// Drives a compositor and a mixer through a load that repeats, fed by pattern and tone sources on
// threads of their own. Start builds the two objects and four lasting sources; RunCycle adds one
// video and one audio source, switches features while everything runs, then takes both out again;
// Finish ends the feed threads before it deletes what they push into. Each source pairs its feed
// with a stop flag, and joining the feed's thread after setting that flag is what makes deleting
// its child possible.
constexpr int32_t kWidth = 640, kHeight = 360, kFps = 25;

// A test pattern of w x h at (x, y).
std::unique_ptr<VideoFeed> patternFeed(const char *name, double fps, int32_t x, int32_t y, int32_t w, int32_t h,
                                       PatternPaint paint) {
    return Feed_NewVideo(name, fps, x, y, w, h, Maker_Pattern(w, h, paint));
}

void sleepSeconds(double s) {
    std::this_thread::sleep_for(std::chrono::duration<double>(s));
}

}  // namespace

// Runs on the compositor's worker while the main thread reads the total, hence the atomic counter.
int SoakScene::CountFrame(void *user, YuvFrame *, int, uint64_t) {
    static_cast<SoakScene *>(user)->videoFrames_.fetch_add(1);
    return 1;  // the library releases it
}

int SoakScene::DropAudio(void *, AudioFrame *) {
    return 1;
}

int SoakScene::DropPreview(void *, PreviewFrame *) {
    return 0;
}

// Covers the paths where Start returned false and left objects or feed threads behind.
SoakScene::~SoakScene() {
    Finish();
}

void SoakScene::AddVideo(VideoObj *video, std::unique_ptr<VideoFeed> feed,
                         std::vector<std::unique_ptr<VideoRun>> &into) {
    // Allocated on its own because the feed's thread goes on reading `stop`: the flag must keep
    // its address when `into` grows or the run is moved into it.
    auto run = std::make_unique<VideoRun>();
    run->feed = std::move(feed);
    // Child, GPU flag and position are set before Feed_Start, so the new thread finds them ready.
    run->feed->child = Tavo_VideoChildProc_CreateObj(video);
    run->feed->gpu = Tavo_VideoProc_D3DEnabled(video) == 1;
    Tavo_VideoChildProc_SetPos(run->feed->child, run->feed->rect);
    Feed_Start(*run->feed, run->stop);
    into.push_back(std::move(run));
}

void SoakScene::AddAudio(std::unique_ptr<AudioFeed> feed) {
    auto run = std::make_unique<AudioRun>();
    run->feed = std::move(feed);
    run->feed->child = Tavo_AudioChildProc_CreateObj(mixer_, run->feed->enhance ? 1 : 0);
    Feed_Start(*run->feed, run->stop);
    audioRuns_.push_back(std::move(run));
}

void SoakScene::StopVideo(VideoRun &run) {
    run.stop.store(true);
    run.feed->thread.join();
}

bool SoakScene::Start() {
    VideoProcParam param = {kWidth, kHeight, TAVO_FORMAT_I420, kFps, 1, 0};
    video_ = Tavo_VideoProc_CreateObj(&param);
    const AudioProcParam audioParam = {0, 48000, 1, 1920};
    mixer_ = Tavo_AudioProc_CreateObj(&audioParam);
    // Whichever object was created stays in its member, and Finish deletes it.
    if (video_ == nullptr || mixer_ == nullptr) {
        return false;
    }
    Tavo_VideoProc_SetFrameOutCB(video_, this, CountFrame);
    Tavo_VideoProc_SetPreviewCB(video_, nullptr, DropPreview);
    Tavo_AudioProc_SetFrameOutCB(mixer_, nullptr, DropAudio);
    if (Tavo_VideoProc_Start(video_) != 0 || Tavo_AudioProc_Start(mixer_) != 0) {
        return false;
    }
    AddVideo(video_, patternFeed("bars", 30, 0, 0, kWidth, kHeight, Pattern_Bars), videoRuns_);
    AddVideo(video_, patternFeed("checker", 25, 40, 30, 320, 180, Pattern_Checker), videoRuns_);
    AddAudio(Feed_NewAudio("tone", 48000, 1, 100, false, Fill_Tone(48000)));
    AddAudio(Feed_NewAudio("speech", 16000, 1, 100, true, Fill_NoisySpeech(16000)));
    std::string error;
    if (!Pattern_WriteWatermarkPng(workDir_ + "/soak-watermark.png", error)) {
        std::fprintf(stderr, "tavo-soak: %s\n", error.c_str());
        return false;
    }
    return true;
}

// A size change needs the frame-out callback off; the worker restarts on the new size.
void SoakScene::Resize(int32_t width, int32_t height) {
    // The feeds keep running through the change. A refused size is only printed: the callback is
    // set again and the worker restarted either way.
    Tavo_VideoProc_Stop(video_);
    Tavo_VideoProc_SetFrameOutCB(video_, nullptr, nullptr);
    VideoProcParam param = {width, height, TAVO_FORMAT_I420, kFps, 1, 0};
    if (Tavo_VideoProc_UpdateParam(video_, &param) != 1) {
        std::fprintf(stderr, "tavo-soak: size change to %dx%d refused\n", width, height);
    }
    Tavo_VideoProc_SetFrameOutCB(video_, this, CountFrame);
    Tavo_VideoProc_Start(video_);
}

// A GPU-mode compositor (software when there is no GPU) with one source, briefly.
void SoakScene::GpuRound() {
    VideoProcParam param = {320, 180, TAVO_FORMAT_I420, kFps, 0, 1};
    VideoObj *gpu = Tavo_VideoProc_CreateObj(&param);
    // Without a compositor the round is skipped and the cycle goes on.
    if (gpu == nullptr) {
        return;
    }
    // These frames are discarded without being added to videoFrames_.
    Tavo_VideoProc_SetFrameOutCB(gpu, nullptr, [](void *, YuvFrame *, int, uint64_t) { return 1; });
    std::vector<std::unique_ptr<VideoRun>> runs;
    Tavo_VideoProc_Start(gpu);
    AddVideo(gpu, patternFeed("gpu-sweep", 25, 0, 0, 160, 90, Pattern_Sweep), runs);
    sleepSeconds(0.6);
    for (auto &run : runs) {
        StopVideo(*run);
    }
    Tavo_VideoProc_Stop(gpu);
    Tavo_VideoProc_DelObj(gpu);  // deletes its child too
}

void SoakScene::RunCycle(int index, double seconds) {
    // The sleeps below add up to ten steps: 1 s each for a 10 s cycle. GpuRound's own 0.6 s and
    // the time of the calls come on top.
    const double step = seconds / 10.0;
    std::vector<std::unique_ptr<VideoRun>> extra;
    AddVideo(video_, patternFeed("sweep", 15, 300, 200, 200, 120, Pattern_Sweep), extra);
    AddAudio(Feed_NewAudio("chord", 44100, 2, 100, false, Fill_Chord(44100)));
    sleepSeconds(step);
    const std::string markPath = workDir_ + "/soak-watermark.png";
    // `mark` only points into markPath, so the string has to be a named local that outlives the
    // call.
    const WaterMarkParam mark = {markPath.c_str(), 8, 8, kWidth, kHeight};
    Tavo_VideoProc_StartPreview(video_);
    Tavo_VideoProc_SetWaterMark(video_, &mark);
    sleepSeconds(step);
    const std::string text = "soak cycle " + std::to_string(index);
    const CustomDataParam mission = {text.c_str(), 2, 5};
    Tavo_VideoProc_AddSendCustomDataMisson(video_, &mission);
    Tavo_VideoProc_PausePreview(video_);
    sleepSeconds(step);
    Tavo_VideoProc_Stop(video_);
    Tavo_VideoProc_Start(video_);
    Tavo_VideoProc_ResumePreview(video_);
    sleepSeconds(step);
    Resize(960, 540);
    sleepSeconds(step);
    GpuRound();
    sleepSeconds(step);
    Tavo_VideoProc_StopPreview(video_);
    Tavo_VideoProc_SetWaterMark(video_, nullptr);
    StopVideo(*extra[0]);
    Tavo_VideoChildProc_DelObj(extra[0]->feed->child);
    // The chord is still the last entry, since nothing was appended after it; popping it leaves
    // the tone and speech runs from Start.
    AudioRun &chord = *audioRuns_.back();
    chord.stop.store(true);
    chord.feed->thread.join();
    Tavo_AudioChildProc_DelObj(chord.feed->child);
    audioRuns_.pop_back();
    sleepSeconds(step);
    Resize(kWidth, kHeight);
    sleepSeconds(3 * step);
}

// Safe to call twice: the lists are emptied and the pointers nulled, so the destructor's call
// after an explicit Finish makes no library calls.
void SoakScene::Finish() {
    for (auto &run : videoRuns_) {
        StopVideo(*run);
    }
    for (auto &run : audioRuns_) {
        run->stop.store(true);
        run->feed->thread.join();
    }
    videoRuns_.clear();
    audioRuns_.clear();
    if (video_ != nullptr) {
        Tavo_VideoProc_Stop(video_);
        Tavo_VideoProc_DelObj(video_);
        video_ = nullptr;
    }
    if (mixer_ != nullptr) {
        Tavo_AudioProc_Stop(mixer_);
        Tavo_AudioProc_DelObj(mixer_);
        mixer_ = nullptr;
    }
}
