// The exports that take a PNG path return at once, refused, when the path names a FIFO that
// nobody writes to, instead of waiting for a writer forever.

#include <gtest/gtest.h>

#include "tavo/tavo_convert.h"
#include "tests/dovo/fifo_guard.h"

namespace {

TEST(PngPathExports, AFifoIsRefusedWithoutWaitingForAWriter) {
    specialpath::Fifo fifo("export.fifo");
    ASSERT_TRUE(fifo.made());
    int width = -1, height = -1;
    int paramResult = 0;
    YuvFrame *frame = nullptr;
    void *mark = nullptr;
    WaterMarkParam param = {fifo.c_str(), 0, 0, 64, 48};
    EXPECT_TRUE(specialpath::ReturnsWithoutAWriter(
        fifo, [&] { paramResult = Tavo_GetPngParam(fifo.c_str(), &width, &height); }));
    EXPECT_TRUE(specialpath::ReturnsWithoutAWriter(fifo, [&] { frame = Tavo_GetPngFrame(fifo.c_str()); }));
    EXPECT_TRUE(specialpath::ReturnsWithoutAWriter(fifo, [&] { mark = Tavo_Video_WaterMark_Open(&param); }));
    EXPECT_NE(paramResult, 0);
    EXPECT_EQ(frame, nullptr);
    EXPECT_EQ(mark, nullptr);
}

}  // namespace
