// Every function that sets a list up writes the "list 0x... init" line under its own name:
// the compositor, a video source, the mixer and an audio source.

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "base_test_support.h"
#include "tavo/tavo_audio.h"
#include "tavo/tavo_video.h"

namespace {

struct ListLine {
    std::string function;
    int level;
    std::string text;
};

std::vector<ListLine> CapturedListLines() {
    std::vector<ListLine> lines;
    for (size_t i = 0; i < RiloTest_LogCount(); ++i) {
        const RiloLogRecord *r = RiloTest_LogAt(i);
        if (std::string(r->tag) == "RILO_LIST") {
            lines.push_back({r->function, r->level, r->text});
        }
    }
    return lines;
}

class ListInitLogTest : public base_test::SeamFixture {
  protected:
    void TearDown() override {
        Tavo_AudioProc_DelObj(mixer_);
        Tavo_VideoProc_DelObj(compositor_);
        SeamFixture::TearDown();
    }
    VideoObj *compositor_ = nullptr;
    AudioObj *mixer_ = nullptr;
};

TEST_F(ListInitLogTest, EachCreatingFunctionLogsItsListsUnderItsOwnName) {
    VideoProcParam video = {64, 48, 2, 25, 1, 0};  // with sync timestamps: a mission list too
    AudioProcParam audio = {0, 48000, 1, 1920};
    const struct {
        const char *function;
        std::function<bool()> create;
    } cases[] = {
        {"Tavo_VideoProc_CreateObj", [&] { return (compositor_ = Tavo_VideoProc_CreateObj(&video)) != nullptr; }},
        {"Tavo_VideoChildProc_CreateObj", [&] { return Tavo_VideoChildProc_CreateObj(compositor_) != nullptr; }},
        {"Tavo_AudioProc_CreateObj", [&] { return (mixer_ = Tavo_AudioProc_CreateObj(&audio)) != nullptr; }},
        {"Tavo_AudioChildProc_CreateObj", [&] { return Tavo_AudioChildProc_CreateObj(mixer_, 0) != nullptr; }},
    };
    const std::regex initText("list 0x[0-9a-f]+ init");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.function);
        RiloTest_LogClear();
        ASSERT_TRUE(c.create());
        std::vector<ListLine> lines = CapturedListLines();
        ASSERT_FALSE(lines.empty());
        for (const ListLine &line : lines) {
            EXPECT_EQ(c.function, line.function);
            EXPECT_EQ(RILO_LOG_INFO, line.level);
            EXPECT_TRUE(std::regex_match(line.text, initText)) << line.text;
        }
    }
}

}  // namespace
