// Which YuvFrames the engine works on (see base/dovo.h for the rules).

#include "dovo_frame.h"

namespace dovo {

bool FrameGeometry(const YuvFrame *frame, Geometry *geo) {
    if (!Dovo_FrameUsable(frame)) {
        return false;
    }
    geo->lumaWidth = frame->width;
    geo->lumaHeight = frame->height;
    geo->chromaWidth = frame->width / 2;
    geo->chromaHeight = frame->height / 2;
    return true;
}

}  // namespace dovo
