// The device and its scenes: creation and refusals, the clear, resizing through BeginScene,
// the back-buffer read and release rules, the thread rule.
#include <string.h>

#include <thread>

#include "d3d_test_support.h"

namespace d3dtest {
namespace {

// Each side may run from 1 to 8192 inclusive. The cases put zero, a negative number and 8193 on
// one side at a time, so a check that covers only one side fails.
TEST(D3DDeviceCreate, RefusesSizesOutsideTheRange) {
    struct Case {
        int width, height;
        bool made;
    } cases[] = {{1, 1, true},    {0, 240, false},  {320, 0, false},  {-4, 240, false},
                 {8192, 2, true}, {8193, 2, false}, {2, 8193, false}, {640, 360, true}};
    for (const Case &c : cases) {
        uintptr_t device = Tavo_D3DCreateDevice(c.width, c.height);
        EXPECT_EQ(device != 0, c.made) << c.width << "x" << c.height;
        // This also runs with the 0 of a refused create, so deleting handle 0 has to be harmless.
        Tavo_D3DDeleteDevice(device);
    }
}

TEST(D3DDeviceCreate, ForcedFailureLooksLikeAMachineWithoutEgl) {
    // The switch stays on until it is set back to 0. The second create then proves that a forced
    // failure is not remembered.
    D3DTest_FailDeviceCreation(1);
    EXPECT_EQ(Tavo_D3DCreateDevice(320, 240), 0u);
    D3DTest_FailDeviceCreation(0);
    uintptr_t device = Tavo_D3DCreateDevice(320, 240);
    EXPECT_NE(device, 0u);
    Tavo_D3DDeleteDevice(device);
}

TEST(D3DDeviceCreate, ReportsTheRenderer) {
    uintptr_t device = Tavo_D3DCreateDevice(16, 16);
    ASSERT_NE(device, 0u);
    char name[256];
    const int length = Tavo_D3DGetRendererName(name, sizeof name);
    EXPECT_GT(length, 0);
    // The returned length leaves out the terminator. A buffer of four bytes therefore holds three
    // characters of the name plus the terminator, while the return value still tells the caller
    // how much room the full name needs.
    EXPECT_EQ((size_t)length, strlen(name));
    char shortName[4];
    EXPECT_EQ(Tavo_D3DGetRendererName(shortName, sizeof shortName), length);  // full length, cut copy
    EXPECT_EQ(strlen(shortName), 3u);
    EXPECT_EQ(strncmp(shortName, name, 3), 0);
    std::printf("renderer: %s\n", name);
    Tavo_D3DDeleteDevice(device);
}

TEST(D3DDeviceCreate, HandlesAreNotReused) {
    uintptr_t first = Tavo_D3DCreateDevice(16, 16);
    Tavo_D3DDeleteDevice(first);
    // Creating right after deleting gives an allocator its best chance to return the same address,
    // so handles that were plain addresses would be likely to repeat here.
    uintptr_t second = Tavo_D3DCreateDevice(16, 16);
    EXPECT_NE(first, second);
    Tavo_D3DDeviceBeginScene(first, 16, 16);  // a stale handle is refused, not sent elsewhere
    Tavo_D3DDeviceEndScene(first);
    Scene scene;
    EXPECT_FALSE(ReadScene(first, &scene));
    // If the stale handle had reached the new device, the begin and end above would have left it a
    // finished scene and this read would succeed.
    EXPECT_FALSE(ReadScene(second, &scene));  // the live device has had no scene
    Tavo_D3DDeleteDevice(second);
}

using D3DScene = DeviceTest;

TEST_F(D3DScene, ClearsToOpaqueBlack) {
    Scene scene = Render([] {});
    ASSERT_EQ(scene.width, kWidth);
    ASSERT_EQ(scene.height, kHeight);
    for (const Bgra &p : scene.pixels) {
        ASSERT_TRUE(Near(p, kBlack, 0)) << p;
    }
}

TEST_F(D3DScene, ANewSizeRecreatesTheFramebuffer) {
    ArgbPicture white(4, 4, kWhite);
    uintptr_t source = NewArgbSource(white);
    Scene bigger = Render([&] { Tavo_D3DRender(device_, source, nullptr, 0); }, 640, 360);
    EXPECT_EQ(bigger.width, 640);
    EXPECT_EQ(bigger.height, 360);
    // The far corner is the telling pixel: a viewport or framebuffer left at the earlier, smaller
    // size would not cover it.
    EXPECT_TRUE(Near(bigger.at(639, 359), kWhite, 0));  // the whole new scene is drawn
    Scene smaller = Render([&] { Tavo_D3DRender(device_, source, nullptr, 0); }, 100, 50);
    EXPECT_EQ(smaller.width, 100);
    EXPECT_EQ(smaller.pixels.size(), 100u * 50u);
    Tavo_D3DDeleteVideoSource(source);
}

TEST_F(D3DScene, AnInvalidSizeStartsNoScene) {
    // A finished scene exists before the bad begin, so the failed read below shows that a refused
    // size also gives up the old scene instead of leaving it readable.
    Render([] {});
    Tavo_D3DDeviceBeginScene(device_, 0, 240);
    Tavo_D3DDeviceEndScene(device_);
    Scene scene;
    EXPECT_FALSE(ReadScene(device_, &scene));
    Tavo_D3DDeviceBeginScene(device_, 9000, 240);
    Tavo_D3DDeviceEndScene(device_);
    EXPECT_FALSE(ReadScene(device_, &scene));
}

// At most one read is outstanding per device: a granted read blocks further ones until its exact
// pointer is released. The value argument is overwritten with the format on success, so it is put
// back to 10 before later calls.
TEST_F(D3DScene, BackDataRules) {
    uint8_t *pixels = nullptr;
    int width = 0, height = 0, bytes = 0, value = 10;
    EXPECT_EQ(Tavo_D3DDeviceGetBackData(device_, &pixels, &width, &height, &bytes, &value), 0);  // no scene yet
    EXPECT_EQ(pixels, nullptr);
    EXPECT_EQ(value, 10);  // untouched

    Tavo_D3DDeviceBeginScene(device_, kWidth, kHeight);
    Tavo_D3DDeviceEndScene(device_);
    // Null for the pixel pointer or for the value is refused, and such a refusal must not count as
    // an outstanding read, or the valid call that follows would fail.
    EXPECT_EQ(Tavo_D3DDeviceGetBackData(device_, nullptr, &width, &height, &bytes, &value), 0);
    EXPECT_EQ(Tavo_D3DDeviceGetBackData(device_, &pixels, &width, &height, &bytes, nullptr), 0);
    value = 10;
    ASSERT_NE(Tavo_D3DDeviceGetBackData(device_, &pixels, &width, &height, &bytes, &value), 0);
    EXPECT_NE(pixels, nullptr);
    EXPECT_EQ(width, kWidth);
    EXPECT_EQ(height, kHeight);
    // Rows are packed without padding, four bytes to a pixel.
    EXPECT_EQ(bytes, kWidth * kHeight * 4);
    EXPECT_EQ(value, TAVO_FORMAT_ARGB);

    uint8_t *again = nullptr;
    value = 10;
    EXPECT_EQ(Tavo_D3DDeviceGetBackData(device_, &again, &width, &height, &bytes, &value), 0);  // not released
    Tavo_D3DDeviceReleaseBackData(device_, pixels + 4);  // not the pointer handed out: ignored
    EXPECT_EQ(Tavo_D3DDeviceGetBackData(device_, &again, &width, &height, &bytes, &value), 0);
    Tavo_D3DDeviceReleaseBackData(device_, pixels);
    value = 10;
    EXPECT_NE(Tavo_D3DDeviceGetBackData(device_, &again, &width, &height, &bytes, &value), 0);  // same scene again
    Tavo_D3DDeviceReleaseBackData(device_, again);
    // Only the two granted calls read pixels back. The refused ones are turned away before any
    // read.
    EXPECT_EQ(D3DTest_BackDataReads(), 2);
}

TEST_F(D3DScene, ANewSceneMakesTheOldOneUnreadableUntilItEnds) {
    Render([] {});
    Tavo_D3DDeviceBeginScene(device_, kWidth, kHeight);
    Scene scene;
    EXPECT_FALSE(ReadScene(device_, &scene));  // begun, not finished
    Tavo_D3DDeviceEndScene(device_);
    EXPECT_TRUE(ReadScene(device_, &scene));
}

TEST_F(D3DScene, OtherThreadsCannotDriveTheDevice) {
    Render([] {});
    ArgbPicture white(4, 4, kWhite);
    uintptr_t source = NewArgbSource(white);
    // Starting at -1 separates a refused read, which stores 0, from a thread that never got that
    // far.
    int readElsewhere = -1;
    std::thread other([&] {
        Tavo_D3DDeviceBeginScene(device_, kWidth, kHeight);
        Tavo_D3DRender(device_, source, nullptr, 0);
        Tavo_D3DDeviceEndScene(device_);
        Scene scene;
        readElsewhere = ReadScene(device_, &scene) ? 1 : 0;
        Tavo_D3DDeleteDevice(device_);  // refused: the device stays usable here
    });
    other.join();
    EXPECT_EQ(readElsewhere, 0);
    Scene scene;
    // A white pixel would mean the other thread's draw got through, and a failed read that its
    // begin or its delete did.
    ASSERT_TRUE(ReadScene(device_, &scene));  // still the first, black scene
    EXPECT_TRUE(Near(scene.at(10, 10), kBlack, 0));
    Tavo_D3DDeleteVideoSource(source);
}

TEST_F(D3DScene, DeletingTheDeviceRetiresItsSources) {
    ArgbPicture white(4, 4, kWhite);
    uintptr_t source = NewArgbSource(white);
    Tavo_D3DDeleteDevice(device_);
    // Zero is the refusal in both calls: no update was taken, and no source handle was made.
    EXPECT_EQ(Tavo_D3DUpdateVideoSource(device_, source, white.address(), 4, 4, 0, TAVO_FORMAT_ARGB, 0), 0);
    EXPECT_EQ(Tavo_D3DCreateVideoSource(device_, 0, 0, 10), 0u);
    Tavo_D3DDeleteVideoSource(source);  // unknown by now: ignored
    // The handle is already retired, so it is cleared to keep later fixture code from using it.
    device_ = 0;
}

TEST_F(D3DScene, TwoDevicesOnOneThreadKeepTheirOwnScenes) {
    uintptr_t second = Tavo_D3DCreateDevice(64, 64);
    ASSERT_NE(second, 0u);
    ArgbPicture red(2, 2, kRed);
    uintptr_t source = NewArgbSource(red);
    Tavo_D3DDeviceBeginScene(second, 64, 64);
    // The source belongs to device_, so drawing it on the second device must leave the cleared
    // black at the centre.
    Tavo_D3DRender(second, source, nullptr, 0);  // a source of the other device: refused
    Tavo_D3DDeviceEndScene(second);
    Scene onSecond;
    ASSERT_TRUE(ReadScene(second, &onSecond));
    EXPECT_TRUE(Near(onSecond.at(32, 32), kBlack, 0));
    // Going back to the first device after using the second shows that each call works on its own
    // device's state, and that the refused draw did no harm to the source.
    Scene onFirst = Render([&] { Tavo_D3DRender(device_, source, nullptr, 0); });
    EXPECT_TRUE(Near(onFirst.at(32, 32), kRed, 0));
    Tavo_D3DDeleteDevice(second);
    Tavo_D3DDeleteVideoSource(source);
}

}  // namespace
}  // namespace d3dtest
