// Which YuvFrames the engine works on (see base/dovo.h for the rules).

#include "dovo_frame.h"

bool Dovo_FrameGeometry(const YuvFrame *frame, DovoGeometry *geo) {
    if (!frame || !frame->planeY || !frame->planeU || !frame->planeV) {
        return false;
    }
    if (!Dovo_SizeUsable(frame->width, frame->height)) {
        return false;
    }
    int chromaWidth = frame->width / 2;
    if (frame->strideY < frame->width || frame->strideU < chromaWidth || frame->strideV < chromaWidth) {
        return false;
    }
    geo->lumaWidth = frame->width;
    geo->lumaHeight = frame->height;
    geo->chromaWidth = chromaWidth;
    geo->chromaHeight = frame->height / 2;
    return true;
}
