/*
 * The shape of a video input's pictures on screen: its display rotation and flip (the stream's
 * display matrix), its sample aspect ratio, and how the displayed picture is fitted into the
 * box the user gives it. Pure functions, so that tests drive them with tables.
 */
#ifndef TAVO_TOOLS_MEDIA_MEDIA_SHAPE_H
#define TAVO_TOOLS_MEDIA_MEDIA_SHAPE_H

#include <cstdint>
#include <string>

// How a picture fills its box: whole, letterboxed (what the box leaves uncovered shows what
// lies below); filling the box, cropped at the centre; or stretched to it.
enum class MediaFit { kContain, kCover, kStretch };

// "contain", "cover" or "stretch"; false for anything else.
bool Media_ParseFit(const std::string &name, MediaFit &fit);
const char *Media_FitName(MediaFit fit);

// The turn from coded to displayed picture: first mirrored left to right when `flip`, then
// turned by `quarterTurns` quarter turns clockwise (0..3).
struct MediaOrientation {
    int quarterTurns = 0;
    bool flip = false;
};

// The orientation a display matrix (9 values of 16.16 and 2.30 fixed point, libavutil's
// layout) asks for, to the nearest quarter turn; none for a null matrix.
MediaOrientation Media_OrientationOf(const int32_t *matrix);

// What to do with each decoded picture. All sizes even.
struct MediaShape {
    int32_t cropLeft = 0, cropTop = 0, cropRight = 0, cropBottom = 0;  // of the coded picture
    int32_t scaledWidth = 0, scaledHeight = 0;    // the cropped picture scaled to this, before the turn
    int32_t pictureWidth = 0, pictureHeight = 0;  // after the turn: the frames pushed
    int32_t offsetX = 0, offsetY = 0;             // of the picture in its box (contain)
    int32_t displayWidth = 0, displayHeight = 0;  // the whole picture as it is meant to be seen
};

// The shape of a codedWidth x codedHeight picture with sample aspect ratio sarNum:sarDen (0:
// square) and `orientation`, in a box of boxWidth x boxHeight (0 x 0: no box, the picture at
// its displayed size), fitted by `fit`.
MediaShape Media_Shape(int32_t codedWidth, int32_t codedHeight, int32_t sarNum, int32_t sarDen,
                       MediaOrientation orientation, int32_t boxWidth, int32_t boxHeight, MediaFit fit);

// Turns an I420 picture (planes 0..2, and an alpha plane 3 when both src[3] and dst[3] are
// set) of width x height by `orientation` into dst, whose size is the turned one.
void Media_Orient(const uint8_t *const src[4], const int srcStride[4], int width, int height,
                  MediaOrientation orientation, uint8_t *const dst[4], const int dstStride[4]);

#endif  // TAVO_TOOLS_MEDIA_MEDIA_SHAPE_H
