// Preview copies and their JPEG encoding.
#include "control_preview.h"

#include <turbojpeg.h>

#include <algorithm>
#include <memory>

namespace {

constexpr auto kCopyEvery = std::chrono::milliseconds(500);
constexpr int kQuality = 80;

// Rows are packed while they are copied, so the padding at the end of each source row is dropped:
// with stride 1344 and width 1280, row 1 is read at offset 1344 and written at offset 1280.
void copyPlane(const uint8_t *from, int32_t stride, int32_t width, int32_t rows, uint8_t *to) {
    for (int32_t y = 0; y < rows; ++y) {
        std::copy(from + static_cast<size_t>(y) * stride, from + static_cast<size_t>(y) * stride + width,
                  to + static_cast<size_t>(y) * width);
    }
}

}  // namespace

void PreviewGrab::Offer(const YuvFrame &frame) {
    const auto now = std::chrono::steady_clock::now();
    // The buffer layout is worked out from width_ and height_, so a frame of another size is
    // skipped. These checks come before the mutex, which keeps the usual skipped frame cheap.
    if (frame.width != width_ || frame.height != height_ || (have_ && now - taken_ < kCopyEvery)) {
        return;  // have_ and taken_ are this thread's to write; a stale read only delays a copy
    }
    std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) {
        return;
    }
    // U and V are halved in both directions: 1280x720 gives 921600 luma bytes and 230400 for each
    // chroma plane, 1382400 in all. Jpeg must compute the same offsets.
    const int32_t cw = width_ / 2, ch = height_ / 2;
    const size_t luma = static_cast<size_t>(width_) * height_, chroma = static_cast<size_t>(cw) * ch;
    i420_.resize(luma + 2 * chroma);
    copyPlane(frame.planeY, frame.strideY, width_, height_, i420_.data());
    copyPlane(frame.planeU, frame.strideU, cw, ch, i420_.data() + luma);
    copyPlane(frame.planeV, frame.strideV, cw, ch, i420_.data() + luma + chroma);
    have_ = true;
    taken_ = now;
}

bool PreviewGrab::Jpeg(std::vector<unsigned char> &out, std::string &error) {
    // Made before the mutex is taken, so setting the encoder up never costs Offer a copy.
    std::unique_ptr<void, int (*)(tjhandle)> encoder(tjInitCompress(), &tjDestroy);
    if (!encoder) {
        error = "the JPEG encoder could not be made";
        return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (!have_) {
        error = "no output frame yet";
        return false;
    }
    const int32_t cw = width_ / 2, ch = height_ / 2;
    const size_t luma = static_cast<size_t>(width_) * height_, chroma = static_cast<size_t>(cw) * ch;
    const unsigned char *planes[3] = {i420_.data(), i420_.data() + luma, i420_.data() + luma + chroma};
    const int strides[3] = {width_, cw, cw};
    // A null buffer lets TurboJPEG allocate the output itself, so it has to go back through tjFree
    // on both paths.
    unsigned char *jpeg = nullptr;
    unsigned long size = 0;
    if (tjCompressFromYUVPlanes(encoder.get(), planes, width_, strides, height_, TJSAMP_420, &jpeg, &size, kQuality,
                                TJFLAG_FASTDCT) != 0) {
        error = std::string("JPEG encoding failed: ") + tjGetErrorStr2(encoder.get());
        tjFree(jpeg);
        return false;
    }
    out.assign(jpeg, jpeg + size);
    tjFree(jpeg);
    return true;
}
