// Host threads create, update and delete sources while the device's thread renders; deleted
// sources are reclaimed by the device's thread at its next scene.
#include <atomic>
#include <thread>

#include "d3d_test_support.h"

namespace d3dtest {
namespace {

using D3DThreads = DeviceTest;

TEST_F(D3DThreads, HostThreadsFeedSourcesWhileTheDeviceRenders) {
    uintptr_t a = Tavo_D3DCreateVideoSource(device_, 0, 0, 10);
    uintptr_t b = Tavo_D3DCreateVideoSource(device_, 0, 0, 10);
    std::atomic<bool> stop{false};
    std::atomic<int> updates{0};
    std::atomic<int> churned{0};
    // One thread per source, each alternating sizes and formats so that textures are remade.
    auto feed = [&](uintptr_t source, Bgra colour) {
        // The pictures live in the feeding thread and are reused for all its updates.
        ArgbPicture small(32, 24, colour), large(64, 48, colour);
        I420Picture grey(40, 30, 128, 128, 128);
        for (int i = 0; !stop.load(); ++i) {
            int ok;
            // Rounds go small ARGB, large ARGB, grey I420. The mirror flag alternates between grey
            // frames: round 2 passes 0, round 5 passes 1.
            if (i % 3 == 2) {
                ok = Tavo_D3DUpdateVideoSource(device_, source, grey.address(), 40, 30, 0, TAVO_FORMAT_I420, i & 1);
            } else {
                const ArgbPicture &p = i % 3 ? large : small;
                ok = Tavo_D3DUpdateVideoSource(device_, source, p.address(), p.width, p.height, 0, TAVO_FORMAT_ARGB, 0);
            }
            EXPECT_NE(ok, 0);
            updates.fetch_add(1);
        }
    };
    // A third thread makes and deletes sources, some fed, while they may be drawn.
    auto churn = [&] {
        ArgbPicture white(8, 8, kWhite);
        while (!stop.load()) {
            uintptr_t s = Tavo_D3DCreateVideoSource(device_, 0, 0, 5);
            EXPECT_NE(s, 0u);
            Tavo_D3DUpdateVideoSource(device_, s, white.address(), 8, 8, 0, TAVO_FORMAT_ARGB, 0);
            Tavo_D3DDeleteVideoSource(s);
            churned.fetch_add(1);
        }
    };
    std::thread ta(feed, a, kRed), tb(feed, b, kBlue), tc(churn);
    const TavoD3DRect left{0, 0, kWidth / 2, kHeight}, right{kWidth / 2, 0, kWidth, kHeight};
    int scenes = 0;
    // The scene count alone could be reached before the other threads have done much, so the loop
    // also waits for 100 updates and 20 deleted sources.
    while (scenes < 60 || updates.load() < 100 || churned.load() < 20) {
        Scene scene = Render([&] {
            Tavo_D3DRender(device_, a, &left, 0);
            Tavo_D3DRender(device_, b, &right, 0);
            for (uintptr_t probe = b + 1; probe < b + 40; ++probe) {  // the churned handles, live or gone
                Tavo_D3DRender(device_, probe, nullptr, 0);
            }
        });
        // Only the size is checked, because the colours depend on which update came last and on
        // which probed handles were alive.
        ASSERT_EQ(scene.width, kWidth);
        ++scenes;
    }
    // The threads use the locals of this test by reference, so they have to be stopped and joined
    // before it returns. Joining also means that no late update can replace the green picture
    // below.
    stop.store(true);
    ta.join();
    tb.join();
    tc.join();
    EXPECT_GT(D3DTest_Uploads(), 10);
    std::printf("%d scenes, %d updates, %d sources made and deleted, %d uploads\n", scenes, updates.load(),
                churned.load(), D3DTest_Uploads());
    // After the storm the newest pictures show.
    ArgbPicture green(4, 4, kGreen);
    ASSERT_NE(Tavo_D3DUpdateVideoSource(device_, a, green.address(), 4, 4, 0, TAVO_FORMAT_ARGB, 0), 0);
    Scene scene = Render([&] { Tavo_D3DRender(device_, a, &left, 0); });
    EXPECT_TRUE(Near(scene.at(10, 10), kGreen, 0));
    Tavo_D3DDeleteVideoSource(a);
    Tavo_D3DDeleteVideoSource(b);
}

TEST_F(D3DThreads, ADeletedSourceDrawsNothingAndTakesNoUpdates) {
    ArgbPicture red(4, 4, kRed);
    uintptr_t source = NewArgbSource(red);
    Scene before = Render([&] { Tavo_D3DRender(device_, source, nullptr, 0); });
    EXPECT_TRUE(Near(before.at(5, 5), kRed, 0));
    // The delete runs on a thread other than the device's, but is joined at once, so it is certain
    // to come before the next scene.
    std::thread host([&] { Tavo_D3DDeleteVideoSource(source); });
    host.join();
    Scene after = Render([&] { Tavo_D3DRender(device_, source, nullptr, 0); });
    EXPECT_TRUE(Near(after.at(5, 5), kBlack, 0));
    EXPECT_EQ(Tavo_D3DUpdateVideoSource(device_, source, red.address(), 4, 4, 0, TAVO_FORMAT_ARGB, 0), 0);
    Tavo_D3DDeleteVideoSource(source);  // a second delete is ignored
}

// The worker makes, uses and deletes the device, while the test thread only feeds it a source. The
// worker ends by itself once it has read back a blue pixel.
TEST_F(D3DThreads, ADeviceOnAWorkerThreadLivesAndDiesThere) {
    uintptr_t device = 0;
    std::atomic<bool> made{false}, done{false};
    Scene seen;
    ArgbPicture blue(2, 2, kBlue);
    uintptr_t source = 0;
    std::thread worker([&] {
        device = Tavo_D3DCreateDevice(64, 32);
        // Set after `device` is written, so the test thread, which waits for the flag, reads the
        // finished handle.
        made.store(true);
        while (!done.load()) {
            Tavo_D3DDeviceBeginScene(device, 64, 32);
            // Until the handle arrives this is 0, which draws nothing, so the early scenes are not
            // blue and the loop goes on.
            Tavo_D3DRender(device, __atomic_load_n(&source, __ATOMIC_ACQUIRE), nullptr, 0);
            Tavo_D3DDeviceEndScene(device);
            Scene scene;
            if (ReadScene(device, &scene) && Near(scene.at(1, 1), kBlue, 0)) {
                seen = scene;
                done.store(true);
            }
        }
        Tavo_D3DDeleteDevice(device);
    });
    while (!made.load()) {
        std::this_thread::yield();
    }
    ASSERT_NE(device, 0u);
    uintptr_t s = Tavo_D3DCreateVideoSource(device, 0, 0, 10);  // from the host thread
    ASSERT_NE(Tavo_D3DUpdateVideoSource(device, s, blue.address(), 2, 2, 0, TAVO_FORMAT_ARGB, 0), 0);
    // Published after the update and paired with the acquire load in the worker, so a worker that
    // sees the handle finds a source that already has its picture.
    __atomic_store_n(&source, s, __ATOMIC_RELEASE);
    worker.join();
    // `seen` starts with width 0, so 64 proves that a scene was stored. Reading it without a lock
    // is fine after the join.
    EXPECT_EQ(seen.width, 64);
    EXPECT_EQ(Tavo_D3DUpdateVideoSource(device, s, blue.address(), 2, 2, 0, TAVO_FORMAT_ARGB, 0), 0);  // device gone
    // The handle has outlived its device, and deleting it must still be harmless.
    Tavo_D3DDeleteVideoSource(s);
}

}  // namespace
}  // namespace d3dtest
