// Shared by the base suites: reads the seams into plain values and resets them after a test.
#ifndef TAVO_TESTS_BASE_TEST_SUPPORT_H
#define TAVO_TESTS_BASE_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rilo_testing.h"

namespace base_test {

inline std::vector<std::string> Trace() {
    std::vector<std::string> names;
    for (size_t i = 0; i < RiloTest_TraceCount(); ++i) {
        names.push_back(RiloTest_TraceAt(i));
    }
    return names;
}

// Captured log lines as "level|tag|function|text".
inline std::vector<std::string> Logs() {
    std::vector<std::string> lines;
    for (size_t i = 0; i < RiloTest_LogCount(); ++i) {
        const RiloLogRecord *r = RiloTest_LogAt(i);
        lines.push_back(std::to_string(r->level) + "|" + r->tag + "|" + r->function + "|" + r->text);
    }
    return lines;
}

// Captures the log and leaves every seam as it found it.
class SeamFixture : public ::testing::Test {
  protected:
    void SetUp() override { RiloTest_LogCaptureStart(); }
    void TearDown() override {
        RiloTest_LogCaptureStop();
        RiloTest_LogClear();
        RiloTest_TraceStop();
        RiloTest_FailReset();
        RiloTest_ClockReal();
    }
};

}  // namespace base_test

#endif  // TAVO_TESTS_BASE_TEST_SUPPORT_H
