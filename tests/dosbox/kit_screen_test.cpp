// The local screen and multitasker support on an emulated PC: KITSCRN.EXE,
// built from the door's own screen and multitasker code, draws a scene into
// real video memory and detects DOSBox's DOS; KITDUMP.EXE, run after it,
// writes video memory to a file. The same scene drawn on the simulated PC
// must give the same 4000 bytes and cursor.
#include "tests/support/dosbox_harness.h"
#include "tests/dosbox/kit_support.h"
#include "tests/dosbox/tools/kitscene.h"

#include "platform/multitask.h"
#include "platform/sim/bios.h"
#include "platform/sim/sim.h"

#include <gtest/gtest.h>

namespace {

dosbox::RunResult RunScene(const std::vector<std::string>& before) {
    dosbox::RunSpec plan;
    plan.program = "KITSCRN.EXE";
    plan.files["KITDUMP.EXE"] = kit::ToolBytes("kitdump.exe");
    plan.before = before;
    plan.after = {"KITDUMP SCREEN.DAT"};
    plan.timeLimitSeconds = 20;
    if (plan.files["KITDUMP.EXE"].empty()) {
        dosbox::RunResult missing;
        missing.error = "kitdump.exe is not built: make dos-tools";
        return missing;
    }
    return dosbox::Run(plan);
}

kit::Screen SimulatedScene() {
    SimReset();
    KitScreenScene();
    kit::Screen s;
    s.cells.assign((const char*)SimMemory() + SimLinear(0xB800, 0), 4000);
    SimVideoCursor(&s.cursorRow, &s.cursorCol);
    SimReset();
    return s;
}

TEST(DosboxKitScreen, TheScreenOperationsReachVideoMemoryAsOnTheSimulatedPc) {
    dosbox::RunResult r = RunScene({});
    ASSERT_RAN(r);
    ASSERT_EQ(0, r.exitCode) << r.Describe();
    kit::Screen real = kit::ParseScreen(r.files["SCREEN.DAT"]);
    ASSERT_TRUE(real.Valid()) << "dump of " << r.files["SCREEN.DAT"].size() << " bytes";

    // A few cells known without the simulation: the chat's move took row 2
    // up to row 1, the overlapping block copy kept its first source cell,
    // text was cut at column 80 on the attributes below it.
    EXPECT_EQ(std::string("  AB"), real.Row(1).substr(0, 4));
    EXPECT_EQ("bottom row of the window..", real.Row(22).substr(0, 26));
    EXPECT_EQ(std::string("ends\x01\x02 past"), real.Row(24).substr(69));
    EXPECT_EQ(std::string(21, '\x4F'), real.Attrs(24).substr(59));
    EXPECT_EQ('Z', real.Char(25, 80));
    EXPECT_EQ(0x2A, real.Attr(25, 80));

    kit::Screen sim = SimulatedScene();
    for (int row = 1; row <= 25; ++row) {
        EXPECT_EQ(sim.Row(row), real.Row(row)) << "text of row " << row;
        EXPECT_EQ(sim.Attrs(row), real.Attrs(row)) << "attributes of row " << row;
    }
    EXPECT_EQ(12, real.cursorRow);
    EXPECT_EQ(34, real.cursorCol);
}

// Plain DOS has no multitasker; with the version OS/2 2.1's DOS boxes
// report, the OS/2 kind is found and its halt release (HLT and the two
// bytes behind it) runs harmlessly on a machine that is not OS/2.
TEST(DosboxKitScreen, DetectionFindsNoMultitaskerAndOs2AfterVerSet) {
    struct Case {
        std::vector<std::string> before;
        int kind;
    } cases[] = {
        {{}, MT_NONE},
        {{"VER SET 20 30"}, MT_OS2_21},
    };
    for (const Case& c : cases) {
        dosbox::RunResult r = RunScene(c.before);
        ASSERT_RAN(r);
        std::string kind = std::to_string(c.kind);
        EXPECT_EQ("kind " + kind + " " + kind + " released\r\n", r.output) << r.Describe();
    }
}

}  // namespace
