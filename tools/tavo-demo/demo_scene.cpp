// A run: objects, sources, the real-time loop with its progress line, the outputs.
//
// Threads: the main thread builds and tears down and runs the timeline; the feed threads push;
// the compositor's and the mixer's workers call the sinks (see demo_outputs.h); with --control
// the control server's threads edit the scene (control_scene.h).
#include "demo_scene.h"

#include "tool_text.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "base/tavo_d3d.h"
#include "control_scene.h"
#include "control_server.h"
#include "demo_outputs.h"
#include "demo_sources.h"
#include "demo_summary.h"
#include "media_output.h"
#include "tavo/tavo.h"
#include "wav_file.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t kAudioRate = 48000;
// Follows from the rate: 48000 / 50 = 960 samples of two bytes, so a change of kAudioRate needs a
// change here.
constexpr int32_t kAudioFrameBytes = 1920;  // 20 ms of mono 16-bit samples

// User plus system time of the whole process, all threads together, so the difference of two
// readings can exceed the time that passed.
double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Set by Demo_RequestStop (a signal handler): lock-free, so safe there.
std::atomic<bool> gStopRequested{false};

// The compositor and the mixer with their sinks, and the sources attached to them.
struct Run {
    VideoObj *video = nullptr;
    AudioObj *mixer = nullptr;
    std::string renderer;
    std::vector<std::unique_ptr<MediaOutput>> encoders;  // the recording first, then the stream
    std::vector<std::string> encoderKinds;
    EncoderList encoderList;  // the encoders the sinks feed now
    std::atomic<bool> feedStop{false};
    double seconds = 0;  // how long it ran
};

// The control server and the scene it edits, with --control.
struct Control {
    std::unique_ptr<LiveScene> scene;
    std::unique_ptr<ControlServer> server;
};

// The recording and the stream, connected before the objects start.
DemoExit openEncoders(const DemoOptions &o, Run &run, std::string &error) {
    const struct {
        const std::string &target;
        bool stream;
    } wanted[] = {{o.record, false}, {o.stream, true}};
    for (const auto &w : wanted) {
        if (w.target.empty()) {
            continue;
        }
        const MediaOutputSettings settings = Outputs_Settings(o, w.target, w.stream, kAudioRate);
        if (Media_ContainerOf(w.target, w.stream).empty()) {
            error = w.stream ? "--stream wants an rtmp://, rtmps://, srt:// or udp:// URL, not " + Text_Quote(w.target)
                             : "--record wants a file name ending in .mp4, .mkv, .mov, .flv or .ts, not " +
                                   Text_Quote(w.target);
            return kExitUsage;
        }
        auto encoder = std::make_unique<MediaOutput>();
        if (!encoder->Open(settings, error)) {
            return w.stream ? kExitStream : kExitOutput;
        }
        run.encoderList.Add(encoder.get());
        run.encoders.push_back(std::move(encoder));
        run.encoderKinds.push_back(w.stream ? "stream" : "record");
    }
    return kExitOk;
}

std::vector<MediaOutput *> encodersOf(const Run &run) {
    std::vector<MediaOutput *> all;
    for (const auto &e : run.encoders) {
        all.push_back(e.get());
    }
    return all;
}

DemoExit createObjects(const DemoOptions &o, Run &run, std::string &error) {
    // The built-in scene stamps its frames with relative sync timestamps and sends custom data.
    VideoProcParam param = {o.width, o.height, TAVO_FORMAT_I420, o.fps, o.BuiltIn() ? 1 : 0, o.gpu ? 1 : 0};
    run.video = Tavo_VideoProc_CreateObj(&param);
    const AudioProcParam audioParam = {0, kAudioRate, 1, kAudioFrameBytes};
    run.mixer = Tavo_AudioProc_CreateObj(&audioParam);
    // One of the two may exist here; the caller's teardown deletes whichever it finds non-null.
    if (run.video == nullptr || run.mixer == nullptr) {
        error = "the library refused to create the compositor or the mixer";
        return kExitFailed;
    }
    // Asks the compositor and not the option, because a requested GPU mode can fall back to
    // software.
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
        feed->logPushes = !o.pushLog.empty();
        Tavo_VideoChildProc_SetPos(feed->child, feed->rect);
        if (!feed->visible) {
            Tavo_VideoChildProc_SwitchDisplay(feed->child, 1);
        }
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

const char *audioState(const AudioFeed &feed) {
    return feed.stream != nullptr ? feed.stream->State() : "playing";
}

// The status line, rewritten in place on a terminal: time, output rate and bit rate over the
// last interval, frames the encoders dropped, and each input's state.
class StatusLine {
  public:
    StatusLine(const DemoOptions &o, const Run &run, const SceneSources &sources)
        : o_(o), run_(run), sources_(sources) {}
    void Print(double elapsed, VideoSink &video) {
        const size_t frames = video.Delivered();
        uint64_t bytes = 0, dropped = 0;
        if (!run_.encoders.empty()) {
            const MediaOutputFigures f = run_.encoders.front()->Figures();
            bytes = f.bytes;
        }
        for (const auto &e : run_.encoders) {
            dropped += e->Figures().videoDropped;
        }
        const double span = elapsed - lastElapsed_;
        const double fps = span > 0 ? static_cast<double>(frames - lastFrames_) / span : 0;
        const double kbps = span > 0 ? static_cast<double>(bytes - lastBytes_) * 8 / 1000 / span : 0;
        lastElapsed_ = elapsed, lastFrames_ = frames, lastBytes_ = bytes;
        std::string inputs;
        for (const auto &feed : sources_.video) {
            if (feed->maker != nullptr && !sources_.builtIn) {
                inputs += std::string("  ") + Summary_ShortName(feed->name) + ": " + feed->maker->State();
            }
        }
        for (const auto &feed : sources_.audio) {
            if (!sources_.builtIn) {
                inputs += std::string("  ") + Summary_ShortName(feed->name) + ": " + audioState(*feed);
            }
        }
        std::printf("\r%6.1f / %g s  %5.1f fps  %6.0f kbit/s  dropped %llu%s\x1b[K", elapsed, o_.seconds, fps, kbps,
                    static_cast<unsigned long long>(dropped), inputs.c_str());
        std::fflush(stdout);
    }

  private:
    const DemoOptions &o_;
    const Run &run_;
    const SceneSources &sources_;
    double lastElapsed_ = 0;
    size_t lastFrames_ = 0;
    uint64_t lastBytes_ = 0;
};

// The scene the API edits, its look at every output frame, and the server; before the
// compositor starts.
DemoExit startControl(const DemoOptions &o, Run &run, SceneSources &sources, VideoSink &video, Control &control,
                      std::string &error) {
    LiveSetup setup;
    setup.options = &o;
    setup.video = run.video;
    setup.mixer = run.mixer;
    setup.gpu = Tavo_VideoProc_D3DEnabled(run.video) == 1;
    setup.feedStop = &run.feedStop;
    setup.encoders = &run.encoderList;
    setup.audioRate = kAudioRate;
    setup.renderer = run.renderer;
    control.scene = std::make_unique<LiveScene>(setup, sources, encodersOf(run), run.encoderKinds);
    LiveScene *scene = control.scene.get();
    video.SetTap([scene](const YuvFrame &frame, uint64_t ts) { scene->OnFrame(frame, ts); });
    control.server = std::make_unique<ControlServer>(o, *scene);
    return control.server->Start(error);
}

// No request runs from here on; what the API added joins the run's sources and outputs.
void stopControl(Run &run, SceneSources &sources, Control &control) {
    if (control.server != nullptr) {
        control.server->Stop();
        control.scene->HandOver(sources, run.encoders, run.encoderKinds);
    }
}

// Feeds every source and runs the timeline for the requested time; then the sinks close and
// the objects stop before the feeds do, so that the output ends with the run and no source
// runs dry while it is still mixed. With the control server the built-in scene holds still:
// the API moves it.
void runRealTime(const DemoOptions &o, Run &run, SceneSources &sources, VideoSink &video, AudioSink &audio,
                 Control &control) {
    std::atomic<bool> &stop = run.feedStop;
    for (auto &feed : sources.video) {
        Feed_Start(*feed, stop);
    }
    for (auto &feed : sources.audio) {
        Feed_Start(*feed, stop);
    }
    BuiltInTimeline timeline(o, run.video);
    StatusLine status(o, run, sources);
    const Clock::time_point start = Clock::now();
    const Clock::time_point end =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.seconds));
    Clock::time_point nextStatus = start + std::chrono::milliseconds(500);
    const bool showStatus = !o.quiet && isatty(STDOUT_FILENO) == 1;
    Clock::time_point now = start;
    for (; now < end && !gStopRequested.load(); now = Clock::now()) {
        const double elapsed = std::chrono::duration<double>(now - start).count();
        if (sources.builtIn && control.server == nullptr) {
            timeline.Apply(elapsed / o.seconds, sources);
        }
        if (showStatus && now >= nextStatus) {
            status.Print(elapsed, video);
            nextStatus += std::chrono::milliseconds(500);
        }
        std::this_thread::sleep_until(std::min(end, now + std::chrono::milliseconds(20)));
    }
    run.seconds = std::chrono::duration<double>(std::min(now, end) - start).count();
    if (gStopRequested.load() && !o.quiet) {
        std::printf("%sstopped after %.1f s\n", showStatus ? "\n" : "", run.seconds);
    }
    stopControl(run, sources, control);
    video.Close();
    audio.Close();
    stop.store(true);
    for (auto &feed : sources.video) {
        feed->maker->Interrupt();
    }
    Tavo_VideoProc_StopPreview(run.video);  // no snapshot is taken from here on
    Tavo_VideoProc_Stop(run.video);
    Tavo_AudioProc_Stop(run.mixer);
    for (auto &feed : sources.video) {
        if (feed->thread.joinable()) {  // a source the API removed has stopped already
            feed->thread.join();
        }
    }
    for (auto &feed : sources.audio) {
        if (feed->thread.joinable()) {
            feed->thread.join();
        }
    }
    if (showStatus) {
        status.Print(run.seconds, video);
        std::printf("\n");
    }
}

void collectSourceFigures(const SceneSources &sources, DemoSummary &summary) {
    for (const auto &feed : sources.video) {
        summary.sources.push_back({"video", feed->name, feed->pushed.load(), feed->refused.load(),
                                   feed->maker->Reconnects(), feed->maker->State()});
    }
    for (const auto &feed : sources.audio) {
        summary.sources.push_back({"audio", feed->name, feed->pushed.load(), feed->refused.load(),
                                   feed->stream != nullptr ? feed->stream->Reconnects() : 0, audioState(*feed)});
    }
}

// Flushes every encoder and writes the trailers (after the objects have stopped), and keeps
// their figures. kExitOutput when a recording could not be written.
DemoExit closeEncoders(Run &run, DemoSummary &summary, std::string &error) {
    DemoExit result = kExitOk;
    for (size_t i = 0; i < run.encoders.size(); ++i) {
        std::string problem;
        // Each encoder is closed even after a failure; the first problem alone reaches `error` and
        // the result.
        if (!run.encoders[i]->Close(problem) && result == kExitOk) {
            error = problem;
            result = kExitOutput;
        }
        OutputFigures figures{run.encoderKinds[i], run.encoders[i]->target(), run.encoders[i]->Figures(), 0};
        // Average over the time really run: 1500000 bytes in 5 s are 2400 kbit/s.
        figures.kbps = run.seconds > 0 ? static_cast<double>(figures.figures.bytes) * 8 / 1000 / run.seconds : 0;
        summary.outputs.push_back(figures);
    }
    return result;
}

// A user's video input that never pushed a frame makes the run a failure.
bool everyVideoDelivered(const SceneSources &sources, std::string &error) {
    for (const auto &feed : sources.video) {
        if (!sources.builtIn && feed->pushed.load() == 0) {
            error = Text_Quote(feed->name) + " delivered no video frame";
            return false;
        }
    }
    return true;
}

// An input that made the media layer open what the regular-file rule refused (a playlist naming
// a FIFO) is unusable as given, however much of it played.
bool noInputRefused(const SceneSources &sources, std::string &error) {
    for (const auto &feed : sources.video) {
        error = feed->maker != nullptr ? feed->maker->Refusal() : std::string();
        if (!error.empty()) {
            return false;
        }
    }
    return true;
}

// input, picture time in the input, monotonic clock: a line per push of a media input.
bool writePushLog(const std::string &path, const SceneSources &sources, std::string &error) {
    std::FILE *out = std::fopen(path.c_str(), "w");
    if (out == nullptr) {
        error = "cannot write " + Text_Quote(path);
        return false;
    }
    std::fprintf(out, "input,picture_s,pushed_s\n");
    for (size_t i = 0; i < sources.video.size(); ++i) {
        for (const auto &push : sources.video[i]->pushes) {
            std::fprintf(out, "%zu,%.6f,%.6f\n", i, push.first, push.second);
        }
    }
    const bool written = std::ferror(out) == 0;
    if (std::fclose(out) != 0 || !written) {
        error = "cannot write " + Text_Quote(path);
        return false;
    }
    return true;
}

// video.y4m is written as the frames come; the rest once the run is over.
DemoExit writeOutputs(const DemoOptions &o, const Snapshots &snapshots, const AudioSink &audio,
                      const DemoSummary &summary, std::string &error) {
    // With noFiles neither writer is called. Otherwise the first failure skips the rest,
    // summary.json included.
    if (!o.noFiles && (!Wav_WriteMono(o.outDir + "/audio.wav", kAudioRate, audio.samples, error) ||
                       !snapshots.Write(o.outDir, error))) {
        return kExitOutput;
    }
    return Summary_WriteJson(o.outDir + "/summary.json", summary, error) ? kExitOk : kExitOutput;
}

// Works on a half-built Run: null members are skipped, and clearing the pointers makes a second
// call do nothing. Stop is repeated here for the paths that leave before runRealTime has stopped
// the objects.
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
DemoExit finishRun(const DemoOptions &o, Run &run, const SceneSources &sources, const Snapshots &snapshots,
                   VideoSink &video, const AudioSink &audio, double cpuBefore) {
    std::string error;
    const bool written = video.Finish(error);
    DemoSummary summary;
    const DemoExit encoded = closeEncoders(run, summary, error);
    summary.width = o.width, summary.height = o.height, summary.fps = o.fps, summary.seconds = o.seconds;
    summary.renderer = run.renderer;
    summary.cpuSeconds = cpuSeconds() - cpuBefore;
    summary.snapshots = snapshots.taken();
    Summary_Compute(video, audio, kAudioRate, summary);
    collectSourceFigures(sources, summary);
    DemoExit result = written ? writeOutputs(o, snapshots, audio, summary, error) : kExitOutput;
    if (result == kExitOk && !o.pushLog.empty() && !writePushLog(o.pushLog, sources, error)) {
        result = kExitOutput;
    }
    if (result == kExitOk && encoded != kExitOk) {
        result = encoded;
    }
    if (result != kExitOk) {
        std::fprintf(stderr, "tavo-demo: %s\n", error.c_str());
        return result;
    }
    if (!o.quiet) {
        Summary_PrintTable(summary);
        if (o.noFiles) {
            std::printf("\nwritten in %s: summary.json\n", o.outDir.c_str());
        } else {
            std::printf("\nwritten in %s: video.y4m, audio.wav, snapshot-1..%zu.png, contact-sheet.png, summary.json\n",
                        o.outDir.c_str(), summary.snapshots);
        }
    }
    if (!noInputRefused(sources, error)) {
        std::fprintf(stderr, "tavo-demo: %s\n", error.c_str());
        return kExitBadInput;
    }
    if (gStopRequested.load()) {
        return kExitOk;  // ended early as asked: what it delivered is all there is
    }
    if (summary.framesDelivered == 0 || summary.audioFrames == 0) {
        std::fprintf(stderr, "tavo-demo: the compositor or the mixer delivered nothing\n");
        return kExitFailed;
    }
    if (!everyVideoDelivered(sources, error)) {
        std::fprintf(stderr, "tavo-demo: %s\n", error.c_str());
        return kExitNoInput;
    }
    return kExitOk;
}

}  // namespace

void Demo_RequestStop() {
    gStopRequested.store(true);
    Media_StopAll();  // ends any open, connect or wait of the media layer at once
}

// The encoders opened before start-up ended: closed, and a recording that got no frame removed
// (nothing of the run is in it).
void dropEncoders(Run &run) {
    for (size_t i = 0; i < run.encoders.size(); ++i) {
        std::string ignored;
        run.encoders[i]->Close(ignored);
        if (run.encoderKinds[i] == "record" && run.encoders[i]->Figures().videoEncoded == 0) {
            std::remove(run.encoders[i]->target().c_str());
        }
    }
    run.encoders.clear();
    run.encoderKinds.clear();
}

// A signal during start-up (an input's open, a stream's connect) ends the run there, as asked:
// exit 0.
DemoExit stoppedDuringStartUp(const DemoOptions &o, Run &run) {
    dropEncoders(run);
    teardown(run);
    if (!o.quiet) {
        std::printf("stopped during start-up\n");
    }
    return kExitOk;
}

DemoExit Demo_Run(const DemoOptions &o) {
    std::string error;
    SceneSources sources;
    DemoExit result = Sources_Build(o, sources, error);
    Run run;
    if (result == kExitOk) {
        result = createObjects(o, run, error);
    }
    if (result != kExitOk && gStopRequested.load()) {
        return stoppedDuringStartUp(o, run);
    }
    if (result != kExitOk) {
        teardown(run);
        std::fprintf(stderr, "tavo-demo: %s\n", error.c_str());
        return result;
    }
    if (!o.quiet) {
        std::printf("renderer: %s\n", run.renderer.c_str());
    }
    Snapshots snapshots(4, static_cast<uint64_t>(o.seconds * 1000), o.quiet);
    VideoSink video(run.mixer, o.quiet);
    AudioSink audio;
    if (!video.Open(o.noFiles ? "" : o.outDir + "/video.y4m", o.width, o.height, o.fps, error)) {
        teardown(run);
        std::fprintf(stderr, "tavo-demo: %s\n", error.c_str());
        return kExitOutput;
    }
    result = openEncoders(o, run, error);
    if (result != kExitOk && gStopRequested.load()) {
        return stoppedDuringStartUp(o, run);
    }
    if (result != kExitOk) {
        dropEncoders(run);
        teardown(run);
        std::fprintf(stderr, "tavo-demo: %s\n", error.c_str());
        return result;
    }
    video.SetEncoders(&run.encoderList);
    audio.encoders = &run.encoderList;
    audio.keepSamples = !o.noFiles;
    attachSources(o, run, sources);
    Control control;
    if (!o.control.empty() && (result = startControl(o, run, sources, video, control, error)) != kExitOk) {
        control.server.reset();
        control.scene.reset();
        teardown(run);
        std::fprintf(stderr, "tavo-demo: %s\n", error.c_str());
        return result;
    }
    Tavo_VideoProc_SetFrameOutCB(run.video, &video, VideoSink::OnFrame);
    Tavo_VideoProc_SetPreviewCB(run.video, &snapshots, Snapshots::OnPreview);
    Tavo_AudioProc_SetFrameOutCB(run.mixer, &audio, AudioSink::OnFrame);

    const double cpuBefore = cpuSeconds();
    snapshots.StartClock();
    if (Tavo_VideoProc_Start(run.video) != 0 || Tavo_AudioProc_Start(run.mixer) != 0 ||
        (!o.noFiles && Tavo_VideoProc_StartPreview(run.video) != 0)) {
        teardown(run);
        std::fprintf(stderr, "tavo-demo: the compositor or the mixer did not start\n");
        return kExitFailed;
    }
    runRealTime(o, run, sources, video, audio, control);
    teardown(run);
    return finishRun(o, run, sources, snapshots, video, audio, cpuBefore);
}
