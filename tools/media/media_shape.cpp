// Orientation, aspect and fit of video inputs.
#include "media_shape.h"

#include <libyuv/planar_functions.h>
#include <libyuv/rotate.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

int32_t even(double v) {
    return std::max<int32_t>(2, static_cast<int32_t>(std::lround(v / 2)) * 2);
}

// One plane turned: mirrored first when `flip`, then turned clockwise.
void orientPlane(const uint8_t *src, int srcStride, int width, int height, MediaOrientation o, uint8_t *dst,
                 int dstStride, std::vector<uint8_t> &scratch) {
    if (o.flip) {
        scratch.resize(static_cast<size_t>(width) * height);
        libyuv::MirrorPlane(src, srcStride, scratch.data(), width, width, height);
        src = scratch.data();
        srcStride = width;
    }
    static const libyuv::RotationMode kModes[4] = {libyuv::kRotate0, libyuv::kRotate90, libyuv::kRotate180,
                                                   libyuv::kRotate270};
    libyuv::RotatePlane(src, srcStride, dst, dstStride, width, height, kModes[o.quarterTurns & 3]);
}

}  // namespace

bool Media_ParseFit(const std::string &name, MediaFit &fit) {
    if (name == "contain") {
        fit = MediaFit::kContain;
    } else if (name == "cover") {
        fit = MediaFit::kCover;
    } else if (name == "stretch") {
        fit = MediaFit::kStretch;
    } else {
        return false;
    }
    return true;
}

const char *Media_FitName(MediaFit fit) {
    return fit == MediaFit::kCover ? "cover" : fit == MediaFit::kStretch ? "stretch" : "contain";
}

MediaOrientation Media_OrientationOf(const int32_t *matrix) {
    MediaOrientation o;
    if (matrix == nullptr) {
        return o;
    }
    // Rows (a b u), (c d v): a point (x, y) goes to (a x + c y, b x + d y). A negative
    // determinant is a mirror; undone on x, what is left is a pure rotation.
    double a = matrix[0] / 65536.0, b = matrix[1] / 65536.0, c = matrix[3] / 65536.0, d = matrix[4] / 65536.0;
    if (a * d - b * c < 0) {
        o.flip = true;
        a = -a;
        b = -b;
    }
    if (a == 0 && b == 0 && c == 0 && d == 0) {
        return MediaOrientation{};
    }
    // The clockwise angle on screen (y grows downwards) of the x axis.
    const double degrees = std::atan2(b, a) * 180 / M_PI;
    o.quarterTurns = static_cast<int>(std::lround(degrees / 90)) & 3;
    return o;
}

MediaShape Media_Shape(int32_t codedWidth, int32_t codedHeight, int32_t sarNum, int32_t sarDen,
                       MediaOrientation orientation, int32_t boxWidth, int32_t boxHeight, MediaFit fit) {
    MediaShape s;
    const double sar = sarNum > 0 && sarDen > 0 ? static_cast<double>(sarNum) / sarDen : 1.0;
    const bool turned = (orientation.quarterTurns & 1) != 0;
    // The displayed picture: square pixels, then turned.
    const double shownW = codedWidth * sar, shownH = codedHeight;
    const double displayW = turned ? shownH : shownW, displayH = turned ? shownW : shownH;
    s.displayWidth = even(displayW);
    s.displayHeight = even(displayH);
    double visibleW = 1.0, visibleH = 1.0;  // what of the displayed picture shows, per axis
    if (boxWidth <= 0 || boxHeight <= 0) {
        s.pictureWidth = s.displayWidth;
        s.pictureHeight = s.displayHeight;
    } else if (fit == MediaFit::kStretch) {
        s.pictureWidth = boxWidth & ~1;
        s.pictureHeight = boxHeight & ~1;
    } else {
        const double scaleW = boxWidth / displayW, scaleH = boxHeight / displayH;
        if (fit == MediaFit::kContain) {
            const double scale = std::min(scaleW, scaleH);
            s.pictureWidth = std::min(boxWidth & ~1, even(displayW * scale));
            s.pictureHeight = std::min(boxHeight & ~1, even(displayH * scale));
            s.offsetX = (boxWidth - s.pictureWidth) / 4 * 2;
            s.offsetY = (boxHeight - s.pictureHeight) / 4 * 2;
        } else {
            const double scale = std::max(scaleW, scaleH);
            s.pictureWidth = boxWidth & ~1;
            s.pictureHeight = boxHeight & ~1;
            visibleW = std::min(1.0, boxWidth / (displayW * scale));
            visibleH = std::min(1.0, boxHeight / (displayH * scale));
        }
    }
    // The crop, on the coded picture's axes (a turn swaps them; the crop is centred, so the
    // direction of the turn does not matter).
    const double keepX = turned ? visibleH : visibleW, keepY = turned ? visibleW : visibleH;
    s.cropLeft = s.cropRight = static_cast<int32_t>(codedWidth * (1 - keepX) / 4) * 2;
    s.cropTop = s.cropBottom = static_cast<int32_t>(codedHeight * (1 - keepY) / 4) * 2;
    s.scaledWidth = turned ? s.pictureHeight : s.pictureWidth;
    s.scaledHeight = turned ? s.pictureWidth : s.pictureHeight;
    return s;
}

void Media_Orient(const uint8_t *const src[4], const int srcStride[4], int width, int height,
                  MediaOrientation orientation, uint8_t *const dst[4], const int dstStride[4]) {
    std::vector<uint8_t> scratch;
    const int widths[4] = {width, width / 2, width / 2, width};
    const int heights[4] = {height, height / 2, height / 2, height};
    for (int p = 0; p < 4; ++p) {
        if (src[p] != nullptr && dst[p] != nullptr) {
            orientPlane(src[p], srcStride[p], widths[p], heights[p], orientation, dst[p], dstStride[p], scratch);
        }
    }
}
