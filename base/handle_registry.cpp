// The registry of live handles: an open-addressing hash set of (address | kind) words.
//
// Readers never lock. A slot holds 0 (empty), kRemoved (a tombstone) or a key, and only ever
// changes under g_writeMutex. Adding a key fills an empty slot or a tombstone, removing one
// leaves a tombstone: neither can hide another key from a reader that probes at the same
// time. Only the clean-up of tombstones moves keys; it runs inside a sequence count
// (g_sequence odd while it runs) and a reader that overlaps it probes again. A full table is
// replaced by one twice its size; the old one is kept, never freed, because a reader may still
// be probing it (the tables retired this way add up to less than the one in use).
//
// Keys are (address << 4) | kind: addresses at or above 2^60 are never registered, so no two
// (address, kind) pairs share a key.
//
// Call gates (CallGate) are counted under g_writeMutex too, so that entering a call is one step
// with the check of its handle and a deletion that took the handle sees every call that
// entered before. A deletion waits for them on g_callsLeft.
//
// Locks: g_writeMutex alone, held by registration, taking and the call gates only; it is never
// held while logging.

#include "base/handle_registry.h"

#include <inttypes.h>
#include <stdlib.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "base/tavo_log.h"

namespace {

// 64 bits on every target: on a 32-bit one an address shifted by the kind bits still fits.
using Key = uint64_t;

constexpr Key kEmpty = 0;
constexpr Key kRemoved = 1;
constexpr Key kAlignMask = 7;
constexpr int kKindBits = 4;
constexpr Key kAddressLimit = Key{1} << (64 - kKindBits);
constexpr size_t kFirstCapacity = 1024;  // a power of two

struct Table {
    size_t mask;  // capacity - 1
    std::atomic<Key> *slots;
    Table *previous;  // the table this one replaced, kept for readers that may still probe it
};

std::mutex g_writeMutex;
std::condition_variable g_callsLeft;  // a call left or detached from a closing gate
std::atomic<Table *> g_table{nullptr};
std::atomic<uint64_t> g_sequence{0};
size_t g_used = 0;  // keys plus tombstones in the current table; under g_writeMutex
size_t g_live = 0;  // keys; under g_writeMutex

// 0 for an address that no key can hold.
Key KeyOf(tavo::HandleKind kind, const void *handle) {
    const Key address = reinterpret_cast<uintptr_t>(handle);
    return address < kAddressLimit ? address << kKindBits | static_cast<Key>(kind) : 0;
}

size_t HomeSlot(Key key, size_t mask) {
    return static_cast<size_t>((key >> (kKindBits + 3)) * 0x9E3779B97F4A7C15ull >> 20) & mask;
}

Table *NewTable(size_t capacity) {
    Table *table = static_cast<Table *>(calloc(1, sizeof(Table)));
    void *slots = calloc(capacity, sizeof(std::atomic<Key>));  // all-zero: every slot empty
    if (table == nullptr || slots == nullptr) {
        free(table);
        free(slots);
        return nullptr;
    }
    table->mask = capacity - 1;
    table->slots = static_cast<std::atomic<Key> *>(slots);
    return table;
}

// Index of the key's slot, or of the first empty slot after its probe run.
size_t Probe(const Table *table, Key key) {
    size_t i = HomeSlot(key, table->mask);
    for (;;) {
        Key v = table->slots[i].load(std::memory_order_acquire);
        if (v == key || v == kEmpty) {
            return i;
        }
        i = (i + 1) & table->mask;
    }
}

// Puts a key into an empty slot or a tombstone of its probe run. Must be called with
// g_writeMutex held, with the key absent and room in the table.
void Insert_unlocked(Table *table, Key key) {
    size_t i = HomeSlot(key, table->mask);
    for (;;) {
        Key v = table->slots[i].load(std::memory_order_relaxed);
        if (v == kEmpty || v == kRemoved) {
            if (v == kEmpty) {
                ++g_used;
            }
            table->slots[i].store(key, std::memory_order_release);
            return;
        }
        i = (i + 1) & table->mask;
    }
}

// Makes room for one more key: a bigger table when the keys fill a quarter of it, else the
// tombstones are cleared in place. False when memory cannot be had. Must be called with
// g_writeMutex held.
bool MakeRoom_unlocked() {
    Table *old = g_table.load(std::memory_order_relaxed);
    const size_t capacity = old != nullptr ? old->mask + 1 : 0;
    if (old != nullptr && (g_used + 1) * 2 <= capacity) {
        return true;
    }
    std::vector<Key> keys;
    for (size_t i = 0; i < capacity; ++i) {
        Key v = old->slots[i].load(std::memory_order_relaxed);
        if (v != kEmpty && v != kRemoved) {
            keys.push_back(v);
        }
    }
    g_used = 0;
    if (old == nullptr || (g_live + 1) * 4 > capacity) {
        Table *bigger = NewTable(old != nullptr ? capacity * 2 : kFirstCapacity);
        if (bigger == nullptr) {
            return false;
        }
        for (Key key : keys) {
            Insert_unlocked(bigger, key);
        }
        bigger->previous = old;
        g_table.store(bigger, std::memory_order_release);
        return true;
    }
    g_sequence.fetch_add(1, std::memory_order_acq_rel);  // odd: readers that overlap retry
    for (size_t i = 0; i < capacity; ++i) {
        old->slots[i].store(kEmpty, std::memory_order_relaxed);
    }
    for (Key key : keys) {
        Insert_unlocked(old, key);
    }
    g_sequence.fetch_add(1, std::memory_order_release);
    return true;
}

const char *KindName(tavo::HandleKind kind) {
    switch (kind) {
    case tavo::HandleKind::kCompositor:
        return "compositor";
    case tavo::HandleKind::kVideoSource:
        return "video source";
    case tavo::HandleKind::kMixer:
        return "mixer";
    case tavo::HandleKind::kAudioSource:
        return "audio source";
    case tavo::HandleKind::kEnhancer:
        return "speech enhancer";
    case tavo::HandleKind::kResampleCtx:
        return "resampling context";
    case tavo::HandleKind::kVideoOutFrame:
        return "output frame";
    case tavo::HandleKind::kWaterMark:
        return "watermark";
    case tavo::HandleKind::kAudioFrame:
        return "audio frame";
    }
    return "object";
}

const char *KindTag(tavo::HandleKind kind) {
    return kind == tavo::HandleKind::kCompositor || kind == tavo::HandleKind::kVideoSource ||
                   kind == tavo::HandleKind::kVideoOutFrame || kind == tavo::HandleKind::kWaterMark
               ? "TAVO_VPLS"
               : "TAVO_AUDIOPROC";
}

}  // namespace

namespace tavo {

bool RegisterHandle(HandleKind kind, const void *handle) {
    const Key key = KeyOf(kind, handle);
    if (handle == nullptr || key == 0 || (reinterpret_cast<uintptr_t>(handle) & kAlignMask) != 0) {
        return false;
    }
    std::lock_guard<std::mutex> lock(g_writeMutex);
    Table *table = g_table.load(std::memory_order_relaxed);
    if (table != nullptr && table->slots[Probe(table, key)].load(std::memory_order_relaxed) == key) {
        return true;  // already registered
    }
    if (!MakeRoom_unlocked()) {
        return false;
    }
    Insert_unlocked(g_table.load(std::memory_order_relaxed), key);
    ++g_live;
    return true;
}

}  // namespace tavo

namespace {

// Removes the key; true when it was there. Must be called with g_writeMutex held.
bool Take_unlocked(Key key) {
    Table *table = g_table.load(std::memory_order_relaxed);
    if (key == 0 || table == nullptr) {
        return false;
    }
    std::atomic<Key> &slot = table->slots[Probe(table, key)];
    if (slot.load(std::memory_order_relaxed) != key) {
        return false;
    }
    slot.store(kRemoved, std::memory_order_release);
    --g_live;
    return true;
}

bool Live_unlocked(Key key) {
    const Table *table = g_table.load(std::memory_order_relaxed);
    return key != 0 && table != nullptr && table->slots[Probe(table, key)].load(std::memory_order_relaxed) == key;
}

void LogRefused(tavo::HandleKind kind, const void *handle, const char *function, int line) {
    Rilo_LogPrintf(function, line, KindTag(kind), RILO_LOG_WARNING | RILO_LOG_RATE_LIMITED,
                   "%s 0x%" PRIxPTR " refused: deleted or never created", KindName(kind),
                   reinterpret_cast<uintptr_t>(handle));
}

constexpr int32_t kGateOpen = 0;
constexpr int32_t kGateClosing = 1;
constexpr int32_t kGateClosed = 2;

}  // namespace

namespace tavo {

bool TakeHandle(HandleKind kind, const void *handle) {
    if (handle == nullptr) {
        return false;
    }
    std::lock_guard<std::mutex> lock(g_writeMutex);
    return Take_unlocked(KeyOf(kind, handle));
}

bool TakeHandleAt(HandleKind kind, const void *handle, const char *function, int line) {
    if (handle == nullptr) {
        return false;
    }
    if (TakeHandle(kind, handle)) {
        return true;
    }
    LogRefused(kind, handle, function, line);
    return false;
}

bool IsLiveHandle(HandleKind kind, const void *handle) {
    if (handle == nullptr) {
        return false;
    }
    const Key key = KeyOf(kind, handle);
    if (key == 0) {
        return false;
    }
    for (;;) {
        const uint64_t before = g_sequence.load(std::memory_order_acquire);
        const Table *table = g_table.load(std::memory_order_acquire);
        if (table == nullptr) {
            return false;
        }
        // The slot loads are acquire loads, so the second count is read after them.
        const bool found = (before & 1) == 0 && table->slots[Probe(table, key)].load(std::memory_order_acquire) == key;
        if ((before & 1) == 0 && g_sequence.load(std::memory_order_relaxed) == before) {
            return found;
        }
    }
}

bool CheckHandleAt(HandleKind kind, const void *handle, const char *function, int line) {
    if (handle == nullptr) {
        return false;
    }
    if (IsLiveHandle(kind, handle)) {
        return true;
    }
    LogRefused(kind, handle, function, line);
    return false;
}

CallHold::CallHold(HandleKind kind, const void *handle, CallGate *gate, const char *function, int line)
    : kind_(kind), handle_(handle), gate_(gate), function_(function), line_(line), held_(false) {
    if (handle == nullptr) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(g_writeMutex);
        // Live under the mutex: the gate is read only while the object cannot be freed.
        if (Live_unlocked(KeyOf(kind, handle)) && gate->state == kGateOpen) {
            gate->calls += 1;
            held_ = true;
        }
    }
    if (!held_) {
        LogRefused(kind, handle, function, line);
    }
}

CallHold::~CallHold() {
    if (!held_) {
        return;
    }
    std::lock_guard<std::mutex> lock(g_writeMutex);
    gate_->calls -= 1;
    if (gate_->state != kGateOpen) {
        g_callsLeft.notify_all();
    }
}

bool CallHold::Close() {
    std::unique_lock<std::mutex> lock(g_writeMutex);
    held_ = false;  // this call leaves here, whatever comes of it
    gate_->calls -= 1;
    if (!Take_unlocked(KeyOf(kind_, handle_))) {
        if (gate_->state != kGateOpen) {
            g_callsLeft.notify_all();
        }
        lock.unlock();
        LogRefused(kind_, handle_, function_, line_);
        return false;
    }
    gate_->state = kGateClosing;
    g_callsLeft.wait(lock, [this] { return gate_->calls == 0; });
    return true;
}

void CallHold::Detach() {
    std::lock_guard<std::mutex> lock(g_writeMutex);
    gate_->calls -= 1;
    gate_->detached += 1;
    held_ = false;
    if (gate_->state != kGateOpen) {
        g_callsLeft.notify_all();
    }
}

bool CallHold::Reattach(void *record) {
    bool freeRecord = false;
    {
        std::lock_guard<std::mutex> lock(g_writeMutex);
        gate_->detached -= 1;
        if (gate_->state == kGateOpen) {
            gate_->calls += 1;
            held_ = true;
            return true;
        }
        freeRecord = gate_->state == kGateClosed && gate_->detached == 0;
    }
    if (freeRecord) {
        free(record);  // its deletion is over and left the record to the last detached call
    }
    return false;
}

bool CloseGate(CallGate *gate) {
    std::lock_guard<std::mutex> lock(g_writeMutex);
    gate->state = kGateClosed;
    return gate->detached == 0;
}

}  // namespace tavo
