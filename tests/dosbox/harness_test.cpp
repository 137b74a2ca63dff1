// The harness itself: the caller on the TCP nullmodem, and what a run
// reports about files and failures.
#include "tests/support/dosbox_harness.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <set>

namespace {

// Test processes run side by side (make check runs several), each choosing
// ports for its DOSBox runs: no two may get the same port while they hold
// it, and none may be one the kernel hands out to other programs meanwhile.
TEST(DosboxHarness, PortsChosenByTwoProcessesAtOnceNeverCoincide) {
    const int kPorts = 250;
    int toParent[2], toChild[2];
    ASSERT_EQ(0, pipe(toParent));
    ASSERT_EQ(0, pipe(toChild));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(toParent[0]);
        close(toChild[1]);
        int ports[kPorts];
        for (int& p : ports) p = dosbox::FreePort();
        bool sent = write(toParent[1], ports, sizeof ports) == (ssize_t)sizeof ports;
        char done;
        while (read(toChild[0], &done, 1) > 0) {}  // holds its ports until the parent has its own
        _exit(sent ? 0 : 1);
    }
    close(toParent[1]);
    close(toChild[0]);
    std::set<int> mine;
    for (int i = 0; i < kPorts; i++) mine.insert(dosbox::FreePort());
    int theirs[kPorts];
    size_t got = 0;
    for (ssize_t n; got < sizeof theirs && (n = read(toParent[0], (char*)theirs + got, sizeof theirs - got)) > 0;)
        got += (size_t)n;
    close(toChild[1]);
    close(toParent[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_EQ(sizeof theirs, got);
    EXPECT_EQ(0, status);

    int low = 32768, high = 60999;
    if (FILE* f = fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
        EXPECT_EQ(2, fscanf(f, "%d %d", &low, &high));
        fclose(f);
    }
    EXPECT_EQ((size_t)kPorts, mine.size()) << "a process got one port twice";
    std::set<int> both;
    for (int p : theirs) {
        if (mine.count(p)) both.insert(p);
        EXPECT_TRUE(p < low || p > high) << p << " is in the ephemeral range " << low << "-" << high;
    }
    for (int p : mine) EXPECT_TRUE(p > 0 && (p < low || p > high)) << p;
    EXPECT_TRUE(both.empty()) << both.size() << " ports went to both processes, the first " << *both.begin();
}

TEST(DosboxHarness, TheCallerExchangesRawBytesWithTheProgram) {
    dosbox::RunSpec plan;
    plan.program = "COMECHO.EXE";
    plan.withCaller = true;
    plan.caller = {{"HELLO", ""}, {"\xFF\r\n", std::string("ab\xFF" "c\r", 5)}};
    plan.timeLimitSeconds = 20;
    dosbox::RunResult r = dosbox::Run(plan);
    ASSERT_RAN(r);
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
    ASSERT_RAN(r);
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
