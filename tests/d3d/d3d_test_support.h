// Fixture helpers for the GPU module's tests: a device on the test thread, frames built in
// memory, and the read-back as pixels.
#ifndef TAVO_TESTS_D3D_TEST_SUPPORT_H
#define TAVO_TESTS_D3D_TEST_SUPPORT_H

#include <gtest/gtest.h>
#include <stdint.h>
#include <stdlib.h>

#include <vector>

#include "d3d_testing.h"

namespace d3dtest {

struct Bgra {
    uint8_t b, g, r, a;
};

inline bool Near(Bgra got, Bgra want, int tolerance) {
    return abs(got.b - want.b) <= tolerance && abs(got.g - want.g) <= tolerance && abs(got.r - want.r) <= tolerance &&
           abs(got.a - want.a) <= tolerance;
}

inline std::ostream &operator<<(std::ostream &os, Bgra p) {
    return os << "(r " << int(p.r) << ", g " << int(p.g) << ", b " << int(p.b) << ", a " << int(p.a) << ")";
}

// A packed ARGB picture (libyuv byte order).
struct ArgbPicture {
    int width;
    int height;
    std::vector<Bgra> pixels;
    ArgbPicture(int w, int h, Bgra fill) : width(w), height(h), pixels((size_t)w * h, fill) {}
    Bgra &at(int x, int y) { return pixels[(size_t)y * width + x]; }
    intptr_t address() const { return (intptr_t)pixels.data(); }
};

// A packed I420 picture: Y, then U, then V, chroma (w + 1) / 2 x (h + 1) / 2.
struct I420Picture {
    int width;
    int height;
    std::vector<uint8_t> bytes;
    I420Picture(int w, int h, uint8_t y, uint8_t u, uint8_t v)
        : width(w), height(h), bytes((size_t)w * h + 2 * chromaSize(), y) {
        std::fill(bytes.begin() + (size_t)w * h, bytes.begin() + (size_t)w * h + chromaSize(), u);
        std::fill(bytes.begin() + (size_t)w * h + chromaSize(), bytes.end(), v);
    }
    int chromaWidth() const { return (width + 1) / 2; }
    int chromaHeight() const { return (height + 1) / 2; }
    size_t chromaSize() const { return (size_t)chromaWidth() * chromaHeight(); }
    uint8_t *y() { return bytes.data(); }
    uint8_t *u() { return bytes.data() + (size_t)width * height; }
    uint8_t *v() { return u() + chromaSize(); }
    intptr_t address() const { return (intptr_t)bytes.data(); }
};

// The back buffer of the last scene, copied out and released, read with the compositor's wait
// limit of 10 ms.
struct Scene {
    int width = 0;
    int height = 0;
    std::vector<Bgra> pixels;
    Bgra at(int x, int y) const { return pixels[(size_t)y * width + x]; }
};

inline bool ReadScene(uintptr_t device, Scene *scene) {
    uint8_t *pixels = nullptr;
    int width = 0, height = 0, bytes = 0, value = 10;
    if (!Tavo_D3DDeviceGetBackData(device, &pixels, &width, &height, &bytes, &value)) {
        return false;
    }
    EXPECT_EQ(value, TAVO_FORMAT_ARGB);
    EXPECT_EQ(bytes, width * height * 4);
    scene->width = width;
    scene->height = height;
    scene->pixels.assign((const Bgra *)pixels, (const Bgra *)pixels + (size_t)width * height);
    Tavo_D3DDeviceReleaseBackData(device, pixels);
    return true;
}

constexpr Bgra kBlack{0, 0, 0, 255};
constexpr Bgra kRed{0, 0, 255, 255};
constexpr Bgra kGreen{0, 255, 0, 255};
constexpr Bgra kBlue{255, 0, 0, 255};
constexpr Bgra kWhite{255, 255, 255, 255};

// A device of the test thread, deleted with the fixture.
class DeviceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        D3DTest_ResetCounts();
        device_ = Tavo_D3DCreateDevice(kWidth, kHeight);
        ASSERT_NE(device_, 0u) << "no EGL device on this machine";
    }
    void TearDown() override { Tavo_D3DDeleteDevice(device_); }

    uintptr_t NewArgbSource(const ArgbPicture &picture, int opacity = 10, int flag = 0) {
        uintptr_t source = Tavo_D3DCreateVideoSource(device_, 0, 0, opacity);
        EXPECT_NE(source, 0u);
        EXPECT_NE(Tavo_D3DUpdateVideoSource(device_, source, picture.address(), picture.width, picture.height, 0,
                                            TAVO_FORMAT_ARGB, flag),
                  0);
        return source;
    }

    // One scene: the given draws between Begin and End, then the read-back.
    template <typename Draws> Scene Render(Draws draws, int width = kWidth, int height = kHeight) {
        Tavo_D3DDeviceBeginScene(device_, width, height);
        draws();
        Tavo_D3DDeviceEndScene(device_);
        Scene scene;
        EXPECT_TRUE(ReadScene(device_, &scene));
        return scene;
    }

    static constexpr int kWidth = 320;
    static constexpr int kHeight = 240;
    uintptr_t device_ = 0;
};

}  // namespace d3dtest

#endif  // TAVO_TESTS_D3D_TEST_SUPPORT_H
