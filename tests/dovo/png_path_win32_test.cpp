// The media engine refuses paths that are not regular files (Windows): a folder and the NUL
// and CON devices give no picture.

#include <gtest/gtest.h>

#include "base/dovo.h"
#include "tests/os/test_os.h"

namespace {

TEST(PngPath, FoldersAndDevicesAreRefused) {
    const std::string folder = testos::TempDir();
    for (const char *path : {folder.c_str(), "NUL", "CON"}) {
        SCOPED_TRACE(path);
        int width = -1, height = -1;
        WaterMarkParam param = {path, 0, 0, 64, 48};
        EXPECT_EQ(Dovo_GetPngFrame(path), nullptr);
        EXPECT_NE(Dovo_GetPngParam(path, &width, &height), 0);
        EXPECT_EQ(width, 0);
        EXPECT_EQ(Dovo_Video_WaterMark_Open(&param), nullptr);
    }
}

}  // namespace
