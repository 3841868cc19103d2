// The host's control of the log: the level, the host's sink, rate limiting on that sink, the
// TAVO_LOG_LEVEL texts, and the capture that sees every level whatever the host chose.

#include <stdio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/log_control.h"
#include "base/tavo_log.h"
#include "base_test_support.h"
#include "tavo/tavo_base.h"

namespace {

using Strings = std::vector<std::string>;

// What the host's sink has received. The mutex guards both vectors, and Lines() returns a copy so
// that a test can compare it without holding the lock.
struct HostLog {
    std::mutex mutex;
    Strings lines;  // "level|tag|function|text"
    std::vector<int> lineNumbers;
    Strings Lines() {
        std::lock_guard<std::mutex> lock(mutex);
        return lines;
    }
};

// The level is written as the raw number received, flags included: an information line marked as
// rate limited arrives as 68, which is 4 plus the flag's 64.
void RecordLine(void *user, int level, const char *tag, const char *function, int line, const char *text) {
    HostLog *log = static_cast<HostLog *>(user);
    std::lock_guard<std::mutex> lock(log->mutex);
    log->lines.push_back(std::to_string(level) + "|" + tag + "|" + function + "|" + text);
    log->lineNumbers.push_back(line);
}

// Level and sink outlive a single test, so the fixture sets both before the body and puts them
// back afterwards, along with the capture, the clock and the failure seam.
class LogControlTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(0, Tavo_SetLogLevel(TAVO_LOG_LEVEL_WARNING));
        ASSERT_EQ(0, Tavo_SetLogSink(&host_, RecordLine));
    }
    void TearDown() override {
        // The sink goes first: host_ is destroyed with the fixture, and a line logged after that
        // must not reach it.
        EXPECT_EQ(0, Tavo_SetLogSink(nullptr, nullptr));
        Tavo_SetLogLevel(TAVO_LOG_LEVEL_WARNING);
        RiloTest_LogCaptureStop();
        RiloTest_LogClear();
        RiloTest_ClockReal();
        RiloTest_FailReset();
    }
    HostLog host_;
};

// The expected strings contain this function's name and the four texts, so a rename or a changed
// text must be repeated in the tests.
void LogOneOfEach() {
    TAVO_LOG("PID_BASE", RILO_LOG_ERROR, "error %d", 1);
    TAVO_LOG("PID_BASE", RILO_LOG_WARNING, "warning %d", 2);
    TAVO_LOG("PID_BASE", RILO_LOG_INFO, "info %d", 4);
    TAVO_LOG("TAVO_VPLS", RILO_LOG_INFO | RILO_LOG_RATE_LIMITED, "repeating %d", 68);
}

TEST_F(LogControlTest, EachLevelShowsTheLinesUpToIt) {
    // Level 3 has no name of its own and shows the same as WARNING. INFO also lets the line with
    // level 68 through, so the rate-limit flag does not count when levels are compared.
    const struct {
        int level;
        Strings shown;
    } cases[] = {
        {TAVO_LOG_LEVEL_NONE, {}},
        {TAVO_LOG_LEVEL_ERROR, {"1|PID_BASE|LogOneOfEach|error 1"}},
        {TAVO_LOG_LEVEL_WARNING, {"1|PID_BASE|LogOneOfEach|error 1", "2|PID_BASE|LogOneOfEach|warning 2"}},
        {3, {"1|PID_BASE|LogOneOfEach|error 1", "2|PID_BASE|LogOneOfEach|warning 2"}},
        {TAVO_LOG_LEVEL_INFO,
         {"1|PID_BASE|LogOneOfEach|error 1", "2|PID_BASE|LogOneOfEach|warning 2", "4|PID_BASE|LogOneOfEach|info 4",
          "68|TAVO_VPLS|LogOneOfEach|repeating 68"}},
    };
    RiloTest_ClockSet(10000);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.level);
        RiloTest_ClockAdvance(1000);  // a fresh window for the repeating line
        ASSERT_EQ(0, Tavo_SetLogLevel(c.level));
        {
            // The lock must end with this block: the lines logged next reach RecordLine, which
            // takes the same non-recursive mutex.
            std::lock_guard<std::mutex> lock(host_.mutex);
            host_.lines.clear();
        }
        LogOneOfEach();
        EXPECT_EQ(c.shown, host_.Lines());
    }
}

TEST_F(LogControlTest, DefaultLevelHidesTheLibrarysInformationLines) {
    // Quen_SysInit writes an information line on success and an error when the OS layer fails.
    ASSERT_EQ(0, Quen_SysInit("/w", "/c"));
    Quen_SysDestroy();
    // The failure lasts for one call: the init right below fails, and the one after the level
    // change succeeds again.
    RiloTest_FailAfter(RILO_FAIL_SYS_INIT, 0, 1);
    EXPECT_EQ(1, Quen_SysInit("/w", "/c"));
    EXPECT_EQ((Strings{"1|PID_BASE|Quen_SysInit|call fun:(Rilo_SysInit) err<-1>"}), host_.Lines());

    ASSERT_EQ(0, Tavo_SetLogLevel(TAVO_LOG_LEVEL_INFO));
    ASSERT_EQ(0, Quen_SysInit("/w", "/c"));
    Quen_SysDestroy();
    // host_ is not cleared in between, so the error from before is still first and just the last
    // two lines are new.
    EXPECT_EQ((Strings{"1|PID_BASE|Quen_SysInit|call fun:(Rilo_SysInit) err<-1>",
                       "4|PID_BASE|Quen_SysInit|V2.7.0-win sdk init WorkPath:/w CachePath:/c",
                       "4|PID_BASE|Quen_SysDestroy|sdk destroy succeeded"}),
              host_.Lines());
}

TEST_F(LogControlTest, LevelsOutsideTheRangeAreRefusedAndChangeNothing) {
    // Covers both sides of the range 0 to 4, the rate-limit flag without a level, and a single
    // high bit.
    for (int bad : {-1, 5, 8, RILO_LOG_RATE_LIMITED, 1 << 30}) {
        EXPECT_EQ(1, Tavo_SetLogLevel(bad)) << bad;
    }
    LogOneOfEach();
    EXPECT_EQ(2u, host_.Lines().size());  // still errors and warnings
}

TEST_F(LogControlTest, TheHostSinkGetsEachFieldAndTheCallersLine) {
    // The log call has to stay on the line directly after this one, or the expected number no
    // longer matches.
    const int line = __LINE__ + 1;
    TAVO_LOG("TAVO_AUDIOPROC", RILO_LOG_WARNING, "%s has %d frames", "source", 3);
    ASSERT_EQ(1u, host_.Lines().size());
    // GoogleTest puts the body of a TEST_F into a method called TestBody, so that is the function
    // name the sink sees.
    EXPECT_EQ("2|TAVO_AUDIOPROC|TestBody|source has 3 frames", host_.Lines()[0]);
    EXPECT_EQ(line, host_.lineNumbers[0]);
}

TEST_F(LogControlTest, RepeatingLinesAreRateLimitedOnTheHostSink) {
    ASSERT_EQ(0, Tavo_SetLogLevel(TAVO_LOG_LEVEL_INFO));
    RiloTest_ClockSet(50000);
    // Both bursts go through this one lambda, hence the same call site and the function name
    // operator(). The clock is set by hand, so no window can run out within a burst.
    auto burst = [] {
        for (int i = 0; i < 10; ++i) {
            TAVO_LOG("TAVO_VPLS", RILO_LOG_INFO | RILO_LOG_RATE_LIMITED, "too many %d", i);
        }
    };
    burst();
    RiloTest_ClockAdvance(1000);
    burst();
    // In the first burst i = 0 passes and the other nine are dropped. After 1000 on the clock the
    // next i = 0 passes and reports those nine; the drops of the second burst are not reported
    // yet.
    EXPECT_EQ(
        (Strings{"68|TAVO_VPLS|operator()|too many 0", "68|TAVO_VPLS|operator()|too many 0 (9 similar lines dropped)"}),
        host_.Lines());
}

TEST_F(LogControlTest, CaptureSeesEveryLevelWhateverTheHostChose) {
    ASSERT_EQ(0, Tavo_SetLogLevel(TAVO_LOG_LEVEL_NONE));
    RiloTest_LogCaptureStart();
    LogOneOfEach();
    RiloTest_LogCaptureStop();
    // All four lines are captured although the level is NONE, while the host's sink gets none of
    // them.
    EXPECT_EQ(4u, RiloTest_LogCount());
    EXPECT_EQ(Strings{}, host_.Lines());
}

// Leaves the answer of the nested call in the int behind user, because a sink cannot return a
// value.
void ReplaceSinkFromInside(void *user, int, const char *, const char *, int, const char *) {
    *static_cast<int *>(user) = Tavo_SetLogSink(nullptr, nullptr);
}

TEST_F(LogControlTest, NullRestoresStderrAndTheCallbackCannotReplaceItself) {
    ASSERT_EQ(0, Tavo_SetLogSink(nullptr, nullptr));
    TAVO_LOG("PID_BASE", RILO_LOG_WARNING, "to stderr");
    EXPECT_EQ(Strings{}, host_.Lines());

    // Starts at -1, so a sink that was not called cannot pass for a refusal, which is 1.
    int answer = -1;
    ASSERT_EQ(0, Tavo_SetLogSink(&answer, ReplaceSinkFromInside));
    TAVO_LOG("PID_BASE", RILO_LOG_WARNING, "asks for a new sink");
    EXPECT_EQ(1, answer);  // refused, and no deadlock
}

struct CountingSink {
    std::atomic<int> calls{0};
};

void CountLine(void *user, int, const char *, const char *, int, const char *) {
    static_cast<CountingSink *>(user)->calls.fetch_add(1);
}

TEST_F(LogControlTest, AReplacedSinkIsNeverCalledAgain) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> loggers;
    for (int t = 0; t < 3; ++t) {
        loggers.emplace_back([&stop] {
            while (!stop.load()) {
                TAVO_LOG("PID_BASE", RILO_LOG_WARNING, "busy");
            }
        });
    }
    CountingSink sinks[2];
    for (int round = 0; round < 50; ++round) {
        CountingSink &current = sinks[round % 2];
        CountingSink &previous = sinks[(round + 1) % 2];
        // The current sink was replaced a round ago, or not yet used, so its count stands still
        // here. A change after the swap shows that the loggers have reached it.
        const int before = current.calls.load();
        ASSERT_EQ(0, Tavo_SetLogSink(&current, CountLine));
        // Read only once the swap has returned: calls to the old sink are allowed until then, and
        // one more afterwards fails the round.
        const int settled = previous.calls.load();
        // Without this wait the check could run before a logger wrote anything, and would then
        // prove nothing.
        while (current.calls.load() == before) {  // the loggers reach the new sink
            std::this_thread::yield();
        }
        EXPECT_EQ(settled, previous.calls.load()) << "round " << round;
    }
    // Takes both counting sinks out while the loggers still run, so their counts must hold from
    // here until after the joins.
    ASSERT_EQ(0, Tavo_SetLogSink(&host_, RecordLine));
    const int after[2] = {sinks[0].calls.load(), sinks[1].calls.load()};
    stop.store(true);
    for (std::thread &t : loggers) {
        t.join();
    }
    EXPECT_EQ(after[0], sinks[0].calls.load());
    EXPECT_EQ(after[1], sinks[1].calls.load());
}

// A sink that notes any line it receives after the test retired it, i.e. after the swap that
// replaced it had returned.
struct RetiringSink {
    std::atomic<bool> retired{false};
    std::atomic<int> calls{0};
    std::atomic<int> callsAfterRetirement{0};
};

// Formats the line as a host writing a log file would, so that calls from several loggers
// overlap.
void RetiringLine(void *user, int level, const char *tag, const char *function, int line, const char *text) {
    RetiringSink *sink = static_cast<RetiringSink *>(user);
    // Checked on entry, so a call that began before the retirement is not counted as late.
    if (sink->retired.load()) {
        sink->callsAfterRetirement.fetch_add(1);
    }
    // Lines longer than the buffer are cut off by snprintf. Eight rounds make the call last
    // longer, which raises the chance that a swap meets one in progress.
    char formatted[256];
    for (int i = 0; i < 8; ++i) {
        snprintf(formatted, sizeof formatted, "%d [%s] %s:%d %s", level, tag, function, line, text);
    }
    sink->calls.fetch_add(formatted[0] != '\0' ? 1 : 0);
}

// Eight threads log without pause while the sink is swapped 100 times. A watchdog limits how long
// a swap may take, and the sinks themselves record calls that arrive too late.
TEST_F(LogControlTest, SwapsEndInBoundedTimeUnderHeavyLoggingAndRetireTheOldSink) {
    constexpr int kLoggers = 8;
    constexpr int kSwaps = 100;
    constexpr int64_t kSwapBoundNs = 3'000'000'000;  // generous: a swap waits for one sink call per logger
    std::atomic<bool> stop{false};
    std::atomic<int64_t> swapStartedNs{0};  // 0 while no swap runs
    std::atomic<int> logging{0};
    std::vector<std::thread> loggers;
    for (int t = 0; t < kLoggers; ++t) {
        loggers.emplace_back([&stop, &logging] {
            logging.fetch_add(1);
            while (!stop.load()) {
                TAVO_LOG("PID_BASE", RILO_LOG_WARNING, "busy");
            }
        });
    }
    // Swaps start only when all eight loggers are running, otherwise the first ones would meet
    // less load than the test is about.
    while (logging.load() < kLoggers) {
        std::this_thread::yield();
    }
    // A swap that outlives the bound stops the loggers, so that a starving swap ends the test
    // with a failure instead of hanging it.
    std::thread watchdog([&] {
        while (!stop.load()) {
            // Loaded once into a local: the test may reset it to 0 at any moment, and a second
            // load could then subtract 0 and report a huge duration.
            int64_t started = swapStartedNs.load();
            if (started != 0 && Rilo_GetPreciseNsTime() - started > kSwapBoundNs) {
                stop.store(true);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });

    std::vector<std::unique_ptr<RetiringSink>> sinks;  // kept until the loggers have ended
    int64_t slowestNs = 0;
    int swaps = 0;
    for (; swaps < kSwaps && !stop.load(); ++swaps) {
        // Each sink is allocated on its own, so its address stays valid for the loggers when the
        // vector grows.
        sinks.push_back(std::make_unique<RetiringSink>());
        const int64_t start = Rilo_GetPreciseNsTime();
        swapStartedNs.store(start);
        ASSERT_EQ(0, Tavo_SetLogSink(sinks.back().get(), RetiringLine));
        swapStartedNs.store(0);
        slowestNs = std::max(slowestNs, Rilo_GetPreciseNsTime() - start);
        if (sinks.size() > 1) {
            // The sink just replaced is the one before the last: after the third swap that is
            // sinks[1]. Setting the flag before the swap returned would count permitted calls as
            // late.
            sinks[sinks.size() - 2]->retired.store(true);
        }
    }
    // Until here only the watchdog sets stop, so an old value of true means that it had to end a
    // swap.
    const bool starved = stop.exchange(true);
    for (std::thread &t : loggers) {
        t.join();
    }
    watchdog.join();

    EXPECT_FALSE(starved) << "a swap took longer than " << kSwapBoundNs / 1000000 << " ms";
    EXPECT_EQ(kSwaps, swaps);
    EXPECT_LE(slowestNs, kSwapBoundNs);
    int lines = 0;
    for (size_t i = 0; i < sinks.size(); ++i) {
        EXPECT_EQ(0, sinks[i]->callsAfterRetirement.load()) << "sink " << i;
        lines += sinks[i]->calls.load();
    }
    // Without a single line delivered, the zero late calls above would mean nothing.
    EXPECT_GT(lines, 0);
}

// Names match in any letter case and 3 is lowered to 2. Text that is not matched whole gives -1,
// including surrounding spaces, trailing characters, the empty text and null.
TEST(LogLevelText, NamesAndNumbersOfTheEnvironmentVariable) {
    const struct {
        const char *text;
        int level;
    } cases[] = {
        {"none", 0}, {"NONE", 0}, {"0", 0},    {"error", 1},  {"1", 1},      {"Warning", 2}, {"2", 2},
        {"3", 2},    {"info", 4}, {"INFO", 4}, {"4", 4},      {"5", -1},     {"", -1},       {"debug", -1},
        {"-1", -1},  {"4x", -1},  {" 2", -1},  {"info ", -1}, {nullptr, -1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.level, tavo::ParseLogLevel(c.text)) << (c.text != nullptr ? c.text : "(null)");
    }
}

}  // namespace
