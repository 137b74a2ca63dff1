// The door receiving the caller's bytes through its own serial driver under
// DOSBox, where no FOSSIL is installed.
#include "tests/support/dosbox_harness.h"
#include "tests/support/doorway_fixture.h"
#include "tests/support/site.h"
#include "tools/installation.h"

#include <gtest/gtest.h>

namespace {

// Node 2 of a four-node installation; the caller BOB on COM1 at 19200.
dosbox::RunSpec FourNodeCall() {
    dosbox::RunSpec plan;
    plan.commandLine = "NODE2.CFG";
    TestSite site;
    site.config.bbsName = "BBS";
    site.config.sysop = "Sysop";
    site.config.full = "3";
    site.caller.level = 0;
    plan.files = site.DosFiles();
    plan.withCaller = true;
    plan.timeLimitSeconds = 40;
    return plan;
}

TEST(DosboxReceive, TheDoorTakesTheCallersChoiceFromTheRoster) {
    dosbox::RunSpec plan = FourNodeCall();
    plan.caller = {{"Select Node number", ""}, {"to quit: ", "1\r"}};
    dosbox::RunResult r = dosbox::Run(plan);
    ASSERT_RAN(r);
    EXPECT_EQ(0, r.exitCode) << r.Describe();
    EXPECT_NE(std::string::npos, PlainText(r.received).find("Loading the Vorla program.")) << PlainText(r.received);
}

}  // namespace
