// Cost of the handle check every exported call makes before it reads an object: a live
// handle, a deleted one, and a live handle among many, with one and with several threads
// checking at once. The goal is well under 50 ns per check. Also the registration each output
// frame goes through, set against the frame periods it lives in.

#include <benchmark/benchmark.h>

#include <vector>

#include "base/handle_registry.h"

namespace {

using tavo::HandleKind;

const void *Address(uintptr_t n) {
    return reinterpret_cast<const void *>(0x7f0000000000ull + n * 16);
}

// `live` registered handles (kept for the whole program run, as a host's sources would be).
void RegisterLive(uintptr_t live) {
    static uintptr_t registered = 0;
    for (; registered < live; ++registered) {
        tavo::RegisterHandle(HandleKind::kVideoSource, Address(registered));
    }
}

void BM_CheckLiveHandle(benchmark::State &state) {
    const uintptr_t live = static_cast<uintptr_t>(state.range(0));
    RegisterLive(live);
    uintptr_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(tavo::IsLiveHandle(HandleKind::kVideoSource, Address(i)));
        i = i + 1 < live ? i + 1 : 0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CheckLiveHandle)->Arg(1)->Arg(100)->Arg(10000)->ThreadRange(1, 4)->UseRealTime();

void BM_CheckDeletedHandle(benchmark::State &state) {
    RegisterLive(100);
    const void *deleted = Address(1u << 20);
    tavo::RegisterHandle(HandleKind::kCompositor, deleted);
    tavo::TakeHandle(HandleKind::kCompositor, deleted);
    for (auto _ : state) {
        benchmark::DoNotOptimize(tavo::IsLiveHandle(HandleKind::kCompositor, deleted));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CheckDeletedHandle);

// Creation and deletion pay for the registry's mutex; shown for comparison.
void BM_RegisterAndRemove(benchmark::State &state) {
    RegisterLive(100);
    const void *brief = Address(1u << 21);
    for (auto _ : state) {
        tavo::RegisterHandle(HandleKind::kEnhancer, brief);
        tavo::TakeHandle(HandleKind::kEnhancer, brief);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RegisterAndRemove);

// What each output frame pays on its way: registered when it is taken from the pool, checked
// and removed when it is released; arg: frames a host keeps meanwhile. With several threads,
// compositors that run side by side share the registry's mutex.
void BM_OutFrameLifecycle(benchmark::State &state) {
    RegisterLive(100);
    const uintptr_t kept = static_cast<uintptr_t>(state.range(0));
    const uintptr_t base = (1u << 22) + static_cast<uintptr_t>(state.thread_index()) * 4096;
    for (uintptr_t i = 0; i < kept; ++i) {
        tavo::RegisterHandle(HandleKind::kVideoOutFrame, Address(base + 1 + i));
    }
    const void *frame = Address(base);
    for (auto _ : state) {
        tavo::RegisterHandle(HandleKind::kVideoOutFrame, frame);
        benchmark::DoNotOptimize(tavo::IsLiveHandle(HandleKind::kVideoOutFrame, frame));
        tavo::TakeHandle(HandleKind::kVideoOutFrame, frame);
    }
    for (uintptr_t i = 0; i < kept; ++i) {
        tavo::TakeHandle(HandleKind::kVideoOutFrame, Address(base + 1 + i));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OutFrameLifecycle)->Arg(0)->Arg(64)->ThreadRange(1, 4)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
