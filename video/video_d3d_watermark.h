// GPU mode's watermark: a video source of the compositor's device holding only the part of the
// image that shows on the output, and where that part goes.
//
// Threads: a host thread opens and closes it (decoding the image takes a while and needs no
// lock); the GPU worker renders it into each scene.
// Locks: none of its own. The watermark slot (video_watermark.h) holds the pointer to it and
// says which locks guard that pointer.
#ifndef TAVO_VIDEO_VIDEO_D3D_WATERMARK_H
#define TAVO_VIDEO_VIDEO_D3D_WATERMARK_H

#include <cstdint>

#include "base/dovo.h"
#include "base/tavo_d3d.h"
#include "tavo/tavo_video.h"

namespace tavo {

// source is 0 for an image that shows nowhere at the current output size: the watermark is
// open all the same, so that a size change opens it again.
struct D3DWaterMark {
    uintptr_t source;
    TavoD3DRect rect;  // the visible part, in output pixels
};

// Decodes the PNG at param->imagePath and keeps the part of it that an output of width x height
// shows at (param->x, param->y): the slow half of an open. False for a null record or path, or
// when the image or the memory cannot be had. Takes no lock and needs no device. The caller
// frees picture->pixels (free), or hands the picture to OpenD3DWaterMark.
bool DecodeD3DWaterMark(const WaterMarkParam *param, int32_t width, int32_t height, DovoArgbPicture *picture);
// A watermark showing the decoded picture, in a new video source of device; null when the
// memory or the source cannot be had. Takes the picture's pixels over (frees them). The caller
// owns the watermark; release it with CloseD3DWaterMark.
D3DWaterMark *OpenD3DWaterMark(uintptr_t device, DovoArgbPicture *picture);
// Deletes the source (its GPU objects go at the device's next scene) and frees the watermark,
// which the caller gives up. Null is accepted.
void CloseD3DWaterMark(D3DWaterMark *mark);
// Draws the visible part into the device's scene; null draws nothing. On the device's thread.
void RenderD3DWaterMark(uintptr_t device, const D3DWaterMark *mark);

}  // namespace tavo

#endif  // TAVO_VIDEO_VIDEO_D3D_WATERMARK_H
