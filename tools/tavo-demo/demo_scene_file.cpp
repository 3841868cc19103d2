// Reading a scene file into the options.
#include "demo_scene_file.h"

#include <cmath>
#include <cstdio>
#include <memory>

#include "input_file.h"
#include "json_value.h"
#include "media_common.h"

namespace {

constexpr long kLargestScene = 1 << 20;

// One object of the file being read: typed getters that name the key on a wrong value and
// a check that no key is left unknown.
class SceneObject {
  public:
    SceneObject(const JsonValue &value, std::string where) : value_(value), where_(std::move(where)) {}

    bool Int(const char *key, long lo, long hi, int32_t &out, std::string &problem) const {
        const JsonValue *v = value_.Field(key);
        if (v == nullptr) {
            return true;
        }
        if (v->type != JsonValue::Type::kNumber || v->number != std::floor(v->number) || v->number < lo ||
            v->number > hi) {
            problem = name(key) + " wants a whole number from " + std::to_string(lo) + " to " + std::to_string(hi);
            return false;
        }
        out = static_cast<int32_t>(v->number);
        return true;
    }
    bool Text(const char *key, std::string &out, std::string &problem) const {
        const JsonValue *v = value_.Field(key);
        if (v == nullptr) {
            return true;
        }
        if (v->type != JsonValue::Type::kString || v->text.empty()) {
            problem = name(key) + " wants a non-empty string";
            return false;
        }
        out = v->text;
        return true;
    }
    bool Bool(const char *key, bool &out, std::string &problem) const {
        const JsonValue *v = value_.Field(key);
        if (v == nullptr) {
            return true;
        }
        if (v->type != JsonValue::Type::kBool) {
            problem = name(key) + " wants true or false";
            return false;
        }
        out = v->boolean;
        return true;
    }
    // False with the first key that is not in `known`.
    bool OnlyKnown(std::initializer_list<const char *> known, std::string &problem) const {
        for (const auto &field : value_.fields) {
            bool found = false;
            for (const char *k : known) {
                found |= field.first == k;
            }
            if (!found) {
                problem = "unknown key " + name(field.first.c_str());
                return false;
            }
        }
        return true;
    }
    std::string name(const char *key) const { return "\"" + where_ + (where_.empty() ? "" : ".") + key + "\""; }
    const JsonValue &value() const { return value_; }

  private:
    const JsonValue &value_;
    std::string where_;
};

// Inputs named relative to the scene file, so that a scene travels with its files.
std::string besideScene(const std::string &scene, const std::string &input) {
    const size_t slash = scene.rfind('/');
    if (input.empty() || input[0] == '/' || Media_IsUrl(input) || slash == std::string::npos) {
        return input;
    }
    return scene.substr(0, slash + 1) + input;
}

bool readSource(const SceneObject &s, const std::string &scene, DemoOptions &o, std::string &problem) {
    static const char *const kKinds[] = {"video", "audio", "av", "image"};
    std::string kind, path;
    for (const char *k : kKinds) {
        std::string value;
        if (s.value().Field(k) != nullptr) {
            if (!kind.empty()) {
                problem = s.name(k) + ": a source is one of video, audio, av or image (it also has \"" + kind + "\")";
                return false;
            }
            if (!s.Text(k, value, problem)) {
                return false;
            }
            kind = k, path = besideScene(scene, value);
        }
    }
    if (kind.empty()) {
        problem = s.name("video") + " (or \"audio\", \"av\", \"image\") is missing: which input is this source?";
        return false;
    }
    if (!s.OnlyKnown(
            {"video", "audio", "av", "image", "x", "y", "width", "height", "fit", "layer", "volume", "loop", "enhance"},
            problem)) {
        return false;
    }
    VideoFileOption v;
    AudioFileOption a;
    ImageOption image;
    v.path = a.path = image.path = path;
    if (!s.Int("x", -8192, 8192, v.x, problem) || !s.Int("y", -8192, 8192, v.y, problem) ||
        !s.Int("width", 2, 8192, v.width, problem) || !s.Int("height", 2, 8192, v.height, problem) ||
        !s.Int("layer", -1000, 1000, v.layer, problem) || !s.Int("volume", 0, 1000, a.volume, problem) ||
        !s.Bool("loop", v.loop, problem) || !s.Bool("enhance", a.enhance, problem)) {
        return false;
    }
    if ((kind == "video" || kind == "image") && s.value().Field("volume") != nullptr) {
        problem = s.name("volume") + ": " + (kind == "image" ? "an" : "a") + " " + kind + " source has no audio";
        return false;
    }
    std::string fit;
    if (s.value().Field("fit") != nullptr &&
        (!s.Text("fit", fit, problem) || kind == "audio" || kind == "image" || !Media_ParseFit(fit, v.fit))) {
        problem = s.name("fit") + " wants \"contain\", \"cover\" or \"stretch\" on a video or av source";
        return false;
    }
    a.loop = v.loop;
    image.x = v.x, image.y = v.y, image.layer = v.layer;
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

bool readScene(const JsonValue &root, const std::string &scene, DemoOptions &o, std::string &problem) {
    if (root.type != JsonValue::Type::kObject) {
        problem = "the file holds " + std::string(JsonValue::TypeName(root.type)) + ", not an object";
        return false;
    }
    const SceneObject s(root, "");
    if (!s.OnlyKnown({"width", "height", "fps", "seconds", "bitrate", "preset", "record", "stream", "out", "gpu",
                      "enhance", "watermark", "sources"},
                     problem) ||
        !s.Int("width", 16, 8192, o.width, problem) || !s.Int("height", 16, 8192, o.height, problem) ||
        !s.Int("fps", 1, 240, o.fps, problem) || !s.Int("seconds", 1, 86400, o.seconds, problem) ||
        !s.Int("bitrate", 100, 100000, o.bitrate, problem) || !s.Text("preset", o.preset, problem) ||
        !s.Text("record", o.record, problem) || !s.Text("stream", o.stream, problem) ||
        !s.Text("out", o.outDir, problem) || !s.Bool("gpu", o.gpu, problem) || !s.Bool("enhance", o.enhance, problem)) {
        return false;
    }
    if (!Demo_ValidSize(o.width, o.height)) {
        problem = s.name("width") + " and " + s.name("height") + " want even numbers";
        return false;
    }
    if (!Demo_IsPreset(o.preset)) {
        problem = s.name("preset") + " wants an x264 preset (ultrafast ... veryslow)";
        return false;
    }
    if (const JsonValue *mark = root.Field("watermark")) {
        const SceneObject m(*mark, "watermark");
        if (mark->type != JsonValue::Type::kObject) {
            problem = s.name("watermark") + " wants an object {\"file\", \"x\", \"y\"}";
            return false;
        }
        if (!m.OnlyKnown({"file", "x", "y"}, problem) || !m.Text("file", o.watermark.path, problem) ||
            !m.Int("x", -8192, 8192, o.watermark.x, problem) || !m.Int("y", -8192, 8192, o.watermark.y, problem)) {
            return false;
        }
        if (o.watermark.path.empty()) {
            problem = m.name("file") + " is missing";
            return false;
        }
        o.watermark.path = besideScene(scene, o.watermark.path);
        o.haveWatermark = true;
    }
    const JsonValue *sources = root.Field("sources");
    if (sources == nullptr) {
        return true;
    }
    if (sources->type != JsonValue::Type::kArray) {
        problem = s.name("sources") + " wants a list of sources";
        return false;
    }
    for (size_t i = 0; i < sources->items.size(); ++i) {
        const JsonValue &item = sources->items[i];
        const SceneObject source(item, "sources[" + std::to_string(i) + "]");
        if (item.type != JsonValue::Type::kObject) {
            problem = "\"sources[" + std::to_string(i) + "]\" wants an object";
            return false;
        }
        if (!readSource(source, scene, o, problem)) {
            return false;
        }
    }
    return true;
}

}  // namespace

DemoExit Scene_Load(const std::string &path, DemoOptions &options, std::string &error) {
    std::string problem;
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> file(Input_OpenRegular(path, problem), &std::fclose);
    if (!file) {
        error = "scene: " + problem;
        return kExitBadInput;
    }
    std::string text;
    char chunk[4096];
    size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0 && text.size() <= kLargestScene) {
        text.append(chunk, got);
    }
    if (text.size() > kLargestScene) {
        error = "scene '" + path + "' is larger than 1 MiB";
        return kExitBadInput;
    }
    JsonValue root;
    if (!Json_Parse(text, root, problem) || !readScene(root, path, options, problem)) {
        error = "scene '" + path + "': " + problem;
        return kExitUsage;
    }
    return kExitOk;
}
