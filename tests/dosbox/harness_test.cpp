// The harness itself: the caller on the TCP nullmodem, and what a run
// reports about files and failures.
#include "tests/dosbox/harness.h"

#include <gtest/gtest.h>

namespace {

TEST(DosboxHarness, TheCallerExchangesRawBytesWithTheProgram) {
    dosbox::RunSpec spec;
    spec.program = "COMECHO.EXE";
    spec.withCaller = true;
    spec.caller = {{"HELLO", ""}, {"\xFF\r\n", std::string("ab\xFF" "c\r", 5)}};
    spec.timeLimitSeconds = 20;
    dosbox::RunResult r = dosbox::Run(spec);
    ASSERT_TRUE(r.Ran()) << r.Describe();
    EXPECT_EQ(0, r.exitCode) << r.Describe();
    EXPECT_EQ("HELLO\xFF\r\nBYE\r\n", r.received) << r.Describe();
    EXPECT_EQ(std::vector<std::string>{"got 61 62 ff 63"}, r.OutputLines()) << r.Describe();
}

TEST(DosboxHarness, FilesGoInAndComeOutByDosPath) {
    dosbox::RunSpec spec;
    spec.program = "RTCHECK.EXE";
    spec.commandLine = "EXIT 0";
    spec.files = {{"DOOR.CFG", "line one\r\n"}, {"mwork\\whoson.dat", std::string(3, '\0')}};
    dosbox::RunResult r = dosbox::Run(spec);
    ASSERT_TRUE(r.Ran()) << r.Describe();
    std::map<std::string, std::string> expected = {{"DOOR.CFG", "line one\r\n"},
                                                   {"MWORK\\WHOSON.DAT", std::string(3, '\0')}};
    EXPECT_EQ(expected, r.files);
}

TEST(DosboxHarness, AMissingProgramIsReportedNotRun) {
    dosbox::RunSpec spec;
    spec.program = "NOSUCH.EXE";
    dosbox::RunResult r = dosbox::Run(spec);
    EXPECT_FALSE(r.Ran());
    EXPECT_NE(std::string::npos, r.error.find("NOSUCH.EXE")) << r.error;
}

TEST(DosboxHarness, AHangingProgramIsStoppedAtTheTimeLimit) {
    dosbox::RunSpec spec;
    spec.program = "COMECHO.EXE";  // waits five seconds for a line that never comes
    spec.withCaller = true;
    spec.timeLimitSeconds = 2;
    dosbox::RunResult r = dosbox::Run(spec);
    EXPECT_TRUE(r.timedOut) << r.Describe();
    EXPECT_EQ(-1, r.exitCode);
}

}  // namespace
