// Every function that sets a list up writes the "list 0x... init" line under its own name:
// the compositor (and its mission list, also when sync timestamps are turned on later), a
// video source, the custom-data batch of a frame, the mixer and an audio source.

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "base_test_support.h"
#include "tavo/tavo_audio.h"
#include "tavo/tavo_video.h"
#include "video/video_custom_data.h"
#include "video/video_obj.h"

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
        Tavo_VideoProc_DelObj(unsynced_);
        SeamFixture::TearDown();
    }
    VideoObj *compositor_ = nullptr;
    VideoObj *unsynced_ = nullptr;
    AudioObj *mixer_ = nullptr;
};

int KeepNothing(void *, YuvFrame *, int, uint64_t) {
    return 1;
}

// The batch a frame of the compositor carries, built as the worker builds it.
bool BuildBatch(VideoObj *obj) {
    Tavo_VideoProc_SetFrameOutCB(obj, nullptr, KeepNothing);
    Rilo_MutexLock(&obj->mutex);
    CustomDataBatch *batch = Tavo_VideoProc_BuildCustomData(obj);
    Rilo_MutexUnLock(&obj->mutex);
    Tavo_VideoProc_SetFrameOutCB(obj, nullptr, nullptr);
    Tavo_VideoProc_FreeCustomData(batch);
    return batch != nullptr;
}

TEST_F(ListInitLogTest, EachCreatingFunctionLogsItsListsUnderItsOwnName) {
    VideoProcParam video = {64, 48, 2, 25, 1, 0};  // with sync timestamps: a mission list too
    AudioProcParam audio = {0, 48000, 1, 1920};
    const struct {
        const char *function;
        std::function<bool()> create;
    } cases[] = {
        {"Tavo_VideoProc_CreateObj", [&] { return (compositor_ = Tavo_VideoProc_CreateObj(&video)) != nullptr; }},
        {"Tavo_VideoChildProc_CreateObj", [&] { return Tavo_VideoChildProc_CreateObj(compositor_) != nullptr; }},
        {"Tavo_VideoProc_BuildCustomData", [&] { return BuildBatch(compositor_); }},
        {"Tavo_VideoProc_UpdateSyncTsType",
         [&] {
             VideoProcParam plain = video;
             plain.syncTsType = 0;
             unsynced_ = Tavo_VideoProc_CreateObj(&plain);
             RiloTest_LogClear();  // the creation's own line was checked above
             return unsynced_ != nullptr && Tavo_VideoProc_UpdateSyncTsType(unsynced_, 1) == 1;
         }},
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
