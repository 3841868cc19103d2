/*
 * A small JSON reader for the tools' own files (scene files): objects, arrays, strings,
 * numbers, true/false/null. Errors say the line and column.
 */
#ifndef TAVO_TOOLS_COMMON_JSON_VALUE_H
#define TAVO_TOOLS_COMMON_JSON_VALUE_H

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct JsonValue {
    enum class Type { kNull, kBool, kNumber, kString, kArray, kObject };
    Type type = Type::kNull;
    bool boolean = false;
    double number = 0;
    std::string text;
    std::vector<JsonValue> items;                           // of an array
    std::vector<std::pair<std::string, JsonValue>> fields;  // of an object, in file order

    const JsonValue *Field(const std::string &name) const;
    static const char *TypeName(Type type);
};

// Parses the whole of `text`; false with "line L, column C: what" in `error`.
bool Json_Parse(const std::string &text, JsonValue &value, std::string &error);

#endif  // TAVO_TOOLS_COMMON_JSON_VALUE_H
