// The program started without a configuration file name.
#include "platform/sim/runner/run.h"

#include <gtest/gtest.h>

namespace {

// Every whole-program run starts from the door's static state as it was
// before the first test.
TEST(UsageRun, NoConfigurationFileNamePrintsUsageAndEndsWithOne) {
    SimTempDir dir;
    SimRunSpec plan;
    plan.root = dir.path;
    plan.trace = true;
    SimRunResult r = SimRun(plan);

    ASSERT_TRUE(r.exited);
    EXPECT_FALSE(r.hung);
    EXPECT_EQ(1, r.exitCode);
    EXPECT_EQ(
        "Vorla Doorway 10.3\r\n"
        "Copyright (c) the Vorla Doorway developers. Free for sysops to use.\r\n"
        "\r\n"
        "Written for multi-node systems; thanks to every sysop who tested it.\r\n"
        "You must supply a configuration file name.\r\n",
        r.stdoutText);

    // Neither the screen (int 10h) nor any port was touched; standard output
    // went through DOS.
    int dosWrites = 0;
    for (const SimTraceEntry& e : r.trace) {
        EXPECT_NE('i', e.kind) << "port read " << std::hex << e.number;
        EXPECT_NE('o', e.kind) << "port write " << std::hex << e.number;
        if (e.kind == 'I') {
            EXPECT_NE(0x10, e.number) << "video BIOS call, AX " << std::hex << e.value;
            if (e.number == 0x21 && (e.value >> 8) == 0x40) ++dosWrites;
        }
    }
    EXPECT_GT(dosWrites, 0);
}

}  // namespace
