// The harness itself: the caller on the TCP nullmodem, and what a run
// reports about files and failures.
#include "tests/support/dosbox_harness.h"

#include <gtest/gtest.h>

namespace {

TEST(DosboxHarness, TheCallerExchangesRawBytesWithTheProgram) {
    dosbox::RunSpec plan;
    plan.program = "COMECHO.EXE";
    plan.withCaller = true;
    plan.caller = {{"HELLO", ""}, {"\xFF\r\n", std::string("ab\xFF" "c\r", 5)}};
    plan.timeLimitSeconds = 20;
    dosbox::RunResult r = dosbox::Run(plan);
    ASSERT_TRUE(r.Ran()) << r.Describe();
    EXPECT_EQ(0, r.exitCode) << r.Describe();
    EXPECT_EQ("HELLO\xFF\r\nBYE\r\n", r.received) << r.Describe();
    EXPECT_EQ(std::vector<std::string>{"got 61 62 ff 63"}, r.OutputLines()) << r.Describe();
}

TEST(DosboxHarness, FilesGoInAndComeOutByDosPath) {
    dosbox::RunSpec plan;
    plan.program = "RTCHECK.EXE";
    plan.commandLine = "EXIT 0";
    plan.files = {{"DOOR.CFG", "line one\r\n"}, {"mwork\\whoson.dat", std::string(3, '\0')}};
    dosbox::RunResult r = dosbox::Run(plan);
    ASSERT_TRUE(r.Ran()) << r.Describe();
    std::map<std::string, std::string> expected = {{"DOOR.CFG", "line one\r\n"},
                                                   {"MWORK\\WHOSON.DAT", std::string(3, '\0')}};
    EXPECT_EQ(expected, r.files);
}

TEST(DosboxHarness, AMissingProgramIsReportedNotRun) {
    dosbox::RunSpec plan;
    plan.program = "NOSUCH.EXE";
    dosbox::RunResult r = dosbox::Run(plan);
    EXPECT_FALSE(r.Ran());
    EXPECT_NE(std::string::npos, r.error.find("NOSUCH.EXE")) << r.error;
}

TEST(DosboxHarness, AHangingProgramIsStoppedAtTheTimeLimit) {
    dosbox::RunSpec plan;
    plan.program = "COMECHO.EXE";  // waits five seconds for a line that never comes
    plan.withCaller = true;
    plan.timeLimitSeconds = 2;
    dosbox::RunResult r = dosbox::Run(plan);
    EXPECT_TRUE(r.timedOut) << r.Describe();
    EXPECT_EQ(-1, r.exitCode);
}

}  // namespace
