// Reading a scene file into the options.
#include "demo_scene_file.h"

#include "tool_text.h"

#include <cstdio>
#include <memory>

#include "input_file.h"
#include "json_reader.h"
#include "media_common.h"

namespace {

// Inputs named relative to the scene file, so that a scene travels with its files.
std::string besideScene(const std::string &scene, const std::string &input) {
    // An input that is empty, absolute or a URL stays as written, as does any input when the scene
    // path has no slash. Otherwise the scene's folder goes in front: "clip.mp4" in "shows/a.json"
    // becomes "shows/clip.mp4".
    const size_t slash = scene.rfind('/');
    if (input.empty() || input[0] == '/' || Media_IsUrl(input) || slash == std::string::npos) {
        return input;
    }
    return scene.substr(0, slash + 1) + input;
}

// Checks the whole source before touching `o`: the push_back calls come last, so a refused source
// leaves the options as they were.
bool readSource(const JsonObject &s, const std::string &scene, DemoOptions &o, std::string &problem) {
    static const char *const kKinds[] = {"video", "audio", "av", "image"};
    std::string kind, path;
    // Goes through all four kinds even after a match, so that a second one is caught: with both
    // "video" and "audio" present, the message is placed at "audio" and names "video" as the one
    // already there.
    for (const char *k : kKinds) {
        std::string value;
        if (s.Field(k) != nullptr) {
            if (!kind.empty()) {
                problem = s.At(k) + s.Name(k) + ": a source is one of video, audio, av or image (it also has \"" +
                          kind + "\")";
                return false;
            }
            if (!s.Text(k, value, problem)) {
                return false;
            }
            kind = k, path = besideScene(scene, value);
        }
    }
    // Comes before the check for unknown keys, so a source whose only kind key is misspelled is
    // told that its input is missing.
    if (kind.empty()) {
        problem = s.Name("video") + " (or \"audio\", \"av\", \"image\") is missing: which input is this source?";
        return false;
    }
    if (!s.OnlyKnown({"id", "video", "audio", "av", "image", "x", "y", "width", "height", "fit", "layer", "visible",
                      "volume", "loop", "enhance"},
                     problem)) {
        return false;
    }
    // One option of each type is filled whatever the kind; the keys they share are read into `v`
    // and copied across, and the kind decides at the end which are kept.
    VideoFileOption v;
    AudioFileOption a;
    ImageOption image;
    v.path = a.path = image.path = path;
    if (!s.Text("id", v.id, problem) || !s.Bool("visible", v.visible, problem)) {
        return false;
    }
    // An empty id passes both tests, so a source may go without one.
    if (v.id.size() > 64 ||
        v.id.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-") !=
            std::string::npos) {
        problem = s.At("id") + s.Name("id") + " wants up to 64 letters, digits, '_' or '-'";
        return false;
    }
    a.id = image.id = v.id;
    image.visible = v.visible;
    if (!s.Int("x", -8192, 8192, v.x, problem) || !s.Int("y", -8192, 8192, v.y, problem) ||
        !s.Int("width", 2, 8192, v.width, problem) || !s.Int("height", 2, 8192, v.height, problem) ||
        !s.Int("layer", -1000, 1000, v.layer, problem) || !s.Int("volume", 0, 1000, a.volume, problem) ||
        !s.Bool("loop", v.loop, problem) || !s.Bool("enhance", a.enhance, problem)) {
        return false;
    }
    // Tests that the key is there, not its value: even a volume of 0 is refused on a source
    // without sound.
    if ((kind == "video" || kind == "image") && s.Field("volume") != nullptr) {
        problem = s.At("volume") + s.Name("volume") + ": " + (kind == "image" ? "an" : "a") + " " + kind +
                  " source has no audio";
        return false;
    }
    std::string fit;
    // One message covers a value of the wrong type, an unknown word and a kind that takes no fit;
    // it replaces whatever Text has put in `problem`.
    if (s.Field("fit") != nullptr &&
        (!s.Text("fit", fit, problem) || kind == "audio" || kind == "image" || !Media_ParseFit(fit, v.fit))) {
        problem = s.At("fit") + s.Name("fit") + " wants \"contain\", \"cover\" or \"stretch\" on a video or av source";
        return false;
    }
    a.loop = v.loop;
    image.x = v.x, image.y = v.y, image.layer = v.layer;
    // An "av" source becomes two entries with the same id, path and loop. The common path is what
    // lets readerFor give both a single reader, and so one time line.
    if (kind == "video" || kind == "av") {
        o.videos.push_back(v);
    }
    if (kind == "audio" || kind == "av") {
        o.audios.push_back(a);
    }
    if (kind == "image") {
        o.images.push_back(image);
    }
    return true;
}

// Unlike readSource, this writes into `o` as it goes: if sources[2] is refused, the first two
// sources and the top-level values are already there. After a false return the options are not a
// usable scene.
bool readScene(const JsonDocument &document, const std::string &scene, DemoOptions &o, std::string &problem) {
    const Json &root = document.root;
    if (!root.is_object()) {
        problem = "the file holds " + std::string(Json_KindOf(root)) + ", not an object";
        return false;
    }
    const JsonObject s(document, root, "");
    if (!s.OnlyKnown({"width", "height", "fps", "seconds", "bitrate", "preset", "record", "stream", "out", "gpu",
                      "enhance", "watermark", "sources"},
                     problem) ||
        !s.Int("width", 16, 8192, o.width, problem) || !s.Int("height", 16, 8192, o.height, problem) ||
        !s.Int("fps", 1, 240, o.fps, problem) ||
        !s.Number("seconds", kDemoShortest, kDemoLongest, o.seconds, problem) ||
        !s.Int("bitrate", 100, 100000, o.bitrate, problem) || !s.Text("preset", o.preset, problem) ||
        !s.Text("record", o.record, problem) || !s.Text("stream", o.stream, problem) ||
        !s.Text("out", o.outDir, problem) || !s.Bool("gpu", o.gpu, problem) || !s.Bool("enhance", o.enhance, problem)) {
        return false;
    }
    // Looks at the two sides together once each is in range: a width of 1281 gets through the
    // range check and is refused here.
    if (!Demo_ValidSize(o.width, o.height)) {
        problem = s.At("width") + s.Name("width") + " and " + s.Name("height") + " want even numbers";
        return false;
    }
    if (!Demo_IsPreset(o.preset)) {
        problem = s.At("preset") + s.Name("preset") + " wants an x264 preset (ultrafast ... veryslow)";
        return false;
    }
    if (const Json *mark = s.Field("watermark")) {
        const JsonObject m(document, *mark, "watermark");
        if (!mark->is_object()) {
            problem = s.At("watermark") + s.Name("watermark") + " wants an object {\"file\", \"x\", \"y\"}";
            return false;
        }
        if (!m.OnlyKnown({"file", "x", "y"}, problem) || !m.Text("file", o.watermark.path, problem) ||
            !m.Int("x", -8192, 8192, o.watermark.x, problem) || !m.Int("y", -8192, 8192, o.watermark.y, problem)) {
            return false;
        }
        if (o.watermark.path.empty()) {
            problem = s.At("watermark") + m.Name("file") + " is missing";
            return false;
        }
        // Set only once the file is named and its path resolved; buildBuiltIn goes by
        // haveWatermark to choose between this picture and one it draws itself.
        o.watermark.path = besideScene(scene, o.watermark.path);
        o.haveWatermark = true;
    }
    const Json *sources = s.Field("sources");
    // The list is optional: the other keys of the scene still count without it.
    if (sources == nullptr) {
        return true;
    }
    if (!sources->is_array()) {
        problem = s.At("sources") + s.Name("sources") + " wants a list of sources";
        return false;
    }
    // List order matters later: buildUser sorts stably by layer, so of two videos on the same
    // layer the later one lies on top. Images are placed after the videos of their layer, wherever
    // they stand in the list.
    for (size_t i = 0; i < sources->size(); ++i) {
        const Json &item = (*sources)[i];
        const JsonObject source(document, item, "sources[" + std::to_string(i) + "]");
        if (!item.is_object()) {
            problem = s.At("sources") + Json_Quote("sources[" + std::to_string(i) + "]") + " wants an object, not " +
                      Json_KindOf(item);
            return false;
        }
        if (!readSource(source, scene, o, problem)) {
            return false;
        }
    }
    return true;
}

}  // namespace

DemoExit Scene_Parse(const std::string &text, const std::string &path, DemoOptions &options, std::string &error) {
    JsonDocument document;
    std::string problem;
    // The schema is looked at only when the text has parsed, so `problem` holds the first failure
    // of either step.
    if (!Json_Read(text, document, problem) || !readScene(document, path, options, problem)) {
        error = "scene " + Text_Quote(path) + ": " + problem;
        return kExitUsage;
    }
    return kExitOk;
}

DemoExit Scene_ReadSource(const JsonDocument &document, const std::string &path, DemoOptions &options,
                          std::string &error) {
    if (!document.root.is_object()) {
        error = "a source wants an object, not " + std::string(Json_KindOf(document.root));
        return kExitUsage;
    }
    // The error is passed on without a file name, as the source need not come from a scene file.
    return readSource(JsonObject(document, document.root, ""), path, options, error) ? kExitOk : kExitUsage;
}

DemoExit Scene_Load(const std::string &path, DemoOptions &options, std::string &error) {
    std::string problem;
    // The file is closed on every return below; for a null pointer the deleter is not called.
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> file(Input_OpenRegular(path, problem), &std::fclose);
    if (!file) {
        error = "scene: " + problem;
        return kExitBadInput;
    }
    std::string text;
    char chunk[4096];
    size_t got = 0;
    // Reading stops once the text has passed the limit, so memory stays within one chunk of it.
    // The `<=` lets a file of exactly the limit have one more read, which tells whether anything
    // follows.
    while ((got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0 && text.size() <= kJsonLargest) {
        text.append(chunk, got);
    }
    // fread gives 0 at the end of the file and on an error alike; without this test a partly read
    // scene would be parsed as if it were whole.
    if (std::ferror(file.get())) {
        error = "scene " + Text_Quote(path) + " cannot be read";
        return kExitBadInput;
    }
    if (text.size() > kJsonLargest) {
        error = "scene " + Text_Quote(path) + " is larger than 1 MiB";
        return kExitBadInput;
    }
    return Scene_Parse(text, path, options, error);
}
