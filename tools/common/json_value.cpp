// Recursive-descent JSON parsing with a depth limit.
#include "json_value.h"

#include <cstdlib>
#include <cstring>

namespace {

// Turns JSON text into a tree of JsonValue in one forward pass. A single position runs through the
// text: each parse step starts there and, on success, leaves it just behind what it took.
// parseValue picks the kind from the first character and calls itself through parseList for what
// lists and objects hold. A step that fails returns false, its callers pass that up, and the
// message is joined with the place where parsing stopped.
constexpr int kMaxDepth = 64;

class Parser {
  public:
    explicit Parser(const std::string &text) : text_(text) {}

    bool Document(JsonValue &value, std::string &error) {
        if (!parseValue(value, 0) || (skipSpace(), at_ != text_.size() && fail("text after the end of the document"))) {
            error = where() + ": " + problem_;
            return false;
        }
        return true;
    }

  private:
    // Keeps only the first message, which is the most exact: a bad escape inside a key stays the
    // reported problem although the object branch then calls fail with its own text about keys.
    bool fail(const std::string &problem) {
        if (problem_.empty()) {
            problem_ = problem;
        }
        return false;
    }

    std::string where() const {
        size_t line = 1, column = 1;
        for (size_t i = 0; i < at_ && i < text_.size(); ++i) {
            if (text_[i] == '\n') {
                ++line, column = 1;
            } else {
                ++column;
            }
        }
        return "line " + std::to_string(line) + ", column " + std::to_string(column);
    }

    void skipSpace() {
        while (at_ < text_.size() && std::strchr(" \t\r\n", text_[at_]) != nullptr) {
            ++at_;
        }
    }

    bool literal(const char *word) {
        const size_t n = std::strlen(word);
        if (text_.compare(at_, n, word) != 0) {
            return fail("unknown word");
        }
        at_ += n;
        return true;
    }

    bool parseString(std::string &out) {
        ++at_;  // the opening quote
        while (at_ < text_.size() && text_[at_] != '"') {
            char c = text_[at_++];
            // Without the cast, bytes from 0x80 up (UTF-8 text) would be negative where char is
            // signed and would be refused here; they are copied unchanged.
            if (static_cast<unsigned char>(c) < 0x20) {
                return fail("a control character inside a string");
            }
            if (c == '\\') {
                if (at_ >= text_.size()) {
                    break;
                }
                const char e = text_[at_++];
                static const char kFrom[] = "\"\\/bfnrt", kTo[] = "\"\\/\b\f\n\r\t";
                // The two tables run in step: n is at index 5 of kFrom, and kTo[5] is the line
                // feed. strchr also matches the terminating zero, hence the test for '\0' below.
                const char *found = std::strchr(kFrom, e);
                if (e == 'u') {
                    if (at_ + 4 > text_.size()) {
                        return fail("a short \\u escape");
                    }
                    const unsigned long code = std::strtoul(text_.substr(at_, 4).c_str(), nullptr, 16);
                    at_ += 4;
                    c = code < 0x80 ? static_cast<char>(code) : '?';  // names here are ASCII
                } else if (found != nullptr && e != '\0') {
                    c = kTo[found - kFrom];
                } else {
                    return fail("an unknown escape in a string");
                }
            }
            out.push_back(c);
        }
        if (at_ >= text_.size()) {
            return fail("a string without its closing quote");
        }
        ++at_;
        return true;
    }

    bool parseNumber(double &out) {
        const char *start = text_.c_str() + at_;
        char *end = nullptr;
        out = std::strtod(start, &end);
        if (end == start) {
            return fail("not a value");
        }
        at_ += static_cast<size_t>(end - start);
        return true;
    }

    // Shared by lists and objects: item reads one entry, and this loop handles the commas and the
    // closing character. After a comma another entry must follow, so "[1,]" fails in item.
    template <typename Item> bool parseList(char close, int depth, Item item) {
        ++at_;
        skipSpace();
        if (at_ < text_.size() && text_[at_] == close) {
            ++at_;
            return true;
        }
        for (;;) {
            if (!item(depth)) {
                return false;
            }
            skipSpace();
            if (at_ < text_.size() && text_[at_] == ',') {
                ++at_;
                continue;
            }
            if (at_ < text_.size() && text_[at_] == close) {
                ++at_;
                return true;
            }
            return fail(std::string("a ',' or '") + close + "' expected");
        }
    }

    bool parseValue(JsonValue &value, int depth) {
        skipSpace();
        // Bounds the recursion and so the stack. The outermost value has depth 0, so 65 lists may
        // be nested if the innermost is empty; a value inside that one would have depth 65.
        if (depth > kMaxDepth) {
            return fail("nested too deeply");
        }
        if (at_ >= text_.size()) {
            return fail("the document ends where a value was expected");
        }
        const char c = text_[at_];
        if (c == '{') {
            value.type = JsonValue::Type::kObject;
            return parseList('}', depth, [&](int d) {
                skipSpace();
                std::string name;
                if (at_ >= text_.size() || text_[at_] != '"' || !parseString(name)) {
                    return fail("a key in quotes expected");
                }
                skipSpace();
                if (at_ >= text_.size() || text_[at_] != ':') {
                    return fail("a ':' expected after the key \"" + name + "\"");
                }
                ++at_;
                // A repeated key is added again, not merged. The reference into fields stays valid
                // during the nested parse, which grows only the new value's own vectors.
                value.fields.emplace_back(name, JsonValue{});
                return parseValue(value.fields.back().second, d + 1);
            });
        }
        if (c == '[') {
            value.type = JsonValue::Type::kArray;
            return parseList(']', depth, [&](int d) {
                value.items.emplace_back();
                return parseValue(value.items.back(), d + 1);
            });
        }
        if (c == '"') {
            value.type = JsonValue::Type::kString;
            return parseString(value.text);
        }
        if (c == 't' || c == 'f') {
            value.type = JsonValue::Type::kBool;
            value.boolean = c == 't';
            return literal(c == 't' ? "true" : "false");
        }
        if (c == 'n') {
            value.type = JsonValue::Type::kNull;
            return literal("null");
        }
        // Whatever starts no other kind of value ends up here, so a stray ']' is reported as "not
        // a value".
        value.type = JsonValue::Type::kNumber;
        return parseNumber(value.number);
    }

    const std::string &text_;
    size_t at_ = 0;
    std::string problem_;
};

}  // namespace

// Searches in file order, so the first of several equal keys wins. The pointer leads into fields
// and must not be kept across a change to them.
const JsonValue *JsonValue::Field(const std::string &name) const {
    for (const auto &field : fields) {
        if (field.first == name) {
            return &field.second;
        }
    }
    return nullptr;
}

const char *JsonValue::TypeName(Type type) {
    switch (type) {
    case Type::kNull:
        return "null";
    case Type::kBool:
        return "true or false";
    case Type::kNumber:
        return "a number";
    case Type::kString:
        return "a string";
    case Type::kArray:
        return "a list";
    case Type::kObject:
        return "an object";
    }
    return "?";
}

bool Json_Parse(const std::string &text, JsonValue &value, std::string &error) {
    // Clears what an earlier parse left, because the parser appends to the lists and strings it
    // finds. After a failure, value holds the part read so far.
    value = JsonValue{};
    return Parser(text).Document(value, error);
}
