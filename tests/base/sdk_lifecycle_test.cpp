// SDK start and stop: results, log lines and the order of the platform calls.

#include <ctype.h>
#include <string.h>

#include <set>
#include <sstream>

#include "base/tavo_list.h"
#include "base_test_support.h"
#include "tavo/tavo_base.h"

namespace {

using base_test::Logs;
using base_test::Trace;
using Strings = std::vector<std::string>;

// Runs Quen_SysInit and Quen_SysDestroy over a test platform that records calls and log lines,
// then compares results, lines and call order. Failures are injected by call kind, so a start can
// be checked at the step where it gives up. TearDown goes straight to the platform layer, because
// some tests leave it running and the next must begin from a stopped one. The version texts and
// the list macro are checked apart from that sequence.
class SdkLifecycleTest : public base_test::SeamFixture {
  protected:
    void TearDown() override {
        Rilo_PidUnregister(0);
        Rilo_SysDestroy();
        SeamFixture::TearDown();
    }
};

TEST_F(SdkLifecycleTest, StartLogsThenRegistersThenLoadsTheMediaEngine) {
    RiloTest_TraceStart();
    ASSERT_EQ(0, Quen_SysInit("/work", "/cache"));
    // Registration comes before both Dovo loads, so a start that fails to register has no engine
    // to unload.
    EXPECT_EQ((Strings{"Rilo_SysInit", "Rilo_LogPrintf", "Rilo_PidRegister", "Dovo_LoadSysFuncs", "Dovo_Load"}),
              Trace());
    EXPECT_EQ((Strings{"4|PID_BASE|Quen_SysInit|V2.7.0-win sdk init WorkPath:/work CachePath:/cache"}), Logs());
    char name[16] = "";
    EXPECT_EQ(1, RiloTest_PidRegistered(0, name, sizeof name));
    EXPECT_STREQ("PID_BASE", name);

    // The base module answers every message with 0, whatever its type.
    for (uint32_t type : {0u, 1u, 7u, 0xFFFFFFFFu}) {
        uint32_t message[4] = {type, 0, 0, 0};
        EXPECT_EQ(0, RiloTest_PidSendMessage(0, message)) << type;
    }
}

TEST_F(SdkLifecycleTest, FailedPlatformStartWritesOneErrorAndDoesNothingElse) {
    // The arguments let 0 calls succeed and then make 1 fail, so the very first Rilo_SysInit
    // fails.
    RiloTest_FailAfter(RILO_FAIL_SYS_INIT, 0, 1);
    RiloTest_TraceStart();
    // The caller gets 1, while the platform's own code, -1, appears only in the log line.
    EXPECT_EQ(1, Quen_SysInit("/work", "/cache"));
    EXPECT_EQ((Strings{"1|PID_BASE|Quen_SysInit|call fun:(Rilo_SysInit) err<-1>"}), Logs());
    EXPECT_EQ((Strings{"Rilo_SysInit", "Rilo_LogPrintf"}), Trace());
    EXPECT_EQ(0, RiloTest_PidRegistered(0, nullptr, 0));
}

TEST_F(SdkLifecycleTest, FailedRegistrationLeavesThePlatformUpAndTheEngineUnloaded) {
    RiloTest_FailAfter(RILO_FAIL_PID_REGISTER, 0, 1);
    RiloTest_TraceStart();
    EXPECT_EQ(1, Quen_SysInit(nullptr, nullptr));
    // The information line precedes the error because it is written once the platform is up,
    // before registration is tried. Null paths are accepted and print as (null).
    EXPECT_EQ((Strings{"4|PID_BASE|Quen_SysInit|V2.7.0-win sdk init WorkPath:(null) CachePath:(null)",
                       "1|PID_BASE|Quen_SysInit|call fun:(Rilo_PidRegister) err<-1>"}),
              Logs());
    EXPECT_EQ((Strings{"Rilo_SysInit", "Rilo_LogPrintf", "Rilo_PidRegister", "Rilo_LogPrintf"}), Trace());
    // A failed registration does not undo Rilo_SysInit; here the fixture's TearDown stops the
    // platform.
    EXPECT_EQ(1, RiloTest_SysStarted());
}

TEST_F(SdkLifecycleTest, StopUnloadsTheEngineBeforeTheModuleAndThePlatform) {
    ASSERT_EQ(0, Quen_SysInit("/work", "/cache"));
    RiloTest_LogClear();
    RiloTest_TraceStart();
    EXPECT_EQ(0, Quen_SysDestroy());
    // The closing line is logged before Rilo_SysDestroy, while the platform is still up.
    EXPECT_EQ(
        (Strings{"Dovo_Unload", "Dovo_UnloadSysFuncs", "Rilo_PidUnregister", "Rilo_LogPrintf", "Rilo_SysDestroy"}),
        Trace());
    EXPECT_EQ((Strings{"4|PID_BASE|Quen_SysDestroy|sdk destroy succeeded"}), Logs());
    EXPECT_EQ(0, RiloTest_PidRegistered(0, nullptr, 0));
    EXPECT_EQ(0, RiloTest_SysStarted());

    // The SDK starts again after a stop.
    EXPECT_EQ(0, Quen_SysInit("/work", "/cache"));
    EXPECT_EQ(0, Quen_SysDestroy());
}

TEST(SdkVersion, ConstantTextsBeforeAndAfterStart) {
    const char *before = Quen_GetSDKVersion();
    EXPECT_STREQ("V2.7.0-win", before);
    const char *built = Quen_GetSDKBuildTime();
    ASSERT_EQ(0, Quen_SysInit(nullptr, nullptr));
    // Comparing const char pointers checks the address, so the same storage must come back, not
    // just equal text.
    EXPECT_EQ(before, Quen_GetSDKVersion());
    EXPECT_EQ(built, Quen_GetSDKBuildTime());
    Quen_SysDestroy();
    EXPECT_EQ(before, Quen_GetSDKVersion());

    // "Mmm d yyyy hh:mm:ss", single blanks.
    std::istringstream in(built);
    std::string month, day, year, time, extra;
    in >> month >> day >> year >> time >> extra;
    const std::set<std::string> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    EXPECT_EQ(1u, months.count(month)) << built;
    EXPECT_TRUE(day.size() <= 2 && day[0] != '0' && atoi(day.c_str()) >= 1 && atoi(day.c_str()) <= 31) << built;
    EXPECT_EQ(4u, year.size()) << built;
    EXPECT_TRUE(time.size() == 8 && time[2] == ':' && time[5] == ':') << built;
    EXPECT_EQ("", extra);
    // Stream extraction skips runs of blanks, so only this rejoined text catches a double blank,
    // such as the one __DATE__ puts before a one-digit day.
    EXPECT_EQ(month + " " + day + " " + year + " " + time, std::string(built));
}

// A function that sets a list up, as the creating functions do.
void SetUpList(RiloList *list) {
    // The macro logs the name of the function it expands in; directly inside a test that would be
    // TestBody.
    TAVO_LIST_INIT(list);
}

TEST_F(SdkLifecycleTest, ListInitLogsTheHeaderUnderItsCallersNameAndEmptiesIt) {
    RiloListNode stale{};
    RiloList list;
    // Non-empty values show that the macro resets count and both ends, while reserved must keep
    // its 77.
    list.count = 3;
    list.reserved = 77;
    list.first = &stale;
    list.last = &stale;
    SetUpList(&list);
    EXPECT_EQ(0u, list.count);
    EXPECT_EQ(nullptr, list.first);
    EXPECT_EQ(nullptr, list.last);
    EXPECT_EQ(77u, list.reserved);
    char text[64];
    snprintf(text, sizeof text, "4|RILO_LIST|SetUpList|list 0x%lx init",
             static_cast<unsigned long>(reinterpret_cast<uintptr_t>(&list)));
    EXPECT_EQ((Strings{text}), Logs());
    // A null list is accepted without a line, so the count stays at 1.
    SetUpList(nullptr);
    EXPECT_EQ(1u, RiloTest_LogCount());
}

}  // namespace
