// Threads, recursive mutexes and semaphores.

#include <gtest/gtest.h>

#include <string.h>

#include <atomic>
#include <string>
#include <thread>

#include "base/rilo.h"
#include "rilo_testing.h"
#include "tests/os/test_os.h"

namespace {

// Checks thread, mutex and semaphore calls through their return codes, where 0 is success and a
// refusal is nonzero. Probe runs on a created thread and fills a ThreadProbe on the test's own
// stack, so the test reads it only after Rilo_ThreadDelete has waited for the entry to end. Create
// calls write a uintptr_t handle; the mutex and semaphore calls then take its address, while
// Rilo_ThreadDelete takes its value.
struct ThreadProbe {
    std::string name;
    size_t stackBytes;
    std::atomic<bool> ran{false};
};

int Probe(void *arg) {
    auto *p = static_cast<ThreadProbe *>(arg);
    p->name = testos::CurrentThreadName();
    p->stackBytes = testos::CurrentThreadStackBytes();
    // Set last, so whoever reads true also sees the two plain fields written above.
    p->ran = true;
    return 7;
}

TEST(RiloThread, RunsWithItsNameAndStackAndDeleteWaitsForTheEnd) {
    struct Case {
        const char *name;
        size_t stack;
    };
    const Case cases[] = {
        {"TAVO_AUDIOPROC", 0x80000},
        {"TAVO_VIDEOPREVIEWLS", 0x80000},  // Linux keeps 15 characters of it
        {"TINY", 1},                       // raised to the system minimum
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ThreadProbe probe{};
        uintptr_t handle = 0;
        ASSERT_EQ(0, Rilo_ThreadCreate(c.name, 2, c.stack, Probe, &probe, 0, &handle));
        ASSERT_NE(0u, handle);
        ASSERT_EQ(0, Rilo_ThreadDelete(handle));
        EXPECT_TRUE(probe.ran.load());  // the entry has returned once Delete returns
        // TAVO_VIDEOPREVIEWLS has 19 characters and is compared as TAVO_VIDEOPREVI where 15 are
        // kept; substr leaves shorter names whole.
        EXPECT_EQ(std::string(c.name).substr(0, testos::kThreadNameKeeps), probe.name);
        EXPECT_GE(probe.stackBytes, c.stack);
        EXPECT_NE(0, Rilo_ThreadDelete(handle));  // a second delete is refused
    }
}

TEST(RiloThread, BadArgumentsAndInjectedFailure) {
    ThreadProbe probe{};
    // Starts nonzero, so the 0 expected after the injected failure must have been written by a
    // create call.
    uintptr_t handle = 99;
    EXPECT_NE(0, Rilo_ThreadCreate("T", 2, 0x80000, nullptr, &probe, 0, &handle));
    EXPECT_NE(0, Rilo_ThreadCreate("T", 2, 0x80000, Probe, &probe, 0, nullptr));
    RiloTest_FailAfter(RILO_FAIL_THREAD_CREATE, 0, 1);
    EXPECT_NE(0, Rilo_ThreadCreate("T", 2, 0x80000, Probe, &probe, 0, &handle));
    EXPECT_EQ(0u, handle);
    // Ends the injection here, so that it cannot reach thread creation in later tests.
    RiloTest_FailReset();
    EXPECT_FALSE(probe.ran.load());
    EXPECT_NE(0, Rilo_ThreadDelete(0));
    // A nonzero value that no create call handed out must be refused too.
    EXPECT_NE(0, Rilo_ThreadDelete(reinterpret_cast<uintptr_t>(&probe)));
}

TEST(RiloThread, AThreadCannotDeleteItself) {
    uintptr_t handle = 0;
    uintptr_t sem = 0;
    ASSERT_EQ(0, Rilo_SemCreate(&sem));
    // Holds pointers because the handle is not known until the create call returns; refused starts
    // at -1 to tell "never ran" from 0 and 1.
    struct Arg {
        uintptr_t *handle;
        uintptr_t *sem;
        int refused;
    } arg{&handle, &sem, -1};
    auto entry = [](void *raw) {
        auto *a = static_cast<Arg *>(raw);
        Rilo_SemWait(a->sem, -1);  // until the creator has stored the handle
        a->refused = Rilo_ThreadDelete(*a->handle) != 0;
        return 0;
    };
    ASSERT_EQ(0, Rilo_ThreadCreate("SELF", 2, 0x80000, entry, &arg, 0, &handle));
    // Posted only once the handle is stored. Without this the entry could pass 0 to
    // Rilo_ThreadDelete, which is refused anyway and would prove nothing.
    Rilo_SemPost(&sem);
    // The refused attempt must leave the handle usable for the creator, and the wait in here makes
    // reading arg.refused free of a race.
    ASSERT_EQ(0, Rilo_ThreadDelete(handle));
    EXPECT_EQ(1, arg.refused);
    Rilo_SemDelete(&sem);
}

TEST(RiloMutex, IsRecursiveAndExcludesOtherThreads) {
    uintptr_t mutex = 0;
    ASSERT_EQ(0, Rilo_MutexCreate(&mutex));
    ASSERT_EQ(0, Rilo_MutexLock(&mutex));
    ASSERT_EQ(0, Rilo_MutexLock(&mutex));  // again on the same thread

    std::atomic<bool> otherHasIt{false};
    std::thread other([&] {
        Rilo_MutexLock(&mutex);
        otherHasIt = true;
        Rilo_MutexUnLock(&mutex);
    });
    EXPECT_NE(0, [&] {  // another thread may not release it
        int rc = 0;
        std::thread([&] { rc = Rilo_MutexUnLock(&mutex); }).join();
        return rc;
    }());
    ASSERT_EQ(0, Rilo_MutexUnLock(&mutex));
    // Holds whether the other thread is already blocked in its lock or has not started yet.
    EXPECT_FALSE(otherHasIt.load());  // still held once
    ASSERT_EQ(0, Rilo_MutexUnLock(&mutex));
    other.join();
    EXPECT_TRUE(otherHasIt.load());

    ASSERT_EQ(0, Rilo_MutexDelete(&mutex));
    EXPECT_EQ(0u, mutex);
    // The variable is 0 by now, so a zero handle must be refused and not turned into a new mutex.
    EXPECT_NE(0, Rilo_MutexLock(&mutex));
    EXPECT_NE(0, Rilo_MutexUnLock(&mutex));
    EXPECT_NE(0, Rilo_MutexDelete(&mutex));
    EXPECT_NE(0, Rilo_MutexCreate(nullptr));
    EXPECT_NE(0, Rilo_MutexLock(nullptr));
}

TEST(RiloSem, CountsPostsAndTimesOut) {
    uintptr_t sem = 0;
    ASSERT_EQ(0, Rilo_SemCreate(&sem));
    EXPECT_NE(0, Rilo_SemWait(&sem, 0));   // nothing posted
    EXPECT_NE(0, Rilo_SemWait(&sem, 20));  // the limit passes
    EXPECT_NE(0, Rilo_SemWait(&sem, -5));  // taken as a plain test, never as "forever"
    ASSERT_EQ(0, Rilo_SemPost(&sem));
    ASSERT_EQ(0, Rilo_SemPost(&sem));
    EXPECT_EQ(0, Rilo_SemWait(&sem, 0));
    // One post is still counted, so even the wait without limit returns at once.
    EXPECT_EQ(0, Rilo_SemWait(&sem, -1));
    EXPECT_NE(0, Rilo_SemWait(&sem, 0));  // two posts, two takes

    // A waiter without limit wakes on a post from another thread.
    std::atomic<int> woke{-1};
    std::thread waiter([&] { woke = Rilo_SemWait(&sem, -1); });
    // Posts are counted, so it does not matter whether the waiter or the poster runs first.
    std::thread poster([&] { Rilo_SemPost(&sem); });
    poster.join();
    waiter.join();
    EXPECT_EQ(0, woke.load());

    // A limited wait that a post reaches in time succeeds.
    std::thread late([&] { Rilo_SemPost(&sem); });
    EXPECT_EQ(0, Rilo_SemWait(&sem, 60000));
    late.join();

    ASSERT_EQ(0, Rilo_SemDelete(&sem));
    EXPECT_EQ(0u, sem);
    EXPECT_NE(0, Rilo_SemWait(&sem, 0));
    EXPECT_NE(0, Rilo_SemPost(&sem));
    EXPECT_NE(0, Rilo_SemDelete(&sem));
    EXPECT_NE(0, Rilo_SemCreate(nullptr));
    EXPECT_NE(0, Rilo_SemWait(nullptr, -1));
}

}  // namespace
