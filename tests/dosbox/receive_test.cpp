// The door receiving the caller's bytes through its own serial driver under
// DOSBox, where no FOSSIL is installed.
#include "tests/dosbox/harness.h"
#include "tests/unit/doorway_fixture.h"

#include <gtest/gtest.h>

namespace {

// Node 2 of a four-node installation; the caller BOB on COM1 at 19200.
dosbox::RunSpec FourNodeCall() {
    dosbox::RunSpec plan;
    plan.commandLine = "NODE2.CFG";
    plan.files["NODE2.CFG"] = "TRIBBS\r\nC:\\NODE2\r\nBBS\r\nSysop\r\n0\r\nC:\\HOST\r\n4\r\n3\r\n";
    std::string drop;
    for (int line = 1; line <= 19; ++line)
        drop += std::string(line == 2 ? "BOB" : line == 6 ? "Y" : line == 7 ? "30" : line == 11 ? "2"
                            : line == 12 ? "1" : line == 13 ? "19200" : "0") + "\r\n";
    plan.files["NODE2\\TRIBBS.SYS"] = drop;
    plan.files["HOST\\SYSDAT1.DAT"] = std::string(4096, 'S');
    plan.files["HOST\\MWORK\\WHOSON.DAT"] = NodeFileBytes({{"ANN", 0}, {"BOB", 4}, {"", 0}, {"DAN", 0}});
    plan.withCaller = true;
    plan.timeLimitSeconds = 40;
    return plan;
}

TEST(DosboxReceive, TheDoorTakesTheCallersChoiceFromTheRoster) {
    dosbox::RunSpec plan = FourNodeCall();
    plan.caller = {{"Select Node number", ""}, {"to quit: ", "1\r"}};
    dosbox::RunResult r = dosbox::Run(plan);
    ASSERT_TRUE(r.Ran()) << r.Describe();
    EXPECT_EQ(0, r.exitCode) << r.Describe();
    EXPECT_NE(std::string::npos, PlainText(r.received).find("Loading the Vorla program.")) << PlainText(r.received);
}

}  // namespace
