/*
 * Strict JSON for the tools' own inputs (scene files, control requests), on nlohmann-json:
 * RFC 8259 and nothing else (no trailing text, no comments, no 0x1e or +30 or 030, UTF-8 only,
 * escapes decoded to UTF-8), plus what JSON leaves open: a key twice in one object is an error,
 * a document is at most 1 MiB and 64 levels deep. Errors name the line and the key.
 *
 * JsonObject then reads one object of a document: typed getters that name the key with its path
 * and line on a wrong value, and a check that no key is left unknown.
 */
#ifndef TAVO_TOOLS_COMMON_JSON_READER_H
#define TAVO_TOOLS_COMMON_JSON_READER_H

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_map>

using Json = nlohmann::json;

constexpr size_t kJsonLargest = 1 << 20;  // bytes
constexpr int kJsonDeepest = 64;          // objects and arrays inside each other

// Where a key stands in its document: its line, and its rank among all keys of the file.
struct JsonKeyPlace {
    size_t line = 0;
    size_t rank = 0;
};

// A parsed document and the place of every key in it (for messages).
struct JsonDocument {
    Json root;
    // By the object (its storage, which stays put while the document is not changed), then key.
    std::unordered_map<const Json::object_t *, std::unordered_map<std::string, JsonKeyPlace>> keyPlaces;

    // Of `key` in `object`; {0, 0} when unknown.
    JsonKeyPlace PlaceOf(const Json &object, const std::string &key) const;
    size_t LineOf(const Json &object, const std::string &key) const { return PlaceOf(object, key).line; }
};

// Parses the whole of `text`. False with "line L, column C: what (in "key")" in `error`.
bool Json_Read(const std::string &text, JsonDocument &document, std::string &error);

// `text` in double quotes, cut to a few hundred bytes (at a UTF-8 boundary) with "..." when
// longer: what a message may echo of a name or a value that came from outside.
std::string Json_Quote(const std::string &text);

class JsonObject {
  public:
    // `value` is an object of `document`; `path` names it in messages ("" for the root,
    // "sources[2]", ...).
    JsonObject(const JsonDocument &document, const Json &value, std::string path);

    const Json *Field(const char *key) const;
    // Each leaves `out` as it is when the key is absent; false with a message in `problem` when
    // the value is of the wrong type or range.
    bool Int(const char *key, long lo, long hi, int32_t &out, std::string &problem) const;
    bool Number(const char *key, double lo, double hi, double &out, std::string &problem) const;
    bool Text(const char *key, std::string &out, std::string &problem) const;  // non-empty, no NUL
    bool Bool(const char *key, bool &out, std::string &problem) const;
    // False with the first key (in the file's order) that is not in `known`.
    bool OnlyKnown(std::initializer_list<const char *> known, std::string &problem) const;

    // For a message about `key`: its path in quotes ("\"sources[2].x\""), and "line L: " where
    // it is (empty when unknown).
    std::string Name(const std::string &key) const;
    std::string At(const std::string &key) const;
    // The path of `key` inside this object, for a nested object's JsonObject.
    std::string PathOf(const std::string &key) const;
    const Json &value() const { return value_; }
    const JsonDocument &document() const { return document_; }

  private:
    const JsonDocument &document_;
    const Json &value_;
    std::string path_;
};

// "an object", "a list", "a string", ...: what a message says a value is.
const char *Json_KindOf(const Json &value);

#endif  // TAVO_TOOLS_COMMON_JSON_READER_H
