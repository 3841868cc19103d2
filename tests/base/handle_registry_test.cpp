// The registry of live handles on its own: kinds, lifetimes, growth, the clean-up of removed
// entries, and checks running while other threads register and remove.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/handle_registry.h"

namespace {

using tavo::HandleKind;

// Addresses only: the registry never reads what they point to.
const void *Address(uintptr_t n) {
    // Addresses lie 16 bytes apart, so they are 8-byte aligned and differ for different n:
    // Address(1) is 0x7f0000000010. The tests use separate ranges of n, so their handles do not
    // collide.
    return reinterpret_cast<const void *>(0x7f0000000000ull + n * 16);
}

const HandleKind kKinds[] = {HandleKind::kCompositor,    HandleKind::kVideoSource, HandleKind::kMixer,
                             HandleKind::kAudioSource,   HandleKind::kEnhancer,    HandleKind::kResampleCtx,
                             HandleKind::kVideoOutFrame, HandleKind::kWaterMark,   HandleKind::kAudioFrame};

TEST(HandleRegistry, AHandleIsLiveAsItsOwnKindBetweenRegistrationAndRemoval) {
    const void *a = Address(1);
    const void *b = Address(2);
    EXPECT_FALSE(tavo::IsLiveHandle(HandleKind::kMixer, a));
    ASSERT_TRUE(tavo::RegisterHandle(HandleKind::kMixer, a));
    ASSERT_TRUE(tavo::RegisterHandle(HandleKind::kEnhancer, b));
    for (HandleKind kind : kKinds) {
        EXPECT_EQ(kind == HandleKind::kMixer, tavo::IsLiveHandle(kind, a)) << static_cast<int>(kind);
        EXPECT_EQ(kind == HandleKind::kEnhancer, tavo::IsLiveHandle(kind, b)) << static_cast<int>(kind);
    }
    EXPECT_FALSE(tavo::TakeHandle(HandleKind::kAudioSource, a));  // the wrong kind removes nothing
    EXPECT_TRUE(tavo::IsLiveHandle(HandleKind::kMixer, a));
    EXPECT_TRUE(tavo::TakeHandle(HandleKind::kMixer, a));
    EXPECT_FALSE(tavo::TakeHandle(HandleKind::kMixer, a));  // twice: the second takes nothing
    EXPECT_FALSE(tavo::IsLiveHandle(HandleKind::kMixer, a));
    EXPECT_TRUE(tavo::IsLiveHandle(HandleKind::kEnhancer, b));
    tavo::TakeHandle(HandleKind::kEnhancer, b);

    // Null and addresses that are not 8-byte aligned are never registered.
    EXPECT_FALSE(tavo::RegisterHandle(HandleKind::kMixer, nullptr));
    EXPECT_FALSE(tavo::RegisterHandle(HandleKind::kMixer, reinterpret_cast<const char *>(Address(3)) + 4));
    EXPECT_FALSE(tavo::IsLiveHandle(HandleKind::kMixer, nullptr));
    // Nor is an address at or above 2^60, which would share its key with a lower one.
    const void *high = reinterpret_cast<const void *>(uintptr_t{1} << 60 | reinterpret_cast<uintptr_t>(Address(4)));
    EXPECT_FALSE(tavo::RegisterHandle(HandleKind::kMixer, high));
    ASSERT_TRUE(tavo::RegisterHandle(HandleKind::kMixer, Address(4)));
    EXPECT_FALSE(tavo::IsLiveHandle(HandleKind::kMixer, high));
    EXPECT_FALSE(tavo::TakeHandle(HandleKind::kMixer, high));
    EXPECT_TRUE(tavo::TakeHandle(HandleKind::kMixer, Address(4)));
}

// Of threads that take one handle at the same moment exactly one gets it, for every kind: the
// check and the removal are one step, so only one caller ever frees the object.
TEST(HandleRegistry, OfTakesAtTheSameMomentExactlyOneSucceeds) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 300;
    for (HandleKind kind : kKinds) {
        SCOPED_TRACE(static_cast<int>(kind));
        for (int round = 0; round < kRounds; ++round) {
            const void *handle = Address(900000 + round);
            ASSERT_TRUE(tavo::RegisterHandle(kind, handle));
            std::atomic<int> ready{0};
            std::atomic<int> taken{0};
            std::vector<std::thread> takers;
            for (int t = 0; t < kThreads; ++t) {
                takers.emplace_back([&] {
                    ready.fetch_add(1);
                    while (ready.load() < kThreads) {
                    }
                    taken += tavo::TakeHandle(kind, handle) ? 1 : 0;
                });
            }
            for (std::thread &t : takers) {
                t.join();
            }
            ASSERT_EQ(taken.load(), 1);
            EXPECT_FALSE(tavo::IsLiveHandle(kind, handle));
        }
    }
}

TEST(HandleRegistry, ThousandsOfHandlesSurviveGrowthAndChurn) {
    constexpr uintptr_t kCount = 20000;
    for (uintptr_t i = 0; i < kCount; ++i) {
        ASSERT_TRUE(tavo::RegisterHandle(HandleKind::kVideoSource, Address(1000 + i)));
    }
    for (uintptr_t i = 0; i < kCount; i += 2) {
        tavo::TakeHandle(HandleKind::kVideoSource, Address(1000 + i));
    }
    // Short-lived handles leave removed entries behind that clean-ups must clear without losing
    // the long-lived ones.
    for (uintptr_t i = 0; i < 200000; ++i) {
        const void *brief = Address(100000 + i);
        ASSERT_TRUE(tavo::RegisterHandle(HandleKind::kEnhancer, brief));
        tavo::TakeHandle(HandleKind::kEnhancer, brief);
    }
    size_t wrong = 0;
    for (uintptr_t i = 0; i < kCount; ++i) {
        wrong += tavo::IsLiveHandle(HandleKind::kVideoSource, Address(1000 + i)) != (i % 2 == 1);
    }
    EXPECT_EQ(0u, wrong);
    EXPECT_FALSE(tavo::IsLiveHandle(HandleKind::kEnhancer, Address(100000)));
    for (uintptr_t i = 1; i < kCount; i += 2) {
        tavo::TakeHandle(HandleKind::kVideoSource, Address(1000 + i));
    }
}

TEST(HandleRegistry, ChecksStayRightWhileOtherThreadsRegisterAndRemove) {
    constexpr uintptr_t kStable = 64;
    for (uintptr_t i = 0; i < kStable; ++i) {
        ASSERT_TRUE(tavo::RegisterHandle(HandleKind::kAudioSource, Address(500000 + i)));
    }
    std::atomic<bool> stop{false};
    std::atomic<size_t> wrong{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&] {
            while (!stop.load(std::memory_order_relaxed)) {
                for (uintptr_t i = 0; i < kStable; ++i) {
                    wrong += !tavo::IsLiveHandle(HandleKind::kAudioSource, Address(500000 + i));
                    wrong += tavo::IsLiveHandle(HandleKind::kAudioSource, Address(600000 + i));  // never registered
                }
            }
        });
    }
    // Enough churn for growth and several clean-ups of removed entries.
    for (uintptr_t i = 0; i < 100000; ++i) {
        const void *brief = Address(700000 + i % 5000);
        ASSERT_TRUE(tavo::RegisterHandle(HandleKind::kAudioSource, brief));
        if (i % 3 != 0) {
            tavo::TakeHandle(HandleKind::kAudioSource, brief);
        }
    }
    stop.store(true);
    for (std::thread &t : readers) {
        t.join();
    }
    EXPECT_EQ(0u, wrong.load());
    for (uintptr_t i = 0; i < 5000; ++i) {
        tavo::TakeHandle(HandleKind::kAudioSource, Address(700000 + i));
    }
    for (uintptr_t i = 0; i < kStable; ++i) {
        tavo::TakeHandle(HandleKind::kAudioSource, Address(500000 + i));
    }
}

}  // namespace
