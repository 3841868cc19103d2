// The conversion, PNG and watermark exports: forwarding gives the engine's results, the PNG
// frame changes hands into a record of the library's allocator, and the watermark export
// hands the engine a private copy of the record.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "base/dovo.h"
#include "rilo_testing.h"
#include "tavo/tavo_convert.h"
#include "tests/dovo/guarded_frame.h"
#include "tests/dovo/png_writer.h"

namespace {

using guarded::Frame;
using pngfix::Picture;
using pngfix::TempFile;

// Each test gets a fresh 10 by 6 PNG, red except for a blue run in row 3. TearDown clears the
// failure injection even when an ASSERT ends a test early, so a forced malloc failure cannot reach
// the next test.
class PassThrough : public ::testing::Test {
  protected:
    void SetUp() override {
        Picture pic(10, 6, {255, 0, 0, 255});
        for (int x = 5; x < 10; ++x)
            pic.at(x, 3) = {0, 0, 255, 255};
        ASSERT_TRUE(pngfix::WritePng(png_.path(), pic));
    }
    void TearDown() override { RiloTest_FailReset(); }
    TempFile png_{"pass.png"};
};

// Decodes the same file twice, through the export and straight from the engine, so the two results
// share no memory and can be compared field by field and byte by byte.
TEST_F(PassThrough, PngFrameTakesOverTheEnginesPlanes) {
    YuvFrame *frame = Tavo_GetPngFrame(png_.c_str());
    ASSERT_NE(frame, nullptr);
    DovoPngFrame *engine = Dovo_GetPngFrame(png_.c_str());
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(frame->width, engine->width);
    EXPECT_EQ(frame->height, engine->height);
    EXPECT_EQ(frame->strideY, engine->strideY);
    EXPECT_EQ(frame->strideU, engine->strideU);
    EXPECT_EQ(frame->strideV, engine->strideV);
    EXPECT_EQ(frame->pstCustomData, nullptr);
    // A 10 by 6 picture has 60 luma samples, and halving both sides gives 5 by 3, so 15 samples in
    // each chroma plane.
    EXPECT_EQ(memcmp(frame->planeY, engine->planeY, 10 * 6), 0);
    EXPECT_EQ(memcmp(frame->planeU, engine->planeU, 5 * 3), 0);
    EXPECT_EQ(memcmp(frame->planeV, engine->planeV, 5 * 3), 0);
    // Four heap blocks each: ASan reports a double or a missing release, a plane released
    // too early shows as a use after free above.
    free(engine->planeY), free(engine->planeU), free(engine->planeV), free(engine);
    // The planes go first because their pointers are read from the record, which must still be
    // alive at that point.
    free(frame->planeY), free(frame->planeU), free(frame->planeV), free(frame);
}

TEST_F(PassThrough, PngFrameFailuresLeaveNothingAllocated) {
    TempFile missing("missing.png");
    EXPECT_EQ(Tavo_GetPngFrame(missing.c_str()), nullptr);
    EXPECT_EQ(Tavo_GetPngFrame(nullptr), nullptr);
    // The record is allocated before the engine is asked, so when this malloc fails there are no
    // engine planes to give back.
    RiloTest_FailAfter(RILO_FAIL_MALLOC, 0, 1);
    EXPECT_EQ(Tavo_GetPngFrame(png_.c_str()), nullptr) << "no record, no engine call";
    RiloTest_FailReset();
    int width = 0, height = 0;
    EXPECT_EQ(Tavo_GetPngParam(png_.c_str(), &width, &height), 0);
    EXPECT_EQ(width, 10);
    EXPECT_EQ(height, 6);
    EXPECT_NE(Tavo_GetPngParam(missing.c_str(), &width, &height), 0);
}

TEST_F(PassThrough, WaterMarkRecordMayBeFreedRightAfterOpen) {
    WaterMarkParam *param = (WaterMarkParam *)malloc(sizeof(WaterMarkParam));
    char *path = strdup(png_.c_str());
    *param = {path, 2, 2, 32, 16};
    void *mark = Tavo_Video_WaterMark_Open(param);
    // Wiping the record before freeing it makes a kept pointer to it show up even without ASan,
    // and freeing the path catches a mark that still reads the file name later.
    memset(param, 0, sizeof *param);
    free(param);
    free(path);
    ASSERT_NE(mark, nullptr);
    Frame frame(32, 16);
    frame.FillConstant(126, 128, 128);
    EXPECT_EQ(Tavo_Video_WaterMark_ProFrame(mark, &frame.frame), 0);
    // The mark starts at (2, 2), where the grey 126 becomes the luma of the PNG's red, about 81
    // with 2 allowed for rounding. The pixel at (1, 1) lies just outside and keeps 126.
    EXPECT_NEAR(frame.y.at(2, 2), 81, 2);
    EXPECT_EQ(frame.y.at(1, 1), 126);
    EXPECT_EQ(Tavo_Video_WaterMark_Close(mark), 0);
}

TEST_F(PassThrough, NullWaterMarkCallsStopBeforeTheEngine) {
    EXPECT_EQ(Tavo_Video_WaterMark_Open(nullptr), nullptr);
    // The engine refuses a null handle with 1; the export answers 0 without asking it.
    EXPECT_NE(Dovo_Video_WaterMark_Close(nullptr), 0);
    EXPECT_EQ(Tavo_Video_WaterMark_Close(nullptr), 0);
    Frame frame(8, 8);
    frame.FillConstant(50, 60, 70);
    // A null handle counts as success with nothing drawn, so the frame must keep its fill value of
    // 50.
    EXPECT_EQ(Tavo_Video_WaterMark_ProFrame(nullptr, &frame.frame), 0);
    EXPECT_EQ(frame.y.at(0, 0), 50);
}

// A watermark handle is refused once it was closed, and so is a block the library never made:
// Close and ProFrame answer 1 and touch nothing, the engine is not reached and no line is
// logged. A second Close freed the engine's watermark again (a double free), and a foreign
// block was freed as if it were one.
TEST_F(PassThrough, ClosedAndForeignWaterMarksAreRefusedUntouched) {
    const WaterMarkParam param = {png_.c_str(), 0, 0, 16, 16};
    void *closed = Tavo_Video_WaterMark_Open(&param);
    ASSERT_NE(closed, nullptr);
    ASSERT_EQ(Tavo_Video_WaterMark_Close(closed), 0);
    void *foreign = malloc(256);
    memset(foreign, 0xA5, 256);
    const struct {
        const char *name;
        void *handle;
    } rows[] = {{"closed", closed}, {"never opened here", foreign}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        RiloTest_LogCaptureStart();
        Frame frame(16, 16);
        frame.FillConstant(50, 60, 70);
        EXPECT_EQ(Tavo_Video_WaterMark_ProFrame(r.handle, &frame.frame), 1);
        EXPECT_EQ(frame.y.at(0, 0), 50) << "drawn";
        EXPECT_EQ(Tavo_Video_WaterMark_Close(r.handle), 1);
        EXPECT_EQ(Tavo_Video_WaterMark_Close(r.handle), 1);
        EXPECT_EQ(RiloTest_LogCount(), 0u) << "a pass-through logged";
        RiloTest_LogCaptureStop();
    }
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(static_cast<uint8_t *>(foreign)[i], 0xA5) << "the foreign block was written";
    }
    free(foreign);  // still the test's: ASan reports it freed twice otherwise
    void *next = Tavo_Video_WaterMark_Open(&param);
    ASSERT_NE(next, nullptr) << "watermarks opened later still work";
    EXPECT_EQ(Tavo_Video_WaterMark_Close(next), 0);
}

TEST_F(PassThrough, ConversionsGiveTheEnginesResults) {
    Frame src(16, 8), viaTavo(16, 8), viaDovo(16, 8);
    // The ramps stay inside a byte: luma peaks at 16 + 15 * 9 + 7 * 3 = 172, so no value wraps and
    // neighbouring samples differ.
    src.y.Fill([](int x, int y) { return (uint8_t)(16 + x * 9 + y * 3); });
    src.u.Fill([](int x, int y) { return (uint8_t)(60 + x * 11 + y); });
    src.v.Fill([](int x, int y) { return (uint8_t)(200 - x * 7 - y); });

    std::vector<uint8_t> argbTavo(16 * 8 * 4), argbDovo(16 * 8 * 4);
    EXPECT_EQ(Tavo_CovertYuv420toARGB(&src.frame, 16, 8, argbTavo.data()), 0);
    EXPECT_EQ(Dovo_CovertYuv420toARGB(&src.frame, 16, 8, argbDovo.data()), 0);
    EXPECT_EQ(argbTavo, argbDovo);
    EXPECT_NE(Tavo_CovertYuv420toARGB(nullptr, 16, 8, argbTavo.data()), 0);

    std::vector<uint8_t> scaledTavo(8 * 4 * 4), scaledDovo(8 * 4 * 4);
    // Both calls read the ARGB picture the engine made, so a difference in the 8 by 4 output can
    // only come from the export.
    EXPECT_EQ(Tavo_CovertRawToARGB(argbDovo.data(), TAVO_FORMAT_ARGB, 16, 8, 16 * 8 * 4, 8, 4, scaledTavo.data()), 0);
    EXPECT_EQ(Dovo_CovertRawToARGB(argbDovo.data(), TAVO_FORMAT_ARGB, 16, 8, 16 * 8 * 4, 8, 4, scaledDovo.data()), 0);
    EXPECT_EQ(scaledTavo, scaledDovo);
    EXPECT_NE(Tavo_CovertRawToARGB(argbDovo.data(), 9, 16, 8, 16 * 8 * 4, 8, 4, scaledTavo.data()), 0);

    EXPECT_EQ(Tavo_CovertRawToYuv420(argbDovo.data(), TAVO_FORMAT_ARGB, 16, 8, 16 * 8 * 4, 16, 8, &viaTavo.frame), 0);
    EXPECT_EQ(Dovo_CovertRawToYuv420(argbDovo.data(), TAVO_FORMAT_ARGB, 16, 8, 16 * 8 * 4, 16, 8, &viaDovo.frame), 0);
    // A length of 16 bytes is far short of the 512 that a 16 by 8 ARGB picture needs, so the call
    // is refused.
    EXPECT_NE(Tavo_CovertRawToYuv420(argbDovo.data(), TAVO_FORMAT_ARGB, 16, 8, 16, 16, 8, &viaTavo.frame), 0);
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 16; ++x)
            ASSERT_EQ(viaTavo.y.at(x, y), viaDovo.y.at(x, y));
    }

    // At (13, -3) the 16 by 8 source hangs over the top and right edges: its rows 3 to 7 land on
    // rows 0 to 4, and its columns 0 to 10 on columns 13 to 23. Equal fills keep the uncovered
    // samples comparable.
    Frame dstTavo(24, 12), dstDovo(24, 12);
    dstTavo.FillConstant(1, 2, 3);
    dstDovo.FillConstant(1, 2, 3);
    EXPECT_EQ(Tavo_MergeYuv420(&src.frame, &dstTavo.frame, 13, -3), 0);
    EXPECT_EQ(Dovo_MergeYuv420(&src.frame, &dstDovo.frame, 13, -3), 0);
    for (int y = 0; y < 12; ++y) {
        for (int x = 0; x < 24; ++x)
            ASSERT_EQ(dstTavo.y.at(x, y), dstDovo.y.at(x, y));
    }
    // The odd offset rounds down for chroma, 13 to 6 and -3 to -2, so column 7, row 0 takes source
    // column 1, row 2, which is 60 + 11 + 2 = 73. Rounding -3 towards zero would give row 1 and
    // 72.
    EXPECT_EQ(dstTavo.u.at(7, 0), src.u.at(1, 2));
    EXPECT_NE(Tavo_MergeYuv420(&src.frame, nullptr, 0, 0), 0);
}

}  // namespace
