// The release's sample batch file, VRLACHAT.BAT, run in DOSBox as the BBS
// would run it, with the real VRLADOOR.EXE: the node number picks the
// configuration, only exit code 0 starts the chat program (here a line
// standing for it), and every way out, a missing node number too, ends in
// the BBS's directory. A failed start leaves its reason in VRLAERR.LOG.
#include "tests/support/dosbox_harness.h"
#include "tests/dosbox/kit_support.h"
#include "tests/support/doorway_fixture.h"
#include "tests/support/site.h"
#include "tools/installation.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string Crlf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\r') continue;
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// A caller at the console (port 0, speed 0) on the node given.
std::string TribbsSys(const std::string& name, int node) {
    InstallTribbsLines t = SiteCaller(name, node);
    t.level = 20;
    t.color = "0";
    return InstallTribbsText(SiteLocal(t));
}

TEST(DosboxBatch, TheSampleBatchStartsTheChatOnlyAfterAChoiceAndReturnsToTheBbs) {
    std::string batch = ReadFile("tools/release/VRLACHAT.BAT");
    ASSERT_NE(std::string::npos, batch.find("CHATPROG.EXE %1")) << "run from the repository root";
    batch.replace(batch.find("CHATPROG.EXE %1"), 15, "ECHO chat program for node %1>> C:\\CHAT.TXT");

    dosbox::RunSpec plan;
    plan.program = "wait.exe";
    plan.timeLimitSeconds = 60;
    plan.files["VRLA\\VRLACHAT.BAT"] = Crlf(batch);
    plan.files["VRLA\\VRLADOOR.EXE"] = ReadFile(dosbox::DosBuildDir() + "/VRLADOOR.EXE");
    plan.files["KITKEYS.EXE"] = kit::ToolBytes("kitkeys.exe");
    for (int node = 2; node <= 4; ++node)
        plan.files["VRLA\\NODE" + std::to_string(node) + ".CFG"] =
            "TRIBBS\r\nC:\\BBS\\NODE" + std::to_string(node) + "\r\nThe Test BBS\r\nThe Sysop\r\n0\r\nC:\\BBS\r\n4\r\n4\r\n";
    plan.files["BBS\\NODE2\\TRIBBS.SYS"] = TribbsSys("BOB", 2);
    plan.files["BBS\\NODE4\\TRIBBS.SYS"] = TribbsSys("DAN", 4);   // node 3 has none
    plan.files["BBS\\SYSDAT1.DAT"] = std::string(4096, 'S');
    plan.files["BBS\\MWORK\\WHOSON.DAT"] =
        NodeFileBytes({{"ANN", NS_AVAILABLE}, {"BOB", NS_IN_DOOR}, {"", NS_AVAILABLE}, {"DAN", NS_IN_DOOR}});
    // Each call starts in C:\, as a BBS in another directory would.
    plan.before = {"KITKEYS 1~",   "CALL C:\\VRLA\\VRLACHAT.BAT 2", "CD > C:\\WHERE1.TXT", "C:", "CD \\",
                   "KITKEYS ~",    "CALL C:\\VRLA\\VRLACHAT.BAT 4", "CD > C:\\WHERE2.TXT", "C:", "CD \\",
                   "CALL C:\\VRLA\\VRLACHAT.BAT 3", "CD > C:\\WHERE3.TXT", "C:", "CD \\",
                   "CALL C:\\VRLA\\VRLACHAT.BAT", "CD > C:\\WHERE4.TXT", "C:", "CD \\"};
    dosbox::RunResult r = dosbox::Run(plan);
    ASSERT_RAN(r);

    // Node 2 paged node 1 (exit code 0): the chat program ran, once, for
    // node 2. Node 4 pressed ENTER (2) and node 3 could not start (1).
    EXPECT_EQ("chat program for node 2\r\n", r.files["CHAT.TXT"]);
    EXPECT_EQ(NS_CHATTING, GetLe16(RecordOf(r.files["BBS\\MWORK\\WHOSON.DAT"], 2), OFF_STATUS));
    EXPECT_EQ(NS_IN_DOOR, GetLe16(RecordOf(r.files["BBS\\MWORK\\WHOSON.DAT"], 4), OFF_STATUS));
    const std::string log = r.files["VRLA\\VRLAERR.LOG"];
    EXPECT_NE(std::string::npos, log.find(" NODE3.CFG could not start: ERROR: C:\\BBS\\NODE3\\TRIBBS.SYS not found!\r\n"))
        << log;
    EXPECT_EQ(std::string::npos, log.find("NODE2.CFG")) << log;
    // Without a node number the door is not run (it would have found no
    // NODE.CFG and logged that).
    EXPECT_EQ(std::string::npos, log.find(" NODE.CFG")) << log;
    for (const char* where : {"WHERE1.TXT", "WHERE2.TXT", "WHERE3.TXT", "WHERE4.TXT"})
        EXPECT_EQ("C:\\BBS\r\n", r.files[where]) << where;
}

}  // namespace
