// The real VRLADOOR.EXE in DOSBox, started without a configuration file
// name: the usage lines and exit code 1, the same as on the simulated PC.
#include "tests/dosbox/harness.h"

#include "doorway/entry.h"
#include "platform/sim/run.h"

#include <gtest/gtest.h>

namespace {

TEST(DosboxUsage, NoConfigurationFileNameGivesTheUsageLinesAndExitCodeOne) {
    dosbox::RunResult r = dosbox::Run(dosbox::RunSpec());
    ASSERT_TRUE(r.Ran()) << r.Describe();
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

}  // namespace
