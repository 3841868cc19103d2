// The running scene: its records, the edits and the batch the compositor applies between frames.
#include "control_scene.h"

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "demo_scene_file.h"
#include "json_reader.h"
#include "media_common.h"

namespace {

using Clock = std::chrono::steady_clock;
using json = nlohmann::ordered_json;

constexpr auto kApplyWait = std::chrono::seconds(1);     // for the frame that applies a batch
constexpr auto kDrawableWait = std::chrono::seconds(3);  // for a new input's first frames
// Slots not yet written hold the default time_point, which the counts in Status and Health leave
// out.
constexpr size_t kRecentFrames = 512;                    // deliveries kept for the rate (2 s at 240 fps)
constexpr auto kRateWindow = std::chrono::seconds(2);

// Building the body through the JSON library escapes quotes and control characters that a message
// may carry from the request.
EditResult failure(int status, const std::string &message) {
    return {status, json{{"error", message}}.dump()};
}

double msBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// User and system time are summed before the microseconds are scaled: 1.75 s of user and 0.5 s of
// system time give 1 + 1250000 / 1e6 = 2.25.
double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// One source in the shape the scene reader takes: the kind is itself the key that holds the path,
// as in {"id": "s1", "video": "a.mp4"}. ChangeSource feeds this object back through
// Scene_ReadSource, so a key added here must also be one which that reader accepts for the kind.
json specJson(const SourceSpec &s) {
    json j;
    j["id"] = s.id;
    j[s.kind] = s.path;
    if (s.HasVideo()) {
        j["x"] = s.x, j["y"] = s.y;
        // An image carries no size or fit in its record; apply therefore lets a running image keep
        // the size it has.
        if (s.kind != "image") {
            j["width"] = s.width, j["height"] = s.height;
            j["fit"] = Media_FitName(s.fit);
        }
        j["layer"] = s.layer;
        j["visible"] = s.visible;
    }
    if (s.HasAudio()) {
        j["volume"] = s.volume;
        j["enhance"] = s.enhance;
    }
    if (s.kind != "image") {
        j["loop"] = s.loop;
    }
    return j;
}

// Length and alphabet are both checked here. An empty id fails, so AddOutput, where the id is
// optional, asks only when one was given.
bool validId(const std::string &id) {
    return !id.empty() && id.size() <= 64 &&
           id.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-") ==
               std::string::npos;
}

// A request's body, read strictly; false with a 400 naming what is wrong.
bool parseObject(const std::string &body, JsonDocument &out, EditResult &error) {
    std::string problem;
    if (!Json_Read(body, out, problem)) {
        error = failure(400, "the body is not valid JSON: " + problem);
        return false;
    }
    if (!out.root.is_object()) {
        error = failure(400, "the body wants a JSON object, not " + std::string(Json_KindOf(out.root)));
        return false;
    }
    return true;
}

// The scene reader's options as the API's sources: a video and an audio of one input and one id
// are one "av" source.
std::vector<SourceSpec> specsOf(const DemoOptions &o) {
    std::vector<SourceSpec> specs;
    for (const VideoFileOption &v : o.videos) {
        SourceSpec s;
        s.id = v.id, s.kind = "video", s.path = v.path;
        s.x = v.x, s.y = v.y, s.width = v.width, s.height = v.height, s.fit = v.fit;
        s.layer = v.layer, s.visible = v.visible, s.loop = v.loop;
        specs.push_back(s);
    }
    for (const ImageOption &image : o.images) {
        SourceSpec s;
        s.id = image.id, s.kind = "image", s.path = image.path;
        s.x = image.x, s.y = image.y, s.layer = image.layer, s.visible = image.visible;
        specs.push_back(s);
    }
    for (const AudioFileOption &a : o.audios) {
        // Only a source still of kind "video" can match, so a second audio of the same path and id
        // does not join an "av" source again; it becomes an "audio" source of its own.
        auto pair = std::find_if(specs.begin(), specs.end(), [&](const SourceSpec &s) {
            return s.kind == "video" && s.path == a.path && s.id == a.id;
        });
        if (pair == specs.end()) {
            SourceSpec s;
            s.id = a.id, s.kind = "audio", s.path = a.path, s.loop = a.loop;
            specs.push_back(s);
            // push_back may have moved the vector's storage, so the iterator is taken afresh
            // before it is used below.
            pair = specs.end() - 1;
        } else {
            // The loop setting stays the video's; volume and enhance come from the audio in either
            // case.
            pair->kind = "av";
        }
        pair->volume = a.volume;
        pair->enhance = a.enhance;
    }
    return specs;
}

// The layer order of the video sources: by layer, equal layers by creation.
template <typename T> void sortByLayer(std::vector<T *> &sources) {
    // Creation order breaks ties, so equal layers do not swap places from one edit to the next.
    // Layers 1, 0, 1 with orders 0, 1, 2 sort to orders 1, 0, 2, lowest first.
    std::stable_sort(sources.begin(), sources.end(), [](const T *a, const T *b) {
        return a->spec.layer != b->spec.layer ? a->spec.layer < b->spec.layer : a->order < b->order;
    });
}

}  // namespace

// Builds the records for what is already running. They hold plain pointers to the feeds in
// `startup` and to the encoders in `outputs`, which the scene does not own, so both must outlive
// it. What later edits open goes into the owned lists instead, until HandOver passes it on.
LiveScene::LiveScene(const LiveSetup &setup, SceneSources &startup, const std::vector<MediaOutput *> &outputs,
                     const std::vector<std::string> &outputKinds)
    : setup_(setup), startup_(startup), preview_(setup.options->width, setup.options->height), recent_(kRecentFrames) {
    // A video and an audio of one file with one id (or both without) are one "av" source.
    for (auto &feed : startup.video) {
        Source s;
        s.spec.id = feed->id;
        s.spec.kind = feed->image ? "image" : "video";
        s.spec.path = feed->name;
        s.spec.x = feed->rect[0], s.spec.y = feed->rect[1], s.spec.width = feed->rect[2], s.spec.height = feed->rect[3];
        s.spec.layer = feed->layer;
        s.spec.visible = feed->visible;
        s.spec.loop = feed->loop;
        s.spec.fit = feed->fit;
        s.video = feed.get();
        s.order = nextOrder_++;
        sources_.push_back(s);
    }
    for (auto &feed : startup.audio) {
        auto pair = std::find_if(sources_.begin(), sources_.end(), [&](const Source &s) {
            return s.spec.kind == "video" && s.audio == nullptr && s.spec.path == feed->name && s.spec.id == feed->id;
        });
        // A built-in scene's audio is kept as a source of its own even where name and id match a
        // video.
        if (pair == sources_.end() || startup.builtIn) {
            Source s;
            s.spec.id = feed->id;
            s.spec.kind = "audio";
            s.spec.path = feed->name;
            s.order = nextOrder_++;
            sources_.push_back(s);
            // The push may have moved the vector, so the iterator is renewed before the audio is
            // attached.
            pair = sources_.end() - 1;
        } else {
            pair->spec.kind = "av";
        }
        pair->audio = feed.get();
        pair->spec.volume = feed->volume;
        pair->spec.enhance = feed->enhance;
        // The pair loops when either half does.
        pair->spec.loop = pair->spec.loop || feed->loop;
    }
    // Ids are filled in only after every source is listed, because newId_locked compares against
    // the listed ones: a source explicitly called "s1" makes it pass over that name.
    for (Source &s : sources_) {
        if (s.spec.id.empty()) {
            s.spec.id = newId_locked('s');
        }
        const auto input = startup.inputs.find(s.spec.path);
        if (input != startup.inputs.end() && !startup.builtIn) {
            s.input = input->second;
        }
    }
    // outputs and outputKinds run in step: entry i of one describes entry i of the other.
    for (size_t i = 0; i < outputs.size(); ++i) {
        Output out;
        out.id = newId_locked('o');
        out.kind = outputKinds[i];
        out.target = outputs[i]->target();
        out.encoder = outputs[i];
        outputs_.push_back(out);
    }
    // The thread starts last because it walks sources_ and outputs_, which the constructor fills
    // without holding modelMutex_.
    watcher_ = std::thread(&LiveScene::watch, this);
}

LiveScene::~LiveScene() {
    // The thread is still joinable only if HandOver has not run. Calling it here joins the thread,
    // which must happen before a std::thread is destroyed, and gives the feeds back to startup_.
    // The encoders opened by edits end with the local vector.
    if (watcher_.joinable()) {
        std::vector<std::unique_ptr<MediaOutput>> outputs;
        std::vector<std::string> kinds;
        HandOver(startup_, outputs, kinds);
    }
}

// A fresh id such as "s3" that no source or output has, never one given before (a late request
// for a removed source must not reach a new one); caller holds modelMutex_ (or is the constructor).
std::string LiveScene::newId_locked(char prefix) {
    // The counter moves on at each try and is never set back, so an id that was skipped or whose
    // source has gone is not offered again. Sources and outputs count separately, but a candidate
    // is compared with both lists.
    for (;;) {
        const std::string id =
            std::string(1, prefix) + std::to_string(++(prefix == 's' ? nextSourceId_ : nextOutputId_));
        const bool taken =
            std::any_of(sources_.begin(), sources_.end(), [&](const Source &s) { return s.spec.id == id; }) ||
            std::any_of(outputs_.begin(), outputs_.end(), [&](const Output &o) { return o.id == id; });
        if (!taken) {
            return id;
        }
    }
}

// Copies the specs in scene order so that an edit can alter its own list and hand it to apply; the
// caller holds modelMutex_.
std::vector<SourceSpec> LiveScene::currentSpecs_locked() {
    std::vector<SourceSpec> specs;
    for (const Source &s : sources_) {
        specs.push_back(s.spec);
    }
    return specs;
}

// ---- Reading what a request asks for ----

bool LiveScene::specsFromScene(const std::string &text, const std::string &beside, std::vector<SourceSpec> &specs,
                               std::string &error) {
    DemoOptions o;
    if (Scene_Parse(text, beside, o, error) != kExitOk) {
        // A message such as "scene '/m/x.json': unknown key" is cut to "unknown key". The prefix
        // is removed only if the error begins with exactly this text.
        const std::string named = "scene '" + beside + "': ";  // the request has no file name
        if (error.compare(0, named.size(), named) == 0) {
            error.erase(0, named.size());
        }
        return false;
    }
    specs = specsOf(o);
    return true;
}

// Inputs the API may open: files (inside the media root when one is set) and the network
// protocols of live sources; never FFmpeg's other protocols (pipe:, concat:, subfile: ...).
EditResult LiveScene::checkSpec(const SourceSpec &spec) {
    // Returns a default EditResult, whose status apply reads as 200, when the input may be opened;
    // otherwise 400 for a protocol and 403 for a place outside the media root. It runs before
    // build, so a refused input is not opened at all.
    static const char *const kNetwork[] = {"rtmp", "rtmps", "srt", "udp", "http", "https", "rtsp"};
    const std::string key = "\"" + spec.kind + "\"";
    std::string local = spec.path;
    const size_t colon = spec.path.find(':');
    // The prefix needs at least two characters to count as a scheme. A single letter before the
    // colon goes to the next test, which refuses it when no slash comes earlier.
    if (colon != std::string::npos && colon >= 2 && Media_IsUrl(spec.path)) {
        const std::string scheme = spec.path.substr(0, colon);
        if (scheme != "file") {
            const bool known = std::find(std::begin(kNetwork), std::end(kNetwork), scheme) != std::end(kNetwork);
            return known ? EditResult{}
                         : failure(400, key + ": the control API does not open " + Json_Quote(scheme + ":") + " URLs");
        }
        // A file: URL names a local file, so its path goes on to the media root check like a plain
        // path.
        local = spec.path.substr(colon + 1);
    } else if (colon != std::string::npos && spec.path.find('/') > colon) {
        return failure(400, key + ": " + Json_Quote(spec.path) + " names a protocol the control API does not open");
    }
    if (setup_.options->mediaRoot.empty()) {
        return {};
    }
    std::error_code ignored;
    // Both paths are made canonical first, so ".." and symbolic links are resolved before the
    // comparison. An error yields an empty path, and the test below then refuses the input.
    const std::filesystem::path root = std::filesystem::weakly_canonical(setup_.options->mediaRoot, ignored);
    const std::filesystem::path file = std::filesystem::weakly_canonical(local, ignored);
    // The comparison goes by path component, not by character. With root /media, the file
    // /media/a.mp4 uses up the root and has a component left, so it passes; /media2/a.mp4 differs
    // at the second component; /media itself has nothing left and is refused.
    const auto mismatch = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
    if (root.empty() || mismatch.first != root.end() || mismatch.second == file.end()) {
        return failure(403, key + ": " + Json_Quote(spec.path) + " lies outside the media root");
    }
    return {};
}

// ---- Opening and closing inputs ----

EditResult LiveScene::build(const SourceSpec &spec, Built &built) {
    // Opens one source through the same builder as a whole scene: the run's options are copied,
    // their sources and watermark removed, and the one wanted input added. Nothing is started or
    // shown here. On failure `made` goes out of scope with whatever it had opened.
    DemoOptions o = *setup_.options;
    o.videos.clear(), o.images.clear(), o.audios.clear();
    o.haveWatermark = false;
    if (spec.kind == "video" || spec.kind == "av") {
        VideoFileOption v;
        v.path = spec.path, v.x = spec.x, v.y = spec.y, v.width = spec.width, v.height = spec.height, v.fit = spec.fit;
        v.loop = spec.loop, v.layer = spec.layer, v.id = spec.id, v.visible = spec.visible;
        o.videos.push_back(v);
    } else if (spec.kind == "image") {
        ImageOption image;
        image.path = spec.path, image.x = spec.x, image.y = spec.y, image.layer = spec.layer, image.id = spec.id;
        o.images.push_back(image);
    }
    if (spec.HasAudio()) {
        AudioFileOption a;
        a.path = spec.path, a.volume = spec.volume, a.loop = spec.loop, a.enhance = spec.enhance, a.id = spec.id;
        o.audios.push_back(a);
    }
    SceneSources made;
    made.clock = startup_.clock;  // the run's: its start, its latency budget, its mixer's beat
    std::string error;
    DemoExit result = Sources_Build(o, made, error);
    if (result == kExitOk) {  // the answer says whether the input opened
        // The deadline is six seconds from this point and is spent on the edit's own thread, with
        // editMutex_ held, so other edits wait as well.
        result = Sources_WaitForOpen(made, std::chrono::steady_clock::now() + std::chrono::seconds(6), true, error);
    }
    if (result != kExitOk) {
        // A stream that could not be reached is reported as 502, other failures as a bad request.
        return failure(result == kExitStream ? 502 : 400, "\"" + spec.kind + "\": " + error);
    }
    built.spec = spec;
    // Only one source was asked for, so the first input is the one that belongs to it.
    if (!made.inputs.empty()) {
        built.input = made.inputs.begin()->second;
    }
    if (!made.video.empty()) {
        built.video = std::move(made.video.front());
        // The size is read back from the opened feed, so a request that left it at zero ends up
        // with real numbers in its record.
        built.spec.width = built.video->rect[2], built.spec.height = built.video->rect[3];
    }
    if (!made.audio.empty()) {
        built.audio = std::move(made.audio.front());
    }
    return {};
}

// A new input's children are made silent and placed wholly left of the frame (so they draw
// nothing, yet take frames in both modes: a hidden GPU child would drop them), and its feeds
// start; the batch puts it in place.
void LiveScene::start(Built &built) {
    // Runs only after every new input of the edit has opened. The child and its settings are in
    // place before Feed_Start, because the feed pushes into that child as soon as it runs.
    if (built.video != nullptr) {
        VideoFeed &feed = *built.video;
        feed.child = Tavo_VideoChildProc_CreateObj(setup_.video);
        // With a width of 640 the child sits at x = -704 and ends at x = -64, clear of the left
        // edge. Its real size is already set, so the batch only has to move it.
        const int32_t aside[4] = {-feed.rect[2] - 64, 0, feed.rect[2], feed.rect[3]};
        Tavo_VideoChildProc_SetPos(feed.child, aside);
        feed.gpu = setup_.gpu;
        feed.logPushes = !setup_.options->pushLog.empty();
        Feed_Start(feed, *setup_.feedStop);
    }
    if (built.audio != nullptr) {
        AudioFeed &feed = *built.audio;
        feed.child = Tavo_AudioChildProc_CreateObj(setup_.mixer, feed.enhance ? 1 : 0);
        // Silent until the batch sets the wanted volume, so that sound and picture arrive
        // together.
        Tavo_AudioChildProc_SetVolume(feed.child, 0);
        Feed_Start(feed, *setup_.feedStop);
    }
}

// A child is drawn from its second frame: give the new inputs a moment to deliver two.
void LiveScene::waitDrawable(const std::vector<Built> &built) {
    // All new inputs share this one deadline, so the wait is about three seconds in total, however
    // many there are. When it passes, the edit goes on regardless, and a slow input appears once
    // it delivers.
    const Clock::time_point end = Clock::now() + kDrawableWait;
    for (const Built &b : built) {
        while (b.video != nullptr && b.video->pushed.load() < 2 && Clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
}

// The order matters: the waits are broken first, then the thread is joined, and only then is the
// child deleted, since the thread pushes into it until it ends. The feed object is not freed here;
// it stays with startup_ or the owned list, and its child is null from now on. A null argument
// means the source lacks that part.
void LiveScene::retire(VideoFeed *video, AudioFeed *audio, InputReader *input) {
    if (input != nullptr) {
        input->Stop();  // ends its reading (a URL's connection) and any wait of its feeds
    }
    if (video != nullptr) {
        // The flag is set before Interrupt, so a thread woken by it finds that it should end.
        video->halt.store(true);
        video->maker->Interrupt();
        if (video->thread.joinable()) {
            video->thread.join();
        }
        Tavo_VideoChildProc_DelObj(video->child);
        video->child = nullptr;
    }
    if (audio != nullptr) {
        audio->halt.store(true);
        if (audio->thread.joinable()) {
            audio->thread.join();
        }
        Tavo_AudioChildProc_DelObj(audio->child);
        audio->child = nullptr;
    }
}

// ---- The batch between two frames ----

LiveScene::Shown LiveScene::runBatch(std::vector<std::function<void()>> batch, Clock::time_point asked) {
    // Hands the calls to OnFrame and waits twice: until they have run, then until a frame composed
    // after them has been delivered. Three counters tell the stages apart: posted_, applied_ and
    // shown_. The caller holds editMutex_, so there is one batch at a time and pending_ is never
    // overwritten before it has run.
    std::unique_lock<std::mutex> lock(batchMutex_);
    pending_ = std::move(batch);
    const uint64_t mine = ++posted_;
    if (!batchDone_.wait_for(lock, kApplyWait, [&] { return applied_ >= mine; })) {
        // No frame came (the compositor stalls or stops): the changes go in at once.
        for (auto &call : pending_) {
            call();
        }
        pending_.clear();
        applied_ = mine;
        // Frame -1 with timestamp 0 tells the client that the changes were made but no frame was
        // seen to show them.
        return {msBetween(asked, Clock::now()), 0, -1};
    }
    // A second wait of the same length, so an edit can spend up to two seconds here. The calls
    // have already run, and a timeout loses only the frame number.
    batchDone_.wait_for(lock, kApplyWait, [&] { return shown_ >= mine; });
    if (shown_ < mine) {
        return {msBetween(asked, Clock::now()), 0, -1};
    }
    return {msBetween(asked, shownAt_), shownTs_, shownFrame_};
}

void LiveScene::OnFrame(const YuvFrame &frame, uint64_t ts) {
    // Offered before batchMutex_ is taken, so copying a preview does not lengthen the time that
    // lock is held.
    preview_.Offer(frame);
    const Clock::time_point now = Clock::now();
    bool changed = false;
    {
        std::lock_guard<std::mutex> lock(batchMutex_);
        ++frames_;
        // Once the ring is full, the oldest time is overwritten. recentNext_ is the slot to write
        // next, so the newest time is in the one before it.
        recent_[recentNext_] = now;
        recentNext_ = (recentNext_ + 1) % recent_.size();
        // This test has to come before the one that runs the batch. Say batch 1 is posted: frame
        // 10 finds shown_ and applied_ both 0, runs the calls and sets applied_ to 1; frame 11
        // finds shown_ 0 below 1 and is reported as the first to show them. In the other order,
        // frame 10 would be reported, though it was composed before the change.
        if (shown_ < applied_) {  // this frame was composed after the last batch
            shown_ = applied_;
            shownAt_ = now;
            shownTs_ = ts;
            // frames_ has already counted this frame, so one is taken off to number frames from 0.
            shownFrame_ = static_cast<int64_t>(frames_) - 1;
            changed = true;
        }
        if (applied_ < posted_) {  // the next frame is composed after these calls
            // The calls run under batchMutex_, which keeps runBatch's own fallback from running
            // the same ones a second time.
            for (auto &call : pending_) {
                call();
            }
            pending_.clear();
            applied_ = posted_;
            changed = true;
        }
    }
    // Notified after the lock is released, so the waiting edit does not wake only to block on it.
    if (changed) {
        batchDone_.notify_all();
    }
}

// Every edit: what stays is changed in place, what is new is opened (hidden, on this thread),
// then one batch places, shows, hides and orders every video source and sets every volume,
// and what left is stopped and deleted. An edit that fails changes nothing.
EditResult LiveScene::apply(std::vector<SourceSpec> wanted, const std::string &what) {
    // Taken before the lock, so the reported latency includes waiting for an earlier edit and
    // opening the inputs.
    const Clock::time_point asked = Clock::now();
    // Held to the end, so edits run one after another. modelMutex_ is taken inside it and only for
    // short stretches; status requests and the watcher go on while inputs open.
    std::lock_guard<std::mutex> edit(editMutex_);
    std::vector<Source> current;
    {
        std::lock_guard<std::mutex> lock(modelMutex_);
        current = sources_;
        for (size_t i = 0; i < wanted.size(); ++i) {
            if (wanted[i].id.empty()) {
                // A source that arrives without an id gets a new one, which matches nothing that
                // runs. It is therefore opened afresh, even if the same file is playing already.
                wanted[i].id = newId_locked('s');
            }
            // Unique ids also ensure that two wanted sources cannot both keep the same running one
            // below.
            for (size_t j = 0; j < i; ++j) {
                if (wanted[j].id == wanted[i].id) {
                    return failure(400, "\"sources[" + std::to_string(i) + "].id\": '" + wanted[i].id +
                                            "' names two sources");
                }
            }
            if (std::any_of(outputs_.begin(), outputs_.end(), [&](const Output &o) { return o.id == wanted[i].id; })) {
                return failure(409, "\"id\": '" + wanted[i].id + "' names an output");
            }
        }
    }
    // Which wanted source keeps a running one (same id and input), which needs opening.
    std::vector<int> keeps(wanted.size(), -1);
    std::vector<Built> built;
    for (size_t i = 0; i < wanted.size(); ++i) {
        SourceSpec &w = wanted[i];
        for (size_t c = 0; c < current.size(); ++c) {
            const SourceSpec &s = current[c].spec;
            // A size of 0x0 means that none was asked for: over a running 640x360 source it keeps
            // 640x360, while 1280x720 counts as a new size.
            const bool sameSize =
                (w.width == 0 && w.height == 0) || (w.width == s.width && w.height == s.height) || w.kind == "image";
            // Position, layer, visibility and volume are missing from this test because the batch
            // can change them on a running child. A difference in path, loop, enhance, fit or size
            // makes the source open again, and the old one under the same id then leaves.
            if (s.id == w.id && s.kind == w.kind && s.path == w.path && s.loop == w.loop && s.enhance == w.enhance &&
                s.fit == w.fit && sameSize) {
                keeps[i] = static_cast<int>(c);
                w.width = s.width, w.height = s.height;
            }
        }
        if (keeps[i] >= 0) {
            continue;
        }
        EditResult checked = checkSpec(w);
        if (checked.status == 200) {
            built.emplace_back();
            checked = build(w, built.back());
        }
        if (checked.status != 200) {
            return checked;  // what was opened closes with `built`: nothing of it started
        }
        // Takes over the size found on opening, so the batch and the answer use real numbers.
        w = built.back().spec;
    }
    // Starting waits until every input has opened. A failure in the loop above can then return
    // with no thread to stop and no child to delete.
    for (Built &b : built) {
        start(b);
    }
    waitDrawable(built);

    // The new scene's records, the calls that make it, and what leaves.
    std::vector<std::function<void()>> batch;
    std::vector<Source> leaving;
    json listed = json::array();
    {
        std::lock_guard<std::mutex> lock(modelMutex_);
        std::vector<Source> next;
        // `built` has one entry for each wanted source that keeps nothing, in the same order, so
        // this index moves on only in that branch.
        size_t b = 0;
        for (size_t i = 0; i < wanted.size(); ++i) {
            Source s;
            if (keeps[i] >= 0) {
                // As it is now: the watcher may have noted a new state since `current` was taken.
                const Source &kept = current[static_cast<size_t>(keeps[i])];
                // The feed pointers identify a running source. Taking the record from sources_
                // keeps the watcher's latest state and counters, so it does not report an old
                // change twice.
                const auto now = std::find_if(sources_.begin(), sources_.end(), [&](const Source &r) {
                    return r.video == kept.video && r.audio == kept.audio;
                });
                s = now != sources_.end() ? *now : kept;
            } else {
                Built &made = built[b++];
                s.video = made.video.get(), s.audio = made.audio.get();
                s.input = made.input;
                if (made.input != nullptr) {
                    // The input is shared between the record and the owned list. The list keeps it
                    // for HandOver even after the source has been removed.
                    ownedInputs_.emplace_back(made.spec.path, made.input);
                }
                s.order = nextOrder_++;
                if (made.video != nullptr) {
                    ownedVideo_.push_back(std::move(made.video));
                }
                if (made.audio != nullptr) {
                    ownedAudio_.push_back(std::move(made.audio));
                }
            }
            // For a kept source, too, the record now takes the wanted position, layer, visibility
            // and volume; the calls below bring its children in line.
            s.spec = wanted[i];
            next.push_back(s);
            listed.push_back(specJson(s.spec));
        }
        // A source leaves when no new record has its feeds. One that is opened again under the
        // same id has new feeds, so the old one is found here.
        for (const Source &c : current) {
            const bool stays = std::any_of(next.begin(), next.end(),
                                           [&](const Source &s) { return s.video == c.video && s.audio == c.audio; });
            if (!stays) {
                leaving.push_back(c);
                if (c.video != nullptr) {
                    // The child's pointer is copied into the call. It stays valid because retire
                    // deletes the child only after runBatch has returned.
                    ChildVideoObj *child = c.video->child;
                    batch.push_back([child] { Tavo_VideoChildProc_SwitchDisplay(child, 1); });
                }
                if (c.audio != nullptr) {
                    ChildAudioObj *child = c.audio->child;
                    batch.push_back([child] { Tavo_AudioChildProc_SetVolume(child, 0); });
                }
            }
        }
        std::vector<Source *> ordered;
        for (Source &s : next) {
            if (s.video != nullptr) {
                ChildVideoObj *child = s.video->child;
                // Captured by value, since the call runs later, usually on the thread that
                // delivers frames, when this loop's variables are gone.
                const std::array<int32_t, 4> rect = {s.spec.x, s.spec.y, s.spec.width, s.spec.height};
                const int hidden = s.spec.visible ? 0 : 1;
                // Sent for every video source, changed or not. This is also what brings a new
                // child in from its place left of the frame.
                batch.push_back([child, rect, hidden] {
                    Tavo_VideoChildProc_SetPos(child, rect.data());
                    Tavo_VideoChildProc_SwitchDisplay(child, hidden);
                });
                ordered.push_back(&s);
            }
            if (s.audio != nullptr) {
                ChildAudioObj *child = s.audio->child;
                const int32_t volume = s.spec.volume;
                batch.push_back([child, volume] { Tavo_AudioChildProc_SetVolume(child, volume); });
            }
        }
        // Each call to SetMain puts a child at the bottom: from the top down, the lowest last.
        sortByLayer(ordered);
        // With layers sorted to B, A, C the calls go C, A, B, and B, put at the bottom last, stays
        // there.
        for (auto it = ordered.rbegin(); it != ordered.rend(); ++it) {
            ChildVideoObj *child = (*it)->video->child;
            batch.push_back([child] { Tavo_VideoChildProc_SetMain(child); });
        }
        // From here on, requests and the watcher see the new list and no longer touch the feeds
        // that leave, which is what lets retire delete their children without holding modelMutex_.
        sources_ = next;
    }
    // Called with modelMutex_ released, because it may wait for frames and Status should still
    // answer meanwhile.
    const Shown shown = runBatch(std::move(batch), asked);
    // Only now are the old inputs stopped: until the batch ran, they were still part of the
    // picture and the sound.
    for (const Source &gone : leaving) {
        retire(gone.video, gone.audio, gone.input.get());
    }
    json event = {{"change", what},
                  {"sources", listed.size()},
                  {"latency_ms", shown.latencyMs},
                  {"frame", shown.frame},
                  {"frame_ts", shown.ts}};
    events_.Publish("scene_applied", event.dump());
    // The sources are listed in the order of `wanted`; AddSource relies on that to find its own.
    return {200,
            json{{"sources", listed}, {"latency_ms", shown.latencyMs}, {"frame", shown.frame}, {"frame_ts", shown.ts}}
                .dump()};
}

// ---- The API's edits ----

EditResult LiveScene::GetScene() {
    // The settings come from the run's options, which edits leave alone; only the list of sources
    // needs modelMutex_.
    const DemoOptions &o = *setup_.options;
    json scene = {{"width", o.width},     {"height", o.height}, {"fps", o.fps}, {"seconds", o.seconds},
                  {"bitrate", o.bitrate}, {"preset", o.preset}, {"gpu", o.gpu}, {"enhance", o.enhance}};
    if (startup_.haveWatermark && !startup_.builtIn) {
        scene["watermark"] = {
            {"file", startup_.watermark.path}, {"x", startup_.watermark.x}, {"y", startup_.watermark.y}};
    }
    json sources = json::array();
    std::lock_guard<std::mutex> lock(modelMutex_);
    for (const Source &s : sources_) {
        sources.push_back(specJson(s.spec));
    }
    scene["sources"] = sources;
    return {200, scene.dump(2)};
}

// The body replaces the whole list: running sources it does not name by id and input leave, and
// those it repeats unchanged go on playing.
EditResult LiveScene::PutScene(const std::string &body, const std::string &besidePath) {
    std::vector<SourceSpec> specs;
    std::string error;
    if (!specsFromScene(body, besidePath, specs, error)) {
        return failure(400, error);
    }
    return apply(specs, "scene");
}

EditResult LiveScene::AddSource(const std::string &body) {
    JsonDocument source;
    EditResult bad;
    if (!parseObject(body, source, bad)) {
        return bad;
    }
    DemoOptions read;
    std::string error;
    const std::string beside = setup_.options->mediaRoot.empty() ? "" : setup_.options->mediaRoot + "/";
    if (Scene_ReadSource(source, beside, read, error) != kExitOk) {
        return failure(400, error);
    }
    const std::vector<SourceSpec> specs = specsOf(read);
    // specsOf has already joined a video and an audio of one path and id, so two entries here mean
    // that the body named different inputs.
    if (specs.size() != 1) {
        return failure(400, "\"video\": a source is one input");
    }
    std::vector<SourceSpec> wanted;
    {
        std::lock_guard<std::mutex> lock(modelMutex_);
        wanted = currentSpecs_locked();
    }
    // An id left out is empty here and matches nothing, since running sources have one; apply then
    // assigns it.
    if (std::any_of(wanted.begin(), wanted.end(), [&](const SourceSpec &s) { return s.id == specs[0].id; })) {
        return failure(409, "\"id\": '" + specs[0].id + "' names a source already");
    }
    wanted.push_back(specs[0]);
    EditResult result = apply(wanted, "add");
    if (result.status == 200) {
        json all = json::parse(result.body);
        // The new source was added at the end of the list, so it is the last one in apply's
        // answer. The body is narrowed to that source, and the status becomes 201.
        json added = all["sources"].back();
        added["latency_ms"] = all["latency_ms"];
        added["frame"] = all["frame"];
        result = {201, added.dump()};
    }
    return result;
}

// The change's keys over the source as it runs, read as one source of the scene schema.
EditResult LiveScene::ChangeSource(const std::string &id, const std::string &body) {
    JsonDocument change;
    EditResult bad;
    if (!parseObject(body, change, bad)) {
        return bad;
    }
    std::vector<SourceSpec> wanted;
    {
        std::lock_guard<std::mutex> lock(modelMutex_);
        wanted = currentSpecs_locked();
    }
    auto it = std::find_if(wanted.begin(), wanted.end(), [&](const SourceSpec &s) { return s.id == id; });
    if (it == wanted.end()) {
        return failure(404, "no source '" + id + "'");
    }
    // These keys say what the source is. They are refused before the merge below, which puts the
    // running values of the id and the kind back in.
    for (const char *fixed : {"id", "video", "audio", "av", "image"}) {
        if (change.root.contains(fixed)) {
            return failure(400, "\"" + std::string(fixed) + "\" cannot change: remove the source and add another");
        }
    }
    // Written out and parsed again because the request's document uses another JSON type than
    // specJson does.
    const Json running = Json::parse(specJson(*it).dump());
    // Only keys missing from the request are filled in. {"x": 100} over a source at x 0, y 20
    // gives x 100, y 20 and everything else as it runs, so an unmentioned setting does not fall
    // back to its default.
    for (const auto &item : running.items()) {
        if (!change.root.contains(item.key())) {
            change.root[item.key()] = item.value();
        }
    }
    DemoOptions read;
    std::string error;
    if (Scene_ReadSource(change, "", read, error) != kExitOk) {
        return failure(400, error);
    }
    const std::vector<SourceSpec> specs = specsOf(read);
    if (specs.size() != 1) {
        return failure(400, "the change makes no single source");
    }
    *it = specs[0];
    // The entry kept its place in the list. Whether the source goes on playing or is opened again
    // is decided in apply, by which settings differ.
    return apply(wanted, "change");
}

EditResult LiveScene::RemoveSource(const std::string &id) {
    std::vector<SourceSpec> wanted;
    {
        std::lock_guard<std::mutex> lock(modelMutex_);
        wanted = currentSpecs_locked();
    }
    const auto it = std::find_if(wanted.begin(), wanted.end(), [&](const SourceSpec &s) { return s.id == id; });
    if (it == wanted.end()) {
        return failure(404, "no source '" + id + "'");
    }
    // apply finds that no wanted source keeps this one any more, and so hides, stops and deletes
    // it.
    wanted.erase(it);
    return apply(wanted, "remove");
}

EditResult LiveScene::AddOutput(const std::string &body) {
    JsonDocument document;
    EditResult bad;
    if (!parseObject(body, document, bad)) {
        return bad;
    }
    const JsonObject request(document, document.root, "");
    std::string id, record, target, problem;
    if (!request.OnlyKnown({"id", "record", "stream"}, problem) || !request.Text("id", id, problem) ||
        !request.Text("record", record, problem) || !request.Text("stream", target, problem)) {
        return failure(400, problem);
    }
    // Equal emptiness means that both were given or neither, and either way the request is
    // refused. Past this point exactly one is set, so the record's first character can be read
    // below.
    if (record.empty() == target.empty()) {
        return failure(400, "\"record\" (a file name) or \"stream\" (a URL): one of them");
    }
    if (!id.empty() && !validId(id)) {
        return failure(400, request.At("id") + "\"id\" wants up to 64 letters, digits, '_' or '-'");
    }
    const bool stream = !target.empty();
    const DemoOptions &o = *setup_.options;
    if (!stream) {
        // A plain file name: recordings go into the output folder and nowhere else.
        if (record.size() > 200 || record[0] == '.' || record.find_first_of("/\\") != std::string::npos ||
            Media_ContainerOf(record, false).empty()) {
            return failure(400, "\"record\" wants a file name of the output folder ending in .mp4, .mkv, .mov, .flv "
                                "or .ts, not " +
                                    Json_Quote(record));
        }
        target = o.outDir + "/" + record;
    } else {
        if (Media_ContainerOf(target, true).empty()) {
            return failure(400,
                           "\"stream\" wants an rtmp://, rtmps://, srt:// or udp:// URL, not " + Json_Quote(target));
        }
    }
    // Shared with the source edits, so no source can take this id between the check and the
    // listing further down.
    std::lock_guard<std::mutex> edit(editMutex_);
    {
        std::lock_guard<std::mutex> lock(modelMutex_);
        for (const Output &out : outputs_) {
            // Two outputs must not write to one target. An id left out is empty and matches no
            // output here.
            if (out.target == target || out.id == id) {
                return failure(409, out.id == id ? "\"id\": '" + id + "' names an output already"
                                                 : "\"" + std::string(stream ? "stream" : "record") + "\": output '" +
                                                       out.id + "' goes there already");
            }
        }
        if (std::any_of(sources_.begin(), sources_.end(), [&](const Source &s) { return s.spec.id == id; })) {
            return failure(409, "\"id\": '" + id + "' names a source");
        }
        if (id.empty()) {
            id = newId_locked('o');
        }
    }
    // Opened without modelMutex_, as a connection may take time and the figures should stay
    // readable. If it fails, nothing has been listed yet.
    auto encoder = std::make_unique<MediaOutput>();
    std::string error;
    if (!encoder->Open(Outputs_Settings(o, target, stream, setup_.audioRate), error)) {
        return failure(stream ? 502 : 500, error);
    }
    Output out;
    out.id = id, out.kind = stream ? "stream" : "record", out.target = target, out.encoder = encoder.get();
    setup_.encoders->Add(encoder.get());
    {
        std::lock_guard<std::mutex> lock(modelMutex_);
        // ownedOutputs_ and ownedKinds_ grow together, because HandOver pairs them by index. The
        // list keeps the encoder alive while outputs_ holds only a pointer to it.
        outputs_.push_back(out);
        ownedOutputs_.push_back(std::move(encoder));
        ownedKinds_.push_back(out.kind);
    }
    const json listed = {{"id", id}, {"kind", out.kind}, {"target", target}};
    events_.Publish("output_started", listed.dump());
    return {201, listed.dump()};
}

EditResult LiveScene::RemoveOutput(const std::string &id) {
    std::lock_guard<std::mutex> edit(editMutex_);
    Output out;
    {
        std::lock_guard<std::mutex> lock(modelMutex_);
        const auto it = std::find_if(outputs_.begin(), outputs_.end(), [&](const Output &o) { return o.id == id; });
        if (it == outputs_.end()) {
            return failure(404, "no output '" + id + "'");
        }
        out = *it;
        // Taken off the list first, so the watcher and Status no longer ask an encoder that is
        // about to close. The object itself stays in its owner's list.
        outputs_.erase(it);
    }
    setup_.encoders->Remove(out.encoder);  // no frame reaches it from here on
    std::string error;
    const bool closed = out.encoder->Close(error);  // the trailer: a playable file, a closed stream
    // Read after closing, so the counts include what was still queued and written during Close.
    const MediaOutputFigures f = out.encoder->Figures();
    json listed = {{"id", id},
                   {"kind", out.kind},
                   {"target", out.target},
                   {"frames", f.videoEncoded},
                   {"dropped", f.videoDropped},
                   {"bytes", f.bytes}};
    if (!closed) {
        listed["error"] = error;
    }
    events_.Publish("output_stopped", listed.dump());
    // The output is off the list even when closing failed; the 500 then carries the reason beside
    // the final counts.
    return {closed ? 200 : 500, listed.dump()};
}

// ---- Figures ----

EditResult LiveScene::Status() {
    const DemoOptions &o = *setup_.options;
    json status;
    uint64_t frames = 0;
    size_t inWindow = 0;
    const Clock::time_point now = Clock::now();
    {
        // batchMutex_ is let go before modelMutex_ is taken, so a slow status request does not
        // hold up the thread that delivers frames.
        std::lock_guard<std::mutex> lock(batchMutex_);
        frames = frames_;
        inWindow = static_cast<size_t>(std::count_if(recent_.begin(), recent_.end(), [&](Clock::time_point t) {
            return t != Clock::time_point{} && now - t <= kRateWindow;
        }));
    }
    const double windowS = std::chrono::duration<double>(kRateWindow).count();
    const double uptime = std::chrono::duration<double>(now - started_).count();
    status["uptime_s"] = uptime;
    // Early in a run the count is divided by the uptime, not by the full window: 15 frames after
    // 0.5 s read as 30 fps, not 7.5. The floor of a millisecond avoids dividing by zero.
    status["output"] = {
        {"width", o.width},    {"height", o.height},
        {"target_fps", o.fps}, {"fps", static_cast<double>(inWindow) / std::min(windowS, std::max(uptime, 1e-3))},
        {"frames", frames},    {"renderer", setup_.renderer}};
    json inputs = json::array(), outputs = json::array();
    std::lock_guard<std::mutex> lock(modelMutex_);
    for (const Source &s : sources_) {
        json in = {{"id", s.spec.id}, {"kind", s.spec.kind}, {"name", s.spec.path}, {"state", s.state}, {"fps", s.fps}};
        if (s.spec.HasVideo()) {
            in["visible"] = s.spec.visible;
        }
        int pushed = 0, refused = 0, reconnects = 0;
        // An "av" source reports its video's counters; the audio's are used only where there is no
        // video.
        if (s.video != nullptr) {
            pushed = s.video->pushed.load(), refused = s.video->refused.load();
            reconnects = s.video->maker->Reconnects();
        } else if (s.audio != nullptr) {
            pushed = s.audio->pushed.load(), refused = s.audio->refused.load();
            reconnects = s.audio->input != nullptr ? s.audio->input->reconnects() : 0;
        }
        in["pushed"] = pushed, in["dropped"] = refused, in["reconnects"] = reconnects;
        inputs.push_back(in);
    }
    for (const Output &out : outputs_) {
        const MediaOutputFigures f = out.encoder->Figures();
        // The queue is what went in less what was written or dropped: 100 in, 95 encoded and 2
        // dropped leave 3. The min keeps it at 0 if the counters briefly disagree.
        outputs.push_back({{"id", out.id},
                           {"kind", out.kind},
                           {"target", out.target},
                           {"state", out.kind == "record" ? "recording"
                                     : f.connected        ? "connected"
                                                          : "reconnecting"},
                           {"fps", out.fps},
                           {"frames", f.videoEncoded},
                           {"dropped", f.videoDropped},
                           {"reconnects", f.reconnects},
                           {"kbps", out.kbps},
                           {"latency_ms", f.latencyP50Ms},
                           {"latency_p99_ms", f.latencyP99Ms},
                           {"queue", f.videoIn - std::min(f.videoIn, f.videoEncoded + f.videoDropped)}});
    }
    status["inputs"] = inputs;
    status["outputs"] = outputs;
    return {200, status.dump()};
}

EditResult LiveScene::Health() {
    const DemoOptions &o = *setup_.options;
    const Clock::time_point now = Clock::now();
    size_t inWindow = 0;
    Clock::time_point last{};
    {
        std::lock_guard<std::mutex> lock(batchMutex_);
        // The size is added before subtracting, so the unsigned index does not wrap: with
        // recentNext_ at 0 and 512 slots, this reads slot 511.
        last = recent_[(recentNext_ + recent_.size() - 1) % recent_.size()];
        inWindow = static_cast<size_t>(std::count_if(recent_.begin(), recent_.end(), [&](Clock::time_point t) {
            return t != Clock::time_point{} && now - t <= kRateWindow;
        }));
    }
    const double windowS = std::chrono::duration<double>(kRateWindow).count();
    const double fps = static_cast<double>(inWindow) / windowS;
    // -1 stands for no frame so far, which makes the check below report that nothing is running.
    const double sinceMs = last == Clock::time_point{} ? -1 : msBetween(last, now);
    const bool warmingUp = now - started_ < kRateWindow;  // the window is not full yet
    // The allowed gap is three frame times but at least one second: 1000 ms at 30 fps, 1500 ms at
    // 2 fps.
    const bool running = sinceMs >= 0 && sinceMs < std::max(1000.0, 3000.0 / o.fps);
    // A tenth below the target is tolerated, so 30 fps needs 27. During the first two seconds the
    // rate is not judged, because the count is always divided by the full window.
    const bool onRate = warmingUp || fps >= 0.9 * o.fps;
    const json health = {{"ok", running && onRate},
                         {"running", running},
                         {"fps", fps},
                         {"target_fps", o.fps},
                         {"last_frame_ms", sinceMs}};
    return {running && onRate ? 200 : 503, health.dump()};
}

std::string LiveScene::Metrics() {
    std::string text;
    // Writes the HELP and TYPE lines of Prometheus' text format. They come before the samples of
    // their family, which is why each family below has its own loop over the sources.
    const auto family = [&](const char *name, const char *type, const char *help) {
        text += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
    };
    const auto sample = [&](const std::string &name, const std::string &labels, double value) {
        char number[64];
        // Seventeen significant digits bring a double back exactly, so large counters are not
        // rounded.
        std::snprintf(number, sizeof number, "%.17g", value);
        text += name + (labels.empty() ? "" : "{" + labels + "}") + " " + number + "\n";
    };
    uint64_t frames = 0;
    {
        std::lock_guard<std::mutex> lock(batchMutex_);
        frames = frames_;
    }
    family("tavo_output_frames_total", "counter", "Frames the compositor delivered.");
    sample("tavo_output_frames_total", "", static_cast<double>(frames));
    family("tavo_output_target_fps", "gauge", "The output's frame rate.");
    sample("tavo_output_target_fps", "", setup_.options->fps);
    family("tavo_process_cpu_seconds_total", "counter", "CPU time of the process, user and system.");
    sample("tavo_process_cpu_seconds_total", "", cpuSeconds());
    std::lock_guard<std::mutex> lock(modelMutex_);
    static const char *const kStates[] = {"playing", "reconnecting", "ended"};
    family("tavo_input_state", "gauge", "1 for the state each input is in.");
    for (const Source &s : sources_) {
        for (const char *state : kStates) {
            // Each source gets one sample for each of these states, with 1 for the current one. A
            // source that is still opening has 0 in all three.
            sample("tavo_input_state", "source=\"" + s.spec.id + "\",state=\"" + state + "\"", s.state == state);
        }
    }
    family("tavo_input_frames_total", "counter", "Frames or buffers each input pushed.");
    for (const Source &s : sources_) {
        // A source has a video feed, an audio feed or both, so without video the audio pointer is
        // set.
        sample("tavo_input_frames_total", "source=\"" + s.spec.id + "\"",
               s.video != nullptr ? s.video->pushed.load() : s.audio->pushed.load());
    }
    family("tavo_input_dropped_total", "counter", "Frames or buffers of each input the library refused.");
    for (const Source &s : sources_) {
        sample("tavo_input_dropped_total", "source=\"" + s.spec.id + "\"",
               s.video != nullptr ? s.video->refused.load() : s.audio->refused.load());
    }
    family("tavo_input_reconnects_total", "counter", "Reconnections of each input.");
    for (const Source &s : sources_) {
        const int reconnects = s.video != nullptr          ? s.video->maker->Reconnects()
                               : s.audio->input != nullptr ? s.audio->input->reconnects()
                                                           : 0;
        sample("tavo_input_reconnects_total", "source=\"" + s.spec.id + "\"", reconnects);
    }
    std::vector<std::pair<std::string, MediaOutputFigures>> figures;
    // The figures are fetched once for each output, so its encoder samples below all come from the
    // same reading.
    for (const Output &out : outputs_) {
        figures.emplace_back(out.id, out.encoder->Figures());
    }
    const struct {
        const char *name, *type, *help;
        double (*value)(const MediaOutputFigures &);
    } kOutputFamilies[] = {
        {"tavo_encoder_frames_total", "counter", "Video frames each output wrote.",
         [](const MediaOutputFigures &f) { return static_cast<double>(f.videoEncoded); }},
        {"tavo_encoder_dropped_frames_total", "counter", "Video frames each output dropped.",
         [](const MediaOutputFigures &f) { return static_cast<double>(f.videoDropped); }},
        {"tavo_encoder_queue_depth", "gauge", "Video frames pushed to each output and not yet written.",
         [](const MediaOutputFigures &f) {
             return static_cast<double>(f.videoIn - std::min(f.videoIn, f.videoEncoded + f.videoDropped));
         }},
        {"tavo_encoder_reconnects_total", "counter", "Reconnections of each stream.",
         [](const MediaOutputFigures &f) { return static_cast<double>(f.reconnects); }},
        {"tavo_encoder_bytes_total", "counter", "Bytes each output wrote.",
         [](const MediaOutputFigures &f) { return static_cast<double>(f.bytes); }},
    };
    for (const auto &fam : kOutputFamilies) {
        family(fam.name, fam.type, fam.help);
        for (const auto &f : figures) {
            sample(fam.name, "output=\"" + f.first + "\"", fam.value(f.second));
        }
    }
    return text;
}

// ---- The watcher: state changes become events ----

void LiveScene::watch() {
    // Looks at once and then about every 250 ms. The predicate ends the wait early when HandOver
    // asks the thread to stop.
    while (!stopping_.load()) {
        watchOnce();
        std::unique_lock<std::mutex> lock(watchMutex_);
        watchWake_.wait_for(lock, std::chrono::milliseconds(250), [&] { return stopping_.load(); });
    }
}

void LiveScene::watchOnce() {
    const Clock::time_point now = Clock::now();
    const double span = std::chrono::duration<double>(now - lastRate_).count();
    // States are checked on every pass, rates only once a second or more has gone by, and they are
    // divided by the time really passed: 31 frames in 1.03 s are 30.1 fps.
    const bool rate = span >= 1.0;
    std::lock_guard<std::mutex> lock(modelMutex_);
    for (Source &s : sources_) {
        // A source with audio only is always noted as playing, so it brings no state events.
        const std::string state = s.video != nullptr ? s.video->maker->State() : "playing";
        // An input still opening (on its own thread) has neither been lost nor come back.
        if (state != s.state && state != "opening" && s.state != "opening") {
            const char *type = state == "reconnecting" ? "input_lost"
                               : state == "ended"      ? "input_ended"
                                                       : "input_reconnected";
            events_.Publish(type, json{{"id", s.spec.id}, {"name", s.spec.path}, {"state", state}}.dump());
        }
        // Noted even when no event was sent, so going from opening to playing stays silent while a
        // later loss is reported.
        s.state = state;
        const int pushed = s.video != nullptr ? s.video->pushed.load() : s.audio->pushed.load();
        if (rate) {
            s.fps = (pushed - s.lastPushed) / span;
            s.lastPushed = pushed;
        }
    }
    for (Output &out : outputs_) {
        const MediaOutputFigures f = out.encoder->Figures();
        // Only the increase since the last pass is an event: going from 5 to 8 dropped frames
        // publishes 3, with a total of 8.
        if (f.videoDropped > out.lastDropped) {
            events_.Publish(
                "output_dropped",
                json{{"id", out.id}, {"dropped", f.videoDropped - out.lastDropped}, {"total", f.videoDropped}}.dump());
            out.lastDropped = f.videoDropped;
        }
        // Recordings have no connection to lose, so only streams are compared.
        if (out.kind == "stream" && f.connected != out.lastConnected) {
            events_.Publish(f.connected ? "output_reconnected" : "output_disconnected", json{{"id", out.id}}.dump());
            out.lastConnected = f.connected;
        }
        if (rate) {
            out.fps = static_cast<double>(f.videoEncoded - out.lastEncoded) / span;
            // Bytes to kilobits per second: 250000 bytes in one second are 2000 kbps.
            out.kbps = static_cast<double>(f.bytes - out.lastBytes) * 8 / 1000 / span;
            out.lastEncoded = f.videoEncoded, out.lastBytes = f.bytes;
        }
    }
    if (rate) {
        lastRate_ = now;
    }
}

void LiveScene::HandOver(SceneSources &sources, std::vector<std::unique_ptr<MediaOutput>> &outputs,
                         std::vector<std::string> &outputKinds) {
    {
        // The flag is set under the mutex the watcher waits with. Otherwise it could be set
        // between the watcher's test and its wait, and the wake-up would be missed.
        std::lock_guard<std::mutex> lock(watchMutex_);
        stopping_.store(true);
    }
    watchWake_.notify_all();
    if (watcher_.joinable()) {
        // Joined before modelMutex_ is taken below: watchOnce needs that mutex, and joining with
        // it held could wait forever.
        watcher_.join();
    }
    events_.Close();
    // An edit still under way finishes first, so what it opened is in the owned lists by the time
    // they are emptied.
    std::lock_guard<std::mutex> edit(editMutex_);
    std::lock_guard<std::mutex> lock(modelMutex_);
    // Feeds of sources removed earlier are in these lists too; retire has already joined their
    // threads and set their children to null.
    for (auto &feed : ownedVideo_) {
        sources.video.push_back(std::move(feed));
    }
    for (auto &feed : ownedAudio_) {
        sources.audio.push_back(std::move(feed));
    }
    for (auto &input : ownedInputs_) {  // under a name of its own where its input runs twice
        std::string key = input.first;
        // If "a.mp4" is taken, the next names tried are "a.mp4#2" and "a.mp4#3". Assigning to the
        // taken key would replace the input stored there.
        for (int n = 2; sources.inputs.count(key) != 0; ++n) {
            key = input.first + "#" + std::to_string(n);
        }
        sources.inputs[key] = std::move(input.second);
    }
    ownedInputs_.clear();
    for (size_t i = 0; i < ownedOutputs_.size(); ++i) {
        outputs.push_back(std::move(ownedOutputs_[i]));
        outputKinds.push_back(ownedKinds_[i]);
    }
    ownedVideo_.clear(), ownedAudio_.clear(), ownedOutputs_.clear(), ownedKinds_.clear();
    // The records point at feeds and encoders that now belong to the caller, so none may stay
    // behind for a late request to follow.
    sources_.clear(), outputs_.clear();
}
