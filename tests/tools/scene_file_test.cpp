// tavo-demo's scene file read from text: each fault of a scene is an error naming its line and
// key (exit 2), a good scene fills the options.
#include <gtest/gtest.h>

#include <string>

#include "demo_options.h"
#include "demo_scene_file.h"

namespace {

TEST(SceneFile, EachFaultIsAnErrorWithItsLineAndKey) {
    const struct {
        const char *name;
        // A std::string, unlike its neighbours: the last case builds its text at run time, and a
        // pointer into that temporary would dangle once the table is initialised.
        std::string text;
        const char *says;
    } cases[] = {
        {"text after the document", "{\"fps\": 30} x", "line 1, column 13"},
        {"a key twice", "{\"sources\": [],\n\"sources\": 5}", "line 2, column 9: the key \"sources\" is given twice"},
        {"invalid UTF-8", "{\"fps\": 30,\n \"record\": \"caf\xe9.mp4\"}", "line 2, column 17: invalid string"},
        {"a hexadecimal number", "{\"fps\": 0x1e}", "(in \"fps\")"},
        {"not an object", "[1, 2]", "the file holds a list, not an object"},
        {"an unknown key", "{\"fps\": 10,\n \"colour\": \"red\"}", "line 2: unknown key \"colour\""},
        {"an unknown key of a source", "{\"sources\": [\n {\"video\": \"a.y4m\",\n  \"colour\": 1}]}",
         "line 3: unknown key \"sources[0].colour\""},
        {"a wrong value", "{\"sources\": [{\"video\": \"a.y4m\",\n \"x\": \"left\"}]}",
         "line 2: \"sources[0].x\" wants a whole number"},
        {"a source that is no object", "{\"sources\": [1]}", "\"sources[0]\" wants an object, not a number"},
        {"two kinds in a source", "{\"sources\": [{\"video\": \"a\", \"audio\": \"b\"}]}",
         "a source is one of video, audio, av or image"},
        {"odd width", "{\"width\": 161}", "\"width\" and \"height\" want even numbers"},
        {"unknown preset", "{\"preset\": \"turbo\"}", "\"preset\" wants an x264 preset"},
        {"a NUL in a path", "{\"record\": \"a\\u0000.mp4\"}", "without a NUL character"},
        {"a long unknown key", "{\"" + std::string(200000, 'k') + "\": 1}", "(200000 bytes)"},
    };
    for (const auto &c : cases) {
        DemoOptions options;
        std::string error;
        EXPECT_EQ(Scene_Parse(c.text, "dir/show.json", options, error), kExitUsage) << c.name;
        EXPECT_NE(error.find("scene 'dir/show.json': "), std::string::npos) << c.name << ": " << error;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.name << ": " << error;
        // Matters for the last case, whose key alone is 200000 bytes: the message has to give the
        // key's length and not the whole key.
        EXPECT_LT(error.size(), 500u) << c.name;
    }
}

TEST(SceneFile, AGoodSceneFillsTheOptions) {
    DemoOptions o;
    std::string error;
    ASSERT_EQ(Scene_Parse(R"({"width": 160, "height": 120, "fps": 10, "record": "caf\u00e9.mp4",
        "watermark": {"file": "logo.png", "x": 4, "y": 6},
        "sources": [{"video": "grey.y4m", "x": 8, "y": 8, "loop": true, "layer": 1},
                    {"audio": "/abs/a.wav", "volume": 50},
                    {"av": "rtmp://cam/live", "width": 64, "height": 48}]})",
                          "dir/show.json", o, error),
              kExitOk)
        << error;
    EXPECT_EQ(o.width, 160);
    EXPECT_EQ(o.fps, 10);
    EXPECT_EQ(o.record, "caf\xc3\xa9.mp4");
    EXPECT_TRUE(o.haveWatermark);
    EXPECT_EQ(o.watermark.path, "dir/logo.png");
    // The av source counts in both lists: one video and one av make 2 here, one audio and one av
    // make 2 in audios below.
    ASSERT_EQ(o.videos.size(), 2u);
    EXPECT_EQ(o.videos[0].path, "dir/grey.y4m");  // beside the scene
    EXPECT_TRUE(o.videos[0].loop);
    EXPECT_EQ(o.videos[0].layer, 1);
    EXPECT_EQ(o.videos[1].path, "rtmp://cam/live");  // a URL as it is
    ASSERT_EQ(o.audios.size(), 2u);
    EXPECT_EQ(o.audios[0].path, "/abs/a.wav");
    EXPECT_EQ(o.audios[0].volume, 50);
}

}  // namespace
