// Logging: Rilo_LogPrintf drops lines above the level, formats the rest into one record,
// rate-limits the marked ones and hands the record to the sink, or to the capture list while
// a test captures (the capture sees every level).
//
// Any thread logs; any thread may replace the sink. Locks:
// - g_sinkLock (a reader-preferring rwlock): read-held while a sink runs, so that sinks run
//   in parallel and a sink that waits on a lock of its host cannot stall other loggers;
//   write-held while Rilo_LogSetSink swaps g_sink/g_sinkUser, so that once it returns the
//   old sink is no longer running.
// - g_rateMutex: the rate table; taken alone, before the sink runs.
// - g_captureMutex: the captured records; taken alone.
// A sink that logs again reaches the default sink directly, never its own caller.

#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <string>

#include "base/rilo.h"
#include "rilo_internal.h"
#include "rilo_seams.h"

namespace {

// ---- Sink ----

pthread_rwlock_t g_sinkLock = PTHREAD_RWLOCK_INITIALIZER;
RiloLogSink g_sink = nullptr;  // null: the default sink
void *g_sinkUser = nullptr;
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

// One line per call: wall-clock time, level, tag, function:line, text.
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

void RunSink(const RiloLogRecord *r) {
    if (t_inSink) {
        DefaultSink(nullptr, r);
        return;
    }
    pthread_rwlock_rdlock(&g_sinkLock);
    RiloLogSink sink = g_sink != nullptr ? g_sink : DefaultSink;
    t_inSink = true;
    sink(g_sinkUser, r);
    t_inSink = false;
    pthread_rwlock_unlock(&g_sinkLock);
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
        return rilo::kFail;  // the write lock would wait for this very thread's read lock
    }
    pthread_rwlock_wrlock(&g_sinkLock);
    g_sink = sink;
    g_sinkUser = sink != nullptr ? user : nullptr;
    pthread_rwlock_unlock(&g_sinkLock);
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
