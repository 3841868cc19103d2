// Logging: Rilo_LogPrintf drops lines above the level, formats the rest into one record,
// rate-limits the marked ones and hands the record to the sink, or to the capture list while
// a test captures (the capture sees every level).
//
// Any thread logs; any thread may replace the sink. The sink in use lives in one of two
// slots, g_current the one in use; sinks run in parallel and take no lock of ours:
// - A logger counts itself into the slot it read (inFlight), checks that the slot is still
//   the current one (else it counts itself out and reads again), runs the slot's sink and
//   counts itself out.
// - Rilo_LogSetSink (one at a time, under g_swapMutex) fills the other slot, makes it current
//   and waits until the old slot's count falls to 0. No logger enters the old slot after the
//   switch, so the wait lasts at most one sink call per logging thread whatever the log
//   load, and once it returns the old sink is no longer running. The slot it fills was
//   drained by the swap before it, so no logger reads that slot's sink while it is written.
// - g_rateMutex: the rate table; taken alone, before the sink runs.
// - g_captureMutex: the captured records; taken alone.
// A sink that logs again reaches the default sink directly, never its own caller.

#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "base/rilo.h"
#include "rilo_internal.h"
#include "rilo_seams.h"

namespace {

// ---- Sink ----

struct SinkSlot {
    RiloLogSink sink;  // null: the default sink
    void *user;
    std::atomic<int> inFlight;  // loggers inside the slot, or about to back out of it
};

SinkSlot g_slots[2];
std::atomic<SinkSlot *> g_current{&g_slots[0]};
std::mutex g_swapMutex;
thread_local bool t_inSink = false;

std::atomic<int> g_maxLevel{RILO_LOG_WARNING};

// ---- Rate limit for level bit 0x40 ----

constexpr uint64_t kRateWindowMs = 1000;  // one line per call site and window
constexpr size_t kRateSlots = 64;

struct RateSlot {
    const char *function;  // call site: function name literal and line
    int line;
    uint64_t windowStartMs;
    uint32_t dropped;  // lines of this site dropped in the current window
};

std::mutex g_rateMutex;
RateSlot g_rateSlots[kRateSlots];

// Decides whether a rate-limited line is printed; *droppedBefore gets the number of lines of
// the same call site that were dropped since the last one printed.
bool RatePass(const RiloLogRecord *r, uint32_t *droppedBefore) {
    size_t slot = (reinterpret_cast<uintptr_t>(r->function) * 31u + static_cast<unsigned>(r->line)) % kRateSlots;
    std::lock_guard<std::mutex> lock(g_rateMutex);
    RateSlot &s = g_rateSlots[slot];
    *droppedBefore = 0;
    if (s.function != r->function || s.line != r->line || r->timeMs < s.windowStartMs ||
        r->timeMs - s.windowStartMs >= kRateWindowMs) {
        // A new window (or a call site taking the slot over) prints its first line.
        if (s.function == r->function && s.line == r->line) {
            *droppedBefore = s.dropped;
        }
        s = RateSlot{r->function, r->line, r->timeMs, 0};
        return true;
    }
    ++s.dropped;
    return false;
}

const char *LevelName(int level) {
    switch (level & ~RILO_LOG_RATE_LIMITED) {
    case RILO_LOG_ERROR:
        return "ERROR";
    case RILO_LOG_WARNING:
        return "WARN";
    case RILO_LOG_INFO:
        return "INFO";
    default:
        return "LOG";
    }
}

// One line per call: time, level, tag, function:line, text. The time is the local wall-clock
// time of day (CLOCK_REALTIME, to the millisecond) at which the line is written; the record's
// timeMs is the monotonic clock, which tells no time of day, and the test clock when set.
void DefaultSink(void *, const RiloLogRecord *r) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm local;
    localtime_r(&now.tv_sec, &local);
    char stamp[32];
    snprintf(stamp, sizeof stamp, "%02d:%02d:%02d.%03ld", local.tm_hour, local.tm_min, local.tm_sec,
             now.tv_nsec / 1000000);
    // stdio's stream lock keeps the line whole among threads.
    fprintf(stderr, "%s %-5s [%s] %s:%d: %s\n", stamp, LevelName(r->level), r->tag, r->function, r->line, r->text);
}

bool LevelShown(int level) {
    return (level & ~RILO_LOG_RATE_LIMITED) <= g_maxLevel.load(std::memory_order_relaxed);
}

// ---- Capture (test seam, in the test library only) ----

#ifdef TAVO_TEST_SEAMS

struct CapturedLog {
    std::string function;
    std::string tag;
    std::string text;
    RiloLogRecord record;  // points into the strings above
};

std::mutex g_captureMutex;
std::deque<CapturedLog> g_captured;  // a deque: appending never moves the records handed out
std::atomic<bool> g_capturing{false};

bool Capture(const RiloLogRecord *r) {
    if (!g_capturing.load(std::memory_order_acquire)) {
        return false;
    }
    std::lock_guard<std::mutex> lock(g_captureMutex);
    if (!g_capturing.load(std::memory_order_relaxed)) {
        return false;
    }
    g_captured.emplace_back();
    CapturedLog &c = g_captured.back();
    c.function = r->function;
    c.tag = r->tag;
    c.text = r->text;
    c.record = *r;
    c.record.function = c.function.c_str();
    c.record.tag = c.tag.c_str();
    c.record.text = c.text.c_str();
    return true;
}

bool Capturing() {
    return g_capturing.load(std::memory_order_acquire);
}
#else
bool Capture(const RiloLogRecord *) {
    return false;
}
bool Capturing() {
    return false;
}
#endif

// The current slot, with this thread counted in. Sequentially consistent on both sides: either
// the check here sees a swap's switch, or that swap's wait sees this thread's count.
SinkSlot *EnterCurrentSlot() {
    for (;;) {
        SinkSlot *slot = g_current.load();
        slot->inFlight.fetch_add(1);
        if (g_current.load() == slot) {
            return slot;
        }
        slot->inFlight.fetch_sub(1);  // a swap switched slots meanwhile
    }
}

void WaitUntilDrained(const SinkSlot *slot) {
    for (int spins = 0; slot->inFlight.load() != 0; ++spins) {
        if (spins < 64) {
            std::this_thread::yield();
        } else {
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    }
}

void RunSink(const RiloLogRecord *r) {
    if (t_inSink) {
        DefaultSink(nullptr, r);
        return;
    }
    SinkSlot *slot = EnterCurrentSlot();
    RiloLogSink sink = slot->sink != nullptr ? slot->sink : DefaultSink;
    t_inSink = true;
    sink(slot->user, r);
    t_inSink = false;
    slot->inFlight.fetch_sub(1);
}

// Level, rate limit, sink. A line that follows dropped ones of its call site says so.
void Deliver(RiloLogRecord *r) {
    if (Capture(r) || !LevelShown(r->level)) {
        return;
    }
    uint32_t dropped = 0;
    if ((r->level & RILO_LOG_RATE_LIMITED) && !RatePass(r, &dropped)) {
        return;
    }
    std::string noted;
    if (dropped > 0) {
        noted = std::string(r->text) + " (" + std::to_string(dropped) + " similar lines dropped)";
        r->text = noted.c_str();
    }
    RunSink(r);
}

}  // namespace

extern "C" {

void Rilo_LogPrintf(const char *function, int line, const char *tag, int level, const char *format, ...) {
    RILO_SEAM_TRACE("Rilo_LogPrintf");
    if (format == nullptr || (!LevelShown(level) && !Capturing())) {
        return;
    }
    char small[512];
    std::string large;
    const char *text = small;
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int needed = vsnprintf(small, sizeof small, format, args);
    if (needed < 0) {
        small[0] = '\0';
    } else if (static_cast<size_t>(needed) >= sizeof small) {
        large.resize(static_cast<size_t>(needed) + 1);
        vsnprintf(&large[0], large.size(), format, again);
        text = large.c_str();
    }
    va_end(again);
    va_end(args);

    RiloLogRecord record;
    record.timeMs = Rilo_GetPreciseMsTime();
    record.function = function != nullptr ? function : "?";
    record.line = line;
    record.tag = tag != nullptr ? tag : "?";
    record.level = level;
    record.text = text;
    Deliver(&record);
}

int Rilo_LogSetSink(RiloLogSink sink, void *user) {
    if (t_inSink) {
        return rilo::kFail;  // the wait would wait for this very call
    }
    std::lock_guard<std::mutex> lock(g_swapMutex);
    SinkSlot *old = g_current.load();
    SinkSlot *next = old == &g_slots[0] ? &g_slots[1] : &g_slots[0];
    next->sink = sink;
    next->user = sink != nullptr ? user : nullptr;
    g_current.store(next);
    WaitUntilDrained(old);
    return 0;
}

void Rilo_LogSetLevel(int maxLevel) {
    g_maxLevel.store(maxLevel, std::memory_order_relaxed);
}

int Rilo_LogGetLevel(void) {
    return g_maxLevel.load(std::memory_order_relaxed);
}

#ifdef TAVO_TEST_SEAMS

void RiloTest_LogCaptureStart(void) {
    std::lock_guard<std::mutex> lock(g_captureMutex);
    g_captured.clear();
    g_capturing.store(true, std::memory_order_release);
}

void RiloTest_LogCaptureStop(void) {
    std::lock_guard<std::mutex> lock(g_captureMutex);
    g_capturing.store(false, std::memory_order_release);
}

void RiloTest_LogClear(void) {
    std::lock_guard<std::mutex> lock(g_captureMutex);
    g_captured.clear();
}

size_t RiloTest_LogCount(void) {
    std::lock_guard<std::mutex> lock(g_captureMutex);
    return g_captured.size();
}

const RiloLogRecord *RiloTest_LogAt(size_t index) {
    std::lock_guard<std::mutex> lock(g_captureMutex);
    return index < g_captured.size() ? &g_captured[index].record : nullptr;
}

size_t RiloTest_LogCountMatching(const char *tag, const char *needle) {
    std::lock_guard<std::mutex> lock(g_captureMutex);
    size_t matches = 0;
    for (const CapturedLog &c : g_captured) {
        if ((tag == nullptr || c.tag == tag) && (needle == nullptr || c.text.find(needle) != std::string::npos)) {
            ++matches;
        }
    }
    return matches;
}

#endif  // TAVO_TEST_SEAMS

}  // extern "C"
