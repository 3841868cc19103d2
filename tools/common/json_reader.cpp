// Strict parsing through nlohmann-json's SAX interface: the handler builds the document, refuses
// a repeated key and a nesting beyond the limit, and notes the line of every key.
#include "json_reader.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <unordered_set>
#include <vector>

#include "tool_text.h"

namespace {

// The text's characters for the parser, counting how far it has read: at a key event the parser
// has just read the key's closing quote, which gives the key's line.
struct CountingIterator {
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char *;
    using reference = const char &;

    const char *at;
    // A pointer, because the parser works on copies of the iterator and all of them must advance
    // the same count.
    size_t *read;

    reference operator*() const { return *at; }
    CountingIterator &operator++() {
        // Both move together, so the count is the offset just past the last byte taken.
        ++at;
        ++*read;
        return *this;
    }
    bool operator==(const CountingIterator &other) const { return at == other.at; }
    bool operator!=(const CountingIterator &other) const { return at != other.at; }
};

// Line and column (from 1) of the byte at `offset`.
struct TextPosition {
    // The column counts bytes, so a two-byte UTF-8 letter takes two columns.
    size_t line = 1, column = 1;
};

// Receives the parser's events in text order and writes each value straight into the document.
// levels_ is the stack of containers still open, outermost first; it decides where the next value
// goes and what path an error names. A handler that returns false ends the parse, and error() then
// says why.
class DocumentBuilder {
  public:
    DocumentBuilder(const std::string &text, JsonDocument &document, const size_t *read)
        : text_(text), document_(document), read_(read) {}

    bool null() { return put(Json(nullptr)); }
    bool boolean(bool value) { return put(Json(value)); }
    bool number_integer(Json::number_integer_t value) { return put(Json(value)); }
    bool number_unsigned(Json::number_unsigned_t value) { return put(Json(value)); }
    bool number_float(Json::number_float_t value, const Json::string_t &) { return put(Json(value)); }
    bool string(Json::string_t &value) { return put(Json(std::move(value))); }
    // JSON text has no binary values; the SAX interface requires the handler all the same.
    bool binary(Json::binary_t &) { return fail("binary data"); }

    // The size argument is unused: JSON text does not announce how many members follow.
    bool start_object(size_t) { return open(Json::object()); }
    bool start_array(size_t) { return open(Json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(Json::string_t &name) {
        // A key comes only inside an open object, so the stack is not empty here.
        Level &level = levels_.back();
        // The repeat must be caught here, because slot() would silently overwrite the first value.
        // In {"a":1,"a":2} the second insert of a fails.
        if (!level.keys.insert(name).second) {
            // Set before failing so that the path in the message ends in the repeated key.
            level.key = name;
            return fail("the key " + Json_Quote(name) + " is given twice in one object");
        }
        // Places are filed under the address of the object's own storage. nlohmann hands that
        // storage over when a value is moved, so the entry still fits after a growing array moves
        // its items; a copy of the object has another address and finds no places. Ranks start at
        // 1 and run on through the whole document.
        document_.keyPlaces[level.value->get_ptr<const Json::object_t *>()][name] = JsonKeyPlace{lineNow(), ++keys_};
        // Moved only now, since the lines above still need the name.
        level.key = std::move(name);
        return true;
    }

    bool parse_error(size_t, const std::string &, const nlohmann::detail::exception &ex) {
        // "[json.exception.parse_error.101] parse error at line 1, column 14: syntax error while
        // parsing value - invalid literal; last read: '...'": the position is ours, the reason
        // nlohmann's, the text it last read echoed only when short and printable.
        std::string reason = ex.what();
        // Drops everything up to the first ": ", which in the message above ends "column 14: ".
        reason = reason.substr(std::min(reason.size(), reason.find(": ") + 2));
        const size_t cut = reason.find("syntax error while parsing ");
        const size_t dash = reason.find(" - ", cut);
        if (cut != std::string::npos && dash != std::string::npos) {
            // The 3 is the length of " - ", so the message above is left as "invalid literal; last
            // read: '...'".
            reason.erase(cut, dash + 3 - cut);
        }
        const size_t lastRead = reason.find("; last read: '");
        if (lastRead != std::string::npos) {
            // 14 is the length of "; last read: '", so from is the first character of the echoed
            // text.
            const size_t from = lastRead + 14, to = reason.rfind('\'');
            const std::string seen = to > from ? reason.substr(from, to - from) : std::string();
            // Accepts 0x20 to 0x7e only; one byte of a UTF-8 letter is enough to leave the echo
            // out.
            const bool printable = std::all_of(seen.begin(), seen.end(), [](char c) {
                return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7f;
            });
            const std::string after = to > from ? reason.substr(to + 1) : std::string();
            reason = reason.substr(0, lastRead) +
                     (printable && seen.size() <= 40 ? "; last read: '" + seen + "'" : "") + after;
        }
        // nlohmann counts the byte it stopped on; the error is there.
        const size_t at = *read_ > 0 ? *read_ - 1 : 0;
        if (at < text_.size() && text_[at] == '\0') {
            reason = "a NUL byte";  // nlohmann takes it for the end of the input
        }
        return fail(reason, at);
    }

    const std::string &error() const { return error_; }

  private:
    // One open container and how far it has been read.
    struct Level {
        // Points into the document. A container grows only while it is the innermost open one, so
        // the items that outer levels point to are not moved.
        Json *value;
        std::unordered_set<std::string> keys;  // of an object: a repeat is an error
        std::string key;                       // of an object: the latest
        size_t index = 0;                      // of an array: the next item's
    };

    // Where a value being put goes: the root, the latest key of an object, the end of an array.
    Json *slot() {
        // With nothing open, the value is the document itself.
        if (levels_.empty()) {
            return &document_.root;
        }
        Level &level = levels_.back();
        if (level.value->is_object()) {
            // Creates the member as null if it is new; the caller then assigns the real value.
            return &(*level.value)[level.key];
        }
        // Adding an item may move the earlier ones. That is harmless, as each container among them
        // has been closed and no level points to it.
        level.value->push_back(Json());
        ++level.index;
        return &level.value->back();
    }

    bool put(Json &&value) {
        *slot() = std::move(value);
        return true;
    }

    bool open(Json &&container) {
        // The size counts the containers already open: with a limit of 2, "[[" is accepted and a
        // third bracket refused. The test comes before slot(), which would otherwise add an item
        // to the parent.
        if (levels_.size() >= static_cast<size_t>(kJsonDeepest)) {
            return fail("nested deeper than " + std::to_string(kJsonDeepest) + " levels");
        }
        Json *at = slot();
        *at = std::move(container);
        // The level points at the container in its final place, so its members are built there and
        // nothing is copied at the end.
        levels_.push_back(Level{at, {}, {}, 0});
        return true;
    }

    bool close() {
        // The parent's key or index is kept, so the path again names the item just finished until
        // the next one starts.
        levels_.pop_back();
        return true;
    }

    // The key or item being read: "sources[2].video".
    std::string path() const {
        // For the third item of sources, the root level gives "sources", the array level, with
        // index 3, gives "[2]", and the item's own level adds ".video". A container with no key or
        // item yet adds nothing.
        std::string out;
        for (const Level &level : levels_) {
            if (level.value->is_object() && !level.key.empty()) {
                out += (out.empty() ? "" : ".") + level.key;
            } else if (level.value->is_array() && level.index > 0) {
                out += "[" + std::to_string(level.index - 1) + "]";
            }
        }
        return out;
    }

    TextPosition positionOf(size_t offset) const {
        TextPosition p;
        for (size_t i = 0; i < offset && i < text_.size(); ++i) {
            if (text_[i] == '\n') {
                ++p.line, p.column = 1;
            } else {
                ++p.column;
            }
        }
        return p;
    }

    // The line the parser has read up to, counted on from the previous call.
    size_t lineNow() {
        // counted_ only moves forward, so the lines of all the keys together cost a single pass
        // over the text. A JSON string cannot hold a raw newline, so a key's closing quote is on
        // the same line as its start.
        for (; counted_ < *read_ && counted_ < text_.size(); ++counted_) {
            line_ += text_[counted_] == '\n' ? 1 : 0;
        }
        return line_;
    }

    // The count is one past the last byte read, hence the 1 taken off; before any read the offset
    // is 0.
    bool fail(const std::string &reason) { return fail(reason, *read_ > 0 ? *read_ - 1 : 0); }
    bool fail(const std::string &reason, size_t offset) {
        // The first error is kept. The path is taken now, while levels_ still shows where the
        // parser stood.
        if (error_.empty()) {
            const TextPosition p = positionOf(offset);
            const std::string in = path();
            error_ = "line " + std::to_string(p.line) + ", column " + std::to_string(p.column) + ": " + reason +
                     (in.empty() ? "" : " (in " + Json_Quote(in) + ")");
        }
        return false;
    }

    const std::string &text_;
    JsonDocument &document_;
    // The count that CountingIterator advances; it must outlive the builder.
    const size_t *read_;
    std::vector<Level> levels_;
    // line_ is the line reached after the first counted_ bytes, so the two must change together.
    size_t counted_ = 0, line_ = 1;
    size_t keys_ = 0;
    std::string error_;
};

}  // namespace

// Gives a default place when the object has no recorded keys, is a copy from elsewhere, or lacks
// this key.
JsonKeyPlace JsonDocument::PlaceOf(const Json &object, const std::string &key) const {
    const auto places = keyPlaces.find(object.get_ptr<const Json::object_t *>());
    if (places == keyPlaces.end()) {
        return JsonKeyPlace{};
    }
    const auto place = places->second.find(key);
    return place == places->second.end() ? JsonKeyPlace{} : place->second;
}

bool Json_Read(const std::string &text, JsonDocument &document, std::string &error) {
    // Cleared first, so that a text refused for its size does not leave an earlier document
    // behind.
    document = JsonDocument{};
    if (text.size() > kJsonLargest) {
        error = "larger than 1 MiB";
        return false;
    }
    size_t read = 0;
    DocumentBuilder builder(text, document, &read);
    // Both ends carry the same counter, but only the first is advanced.
    const CountingIterator first{text.data(), &read}, last{text.data() + text.size(), &read};
    // The true asks for the whole text to be one value, so anything after it but white space is an
    // error; the false makes comments errors too.
    if (!Json::sax_parse(first, last, &builder, nlohmann::detail::input_format_t::json, true, false)) {
        error = builder.error().empty() ? "not valid JSON" : builder.error();
        // Drops the half-built tree together with its key places.
        document = JsonDocument{};
        return false;
    }
    return true;
}

std::string Json_Quote(const std::string &text) {
    return Text_Quoted(text, "\"");
}

const char *Json_KindOf(const Json &value) {
    switch (value.type()) {
    case Json::value_t::null:
        return "null";
    case Json::value_t::boolean:
        return "true or false";
    // nlohmann stores 1, -1 and 1.5 as three different types; to the user they are all numbers.
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
        return "a number";
    case Json::value_t::string:
        return "a string";
    case Json::value_t::array:
        return "a list";
    case Json::value_t::object:
        return "an object";
    default:
        return "binary data";
    }
}

// The value must be the document's own object, not a copy, because line numbers are looked up by
// its address.
JsonObject::JsonObject(const JsonDocument &document, const Json &value, std::string path)
    : document_(document), value_(value), path_(std::move(path)) {}

// Null means the key is absent, and also that the value is no object at all. A key given as null
// is found, so the typed readers below refuse it instead of treating it as absent.
const Json *JsonObject::Field(const char *key) const {
    if (!value_.is_object()) {
        return nullptr;
    }
    const auto found = value_.find(key);
    return found == value_.end() ? nullptr : &*found;
}

// "sources[2]" and "video" give "sources[2].video"; at the root, where the path is empty, the key
// stands alone.
std::string JsonObject::PathOf(const std::string &key) const {
    return path_.empty() ? key : path_ + "." + key;
}

std::string JsonObject::Name(const std::string &key) const {
    return Json_Quote(PathOf(key));
}

std::string JsonObject::At(const std::string &key) const {
    const size_t line = document_.LineOf(value_, key);
    return line > 0 ? "line " + std::to_string(line) + ": " : std::string();
}

// An absent key is a success that leaves out as it was, so the caller sets the default beforehand;
// Number, Text and Bool keep the same rule. On failure out is untouched as well.
bool JsonObject::Int(const char *key, long lo, long hi, int32_t &out, std::string &problem) const {
    const Json *v = Field(key);
    if (v == nullptr) {
        return true;
    }
    const double number = v->is_number() ? v->get<double>() : NAN;
    // Whole is judged by value, not by spelling: 25.0 and 1e3 pass, 25.5 does not.
    if (!v->is_number() || number != std::floor(number) || number < lo || number > hi) {
        problem =
            At(key) + Name(key) + " wants a whole number from " + std::to_string(lo) + " to " + std::to_string(hi);
        return false;
    }
    // The cast holds only if the caller's lo and hi lie within int32_t.
    out = static_cast<int32_t>(number);
    return true;
}

bool JsonObject::Number(const char *key, double lo, double hi, double &out, std::string &problem) const {
    const Json *v = Field(key);
    if (v == nullptr) {
        return true;
    }
    const double number = v->is_number() ? v->get<double>() : NAN;
    // Written as "not inside" so that a NaN, for which both comparisons are false, is refused.
    if (!v->is_number() || !(number >= lo && number <= hi)) {
        char range[64];
        std::snprintf(range, sizeof range, "%g to %g", lo, hi);
        problem = At(key) + Name(key) + " wants a number from " + range;
        return false;
    }
    out = number;
    return true;
}

bool JsonObject::Text(const char *key, std::string &out, std::string &problem) const {
    const Json *v = Field(key);
    if (v == nullptr) {
        return true;
    }
    // Null when the value is not a string, so that test must come first in the condition below.
    const std::string *text = v->get_ptr<const std::string *>();
    if (text == nullptr || text->empty() || text->find('\0') != std::string::npos) {
        // The longer wording appears only for a string that is not empty, which leaves the NUL as
        // the reason.
        problem = At(key) + Name(key) + " wants a non-empty string" +
                  (text != nullptr && !text->empty() ? " without a NUL character" : "");
        return false;
    }
    out = *text;
    return true;
}

bool JsonObject::Bool(const char *key, bool &out, std::string &problem) const {
    const Json *v = Field(key);
    if (v == nullptr) {
        return true;
    }
    // Nothing is converted: 0, 1 and "true" are refused.
    if (!v->is_boolean()) {
        problem = At(key) + Name(key) + " wants true or false";
        return false;
    }
    out = v->get<bool>();
    return true;
}

// Reports the unknown key that stands first in the text, whatever order the object lists its
// members in. With zeta written before alpha and both unknown, alpha may be visited first with
// rank 2, yet zeta with rank 1 replaces it.
bool JsonObject::OnlyKnown(std::initializer_list<const char *> known, std::string &problem) const {
    std::string first;
    size_t firstRank = 0;
    bool unknown = false;
    for (const auto &field : value_.items()) {
        const bool found = std::any_of(known.begin(), known.end(), [&](const char *k) { return field.key() == k; });
        const size_t rank = document_.PlaceOf(value_, field.key()).rank;
        // The flag lets the first unknown key in; compared with the initial firstRank of 0, no
        // rank would be smaller.
        if (!found && (!unknown || rank < firstRank)) {
            first = field.key();
            firstRank = rank;
            unknown = true;
        }
    }
    if (unknown) {
        problem = At(first) + "unknown key " + Name(first);
        return false;
    }
    return true;
}
