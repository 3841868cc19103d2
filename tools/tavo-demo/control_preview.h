// The control page's preview: the newest output frame, copied on the compositor's worker at
// most twice a second, encoded as JPEG (libjpeg-turbo) when a client asks.
//
// Threads: Offer runs on the compositor's worker and only tries the mutex, so an encode in
// progress costs it a skipped copy, never a wait; Jpeg runs on an HTTP worker. `mutex_` guards
// the copy.
#ifndef TAVO_TOOLS_DEMO_CONTROL_PREVIEW_H
#define TAVO_TOOLS_DEMO_CONTROL_PREVIEW_H

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "tavo/tavo_video.h"

class PreviewGrab {
  public:
    PreviewGrab(int32_t width, int32_t height) : width_(width), height_(height) {}
    void Offer(const YuvFrame &frame);
    // False (with a reason) before the first frame or when the encoder fails.
    bool Jpeg(std::vector<unsigned char> &out, std::string &error);

  private:
    const int32_t width_, height_;
    std::mutex mutex_;
    std::vector<uint8_t> i420_;  // packed planes of width_ x height_
    bool have_ = false;
    std::chrono::steady_clock::time_point taken_{};
};

#endif  // TAVO_TOOLS_DEMO_CONTROL_PREVIEW_H
