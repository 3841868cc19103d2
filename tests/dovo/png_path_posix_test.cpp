// The media engine refuses paths that are not regular files (Linux): a FIFO at once, without
// waiting for a writer, and character devices, however they read.

#include <gtest/gtest.h>

#include "base/dovo.h"
#include "tests/dovo/fifo_guard.h"

namespace {

TEST(PngPath, AFifoIsRefusedWithoutWaitingForAWriter) {
    specialpath::Fifo fifo("png.fifo");
    ASSERT_TRUE(fifo.made());
    int width = -1, height = -1;
    int paramResult = 0;
    DovoPngFrame *frame = nullptr;
    DovoWaterMark *mark = nullptr;
    WaterMarkParam param = {fifo.c_str(), 0, 0, 64, 48};
    EXPECT_TRUE(specialpath::ReturnsWithoutAWriter(
        fifo, [&] { paramResult = Dovo_GetPngParam(fifo.c_str(), &width, &height); }));
    EXPECT_TRUE(specialpath::ReturnsWithoutAWriter(fifo, [&] { frame = Dovo_GetPngFrame(fifo.c_str()); }));
    EXPECT_TRUE(specialpath::ReturnsWithoutAWriter(fifo, [&] { mark = Dovo_Video_WaterMark_Open(&param); }));
    EXPECT_NE(paramResult, 0);
    EXPECT_EQ(width, 0);
    EXPECT_EQ(frame, nullptr);
    EXPECT_EQ(mark, nullptr);
    // Character devices are no pictures either, however they read.
    EXPECT_EQ(Dovo_GetPngFrame("/dev/zero"), nullptr);
    EXPECT_NE(Dovo_GetPngParam("/dev/null", &width, &height), 0);
}

}  // namespace
