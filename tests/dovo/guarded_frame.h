// Test helper: YuvFrames whose planes sit inside larger blocks filled with a guard value,
// before, after and in the stride padding of every row, so that a test can prove that an
// operation touched nothing outside the picture. The guards before and after a plane are
// poisoned in the sanitizer build, so that a read of them (which the guard value cannot show)
// is reported too.
#ifndef TAVO_TESTS_DOVO_GUARDED_FRAME_H
#define TAVO_TESTS_DOVO_GUARDED_FRAME_H

#include <stdint.h>
#if __has_include(<sanitizer/asan_interface.h>)
#include <sanitizer/asan_interface.h>
#else  // a toolchain without sanitizers (mingw-w64): nothing is poisoned
#define ASAN_POISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#endif

#include <functional>
#include <vector>

#include "tavo/tavo_types.h"

namespace guarded {

constexpr uint8_t kGuard = 0xA5;
constexpr int kGuardBytes = 64;

class Plane {
  public:
    Plane(int width, int height, int stride)
        : width_(width), height_(height), stride_(stride), block_((size_t)stride * height + 2 * kGuardBytes, kGuard) {
        Poison(true);
    }
    ~Plane() { Poison(false); }
    Plane(const Plane &) = delete;
    Plane &operator=(const Plane &) = delete;
    uint8_t *data() { return block_.data() + kGuardBytes; }
    int width() const { return width_; }
    int height() const { return height_; }
    int stride() const { return stride_; }
    uint8_t &at(int x, int y) { return block_[kGuardBytes + (size_t)y * stride_ + x]; }
    uint8_t at(int x, int y) const { return block_[kGuardBytes + (size_t)y * stride_ + x]; }
    void Fill(const std::function<uint8_t(int x, int y)> &value) {
        for (int y = 0; y < height_; ++y) {
            for (int x = 0; x < width_; ++x) {
                at(x, y) = value(x, y);
            }
        }
    }
    // Bytes outside width x height that no longer hold the guard value.
    int GuardsBroken() const {
        Poison(false);
        int broken = 0;
        for (size_t i = 0; i < block_.size(); ++i) {
            bool inPicture = false;
            if (i >= (size_t)kGuardBytes && i < kGuardBytes + (size_t)stride_ * height_) {
                size_t offset = i - kGuardBytes;
                inPicture = (int)(offset % stride_) < width_;
            }
            broken += !inPicture && block_[i] != kGuard;
        }
        Poison(true);
        return broken;
    }

  private:
    // The guards before and after the plane; the padding inside its rows stays readable, as a
    // row's stride allows.
    void Poison(bool on) const {
        const uint8_t *after = block_.data() + kGuardBytes + (size_t)stride_ * height_;
        if (on) {
            ASAN_POISON_MEMORY_REGION(block_.data(), kGuardBytes);
            ASAN_POISON_MEMORY_REGION(after, kGuardBytes);
        } else {
            ASAN_UNPOISON_MEMORY_REGION(block_.data(), kGuardBytes);
            ASAN_UNPOISON_MEMORY_REGION(after, kGuardBytes);
        }
    }
    int width_, height_, stride_;
    std::vector<uint8_t> block_;
};

// A frame with width / 2 x height / 2 chroma (the smallest an odd frame may carry) and
// `pad` bytes of padding at the end of each row.
struct Frame {
    Plane y, u, v;
    YuvFrame frame;
    Frame(int width, int height, int pad = 3)
        : y(width, height, width + pad), u(width / 2, height / 2, width / 2 + pad),
          v(width / 2, height / 2, width / 2 + pad), frame() {
        frame.width = width;
        frame.height = height;
        frame.planeY = y.data();
        frame.planeU = u.data();
        frame.planeV = v.data();
        frame.strideY = y.stride();
        frame.strideU = u.stride();
        frame.strideV = v.stride();
    }
    Frame(const Frame &) = delete;
    Frame &operator=(const Frame &) = delete;
    int GuardsBroken() const { return y.GuardsBroken() + u.GuardsBroken() + v.GuardsBroken(); }
    void FillConstant(uint8_t luma, uint8_t cb, uint8_t cr) {
        y.Fill([=](int, int) { return luma; });
        u.Fill([=](int, int) { return cb; });
        v.Fill([=](int, int) { return cr; });
    }
};

}  // namespace guarded

#endif  // TAVO_TESTS_DOVO_GUARDED_FRAME_H
