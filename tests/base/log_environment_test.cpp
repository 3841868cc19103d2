// TAVO_LOG_LEVEL is read once, at the first call that controls the log, and a host's
// Tavo_SetLogLevel overrides it. One test only: the variable is read once per process.

#include <stdlib.h>

#include <string>
#include <vector>

#include "base/tavo_log.h"
#include "base_test_support.h"
#include "tavo/tavo_base.h"
#include "tests/os/test_os.h"

namespace {

void RecordText(void *user, int, const char *, const char *, int, const char *text) {
    static_cast<std::vector<std::string> *>(user)->push_back(text);
}

TEST(LogEnvironment, ReadOnceAtTheFirstControlCallAndOverriddenByTheHost) {
    ASSERT_EQ(0, testos::SetEnv("TAVO_LOG_LEVEL", "error"));
    std::vector<std::string> lines;
    ASSERT_EQ(0, Tavo_SetLogSink(&lines, RecordText));  // reads the variable
    TAVO_LOG("PID_BASE", RILO_LOG_WARNING, "warning before");
    TAVO_LOG("PID_BASE", RILO_LOG_ERROR, "error before");

    ASSERT_EQ(0, testos::SetEnv("TAVO_LOG_LEVEL", "info"));  // too late: read once
    ASSERT_EQ(0, Quen_SysInit("/w", "/c"));
    Quen_SysDestroy();
    TAVO_LOG("PID_BASE", RILO_LOG_WARNING, "warning after init");

    ASSERT_EQ(0, Tavo_SetLogLevel(TAVO_LOG_LEVEL_WARNING));
    TAVO_LOG("PID_BASE", RILO_LOG_WARNING, "warning after the host's level");
    EXPECT_EQ((std::vector<std::string>{"error before", "warning after the host's level"}), lines);

    EXPECT_EQ(0, Tavo_SetLogSink(nullptr, nullptr));
    testos::UnsetEnv("TAVO_LOG_LEVEL");
}

}  // namespace
