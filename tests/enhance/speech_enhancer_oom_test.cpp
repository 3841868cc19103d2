// Running out of memory: opening fails cleanly, an enhance call fails with 1 and the enhancer
// carries on as if the call had not been made.
//
// This binary replaces the global operator new so that a test can make the n-th allocation fail.
#include "tavo/tavo_enhance.h"

#include "enhance/speech_enhancer.h"
#include "enhance_signals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

namespace {

// Allocations left before the injected failure; negative: never fail.
std::atomic<long> g_allocationsBeforeFailure{-1};

void *allocateOrFail(std::size_t size) {
    if (g_allocationsBeforeFailure.load() >= 0 && g_allocationsBeforeFailure.fetch_sub(1) == 0) {
        throw std::bad_alloc();
    }
    if (void *p = std::malloc(size ? size : 1)) {
        return p;
    }
    throw std::bad_alloc();
}

}  // namespace

void *operator new(std::size_t size) {
    return allocateOrFail(size);
}
void *operator new[](std::size_t size) {
    return allocateOrFail(size);
}
void operator delete(void *p) noexcept {
    std::free(p);
}
void operator delete[](void *p) noexcept {
    std::free(p);
}
void operator delete(void *p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void *p, std::size_t) noexcept {
    std::free(p);
}

namespace {

using enhance_signals::bytesOf;

struct Failure {
    explicit Failure(long after) { g_allocationsBeforeFailure = after; }
    ~Failure() { g_allocationsBeforeFailure = -1; }
    static bool struck() { return g_allocationsBeforeFailure.load() == -1; }  // counted down past 0
};

// One call; with failAfter >= 0 its allocation number failAfter fails. `struck` tells whether
// the failure happened (the call made that many allocations).
int enhance(SpeechEnhancer *enhancer, const std::vector<int16_t> &pcm, size_t at, size_t count,
            std::vector<int16_t> &out, long failAfter = -1, bool *struck = nullptr) {
    std::vector<int16_t> buffer(TAVO_ENHANCE_MAX_OUT_BYTES(count * 2) / 2);
    int32_t outBytes = 0;
    int rc;
    {
        Failure failure(failAfter);
        rc = Tavo_Audio_EnhanceSpeech(enhancer, bytesOf(pcm.data() + at), static_cast<int32_t>(count * 2),
                                      bytesOf(buffer.data()), &outBytes);
        if (struck) {
            *struck = Failure::struck();
        }
    }
    if (rc == 0) {
        out.insert(out.end(), buffer.begin(), buffer.begin() + outBytes / 2);
    }
    return rc;
}

TEST(EnhanceOutOfMemory, OpenReturnsNull) {
    for (long after = 0;; after++) {
        SpeechEnhancer *enhancer = nullptr;
        {
            Failure failure(after);
            enhancer = Tavo_Audio_OpenEnhance();
        }
        if (enhancer) {
            Tavo_Audio_CloseEnhance(enhancer);
            ASSERT_GT(after, 3);  // the object and its vectors were all in the way
            break;
        }
    }
}

TEST(EnhanceOutOfMemory, FailedCallLeavesTheStreamAsItWas) {
    const std::vector<int16_t> stream = enhance_signals::noisyTone(30000, 44100.0, 700.0, 0.2, 0.05, 5);
    const size_t chunk = 2500;
    // Reference: the stream in chunks, no failures.
    std::vector<int16_t> expected;
    SpeechEnhancer *reference = Tavo_Audio_OpenEnhance();
    for (size_t at = 0; at < stream.size(); at += chunk) {
        enhance(reference, stream, at, std::min(chunk, stream.size() - at), expected);
    }
    Tavo_Audio_CloseEnhance(reference);

    // Every chunk is first pushed with its n-th allocation failing, for every n the call makes,
    // then pushed for real: the joined output must match the reference. This covers failures
    // while warming (chunks 1 and 2), in the call that releases the held blocks and while running.
    SpeechEnhancer *enhancer = Tavo_Audio_OpenEnhance();
    std::vector<int16_t> got;
    int failures = 0;
    for (size_t at = 0; at < stream.size(); at += chunk) {
        const size_t count = std::min(chunk, stream.size() - at);
        for (long after = 0;; after++) {
            bool struck = false;
            const int rc = enhance(enhancer, stream, at, count, got, after, &struck);
            if (!struck) {
                break;  // no allocation was left to fail: that call went through
            }
            ASSERT_EQ(rc, 1) << "chunk at " << at << ", allocation " << after;
            failures++;
        }
    }
    Tavo_Audio_CloseEnhance(enhancer);
    EXPECT_GT(failures, 20);
    EXPECT_EQ(got, expected);
}

}  // namespace
