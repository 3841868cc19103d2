// A run: objects, sources, the real-time loop with its progress line, the outputs.
//
// Threads: the main thread builds and tears down and runs the timeline; the feed threads push;
// the compositor's and the mixer's workers call the sinks (see demo_outputs.h).
#include "demo_scene.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "base/tavo_d3d.h"
#include "demo_outputs.h"
#include "demo_sources.h"
#include "demo_summary.h"
#include "tavo/tavo.h"
#include "wav_file.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t kAudioRate = 48000;
constexpr int32_t kAudioFrameBytes = 1920;  // 20 ms of mono 16-bit samples

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

bool onPath(const char *program) {
    const char *path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "";
    size_t start = 0;
    while (start <= dirs.size()) {
        const size_t colon = dirs.find(':', start);
        const std::string dir = dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) {
            return true;
        }
        if (colon == std::string::npos) {
            break;
        }
        start = colon + 1;
    }
    return false;
}

// The compositor and the mixer with their sinks, and the sources attached to them.
struct Run {
    VideoObj *video = nullptr;
    AudioObj *mixer = nullptr;
    std::string renderer;
};

DemoExit createObjects(const DemoOptions &o, Run &run, std::string &error) {
    // The built-in scene stamps its frames with relative sync timestamps and sends custom data.
    VideoProcParam param = {o.width, o.height, TAVO_FORMAT_I420, o.fps, o.BuiltIn() ? 1 : 0, o.gpu ? 1 : 0};
    run.video = Tavo_VideoProc_CreateObj(&param);
    const AudioProcParam audioParam = {0, kAudioRate, 1, kAudioFrameBytes};
    run.mixer = Tavo_AudioProc_CreateObj(&audioParam);
    if (run.video == nullptr || run.mixer == nullptr) {
        error = "the library refused to create the compositor or the mixer";
        return kExitFailed;
    }
    if (Tavo_VideoProc_D3DEnabled(run.video) == 1) {
        char name[256] = "";
        Tavo_D3DGetRendererName(name, sizeof name);
        run.renderer = std::string("GPU: ") + (name[0] != '\0' ? name : "unnamed renderer");
    } else {
        run.renderer = o.gpu ? "software (GPU mode unavailable: fell back to software)" : "software";
    }
    return kExitOk;
}

void attachSources(const DemoOptions &o, Run &run, SceneSources &sources) {
    const bool gpu = Tavo_VideoProc_D3DEnabled(run.video) == 1;
    for (auto &feed : sources.video) {
        feed->child = Tavo_VideoChildProc_CreateObj(run.video);
        feed->gpu = gpu;
        Tavo_VideoChildProc_SetPos(feed->child, feed->rect);
    }
    for (auto &feed : sources.audio) {
        feed->child = Tavo_AudioChildProc_CreateObj(run.mixer, feed->enhance ? 1 : 0);
        Tavo_AudioChildProc_SetVolume(feed->child, feed->volume);
    }
    if (sources.haveWatermark) {
        const WaterMarkParam mark = {sources.watermark.path.c_str(), sources.watermark.x, sources.watermark.y, o.width,
                                     o.height};
        Tavo_VideoProc_SetWaterMark(run.video, &mark);
    }
}

// On a terminal the line is rewritten in place; elsewhere one line a second.
void printProgress(const DemoOptions &o, double elapsed, VideoSink &video, AudioSink &audio, bool terminal) {
    size_t audioFrames = 0;
    {
        std::lock_guard<std::mutex> lock(audio.mutex);
        audioFrames = audio.timestamps.size();
    }
    std::printf("%s  %5.1f / %d s   video %6zu frames   audio %6zu frames%s", terminal ? "\r" : "", elapsed, o.seconds,
                video.Delivered(), audioFrames, terminal ? "" : "\n");
    std::fflush(stdout);
}

// Feeds every source and runs the timeline for the requested time; then the sinks close and
// the objects stop before the feeds do, so that the output ends with the run and no source
// runs dry while it is still mixed.
void runRealTime(const DemoOptions &o, Run &run, SceneSources &sources, VideoSink &video, AudioSink &audio) {
    std::atomic<bool> stop{false};
    for (auto &feed : sources.video) {
        Feed_Start(*feed, stop);
    }
    for (auto &feed : sources.audio) {
        Feed_Start(*feed, stop);
    }
    BuiltInTimeline timeline(o, run.video);
    const Clock::time_point start = Clock::now();
    const Clock::time_point end = start + std::chrono::seconds(o.seconds);
    Clock::time_point nextProgress = start;
    const bool terminal = isatty(STDOUT_FILENO) == 1;
    for (Clock::time_point now = start; now < end; now = Clock::now()) {
        const double elapsed = std::chrono::duration<double>(now - start).count();
        if (sources.builtIn) {
            timeline.Apply(elapsed / o.seconds, sources);
        }
        if (!o.quiet && now >= nextProgress) {
            printProgress(o, elapsed, video, audio, terminal);
            nextProgress += std::chrono::milliseconds(terminal ? 250 : 1000);
        }
        std::this_thread::sleep_until(std::min(end, now + std::chrono::milliseconds(20)));
    }
    video.Close();
    audio.Close();
    stop.store(true);
    Tavo_VideoProc_StopPreview(run.video);  // no snapshot is taken from here on
    Tavo_VideoProc_Stop(run.video);
    Tavo_AudioProc_Stop(run.mixer);
    for (auto &feed : sources.video) {
        feed->thread.join();
    }
    for (auto &feed : sources.audio) {
        feed->thread.join();
    }
    if (!o.quiet) {
        printProgress(o, o.seconds, video, audio, terminal);
        if (terminal) {
            std::printf("\n");
        }
    }
}

void collectSourceFigures(const SceneSources &sources, DemoSummary &summary) {
    for (const auto &feed : sources.video) {
        summary.sources.push_back({"video", feed->name, feed->pushed.load(), feed->refused.load()});
    }
    for (const auto &feed : sources.audio) {
        summary.sources.push_back({"audio", feed->name, feed->pushed.load(), feed->refused.load()});
    }
}

// video.y4m is written as the frames come; the rest once the run is over.
DemoExit writeOutputs(const DemoOptions &o, const Snapshots &snapshots, const AudioSink &audio,
                      const DemoSummary &summary, std::string &error) {
    if (!Wav_WriteMono(o.outDir + "/audio.wav", kAudioRate, audio.samples, error) ||
        !snapshots.Write(o.outDir, error) || !Summary_WriteJson(o.outDir + "/summary.json", summary, error)) {
        return kExitOutput;
    }
    if (!o.mp4) {
        return kExitOk;
    }
    if (!onPath("ffmpeg")) {
        std::fprintf(stderr, "tavo-demo: --mp4: no ffmpeg on PATH, out.mp4 not written\n");
        return kExitOk;
    }
    const std::string command = "ffmpeg -y -loglevel error -i '" + o.outDir + "/video.y4m' -i '" + o.outDir +
                                "/audio.wav' -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest '" + o.outDir +
                                "/out.mp4'";
    if (std::system(command.c_str()) != 0) {
        error = "ffmpeg could not write " + o.outDir + "/out.mp4";
        return kExitOutput;
    }
    return kExitOk;
}

void teardown(Run &run) {
    if (run.video != nullptr) {
        Tavo_VideoProc_Stop(run.video);
        Tavo_VideoProc_DelObj(run.video);  // frames still queued for the writer stay valid
    }
    if (run.mixer != nullptr) {
        Tavo_AudioProc_Stop(run.mixer);
        Tavo_AudioProc_DelObj(run.mixer);  // deletes the sources too
    }
    run.video = nullptr;
    run.mixer = nullptr;
}

// After the objects are gone: the summary, the files written at the end, the table.
DemoExit finishRun(const DemoOptions &o, const Run &run, const SceneSources &sources, const Snapshots &snapshots,
                   VideoSink &video, const AudioSink &audio, double cpuBefore) {
    std::string error;
    const bool written = video.Finish(error);
    DemoSummary summary;
    summary.width = o.width, summary.height = o.height, summary.fps = o.fps, summary.seconds = o.seconds;
    summary.renderer = run.renderer;
    summary.cpuSeconds = cpuSeconds() - cpuBefore;
    summary.snapshots = snapshots.taken();
    Summary_Compute(video, audio, kAudioRate, summary);
    collectSourceFigures(sources, summary);
    const DemoExit result = written ? writeOutputs(o, snapshots, audio, summary, error) : kExitOutput;
    if (result != kExitOk) {
        std::fprintf(stderr, "tavo-demo: %s\n", error.c_str());
        return result;
    }
    if (!o.quiet) {
        Summary_PrintTable(summary);
        std::printf("\nwritten in %s: video.y4m, audio.wav, snapshot-1..%zu.png, contact-sheet.png, summary.json\n",
                    o.outDir.c_str(), summary.snapshots);
    }
    if (summary.framesDelivered == 0 || summary.audioFrames == 0) {
        std::fprintf(stderr, "tavo-demo: the compositor or the mixer delivered nothing\n");
        return kExitFailed;
    }
    return kExitOk;
}

}  // namespace

DemoExit Demo_Run(const DemoOptions &o) {
    std::string error;
    SceneSources sources;
    DemoExit result = Sources_Build(o, sources, error);
    Run run;
    if (result == kExitOk) {
        result = createObjects(o, run, error);
    }
    if (result != kExitOk) {
        teardown(run);
        std::fprintf(stderr, "tavo-demo: %s\n", error.c_str());
        return result;
    }
    if (!o.quiet) {
        std::printf("renderer: %s\n", run.renderer.c_str());
    }
    Snapshots snapshots(4, static_cast<uint64_t>(o.seconds) * 1000, o.quiet);
    VideoSink video(run.mixer, o.quiet);
    AudioSink audio;
    if (!video.Open(o.outDir + "/video.y4m", o.width, o.height, o.fps, error)) {
        teardown(run);
        std::fprintf(stderr, "tavo-demo: %s\n", error.c_str());
        return kExitOutput;
    }
    attachSources(o, run, sources);
    Tavo_VideoProc_SetFrameOutCB(run.video, &video, VideoSink::OnFrame);
    Tavo_VideoProc_SetPreviewCB(run.video, &snapshots, Snapshots::OnPreview);
    Tavo_AudioProc_SetFrameOutCB(run.mixer, &audio, AudioSink::OnFrame);

    const double cpuBefore = cpuSeconds();
    snapshots.StartClock();
    if (Tavo_VideoProc_Start(run.video) != 0 || Tavo_AudioProc_Start(run.mixer) != 0 ||
        Tavo_VideoProc_StartPreview(run.video) != 0) {
        teardown(run);
        std::fprintf(stderr, "tavo-demo: the compositor or the mixer did not start\n");
        return kExitFailed;
    }
    runRealTime(o, run, sources, video, audio);
    teardown(run);
    return finishRun(o, run, sources, snapshots, video, audio, cpuBefore);
}
