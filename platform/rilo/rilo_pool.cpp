// Memory pools ("memory owners"): blocks with a header that names their pool.
//
// Host threads and library workers allocate and release blocks of the same pool at once,
// and a block may come back after its pool was deleted. One mutex, PoolTable::mutex, guards
// everything below: the pool table, every pool's counters and kept-block lists, and the
// registry of blocks. The heap is called outside it. Pool traffic is a few blocks per frame,
// so one lock costs nothing measurable and keeps the rules easy to check.
//
// Rules:
// - Memory comes from the heap as blocks are first needed, never the capacity up front.
//   The capacity bounds the payload bytes taken from the heap (in use plus kept); when a
//   new block would exceed it, kept blocks go back to the heap first, and if that is not
//   enough the allocation fails.
// - A freed block of a preferred size is kept for reuse; any other goes back to the heap.
//   Kept blocks are reused oldest first, and a small one (a record: kRecordBytes or less) only
//   once kRecordReuseDelay blocks of its size were freed after it, unless the capacity leaves
//   no room for a new one. So a stale pointer to a released record (a frame released twice by
//   its owner) points at no block in use for that long, and the owner's check can catch it.
// - Rilo_MemFree looks a block up in the registry before it reads the header, so a pointer
//   that no pool handed out (or one freed twice) is refused without touching memory around
//   it; the header's tag and state are checked as well.
// - A deleted pool gives its kept blocks back at once and lives on until its last block
//   returns.
// - The table is never destroyed, so a worker that outlives main finds it whole.

#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define RILO_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define RILO_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define RILO_POISON(p, n) ((void)(p), (void)(n))
#define RILO_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

#include "base/rilo.h"
#include "rilo_internal.h"
#include "rilo_seams.h"

namespace {

constexpr uint32_t kBlockTag = 0x524C424Bu;  // "RLBK"
constexpr size_t kMaxPreferredSizes = 32;
constexpr size_t kRecordBytes = 256;
constexpr size_t kRecordReuseDelay = 64;

enum BlockState : uint32_t { kInUse = 1, kKept = 2 };

struct Pool;

// Precedes every block; its size keeps the payload aligned like malloc's own blocks (two
// pointers: 16 bytes on x86_64 Linux, 8 on 32-bit Windows).
constexpr size_t kMallocAlignment = 2 * sizeof(void *);
struct alignas(kMallocAlignment) BlockHeader {
    uint32_t tag;
    uint32_t state;
    Pool *pool;
    size_t bytes;           // payload bytes
    BlockHeader *nextKept;  // link in the kept list of its size, while kept
};
static_assert(sizeof(BlockHeader) % kMallocAlignment == 0, "payload alignment");

struct SizeClass {
    size_t bytes;
    BlockHeader *kept;      // blocks ready for reuse, oldest first
    BlockHeader *keptLast;  // the most recently freed
    size_t keptCount;
};

struct Pool {
    uintptr_t handle;
    std::string name;
    size_t capacity;
    size_t bytesHeld;   // payload bytes taken from the heap: in use plus kept
    size_t bytesInUse;  // payload bytes handed out
    size_t blocksOut;
    bool deleted;
    std::vector<SizeClass> classes;
};

struct PoolTable {
    std::mutex mutex;
    std::unordered_map<uintptr_t, Pool *> pools;  // every pool not yet released, deleted or not
    std::unordered_set<void *> blocks;            // payloads of every block a pool holds
    uintptr_t lastHandle = 0x524C0000u;           // handles are never reused
};

// Never destroyed: a host's worker may still allocate while the process exits.
PoolTable &Table() {
    return rilo::NeverDestroyed<PoolTable>();
}

void *PayloadOf(BlockHeader *h) {
    return h + 1;
}
BlockHeader *HeaderOf(void *payload) {
    return static_cast<BlockHeader *>(payload) - 1;
}

// Looks a handle up; deleted pools answer only to introspection.
Pool *LivePoolLocked(uintptr_t handle) {
    auto found = Table().pools.find(handle);
    return found != Table().pools.end() && !found->second->deleted ? found->second : nullptr;
}

SizeClass *ClassLocked(Pool *pool, size_t bytes) {
    for (SizeClass &c : pool->classes) {
        if (c.bytes == bytes) {
            return &c;
        }
    }
    return nullptr;
}

// Unlinks the oldest kept block of the class; the class has one.
BlockHeader *PopKeptLocked(SizeClass *c) {
    BlockHeader *h = c->kept;
    c->kept = h->nextKept;
    if (c->kept == nullptr) {
        c->keptLast = nullptr;
    }
    --c->keptCount;
    h->nextKept = nullptr;
    return h;
}

void PushKeptLocked(SizeClass *c, BlockHeader *h) {
    h->nextKept = nullptr;
    if (c->keptLast != nullptr) {
        c->keptLast->nextKept = h;
    } else {
        c->kept = h;
    }
    c->keptLast = h;
    ++c->keptCount;
}

// Whether an allocation of the class takes a kept block rather than a new one.
bool ReusesKeptLocked(const Pool *pool, const SizeClass *c) {
    return c->kept != nullptr &&
           (c->bytes > kRecordBytes || c->keptCount > kRecordReuseDelay || c->bytes > pool->capacity - pool->bytesHeld);
}

// Takes the kept blocks of every size out of the pool until at least `needed` payload bytes
// are given back (all of them for SIZE_MAX) and chains them on *released for the heap.
void DropKeptLocked(Pool *pool, size_t needed, BlockHeader **released) {
    size_t given = 0;
    for (SizeClass &c : pool->classes) {
        while (c.kept != nullptr && given < needed) {
            BlockHeader *h = PopKeptLocked(&c);
            Table().blocks.erase(PayloadOf(h));
            pool->bytesHeld -= h->bytes;
            given += h->bytes;
            h->nextKept = *released;
            *released = h;
        }
    }
}

void ReleaseToHeap(BlockHeader *chain) {
    while (chain != nullptr) {
        BlockHeader *next = chain->nextKept;
        RILO_UNPOISON(PayloadOf(chain), chain->bytes);
        chain->tag = 0;
        free(chain);
        chain = next;
    }
}

// A deleted pool whose last block came back leaves the table; the caller deletes it.
Pool *DetachIfDoneLocked(Pool *pool) {
    if (!pool->deleted || pool->blocksOut != 0) {
        return nullptr;
    }
    Table().pools.erase(pool->handle);
    return pool;
}

// Takes back the reservation of a block that could not be made.
void CancelReservation(Pool *pool, size_t bytes) {
    Pool *done = nullptr;
    {
        std::lock_guard<std::mutex> lock(Table().mutex);
        pool->bytesHeld -= bytes;
        pool->bytesInUse -= bytes;
        --pool->blocksOut;
        done = DetachIfDoneLocked(pool);
    }
    delete done;
}

}  // namespace

extern "C" {

uintptr_t Rilo_MemOwnerCreate(int reserved, const char *name, size_t capacity) {
    (void)reserved;
    if (capacity == 0) {
        return 0;
    }
    Pool *pool = new (std::nothrow) Pool{};
    if (pool == nullptr) {
        return 0;
    }
    pool->name = name != nullptr ? name : "";
    pool->capacity = capacity;
    std::lock_guard<std::mutex> lock(Table().mutex);
    pool->handle = ++Table().lastHandle;
    Table().pools[pool->handle] = pool;
    return pool->handle;
}

int Rilo_MemOwnerSetPriorSea(uintptr_t owner, size_t blockSize) {
    if (blockSize == 0) {
        return rilo::kFail;
    }
    std::lock_guard<std::mutex> lock(Table().mutex);
    Pool *pool = LivePoolLocked(owner);
    if (pool == nullptr) {
        return rilo::kFail;
    }
    if (ClassLocked(pool, blockSize) != nullptr) {
        return 0;
    }
    if (pool->classes.size() >= kMaxPreferredSizes) {
        return rilo::kFail;
    }
    pool->classes.push_back(SizeClass{blockSize, nullptr, nullptr, 0});
    return 0;
}

void *Rilo_MemAlloc(uintptr_t owner, size_t size) {
    if (size == 0 || size > SIZE_MAX - sizeof(BlockHeader) || RILO_SEAM_FAIL(RILO_FAIL_POOL_ALLOC)) {
        return nullptr;
    }
    Pool *pool = nullptr;
    BlockHeader *released = nullptr;
    {
        std::lock_guard<std::mutex> lock(Table().mutex);
        pool = LivePoolLocked(owner);
        if (pool == nullptr) {
            return nullptr;
        }
        SizeClass *c = ClassLocked(pool, size);
        if (c != nullptr && ReusesKeptLocked(pool, c)) {
            BlockHeader *h = PopKeptLocked(c);
            h->state = kInUse;
            pool->bytesInUse += size;
            ++pool->blocksOut;
            RILO_UNPOISON(PayloadOf(h), size);
            return PayloadOf(h);
        }
        if (size > pool->capacity - pool->bytesHeld) {
            DropKeptLocked(pool, size - (pool->capacity - pool->bytesHeld), &released);
        }
        if (size > pool->capacity - pool->bytesHeld) {
            pool = nullptr;  // full even without its kept blocks
        } else {
            // Reserved now, made below without the lock.
            pool->bytesHeld += size;
            pool->bytesInUse += size;
            ++pool->blocksOut;
        }
    }
    ReleaseToHeap(released);
    if (pool == nullptr) {
        return nullptr;
    }

    BlockHeader *h = static_cast<BlockHeader *>(malloc(sizeof(BlockHeader) + size));
    if (h == nullptr) {
        CancelReservation(pool, size);
        return nullptr;
    }
    h->tag = kBlockTag;
    h->state = kInUse;
    h->pool = pool;
    h->bytes = size;
    h->nextKept = nullptr;
    try {
        std::lock_guard<std::mutex> lock(Table().mutex);
        Table().blocks.insert(PayloadOf(h));
    } catch (const std::bad_alloc &) {
        free(h);
        CancelReservation(pool, size);
        return nullptr;
    }
    return PayloadOf(h);
}

int Rilo_MemFree(void *block) {
    if (block == nullptr) {
        return rilo::kFail;
    }
    BlockHeader *toHeap = nullptr;
    Pool *done = nullptr;
    {
        std::lock_guard<std::mutex> lock(Table().mutex);
        if (Table().blocks.count(block) == 0) {
            return rilo::kFail;
        }
        BlockHeader *h = HeaderOf(block);
        if (h->tag != kBlockTag || h->state != kInUse) {
            return rilo::kFail;
        }
        Pool *pool = h->pool;
        pool->bytesInUse -= h->bytes;
        --pool->blocksOut;
        SizeClass *c = pool->deleted ? nullptr : ClassLocked(pool, h->bytes);
        if (c != nullptr) {
            h->state = kKept;
            PushKeptLocked(c, h);
            RILO_POISON(block, h->bytes);  // a use after free shows up in ASan builds
        } else {
            Table().blocks.erase(block);
            pool->bytesHeld -= h->bytes;
            h->nextKept = nullptr;
            toHeap = h;
            done = DetachIfDoneLocked(pool);
        }
    }
    ReleaseToHeap(toHeap);
    delete done;
    return 0;
}

int Rilo_MemOwnerDel(uintptr_t owner) {
    BlockHeader *released = nullptr;
    Pool *done = nullptr;
    {
        std::lock_guard<std::mutex> lock(Table().mutex);
        Pool *pool = LivePoolLocked(owner);
        if (pool == nullptr) {
            return rilo::kFail;
        }
        pool->deleted = true;
        DropKeptLocked(pool, SIZE_MAX, &released);
        done = DetachIfDoneLocked(pool);
    }
    ReleaseToHeap(released);
    delete done;
    return 0;
}

#ifdef TAVO_TEST_SEAMS

size_t RiloTest_PoolBytesInUse(uintptr_t owner) {
    std::lock_guard<std::mutex> lock(Table().mutex);
    auto found = Table().pools.find(owner);
    return found != Table().pools.end() ? found->second->bytesInUse : 0;
}

size_t RiloTest_PoolBytesHeld(uintptr_t owner) {
    std::lock_guard<std::mutex> lock(Table().mutex);
    auto found = Table().pools.find(owner);
    return found != Table().pools.end() ? found->second->bytesHeld : 0;
}

size_t RiloTest_PoolsAlive(void) {
    std::lock_guard<std::mutex> lock(Table().mutex);
    return Table().pools.size();
}

size_t RiloTest_PoolBlocksOutAll(void) {
    std::lock_guard<std::mutex> lock(Table().mutex);
    size_t blocks = 0;
    for (const auto &entry : Table().pools) {
        blocks += entry.second->blocksOut;
    }
    return blocks;
}

size_t RiloTest_PoolBlocksOut(uintptr_t owner) {
    std::lock_guard<std::mutex> lock(Table().mutex);
    auto found = Table().pools.find(owner);
    return found != Table().pools.end() ? found->second->blocksOut : 0;
}

#endif  // TAVO_TEST_SEAMS

}  // extern "C"
