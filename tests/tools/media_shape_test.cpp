// The shape of video inputs on screen, as tables: display matrices to turns and flips, and the
// fit of a displayed picture into its box (sizes, margins, crops), with the sample aspect ratio
// and a quarter turn.
#include <gtest/gtest.h>

#include <cmath>

#include "media_shape.h"

extern "C" {
#include <libavutil/display.h>
}

namespace {

// The clockwise quarter turns FFmpeg's own player reads from a matrix (ffmpeg's autorotate:
// theta = -av_display_rotation_get, 90 a turn clockwise).
int ffmpegTurns(const int32_t *matrix) {
    return static_cast<int>(std::lround(-av_display_rotation_get(matrix) / 90)) & 3;
}

TEST(MediaShape, DisplayMatricesGiveTheirTurnAndFlip) {
    for (double angle : {0.0, 90.0, -90.0, 180.0, 270.0, 89.6, -179.7}) {
        int32_t matrix[9];
        av_display_rotation_set(matrix, angle);
        const MediaOrientation o = Media_OrientationOf(matrix);
        EXPECT_EQ(o.quarterTurns, ffmpegTurns(matrix)) << angle;
        EXPECT_FALSE(o.flip) << angle;
    }
    // The matrix of an MP4 tagged rotate=90 (what the phone writes): a quarter turn that
    // ffmpeg shows counterclockwise.
    const int32_t tagged[9] = {0, -65536, 0, 65536, 0, 0, 0, 0, 1 << 30};
    EXPECT_EQ(Media_OrientationOf(tagged).quarterTurns, 3);
    // Mirrored pictures, upright and upside down.
    for (double angle : {0.0, 180.0}) {
        int32_t matrix[9];
        av_display_rotation_set(matrix, angle);
        av_display_matrix_flip(matrix, 1, 0);
        const MediaOrientation o = Media_OrientationOf(matrix);
        EXPECT_TRUE(o.flip) << angle;
        EXPECT_EQ(o.quarterTurns, static_cast<int>(angle / 90)) << angle;
    }
    // Mirrored and turned, as FFmpeg 6's player reads them: a transpose (cclock_flip), an
    // anti-transpose (clock_flip) and an upside-down mirror (vflip).
    const struct {
        int32_t matrix[9];
        int quarterTurns;
    } mirrored[] = {
        {{0, 65536, 0, 65536, 0, 0, 0, 0, 1 << 30}, 3},
        {{0, -65536, 0, -65536, 0, 0, 0, 0, 1 << 30}, 1},
        {{65536, 0, 0, 0, -65536, 0, 0, 0, 1 << 30}, 2},
    };
    for (const auto &m : mirrored) {
        const MediaOrientation o = Media_OrientationOf(m.matrix);
        EXPECT_TRUE(o.flip);
        EXPECT_EQ(o.quarterTurns, m.quarterTurns);
    }
    EXPECT_EQ(Media_OrientationOf(nullptr).quarterTurns, 0);
    const int32_t zero[9] = {};
    EXPECT_EQ(Media_OrientationOf(zero).quarterTurns, 0);
}

TEST(MediaShape, PicturesAreFittedIntoTheirBoxes) {
    struct Case {
        const char *name;
        int32_t w, h, sarNum, sarDen, turns, boxW, boxH;
        MediaFit fit;
        MediaShape want;  // crops l t r b, scaled w h, picture w h, offset x y, display w h
    } cases[] = {
        {"no box: displayed size",
         1920,
         1080,
         0,
         0,
         0,
         0,
         0,
         MediaFit::kContain,
         {0, 0, 0, 0, 1920, 1080, 1920, 1080, 0, 0, 1920, 1080}},
        {"no box, turned",
         1920,
         1080,
         1,
         1,
         1,
         0,
         0,
         MediaFit::kContain,
         {0, 0, 0, 0, 1920, 1080, 1080, 1920, 0, 0, 1080, 1920}},
        {"no box, 2:1 pixels", 32, 48, 2, 1, 0, 0, 0, MediaFit::kCover, {0, 0, 0, 0, 64, 48, 64, 48, 0, 0, 64, 48}},
        {"contain 16:9 in a tall box",
         1920,
         1080,
         0,
         0,
         0,
         202,
         360,
         MediaFit::kContain,
         {0, 0, 0, 0, 202, 114, 202, 114, 0, 122, 1920, 1080}},
        {"contain a turned phone clip",
         1920,
         1080,
         0,
         0,
         1,
         640,
         360,
         MediaFit::kContain,
         {0, 0, 0, 0, 360, 202, 202, 360, 218, 0, 1080, 1920}},
        {"cover 2:1 in a square",
         128,
         64,
         0,
         0,
         0,
         64,
         64,
         MediaFit::kCover,
         {32, 0, 32, 0, 64, 64, 64, 64, 0, 0, 128, 64}},
        {"cover a turned clip",
         1920,
         1080,
         0,
         0,
         3,
         360,
         360,
         MediaFit::kCover,
         {420, 0, 420, 0, 360, 360, 360, 360, 0, 0, 1080, 1920}},
        {"stretch",
         1920,
         1080,
         0,
         0,
         0,
         202,
         360,
         MediaFit::kStretch,
         {0, 0, 0, 0, 202, 360, 202, 360, 0, 0, 1920, 1080}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const MediaShape s =
            Media_Shape(c.w, c.h, c.sarNum, c.sarDen, MediaOrientation{c.turns, false}, c.boxW, c.boxH, c.fit);
        const MediaShape &w = c.want;
        EXPECT_EQ(s.cropLeft, w.cropLeft);
        EXPECT_EQ(s.cropTop, w.cropTop);
        EXPECT_EQ(s.cropRight, w.cropRight);
        EXPECT_EQ(s.cropBottom, w.cropBottom);
        EXPECT_EQ(s.scaledWidth, w.scaledWidth);
        EXPECT_EQ(s.scaledHeight, w.scaledHeight);
        EXPECT_EQ(s.pictureWidth, w.pictureWidth);
        EXPECT_EQ(s.pictureHeight, w.pictureHeight);
        EXPECT_EQ(s.offsetX, w.offsetX);
        EXPECT_EQ(s.offsetY, w.offsetY);
        EXPECT_EQ(s.displayWidth, w.displayWidth);
        EXPECT_EQ(s.displayHeight, w.displayHeight);
    }
}

TEST(MediaShape, FitNames) {
    MediaFit fit = MediaFit::kStretch;
    EXPECT_TRUE(Media_ParseFit("contain", fit));
    EXPECT_EQ(fit, MediaFit::kContain);
    EXPECT_TRUE(Media_ParseFit("cover", fit));
    EXPECT_EQ(fit, MediaFit::kCover);
    EXPECT_FALSE(Media_ParseFit("Cover", fit));
    EXPECT_FALSE(Media_ParseFit("", fit));
    EXPECT_EQ(fit, MediaFit::kCover);
}

}  // namespace
