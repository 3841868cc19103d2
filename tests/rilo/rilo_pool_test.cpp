// Memory pools: lazy growth, reuse of the preferred sizes, the capacity as a hard bound,
// refusal of blocks no pool handed out, and a deleted pool that lives until its last block
// comes back, also while eight threads allocate and free at once.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/rilo.h"
#include "rilo_testing.h"

namespace {

class PoolTest : public ::testing::Test {
  protected:
    uintptr_t pool = 0;
    size_t alive = 0;

    void SetUp() override { alive = RiloTest_PoolsAlive(); }
    void TearDown() override {
        if (pool != 0) {
            Rilo_MemOwnerDel(pool);
        }
        RiloTest_FailReset();
        EXPECT_EQ(alive, RiloTest_PoolsAlive()) << "a pool outlived its blocks";
    }
};

TEST_F(PoolTest, TakesMemoryLazilyAndReusesPreferredSizes) {
    pool = Rilo_MemOwnerCreate(0, "TEST", size_t(829) << 20);  // a 1080p compositor's capacity
    ASSERT_NE(0u, pool);
    ASSERT_EQ(0, Rilo_MemOwnerSetPriorSea(pool, 4096));
    EXPECT_EQ(0u, RiloTest_PoolBytesHeld(pool));

    void *a = Rilo_MemAlloc(pool, 4096);
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(a) % alignof(max_align_t));
    memset(a, 0x5A, 4096);
    EXPECT_EQ(4096u, RiloTest_PoolBytesInUse(pool));
    EXPECT_EQ(4096u, RiloTest_PoolBytesHeld(pool));
    ASSERT_EQ(0, Rilo_MemFree(a));
    EXPECT_EQ(0u, RiloTest_PoolBytesInUse(pool));
    EXPECT_EQ(4096u, RiloTest_PoolBytesHeld(pool));  // kept ready
    EXPECT_EQ(a, Rilo_MemAlloc(pool, 4096));         // and handed out again
    EXPECT_EQ(4096u, RiloTest_PoolBytesHeld(pool));

    void *odd = Rilo_MemAlloc(pool, 100);  // not a preferred size: straight back to the heap
    ASSERT_NE(nullptr, odd);
    EXPECT_EQ(4196u, RiloTest_PoolBytesHeld(pool));
    ASSERT_EQ(0, Rilo_MemFree(odd));
    EXPECT_EQ(4096u, RiloTest_PoolBytesHeld(pool));
    EXPECT_EQ(0, Rilo_MemFree(a));
}

TEST_F(PoolTest, CapacityBoundsTheHeapTakenAndKeptBlocksMakeRoom) {
    pool = Rilo_MemOwnerCreate(0, "TEST", 1000);
    ASSERT_NE(0u, pool);
    ASSERT_EQ(0, Rilo_MemOwnerSetPriorSea(pool, 400));
    void *a = Rilo_MemAlloc(pool, 400);
    void *b = Rilo_MemAlloc(pool, 400);
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(nullptr, Rilo_MemAlloc(pool, 201));  // 1001 bytes
    void *c = Rilo_MemAlloc(pool, 200);            // exactly the capacity
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(nullptr, Rilo_MemAlloc(pool, 1));
    EXPECT_EQ(nullptr, Rilo_MemAlloc(pool, 400));  // nothing kept yet
    ASSERT_EQ(0, Rilo_MemFree(c));

    // Two kept 400-byte blocks; a 600-byte block needs one of them to go back to the heap.
    ASSERT_EQ(0, Rilo_MemFree(a));
    ASSERT_EQ(0, Rilo_MemFree(b));
    EXPECT_EQ(800u, RiloTest_PoolBytesHeld(pool));
    void *big = Rilo_MemAlloc(pool, 600);
    ASSERT_NE(nullptr, big);
    EXPECT_LE(RiloTest_PoolBytesHeld(pool), 1000u);
    EXPECT_EQ(nullptr, Rilo_MemAlloc(pool, 1001));  // beyond the capacity even when empty
    ASSERT_EQ(0, Rilo_MemFree(big));
}

TEST_F(PoolTest, ForeignAndRepeatedBlocksAreRefused) {
    pool = Rilo_MemOwnerCreate(0, "TEST", 1 << 20);
    ASSERT_NE(0u, pool);
    ASSERT_EQ(0, Rilo_MemOwnerSetPriorSea(pool, 64));
    void *kept = Rilo_MemAlloc(pool, 64);
    void *plain = Rilo_MemAlloc(pool, 48);
    ASSERT_NE(nullptr, kept);
    ASSERT_NE(nullptr, plain);

    void *heap = malloc(64);
    int onStack[16] = {};
    EXPECT_NE(0, Rilo_MemFree(heap));  // ASan would report any read before its start
    EXPECT_NE(0, Rilo_MemFree(onStack));
    EXPECT_NE(0, Rilo_MemFree(static_cast<char *>(kept) + 16));  // inside a block
    EXPECT_NE(0, Rilo_MemFree(nullptr));
    free(heap);

    ASSERT_EQ(0, Rilo_MemFree(kept));
    EXPECT_NE(0, Rilo_MemFree(kept));  // kept for reuse: a second free is refused
    ASSERT_EQ(0, Rilo_MemFree(plain));
    EXPECT_NE(0, Rilo_MemFree(plain));  // back on the heap
    EXPECT_EQ(0u, RiloTest_PoolBytesInUse(pool));
    EXPECT_EQ(0u, RiloTest_PoolBlocksOut(pool));
}

TEST_F(PoolTest, BadArgumentsFail) {
    EXPECT_EQ(0u, Rilo_MemOwnerCreate(0, "TEST", 0));
    pool = Rilo_MemOwnerCreate(0, nullptr, 128);
    ASSERT_NE(0u, pool);
    EXPECT_EQ(nullptr, Rilo_MemAlloc(pool, 0));
    EXPECT_EQ(nullptr, Rilo_MemAlloc(pool, SIZE_MAX));
    EXPECT_EQ(nullptr, Rilo_MemAlloc(0, 16));
    EXPECT_EQ(nullptr, Rilo_MemAlloc(pool + 12345, 16));
    EXPECT_NE(0, Rilo_MemOwnerSetPriorSea(pool, 0));
    EXPECT_NE(0, Rilo_MemOwnerSetPriorSea(0, 16));
    EXPECT_NE(0, Rilo_MemOwnerDel(0));

    RiloTest_FailAfter(RILO_FAIL_POOL_ALLOC, 1, 1);
    void *first = Rilo_MemAlloc(pool, 16);
    EXPECT_NE(nullptr, first);
    EXPECT_EQ(nullptr, Rilo_MemAlloc(pool, 16));  // the injected failure
    void *third = Rilo_MemAlloc(pool, 16);
    EXPECT_NE(nullptr, third);
    Rilo_MemFree(first);
    Rilo_MemFree(third);
}

TEST_F(PoolTest, DeletedPoolLivesUntilItsLastBlockReturns) {
    uintptr_t doomed = Rilo_MemOwnerCreate(0, "TEST", 1 << 20);
    ASSERT_NE(0u, doomed);
    ASSERT_EQ(0, Rilo_MemOwnerSetPriorSea(doomed, 256));
    void *kept = Rilo_MemAlloc(doomed, 256);
    void *a = Rilo_MemAlloc(doomed, 256);
    void *b = Rilo_MemAlloc(doomed, 1000);
    ASSERT_TRUE(kept && a && b);
    ASSERT_EQ(0, Rilo_MemFree(kept));

    ASSERT_EQ(0, Rilo_MemOwnerDel(doomed));
    EXPECT_EQ(alive + 1, RiloTest_PoolsAlive());
    EXPECT_EQ(1256u, RiloTest_PoolBytesHeld(doomed));  // the kept block went back at once
    EXPECT_EQ(nullptr, Rilo_MemAlloc(doomed, 256));    // no new blocks from a deleted pool
    EXPECT_NE(0, Rilo_MemOwnerDel(doomed));
    EXPECT_NE(0, Rilo_MemOwnerSetPriorSea(doomed, 64));

    memset(a, 1, 256);  // still valid memory
    memset(b, 2, 1000);
    ASSERT_EQ(0, Rilo_MemFree(a));
    EXPECT_EQ(alive + 1, RiloTest_PoolsAlive());
    ASSERT_EQ(0, Rilo_MemFree(b));
    EXPECT_EQ(alive, RiloTest_PoolsAlive());
    EXPECT_NE(0, Rilo_MemFree(b));
}

// Eight threads allocate, write, check and free blocks of mixed sizes from one pool near its
// capacity, while the main thread deletes the pool halfway; TSan and ASan watch.
TEST_F(PoolTest, EightThreadsShareOnePool) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 2000;
    const size_t sizes[] = {64, 1024, 4096, 333};
    uintptr_t shared = Rilo_MemOwnerCreate(0, "STRESS", 8 * 3 * 4096);
    ASSERT_NE(0u, shared);
    ASSERT_EQ(0, Rilo_MemOwnerSetPriorSea(shared, 64));
    ASSERT_EQ(0, Rilo_MemOwnerSetPriorSea(shared, 1024));
    ASSERT_EQ(0, Rilo_MemOwnerSetPriorSea(shared, 4096));

    std::atomic<int> started{0};
    std::atomic<int> finished{0};
    std::atomic<long> allocated{0};
    std::atomic<long> corrupt{0};
    std::atomic<long> freeFailures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            started.fetch_add(1);
            std::vector<std::pair<unsigned char *, size_t>> held;
            for (int round = 0; round < kRounds; ++round) {
                size_t size = sizes[(round + t) % 4];
                auto *p = static_cast<unsigned char *>(Rilo_MemAlloc(shared, size));
                if (p != nullptr) {
                    allocated.fetch_add(1);
                    memset(p, t + 1, size);
                    held.emplace_back(p, size);
                }
                if (held.size() >= 3 || (p == nullptr && !held.empty())) {
                    auto [q, n] = held.front();
                    held.erase(held.begin());
                    for (size_t i = 0; i < n; ++i) {
                        if (q[i] != t + 1) {
                            corrupt.fetch_add(1);
                            break;
                        }
                    }
                    if (Rilo_MemFree(q) != 0) {
                        freeFailures.fetch_add(1);
                    }
                }
            }
            for (auto [q, n] : held) {
                if (Rilo_MemFree(q) != 0) {
                    freeFailures.fetch_add(1);
                }
            }
            finished.fetch_add(1);
        });
    }
    // Delete halfway through the traffic (or at the end, should the threads be that quick).
    while (started.load() < kThreads || (allocated.load() < kThreads * kRounds / 2 && finished.load() < kThreads)) {
        std::this_thread::yield();
    }
    EXPECT_EQ(0, Rilo_MemOwnerDel(shared));  // no ASSERT: the threads must still be joined
    for (std::thread &t : threads) {
        t.join();
    }
    EXPECT_EQ(0, corrupt.load());
    EXPECT_EQ(0, freeFailures.load());
    EXPECT_EQ(alive, RiloTest_PoolsAlive());
}

}  // namespace
