// The real VRLADOOR.EXE in DOSBox, started without a configuration file
// name: the usage lines and exit code 1, the same as on the simulated PC.
// And a start that fails on a missing drop file leaves its line in the log.
#include "tests/support/dosbox_harness.h"

#include "doorway/entry.h"
#include "platform/sim/runner/run.h"

#include <gtest/gtest.h>

namespace {

TEST(DosboxUsage, NoConfigurationFileNameGivesTheUsageLinesAndExitCodeOne) {
    dosbox::RunResult r = dosbox::Run(dosbox::RunSpec());
    ASSERT_RAN(r);
    EXPECT_EQ(1, r.exitCode) << r.Describe();

    std::vector<std::string> lines = r.OutputLines();
    ASSERT_EQ(5u, lines.size()) << r.Describe();
    EXPECT_EQ(kProgramTitle, lines[0]);
    EXPECT_EQ("Vorla Doorway 10.3", lines[0]);
    EXPECT_NE("", lines[1]);
    EXPECT_EQ("", lines[2]);
    EXPECT_NE("", lines[3]);
    EXPECT_EQ("You must supply a configuration file name.", lines[4]);
    EXPECT_TRUE(r.files.empty()) << "the usage run wrote " << r.files.begin()->first;

    // Byte for byte what the host build writes on the simulated PC.
    SimTempDir dir;
    SimRunSpec sim;
    sim.root = dir.path;
    SimRunResult s = SimRun(sim);
    ASSERT_TRUE(s.exited);
    EXPECT_EQ(s.exitCode, r.exitCode);
    EXPECT_EQ(s.stdoutText, r.output);
}

TEST(DosboxUsage, AFailedStartLeavesItsLineInTheLog) {
    dosbox::RunSpec run;
    run.commandLine = "node2.cfg";
    run.files["NODE2.CFG"] = "TRIBBS\r\nC:\\BBS\\NODE2\r\nThe Test BBS\r\nThe Sysop\r\n0\r\nC:\\BBS\r\n4\r\n3\r\n";
    run.files["VRLAERR.LOG"] = "Eve Example could not chat: NEVER; 4 in use, 3 if full.\r\n";
    dosbox::RunResult r = dosbox::Run(run);
    ASSERT_RAN(r);
    EXPECT_EQ(1, r.exitCode) << r.Describe();
    EXPECT_EQ("\376 ERROR: C:\\BBS\\NODE2\\TRIBBS.SYS not found!\a\a\r\n", r.output);
    // The refusal line stays; the new one has DOSBox's date and time in
    // "12-24-2026 21:30:05" form.
    const std::string log = r.files["VRLAERR.LOG"];
    const std::string before = "Eve Example could not chat: NEVER; 4 in use, 3 if full.\r\n";
    const std::string after = " NODE2.CFG could not start: ERROR: C:\\BBS\\NODE2\\TRIBBS.SYS not found!\r\n";
    ASSERT_EQ(before.size() + 19 + after.size(), log.size()) << log;
    EXPECT_EQ(before, log.substr(0, before.size()));
    EXPECT_EQ(after, log.substr(before.size() + 19));
    const std::string stamp = log.substr(before.size(), 19);
    for (size_t i = 0; i < stamp.size(); i++) {
        const char shape = "00-00-0000 00:00:00"[i];
        EXPECT_TRUE(shape == '0' ? isdigit((unsigned char)stamp[i]) != 0 : stamp[i] == shape) << stamp;
    }
}

}  // namespace
