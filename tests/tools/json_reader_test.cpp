// The tools' strict JSON reader: what JSON forbids is an error naming the line (and the key it
// was in), what it allows comes through unchanged, the size and depth limits hold.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "json_reader.h"

namespace {

using namespace std::string_literals;

// Feeds texts to the JSON reader and checks its verdicts, messages and line numbers. Json_Read
// either fills a JsonDocument or returns false with a message, which the first test searches for
// fragments; the second reads values back and asks LineOf where keys stand. The third wraps the
// root in a JsonObject and goes through its typed getters, and the last checks how Json_Quote
// shortens text. The helper here builds lists inside lists, so nested(2) is [[]], for input at the
// depth limit and one level past it.
std::string nested(int levels) {
    return std::string(levels, '[') + std::string(levels, ']');
}

TEST(JsonReader, RefusesWhatJsonForbidsWithLineAndKey) {
    // Lines and columns count from 1: in {"fps": 30} x the stray x is the 13th character, and the
    // NUL byte after "fps": is the 8th.
    const struct {
        const char *name;
        // A std::string, because the NUL case needs the s suffix: built from a plain literal, the
        // text would end at the NUL.
        std::string text;
        std::vector<std::string> says;  // all in the message
    } cases[] = {
        {"text after the document", "{\"fps\": 30} x", {"line 1, column 13"}},
        {"a second document", "{}\n{}", {"line 2, column 1"}},
        {"a key twice", "{\"sources\": [],\n \"sources\": 5}", {"line 2", "\"sources\" is given twice"}},
        {"a key twice, nested", "{\"a\": {\"b\": 1, \"b\": 2}}", {"\"b\" is given twice", "(in \"a.b\")"}},
        {"hexadecimal", "{\"fps\": 0x1e}", {"line 1", "(in \"fps\")"}},
        {"a plus sign", "{\"fps\": +30}", {"line 1", "(in \"fps\")"}},
        {"a leading zero", "{\"fps\": 030}", {"line 1", "(in \"fps\")"}},
        {"a NUL byte as space", "{\"fps\":\0 30}"s, {"line 1, column 8"}},
        {"a comment", "{\"fps\": 30 // thirty\n}", {"line 1"}},
        {"a trailing comma", "{\"fps\": 30,}", {"line 1"}},
        {"single quotes", "{'fps': 30}", {"line 1"}},
        {"invalid UTF-8 in a value", "{\"a\": 1,\n \"record\": \"caf\xe9.mp4\"}", {"line 2", "(in \"record\")"}},
        {"invalid UTF-8 in a key", "{\"caf\xc3\": 1}", {"line 1", "UTF-8"}},
        {"a lone surrogate", "{\"name\": \"\\ud800\"}", {"line 1", "(in \"name\")"}},
        {"a raw control character", "{\"name\": \"a\tb\"}", {"line 1", "(in \"name\")"}},
        {"an unknown escape", "{\"name\": \"\\q\"}", {"line 1", "(in \"name\")"}},
        {"the end inside a string", "{\"name\": \"abc", {"line 1"}},
        {"nothing", "", {"line 1"}},
        {"only space", " \n ", {"line 2"}},
        {"an item of a list", "{\"sources\": [{}, {\"x\": tru}]}", {"(in \"sources[1].x\")"}},
        {"too deep", nested(kJsonDeepest + 1), {"nested deeper than 64 levels"}},
        {"larger than 1 MiB", "[" + std::string(kJsonLargest, ' ') + "]", {"larger than 1 MiB"}},
    };
    // The last two rows go just past the limits: one level more than kJsonDeepest, and
    // kJsonLargest spaces plus two brackets.
    for (const auto &c : cases) {
        // Fresh for each case, so a message left by the case before cannot match.
        JsonDocument document;
        std::string error;
        EXPECT_FALSE(Json_Read(c.text, document, error)) << c.name;
        for (const std::string &word : c.says) {
            EXPECT_NE(error.find(word), std::string::npos) << c.name << ": " << error;
        }
        // Holds for the oversized input too, so a message may not carry the whole text along.
        EXPECT_LT(error.size(), 400u) << c.name << ": " << error;
    }
}

TEST(JsonReader, ReadsWhatJsonAllows) {
    JsonDocument document;
    std::string error;
    // The text spans three lines for the LineOf checks. The outer object is itself one level, so a
    // list of kJsonDeepest - 1 levels inside it reaches the limit exactly.
    const std::string text = "{\"record\": \"caf\\u00e9.mp4\", \"smile\": \"\\ud83d\\ude00\", \"raw\": \"\xc3\xa9\",\n"
                             " \"n\": -1.5e2, \"big\": 18446744073709551615, \"list\": [1, [2], {\"k\": null}],\n"
                             " \"esc\": \"\\\"\\\\\\/\\b\\f\\n\\r\\t\", \"deep\": " +
                             nested(kJsonDeepest - 1) + "}";
    ASSERT_TRUE(Json_Read(text, document, error)) << error;
    const Json &root = document.root;
    EXPECT_EQ(root["record"], "caf\xc3\xa9.mp4");
    // The two escapes are one surrogate pair: d83d and de00 combine to U+1F600, four bytes in
    // UTF-8.
    EXPECT_EQ(root["smile"], "\xf0\x9f\x98\x80");
    EXPECT_EQ(root["raw"], "\xc3\xa9");
    EXPECT_EQ(root["n"].get<double>(), -150.0);
    // This is 2^64 - 1, which a double cannot hold exactly, so the digits must have been kept as
    // an unsigned integer.
    EXPECT_EQ(root["big"].get<uint64_t>(), 18446744073709551615ull);
    EXPECT_EQ(root["list"][2]["k"], nullptr);
    EXPECT_EQ(root["esc"], "\"\\/\b\f\n\r\t");
    EXPECT_EQ(document.LineOf(root, "record"), 1u);
    EXPECT_EQ(document.LineOf(root, "n"), 2u);
    EXPECT_EQ(document.LineOf(root, "esc"), 3u);
    EXPECT_EQ(document.LineOf(root["list"][2], "k"), 2u);
    // As lines count from 1, 0 is free to mean that the object has no such key.
    EXPECT_EQ(document.LineOf(root, "absent"), 0u);
}

// The typed getters name the key with its path and line; a wrong value leaves the target as it was.
TEST(JsonReader, ObjectFieldsNameTheKeyOfAWrongValue) {
    JsonDocument document;
    std::string error;
    ASSERT_TRUE(Json_Read("{\"n\": 2.5,\n \"s\": \"\",\n \"nul\": \"a\\u0000b\",\n \"b\": 1,\n \"ok\": 7,\n"
                          " \"zzz\": 1, \"aaa\": 2}",
                          document, error))
        << error;
    // The last argument becomes the front of the key's path in messages, as in "scene.n".
    const JsonObject o(document, document.root, "scene");
    // The targets start at values that no case could store, so a write by a refused read would
    // show after the loop.
    int32_t i = -1;
    double d = -1;
    std::string s = "kept";
    bool b = false;
    const struct {
        const char *name;
        // The lambdas capture the targets by reference, so all cases work on the same variables.
        std::function<bool(std::string &)> read;
        std::string problem;
    } cases[] = {
        {"a fraction for a whole number", [&](std::string &p) { return o.Int("n", 0, 10, i, p); },
         "line 1: \"scene.n\" wants a whole number from 0 to 10"},
        {"a string for a number", [&](std::string &p) { return o.Number("s", 0, 10, d, p); },
         "line 2: \"scene.s\" wants a number from 0 to 10"},
        {"a number out of range", [&](std::string &p) { return o.Number("n", 3, 4, d, p); },
         "line 1: \"scene.n\" wants a number from 3 to 4"},
        {"an empty string", [&](std::string &p) { return o.Text("s", s, p); },
         "line 2: \"scene.s\" wants a non-empty string"},
        {"a NUL in a string", [&](std::string &p) { return o.Text("nul", s, p); },
         "line 3: \"scene.nul\" wants a non-empty string without a NUL character"},
        {"a number for true or false", [&](std::string &p) { return o.Bool("b", b, p); },
         "line 4: \"scene.b\" wants true or false"},
        {"the first unknown key in the file",
         [&](std::string &p) {
             return o.OnlyKnown({"n", "s", "nul", "b", "ok"}, p);
         },
         "line 6: unknown key \"scene.zzz\""},
    };
    for (const auto &c : cases) {
        std::string problem;
        EXPECT_FALSE(c.read(problem)) << c.name;
        EXPECT_EQ(problem, c.problem) << c.name;
    }
    EXPECT_EQ(i, -1);
    EXPECT_EQ(d, -1);
    EXPECT_EQ(s, "kept");
    std::string problem;
    EXPECT_TRUE(o.Int("ok", 0, 10, i, problem));
    EXPECT_EQ(i, 7);
    // A missing key counts as success and leaves the target alone, so a caller can put its default
    // there beforehand.
    EXPECT_TRUE(o.Int("absent", 0, 10, i, problem));
    EXPECT_EQ(i, 7);
    // The same 2.5 that Int refused is a good value for Number.
    EXPECT_TRUE(o.Number("n", 0, 10, d, problem));
    EXPECT_EQ(d, 2.5);
}

TEST(JsonReader, QuotesLongTextCutAtACharacter) {
    EXPECT_EQ(Json_Quote("abc"), "\"abc\"");
    // The single-byte x puts every character boundary at an odd offset, so a cut after an even
    // number of bytes would split a character. The whole is 1 + 2 * 50000 = 100001 bytes.
    std::string utf8 = "x";
    for (int i = 0; i < 50000; ++i) {
        utf8 += "\xc3\xa9";
    }
    const std::string quoted = Json_Quote(utf8);
    EXPECT_LT(quoted.size(), 300u);
    EXPECT_NE(quoted.find("(100001 bytes)"), std::string::npos) << quoted;
    // Cut between characters: the kept part is whole two-byte characters after the "x".
    const size_t end = quoted.find("...");
    ASSERT_NE(end, std::string::npos);
    // The 2 stands for the opening quote and the x; what is left before the dots must be an even
    // number of bytes.
    EXPECT_EQ((end - 2) % 2, 0u) << quoted;
}

}  // namespace
