// The door receiving the caller's bytes through its own serial driver under
// DOSBox, where no FOSSIL is installed.
#include "tests/support/dosbox_harness.h"
#include "tests/support/doorway_fixture.h"
#include "tools/installation.h"

#include <gtest/gtest.h>

namespace {

// Node 2 of a four-node installation; the caller BOB on COM1 at 19200.
dosbox::RunSpec FourNodeCall() {
    dosbox::RunSpec plan;
    plan.commandLine = "NODE2.CFG";
    plan.files["NODE2.CFG"] = "TRIBBS\r\nC:\\NODE2\r\nBBS\r\nSysop\r\n0\r\nC:\\HOST\r\n4\r\n3\r\n";
    InstallTribbsLines drop;
    drop.user = "BOB";
    drop.level = 0;
    drop.minutes = 30;
    drop.node = 2;
    plan.files["NODE2\\TRIBBS.SYS"] = InstallTribbsText(drop);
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
