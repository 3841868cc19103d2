// Logging and its sinks, the clock, heap helpers, start-up and modules, and the test seams
// the other suites rely on (capture, settable clock, failure injection, call trace).

#include <gtest/gtest.h>

#include <ctype.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/rilo.h"
#include "rilo_testing.h"

namespace {

// Tests multiply by this to turn milliseconds into the nanosecond deadlines the clock calls take,
// and divide by it to get whole milliseconds back.
constexpr int64_t kMs = 1000000;  // clock ticks (ns) per millisecond

// Runs fn with stderr going to a temporary file and returns what was written.
template <typename Fn> std::string CaptureStderr(Fn fn) {
    // Text already buffered must go out to the real stderr first, or it would land in the
    // temporary file and be taken for output of fn.
    fflush(stderr);
    FILE *tmp = tmpfile();
    // The swap is made on descriptor 2, not on the stream, so it catches output from every thread.
    // The duplicate keeps the real stderr open until it is put back.
    int saved = dup(2);
    dup2(fileno(tmp), 2);
    fn();
    // This flush must come before descriptor 2 is restored, otherwise text still buffered from fn
    // would be printed instead of captured.
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::string text;
    // Descriptor 2 was a duplicate of the file's own descriptor and shares its position, which now
    // stands after the written text. Reading has to start from the beginning.
    rewind(tmp);
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, tmp)) > 0) {
        text.append(buf, n);
    }
    fclose(tmp);
    return text;
}

// "hh:mm:ss.mmm"
bool IsTimeOfDay(const std::string &s) {
    // A '0' in the shape stands for any digit and every other character for itself. "12:34:56.789"
    // passes and "1:02:03.004" fails on length. Ranges are not checked, so "99:99:99.999" passes
    // too.
    const char *shape = "00:00:00.000";
    if (s.size() != strlen(shape)) {
        return false;
    }
    for (size_t i = 0; i < s.size(); ++i) {
        if (shape[i] == '0' ? !isdigit(static_cast<unsigned char>(s[i])) : s[i] != shape[i]) {
            return false;
        }
    }
    return true;
}

// A line counts only once its newline is found: "a\nb" gives just "a". A test that checks the
// number of lines therefore also checks that the last one was ended.
std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
        lines.push_back(text.substr(start, nl - start));
    }
    return lines;
}

// What a recording sink received, in order of arrival. RecordingSink fills both vectors, so an
// index means the same record in each; RecordingSinkQuiet leaves levels empty.
struct SinkLog {
    std::vector<std::string> texts;
    std::vector<int> levels;
};

// Unlike RecordingSink it does not log in turn, so the texts can be compared exactly with the
// lines a test sent.
void RecordingSinkQuiet(void *user, const RiloLogRecord *r) {
    static_cast<SinkLog *>(user)->texts.push_back(r->text);
}

class SeamTest : public ::testing::Test {
  protected:
    // Most tests here send lines at the info level, which the warning level restored in TearDown
    // would hold back.
    void SetUp() override { Rilo_LogSetLevel(RILO_LOG_INFO); }
    // The level, capture, clock, injected failures, trace and sink belong to the process, not to
    // the fixture, so each is put back for the next test. This also runs after a failed ASSERT has
    // left a test early, when the sink may still point at a SinkLog that no longer exists.
    void TearDown() override {
        Rilo_LogSetLevel(RILO_LOG_WARNING);
        RiloTest_LogCaptureStop();
        RiloTest_LogClear();
        RiloTest_ClockReal();
        RiloTest_FailReset();
        RiloTest_TraceStop();
        Rilo_LogSetSink(nullptr, nullptr);
    }
};

TEST_F(SeamTest, DefaultSinkWritesOneLineWithTimeLevelTagFunctionAndLine) {
    std::string out = CaptureStderr([] {
        Rilo_LogPrintf("Quen_SysInit", 42, "PID_BASE", RILO_LOG_ERROR, "call fun:(%s) err<%d>", "Rilo_SysInit", -1);
        // The 3000 characters show that a long message arrives whole and still makes a single
        // line.
        Rilo_LogPrintf("Tavo_AudioProc_CreateObj", 7, "RILO_LIST", RILO_LOG_INFO, "%s", std::string(3000, 'x').c_str());
    });
    std::vector<std::string> lines = Lines(out);
    ASSERT_EQ(2u, lines.size()) << out;
    EXPECT_TRUE(IsTimeOfDay(lines[0].substr(0, 12))) << lines[0];
    EXPECT_EQ(" ERROR [PID_BASE] Quen_SysInit:42: call fun:(Rilo_SysInit) err<-1>", lines[0].substr(12));
    EXPECT_NE(std::string::npos,
              lines[1].find("INFO  [RILO_LIST] Tavo_AudioProc_CreateObj:7: " + std::string(3000, 'x')));
}

// Milliseconds since local midnight of a wall-clock reading.
int64_t LocalMsOfDay(const struct timespec &t) {
    // The stamp is in local time, so the reading is broken down the same way. 01:02:03 and 4 ms
    // gives ((1 * 60 + 2) * 60 + 3) * 1000 + 4 = 3723004.
    struct tm local;
    localtime_r(&t.tv_sec, &local);
    return ((local.tm_hour * 60 + local.tm_min) * 60 + local.tm_sec) * int64_t{1000} + t.tv_nsec / kMs;
}

TEST_F(SeamTest, DefaultSinkStampsTheWallClockTimeOfDay) {
    constexpr int64_t kDayMs = 86400 * int64_t{1000};
    constexpr int64_t kSlackMs = 3000;
    // The library's clock is far from any time of day, so a stamp taken from it shows.
    RiloTest_ClockSet(1);
    struct timespec before, after;
    clock_gettime(CLOCK_REALTIME, &before);
    std::string out = CaptureStderr([] { Rilo_LogPrintf("F", 1, "T", RILO_LOG_WARNING, "stamped"); });
    clock_gettime(CLOCK_REALTIME, &after);
    std::vector<std::string> lines = Lines(out);
    ASSERT_EQ(1u, lines.size()) << out;
    const std::string stamp = lines[0].substr(0, 12);
    ASSERT_TRUE(IsTimeOfDay(stamp)) << lines[0];
    // The fields sit at fixed places in "hh:mm:ss.mmm": 0, 3, 6 and 9. The shape check above must
    // come first, because std::stoi throws on text that is not a number.
    const int64_t stampMs =
        ((std::stoi(stamp.substr(0, 2)) * 60 + std::stoi(stamp.substr(3, 2))) * 60 + std::stoi(stamp.substr(6, 2))) *
            int64_t{1000} +
        std::stoi(stamp.substr(9, 3));
    // Distance from the reading before the call, across midnight if need be.
    int64_t sinceBefore = (stampMs - LocalMsOfDay(before) + kDayMs) % kDayMs;
    // Adding a day before the remainder keeps the distance from going negative. A reading at
    // 23:59:59.900 and a stamp at 00:00:00.100 give 100 - 86399900 + 86400000 = 200 ms. A stamp 5
    // ms before the reading gives 86399995, over half a day, which this turns into -5.
    if (sinceBefore > kDayMs / 2) {
        sinceBefore -= kDayMs;
    }
    // The nanosecond part may be negative and then corrects the seconds: from 0.9 s to 1.1 s it is
    // 1000 - 800 = 200 ms.
    const int64_t callMs = (after.tv_sec - before.tv_sec) * int64_t{1000} + (after.tv_nsec - before.tv_nsec) / kMs;
    EXPECT_GE(sinceBefore, -kSlackMs) << stamp;
    EXPECT_LE(sinceBefore, callMs + kSlackMs) << stamp;
}

TEST_F(SeamTest, LinesAboveTheLevelNeverReachTheSink) {
    // Each row lists what must get through at that level. Level 0 silences even errors, and the
    // marked line "r" follows the same level rule as the plain info line.
    const struct {
        int level;
        std::vector<std::string> shown;
    } cases[] = {
        {0, {}},
        {RILO_LOG_ERROR, {"e"}},
        {RILO_LOG_WARNING, {"e", "w"}},
        {RILO_LOG_INFO, {"e", "w", "i", "r"}},
    };
    // On a set clock the rate window moves only when the test advances it, however slowly the loop
    // runs.
    RiloTest_ClockSet(1000);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.level);
        Rilo_LogSetLevel(c.level);
        EXPECT_EQ(c.level, Rilo_LogGetLevel());
        RiloTest_ClockAdvance(1000);  // a fresh rate window for the marked line
        SinkLog log;
        ASSERT_EQ(0, Rilo_LogSetSink(RecordingSinkQuiet, &log));
        Rilo_LogPrintf("F", 1, "T", RILO_LOG_ERROR, "e");
        Rilo_LogPrintf("F", 2, "T", RILO_LOG_WARNING, "w");
        Rilo_LogPrintf("F", 3, "T", RILO_LOG_INFO, "i");
        Rilo_LogPrintf("F", 4, "T", RILO_LOG_INFO | RILO_LOG_RATE_LIMITED, "r");
        // The log lives for one pass of the loop, so the sink pointing at it has to go before the
        // pass ends.
        Rilo_LogSetSink(nullptr, nullptr);
        EXPECT_EQ(c.shown, log.texts);
    }
}

TEST_F(SeamTest, DefaultSinkRateLimitsOnlyMarkedLines) {
    RiloTest_ClockSet(50000);
    // Both windows run the same two calls, so the marked lines of the second run count as similar
    // to those of the first.
    auto logBoth = [] {
        for (int i = 0; i < 10; ++i) {
            Rilo_LogPrintf("Slim", 1, "TAVO_VPLS", 0x44, "too many %d", i);
            Rilo_LogPrintf("Plain", 2, "TAVO_VPLS", RILO_LOG_INFO, "plain %d", i);
        }
    };
    std::vector<std::string> first = Lines(CaptureStderr(logBoth));
    RiloTest_ClockAdvance(1000);  // the next window
    std::vector<std::string> second = Lines(CaptureStderr(logBoth));

    // Counts the lines that contain the needle, not its occurrences; each comparison adds 0 or 1.
    auto count = [](const std::vector<std::string> &lines, const char *needle) {
        size_t n = 0;
        for (const std::string &l : lines) {
            n += l.find(needle) != std::string::npos;
        }
        return n;
    };
    EXPECT_EQ(1u, count(first, "too many"));
    EXPECT_EQ(10u, count(first, "plain"));
    // Ten marked calls in the first window print one line and drop nine. That number is reported
    // on the first line to pass in the next window, whose own counter i has started again at 0.
    EXPECT_EQ(1u, count(second, "too many 0 (9 similar lines dropped)"));
    EXPECT_EQ(1u, count(second, "too many"));
    EXPECT_EQ(10u, count(second, "plain"));
}

void RecordingSink(void *user, const RiloLogRecord *r) {
    auto *log = static_cast<SinkLog *>(user);
    log->texts.push_back(std::string(r->tag) + "|" + r->function + "|" + r->text);
    log->levels.push_back(r->level);
    // Only the first record triggers the nested line. Were that line sent back to this sink, it
    // would be stored as a further record and upset the count the test expects, but it could not
    // recurse without end.
    if (log->texts.size() == 1) {
        // A sink that logs reaches the default sink, not itself.
        Rilo_LogPrintf("RecordingSink", 1, "TEST", RILO_LOG_INFO, "nested");
    }
}

TEST_F(SeamTest, ReplacedSinkGetsEveryRecordUntilRestored) {
    SinkLog log;
    Rilo_LogSetSink(RecordingSink, &log);
    std::string err = CaptureStderr([] {
        Rilo_LogPrintf("F", 3, "TAG", RILO_LOG_WARNING, "%s scheduleTime exceed:%s", "TAVO_VPLS", ",{61ms}");
        Rilo_LogPrintf(nullptr, 4, nullptr, RILO_LOG_INFO, "anonymous");
        Rilo_LogPrintf("F", 5, "TAG", RILO_LOG_INFO, nullptr);
    });
    Rilo_LogSetSink(nullptr, nullptr);
    Rilo_LogPrintf("F", 6, "TAG", RILO_LOG_INFO, "after");
    // Three calls are made with the sink in place, but the one with a null format yields no
    // record. The null function and tag of the second arrive as "?", so the sink can build strings
    // from them. "after" is logged once the default sink is back.
    ASSERT_EQ(2u, log.texts.size());
    EXPECT_EQ("TAG|F|TAVO_VPLS scheduleTime exceed:,{61ms}", log.texts[0]);
    EXPECT_EQ(RILO_LOG_WARNING, log.levels[0]);
    EXPECT_EQ("?|?|anonymous", log.texts[1]);
    // The nested line was printed to stderr, so it went through the default sink while the
    // replacement was still installed.
    EXPECT_NE(std::string::npos, err.find("RecordingSink:1: nested"));
}

TEST_F(SeamTest, CaptureRecordsInsteadOfPrinting) {
    std::string err = CaptureStderr([] {
        RiloTest_LogCaptureStart();
        Rilo_LogPrintf("Quen_SysInit", 10, "PID_BASE", RILO_LOG_INFO, "%s sdk init", "V2.7.0-win");
        Rilo_LogPrintf("Tavo_AudioProc_CreateObj", 11, "RILO_LIST", RILO_LOG_INFO, "list 0x%x init", 0x1234);
        // The capture also takes lines from other threads. Joining inside the captured block makes
        // sure the third record is in before the records are counted.
        std::thread([] { Rilo_LogPrintf("Worker", 12, "PID_BASE", RILO_LOG_WARNING, "from a thread"); }).join();
    });
    EXPECT_EQ("", err);
    ASSERT_EQ(3u, RiloTest_LogCount());
    // Records are numbered from 0 in the order logged, so 1 is the second line and 3 lies past the
    // end.
    const RiloLogRecord *r = RiloTest_LogAt(1);
    ASSERT_NE(nullptr, r);
    EXPECT_STREQ("Tavo_AudioProc_CreateObj", r->function);
    EXPECT_EQ(11, r->line);
    EXPECT_STREQ("RILO_LIST", r->tag);
    EXPECT_EQ(RILO_LOG_INFO, r->level);
    EXPECT_STREQ("list 0x1234 init", r->text);
    EXPECT_EQ(nullptr, RiloTest_LogAt(3));
    // A null tag or text matches anything, and when both are given both must match. "PID_BASE"
    // finds the first line and the thread's.
    EXPECT_EQ(2u, RiloTest_LogCountMatching("PID_BASE", nullptr));
    // "init 0x" finds nothing, because the text reads "list 0x1234 init"; "sdk init" finds one
    // line, so the sum is 1.
    EXPECT_EQ(1u, RiloTest_LogCountMatching(nullptr, "init 0x") + RiloTest_LogCountMatching(nullptr, "sdk init"));
    EXPECT_EQ(0u, RiloTest_LogCountMatching("RILO_LIST", "sdk"));

    RiloTest_LogCaptureStop();
    std::string after = CaptureStderr([] { Rilo_LogPrintf("F", 1, "T", RILO_LOG_INFO, "printed again"); });
    EXPECT_NE(std::string::npos, after.find("printed again"));
    EXPECT_EQ(3u, RiloTest_LogCount());  // still readable after the stop
    RiloTest_LogClear();
    EXPECT_EQ(0u, RiloTest_LogCount());
}

TEST_F(SeamTest, RealClockIsOneMonotonicCounterThatSleepsReachTheirDeadline) {
    const int64_t a = Rilo_GetPreciseNsTime();
    const uint64_t aMs = Rilo_GetPreciseMsTime();
    // The nanosecond reading was taken first, so the later millisecond reading cannot be smaller
    // if both come from one counter.
    EXPECT_GE(aMs, static_cast<uint64_t>(a / kMs));  // the ms clock reads the same counter
    Rilo_Sleep(2);
    const int64_t b = Rilo_GetPreciseNsTime();
    EXPECT_GE(b - a, 2 * kMs);
    EXPECT_LE(Rilo_GetPreciseMsTime(), static_cast<uint64_t>(Rilo_GetPreciseNsTime() / kMs));
    // Multiplying before dividing keeps the half: 3 * 1000000 / 2 is 1.5 ms, while 3 / 2 would
    // already be cut to 1.
    const int64_t deadline = b + 3 * kMs / 2;
    Rilo_SleepUntilNs(deadline);
    EXPECT_GE(Rilo_GetPreciseNsTime(), deadline);
    Rilo_SleepUntilNs(a);  // long past: returns at once
    Rilo_Sleep(0);
}

// Sleeps and time-limited waits end soon after their deadline, not at the scheduler's next tick
// (15.6 ms on Windows without a high-resolution timer): the median lateness of 1.5 ms waits
// stays under a bound generous for a loaded machine and far below a tick.
TEST_F(SeamTest, SleepsAndTimedWaitsEndSoonAfterTheirDeadline) {
    uintptr_t sem = 0;
    ASSERT_EQ(0, Rilo_SemCreate(&sem));
    // With an odd number of rounds, index 21 / 2 = 10 is the exact middle of the sorted values. Up
    // to ten rounds may be held up by a busy machine without failing the test.
    constexpr int kRounds = 21;
    std::vector<int64_t> sleepLate, waitLate;
    for (int i = 0; i < kRounds; ++i) {
        int64_t deadline = Rilo_GetPreciseNsTime() + 3 * kMs / 2;
        Rilo_SleepUntilNs(deadline);
        sleepLate.push_back(Rilo_GetPreciseNsTime() - deadline);
        deadline = Rilo_GetPreciseNsTime() + 3 * kMs / 2;
        // Nobody posts this semaphore, so every wait must run out, which is reported as 1.
        EXPECT_EQ(1, Rilo_SemWaitUntilNs(&sem, deadline));
        waitLate.push_back(Rilo_GetPreciseNsTime() - deadline);
    }
    Rilo_SemDelete(&sem);
    for (std::vector<int64_t> *late : {&sleepLate, &waitLate}) {
        std::sort(late->begin(), late->end());
        EXPECT_GE(late->front(), 0);               // never early
        EXPECT_LT((*late)[kRounds / 2], 4 * kMs);  // the median
    }
}

TEST_F(SeamTest, SettableClockMovesOnlyWhenToldOrWhenAWaitRunsOut) {
    // Every step below builds on the one before: 1000, 1040 after the sleep, 1045 after the
    // advance, then 1045.5, which the millisecond clock still reads as 1045.
    RiloTest_ClockSet(1000);
    EXPECT_EQ(1000u, Rilo_GetPreciseMsTime());
    EXPECT_EQ(1000 * kMs, Rilo_GetPreciseNsTime());
    Rilo_Sleep(40);  // no real wait: the set clock moves on
    EXPECT_EQ(1040u, Rilo_GetPreciseMsTime());
    RiloTest_ClockAdvance(5);
    EXPECT_EQ(1045u, Rilo_GetPreciseMsTime());
    RiloTest_ClockAdvanceNs(kMs / 2);
    EXPECT_EQ(1045u, Rilo_GetPreciseMsTime());  // whole ms of the same counter
    Rilo_SleepUntilNs(1050 * kMs);
    EXPECT_EQ(1050 * kMs, Rilo_GetPreciseNsTime());
    Rilo_SleepUntilNs(10 * kMs);  // never backwards
    EXPECT_EQ(1050 * kMs, Rilo_GetPreciseNsTime());
    // The latency is added to the deadline when a sleep ends, imitating a late wake-up: a sleep
    // until 1060 ms leaves the clock 100 ns past it.
    RiloTest_ClockSetWakeLatencyNs(100);
    Rilo_SleepUntilNs(1060 * kMs);
    EXPECT_EQ(1060 * kMs + 100, Rilo_GetPreciseNsTime());

    RiloTest_ClockReal();
    const int64_t before = Rilo_GetPreciseNsTime();
    Rilo_SleepUntilNs(before + kMs);  // the latency went with the set clock
    EXPECT_GE(Rilo_GetPreciseNsTime(), before + kMs);
}

// A worker that took its deadline on a set clock running ahead must not sleep out the lead
// when the test hands the clock back to real time.
TEST_F(SeamTest, RealClockResumesFromASetClockAheadOfIt) {
    // One hour in nanoseconds, far more than the test can take, so a clock that fell back to the
    // real counter could not be mistaken for one that carried on.
    const int64_t lead = 3600 * 1000 * kMs;
    RiloTest_ClockSetNs(Rilo_GetPreciseNsTime() + lead);
    Rilo_Sleep(20);
    const int64_t set = Rilo_GetPreciseNsTime();
    RiloTest_ClockReal();
    const int64_t resumed = Rilo_GetPreciseNsTime();
    ASSERT_GE(resumed, set);  // never backwards
    // The clock may move on by the real time spent here, but must not add the lead a second time.
    EXPECT_LT(resumed - set, lead / 2);

    uintptr_t sem = 0;
    ASSERT_EQ(0, Rilo_SemCreate(&sem));
    // The time is taken from the standard library, since the library's own clock is what is being
    // tested. Had it dropped back by the hour, the two waits below would last about that long
    // instead of a few milliseconds.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(1, Rilo_SemWaitUntilNs(&sem, set + 5 * kMs));
    Rilo_SleepUntilNs(set + 10 * kMs);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_GE(Rilo_GetPreciseNsTime(), set + 10 * kMs);
    Rilo_SemDelete(&sem);
}

TEST_F(SeamTest, SemaphoreWaitToADeadlineRunsOnTheOneClock) {
    uintptr_t sem = 0;
    ASSERT_EQ(0, Rilo_SemCreate(&sem));
    // Real clock: a deadline in the past is a plain test, a near one runs out, a post is taken.
    EXPECT_EQ(1, Rilo_SemWaitUntilNs(&sem, Rilo_GetPreciseNsTime() - kMs));
    const int64_t deadline = Rilo_GetPreciseNsTime() + 2 * kMs;
    EXPECT_EQ(1, Rilo_SemWaitUntilNs(&sem, deadline));
    EXPECT_GE(Rilo_GetPreciseNsTime(), deadline);
    std::thread poster([&] { Rilo_SemPost(&sem); });
    // The post may come before or after the wait begins. The semaphore keeps its count, so the
    // wait returns 0 either way and does not use up its 10 seconds.
    EXPECT_EQ(0, Rilo_SemWaitUntilNs(&sem, Rilo_GetPreciseNsTime() + 10000 * kMs));
    poster.join();

    // Test clock: no real wait; running out moves the clock to the deadline.
    RiloTest_ClockSet(500);
    EXPECT_EQ(1, Rilo_SemWaitUntilNs(&sem, 3000 * kMs));
    EXPECT_EQ(3000u, Rilo_GetPreciseMsTime());
    // The post comes before the wait, so the wait finds it at once and has no reason to move the
    // set clock to 9000.
    Rilo_SemPost(&sem);
    EXPECT_EQ(0, Rilo_SemWaitUntilNs(&sem, 9000 * kMs));
    EXPECT_EQ(3000u, Rilo_GetPreciseMsTime());  // taken at once: the clock stays

    uintptr_t none = 0;
    // A handle of 0 gives -1, which a caller can tell from 0 for a post taken and 1 for a deadline
    // reached.
    EXPECT_EQ(-1, Rilo_SemWaitUntilNs(&none, 0));
    Rilo_SemDelete(&sem);
}

TEST_F(SeamTest, FailureInjectionSkipsThenFailsCountCalls) {
    // Two calls pass, the next two fail, and after that the injection is used up, which gives the
    // six results below.
    RiloTest_FailAfter(RILO_FAIL_MALLOC, 2, 2);
    std::vector<bool> failed;
    for (int i = 0; i < 6; ++i) {
        void *p = Rilo_Malloc(8);
        failed.push_back(p == nullptr);
        free(p);
    }
    EXPECT_EQ((std::vector<bool>{false, false, true, true, false, false}), failed);

    RiloTest_FailAfter(RILO_FAIL_MALLOC, 0, -1);  // from now on, every call
    // The clearing and string-copying helpers fail under the same injection as Rilo_Malloc, so one
    // setting covers all three.
    EXPECT_EQ(nullptr, Rilo_MallocClr(8));
    EXPECT_EQ(nullptr, Rilo_StrCpyAlloc("x"));
    EXPECT_EQ(nullptr, Rilo_Malloc(8));
    RiloTest_FailReset();
    void *p = Rilo_Malloc(8);
    EXPECT_NE(nullptr, p);
    free(p);
}

TEST_F(SeamTest, HeapHelpersAndFormatting) {
    auto *zeros = static_cast<unsigned char *>(Rilo_MallocClr(64));
    ASSERT_NE(nullptr, zeros);
    for (int i = 0; i < 64; ++i) {
        ASSERT_EQ(0, zeros[i]);
    }
    // Blocks from these helpers are plain heap memory and go back with free, not with
    // Rilo_MemFree.
    free(zeros);
    char *copy = Rilo_StrCpyAlloc("TAVO_VPLS");
    ASSERT_NE(nullptr, copy);
    EXPECT_STREQ("TAVO_VPLS", copy);
    free(copy);
    // A size of 0 gives null every time, where the standard malloc may return either null or a
    // pointer.
    EXPECT_EQ(nullptr, Rilo_Malloc(0));
    EXPECT_EQ(nullptr, Rilo_MallocClr(0));
    EXPECT_EQ(nullptr, Rilo_StrCpyAlloc(nullptr));

    char entry[20];
    EXPECT_EQ(7, Rilo_Vsnprintf(entry, sizeof entry, ",{%dms}", 47));
    EXPECT_STREQ(",{47ms}", entry);
    char tiny[4];
    // The buffer holds three characters and the terminator, so ",{47ms}" is cut to ",{4", yet the
    // result is still the full length of 7. A result not below the buffer size means the text was
    // cut.
    EXPECT_EQ(7, Rilo_Vsnprintf(tiny, sizeof tiny, ",{%dms}", 47));  // snprintf: the length it wanted
    EXPECT_STREQ(",{4", tiny);
    // A null buffer of size 0 just measures the text. With any other size there is nowhere to
    // write, so the next call gets -1.
    EXPECT_EQ(7, Rilo_Vsnprintf(nullptr, 0, ",{%dms}", 47));
    EXPECT_EQ(-1, Rilo_Vsnprintf(nullptr, 8, "x"));
    EXPECT_EQ(-1, Rilo_Vsnprintf(entry, sizeof entry, nullptr));
}

// The answer is 7 only when the message pointer came through, so one check shows both that the
// callback ran and that it was given the message.
int AnswerSeven(void *msg) {
    return msg != nullptr ? 7 : 8;
}

TEST_F(SeamTest, StartUpModulesAndTheCallTrace) {
    RiloTest_TraceStart();
    // Registering needs a started system, so the same call fails here and succeeds after
    // Rilo_SysInit.
    EXPECT_NE(0, Rilo_PidRegister(0, "PID_BASE", 0, AnswerSeven));  // not started
    ASSERT_EQ(0, Rilo_SysInit("/work", "/cache"));
    EXPECT_EQ(1, RiloTest_SysStarted());
    ASSERT_EQ(0, Rilo_PidRegister(0, "PID_BASE", 0, AnswerSeven));
    EXPECT_NE(0, Rilo_PidRegister(0, "AGAIN", 0, AnswerSeven));  // taken
    EXPECT_NE(0, Rilo_PidRegister(1, "NOCB", 0, nullptr));
    char name[16];
    EXPECT_EQ(1, RiloTest_PidRegistered(0, name, sizeof name));
    EXPECT_STREQ("PID_BASE", name);
    int message = 0;
    EXPECT_EQ(7, RiloTest_PidSendMessage(0, &message));
    // No module is registered under 5, so no callback runs and the result is -1, which AnswerSeven
    // cannot return.
    EXPECT_EQ(-1, RiloTest_PidSendMessage(5, &message));
    Rilo_LogPrintf("F", 1, "T", RILO_LOG_INFO, "traced");  // a sink still prints it
    ASSERT_EQ(0, Rilo_PidUnregister(0));
    EXPECT_NE(0, Rilo_PidUnregister(0));
    Rilo_SysDestroy();
    EXPECT_EQ(0, RiloTest_SysStarted());
    RiloTest_TraceStop();
    Rilo_SysDestroy();  // not traced any more

    // Calls are listed in order whether they succeeded or not: four registrations, three of them
    // refused, and two removals, one refused. The RiloTest_ calls between them leave no entry, and
    // neither does the Rilo_SysDestroy after the trace stopped.
    const std::vector<std::string> expected = {"Rilo_PidRegister",   "Rilo_SysInit",       "Rilo_PidRegister",
                                               "Rilo_PidRegister",   "Rilo_PidRegister",   "Rilo_LogPrintf",
                                               "Rilo_PidUnregister", "Rilo_PidUnregister", "Rilo_SysDestroy"};
    std::vector<std::string> trace;
    for (size_t i = 0; i < RiloTest_TraceCount(); ++i) {
        trace.push_back(RiloTest_TraceAt(i));
    }
    EXPECT_EQ(expected, trace);
    EXPECT_EQ(nullptr, RiloTest_TraceAt(trace.size()));

    // One injected failure must leave the system not started and must not stand in the way of the
    // retry, which finds the injection used up.
    RiloTest_FailAfter(RILO_FAIL_SYS_INIT, 0, 1);
    EXPECT_NE(0, Rilo_SysInit(nullptr, nullptr));
    EXPECT_EQ(0, RiloTest_SysStarted());
    ASSERT_EQ(0, Rilo_SysInit(nullptr, nullptr));
    RiloTest_FailAfter(RILO_FAIL_PID_REGISTER, 0, 1);
    EXPECT_NE(0, Rilo_PidRegister(0, "PID_BASE", 0, AnswerSeven));
    // A null buffer of size 0 asks only whether the number is taken. The failed registration has
    // to leave it free.
    EXPECT_EQ(0, RiloTest_PidRegistered(0, nullptr, 0));
    Rilo_SysDestroy();
}

}  // namespace
