// Start-up of the real VRLADOOR.EXE in DOSBox, seen from the machine: what
// the door left in COM1's UART, the interrupt controller and the vector
// table (KITUART.EXE before and after the door), and the local screen as it
// was while the status line showed (KITSNAP.EXE, resident through the run).
#include "tests/support/dosbox_harness.h"
#include "tests/dosbox/kit_support.h"
#include "tests/support/doorway_fixture.h"
#include "tests/support/site.h"
#include "tools/installation.h"

#include <gtest/gtest.h>

namespace {

const char kWhosOn[] = "HOST\\MWORK\\WHOSON.DAT";

// The doorway's configuration for node `node` of four, with the locked
// rate on line 5, and the host's files with ANN on node 1 and BOB on 2.
dosbox::RunSpec Installation(int node, long lockedRate) {
    dosbox::RunSpec plan;
    plan.timeLimitSeconds = 40;
    TestSite site;
    site.nodes[1].status = NS_AVAILABLE;
    site.doorNodes = {};   // the drop file is the test's
    site.config.locked = std::to_string(lockedRate);
    site.config.full = "3";
    plan.files = site.DosFiles();
    plan.files["NODE.CFG"] = site.Config(node).Text();
    for (const char* tool : {"kituart.exe", "kitsnap.exe", "kitkeys.exe"}) {
        std::string name = tool;
        for (char& c : name) c = (char)toupper((unsigned char)c);
        plan.files[name] = kit::ToolBytes(tool);
    }
    plan.before = {"KITUART > BEFORE.TXT", "KITSNAP"};
    plan.after = {"KITUART > AFTER.TXT", "KITSNAP SNAP.DAT > SNAP.TXT"};
    return plan;
}

std::string TribbsSys(const std::string& name, int minutes, int port, long rate) {
    InstallTribbsLines t = SiteCaller(name, 2);
    t.level = 20;
    t.minutes = minutes;
    t.port = port;
    t.baud = rate;
    return InstallTribbsText(t);
}

// "divisor 6 line 03 ier 00 ..." without the vector, and the vector alone.
std::string PortPart(const std::string& line) { return line.substr(0, line.find(" vector ")); }
std::string VectorPart(const std::string& line) {
    size_t at = line.find(" vector ");
    return at == std::string::npos ? "" : line.substr(at);
}

void ExpectStatusLine(const kit::Screen& s, const std::string& name, const std::string& rate, int minutes) {
    EXPECT_EQ(std::string(80, '\x70'), s.Attrs(24));
    EXPECT_EQ(std::string(80, '\x70'), s.Attrs(25));
    std::string top = s.Row(24), bottom = s.Row(25);
    EXPECT_EQ(" " + name + " ", top.substr(0, name.size() + 2)) << top;
    EXPECT_NE(std::string::npos, top.find("Vorla Doorway 10.3")) << top;
    EXPECT_EQ("Time On  :   0 ", top.substr(65)) << top;
    EXPECT_NE(std::string::npos, bottom.find(" " + rate + " ")) << bottom;
    char left[20];
    snprintf(left, sizeof left, "Time Left: %3d ", minutes);
    EXPECT_EQ(left, bottom.substr(65)) << bottom;
}

// BOB's drop file says 2400 on COM1; configuration line 5 locks the port at
// 19200. The door runs the UART at 19200 (divisor 6, 8 data bits, no
// parity, one stop bit), shows the caller's own 2400 on the status line, and
// at the end leaves the port quiet with DTR up for the BBS: interrupts and
// FIFO off, RTS and OUT2 down, IRQ 4 masked, the old vector back.
TEST(DosboxKitStartup, ARemoteCallerAtALockedRateOnCom1) {
    dosbox::RunSpec plan = Installation(2, 19200);
    plan.commandLine = "NODE.CFG";
    plan.files["NODE2\\TRIBBS.SYS"] = TribbsSys("BOB SMITH", 45, 1, 2400);
    plan.withCaller = true;
    plan.caller = {{"to quit: ", "\r"}};
    dosbox::RunResult r = dosbox::Run(plan);
    ASSERT_RAN(r);
    EXPECT_EQ(DW_EXIT_TO_BBS, r.exitCode) << r.Describe();
    EXPECT_NE(std::string::npos, PlainText(r.received).find("Returning you to the BBS.")) << PlainText(r.received);

    std::string before = r.files["BEFORE.TXT"], after = r.files["AFTER.TXT"];
    EXPECT_EQ("divisor 6 line 03 ier 00 fifo 00 mcr 01 irq4 masked", PortPart(after)) << after;
    EXPECT_NE("", VectorPart(before));
    EXPECT_EQ(VectorPart(before), VectorPart(after)) << before << after;

    kit::Screen s = kit::ParseScreen(r.files["SNAP.DAT"]);
    ASSERT_TRUE(s.Valid()) << r.files["SNAP.TXT"];
    ExpectStatusLine(s, "BOB SMITH", "(2400)", 45);
    EXPECT_EQ("Node  Name                            Chat Status", s.Text(1));
    EXPECT_EQ("Returning you to the BBS.", s.Text(s.cursorRow - 1));
}

// The sysop typed ahead before the door started: an empty line (asked
// again), the name, and "g" with Enter at the roster. Start-up keeps the
// keys, takes the name (the status line shows it), and never touches COM1.
// Node 1's record is the sysop's own: a local logon leaves another
// caller's node alone.
TEST(DosboxKitStartup, ALocalLogonTakesTheNameTypedAheadIntoTheKeyboardBuffer) {
    dosbox::RunSpec plan = Installation(1, 0);
    plan.files[kWhosOn] = NodeFileBytes({{"SYSOP", NS_AVAILABLE}, {"BOB", NS_AVAILABLE},
                                         {"", NS_AVAILABLE}, {"DAN", NS_AVAILABLE}});
    plan.commandLine = "node.cfg local";
    plan.before.push_back("KITKEYS ~Sysop~g~");
    plan.withCaller = true;   // a UART on COM1 that a stray write would change
    dosbox::RunResult r = dosbox::Run(plan);
    ASSERT_RAN(r);
    EXPECT_EQ(DW_EXIT_CHAT, r.exitCode) << r.Describe();
    EXPECT_EQ("\xFE Local Logon\r\n\xFE Please enter your name: \xFE Please enter your name: ", r.output);
    // The "g" reached the roster: a group chat, announced under the name
    // node 1 has in the node status file.
    EXPECT_NE(std::string::npos, RecordOf(r.files[kWhosOn], 2).find("SYSOP on node 1 just entered chat!"));

    EXPECT_EQ(0u, r.files["BEFORE.TXT"].find("divisor 12 line 03 ier 00")) << r.files["BEFORE.TXT"];
    EXPECT_EQ(r.files["BEFORE.TXT"], r.files["AFTER.TXT"]) << "COM1 was touched";
    EXPECT_EQ("", r.received);
    kit::Screen s = kit::ParseScreen(r.files["SNAP.DAT"]);
    ASSERT_TRUE(s.Valid()) << r.files["SNAP.TXT"];
    ExpectStatusLine(s, "Sysop", "(LOCAL)", 60);
    EXPECT_NE(std::string::npos, s.Text(1).find("Node  Name")) << s.Text(1);
}

// DOSBox has no COM3 (every register reads FFh): a drop file naming it is
// a start-up failure naming the port, exit code 1, and the machine goes on
// with the batch file (before, the door read "data ready" for ever with
// interrupts off and DOSBox froze).
TEST(DosboxKitStartup, ADropFileNamingAPortWithoutAUartFailsTheStart) {
    dosbox::RunSpec plan = Installation(2, 0);
    plan.commandLine = "NODE.CFG";
    plan.files["NODE2\\TRIBBS.SYS"] = TribbsSys("BOB SMITH", 45, 3, 2400);
    plan.before = {};
    plan.after = {"ECHO alive> ALIVE.TXT"};
    plan.timeLimitSeconds = 20;
    dosbox::RunResult r = dosbox::Run(plan);
    ASSERT_RAN(r);
    EXPECT_EQ(1, r.exitCode) << r.Describe();
    EXPECT_EQ(std::vector<std::string>{"\376 ERROR: No UART found at COM3!\a\a"}, r.OutputLines()) << r.Describe();
    EXPECT_NE(std::string::npos, r.files["VRLAERR.LOG"].find("could not start: ERROR: No UART found at COM3!"))
        << r.files["VRLAERR.LOG"];
    EXPECT_EQ(0u, r.files["ALIVE.TXT"].find("alive")) << r.Describe();
}

// What the BBS's screen shows only for a moment stays in VRLAERR.LOG: a
// drop file naming COM1 with a rate that is no number (once taken for a
// local caller: "(LOCAL)", nothing sent, the node held for three minutes)
// ends the start, exit code 1; a local logon on a node in use goes back
// with its "HEY!" line, exit code 2, and the node's record untouched.
TEST(DosboxKitStartup, RefusalsThatFlashOnTheScreenAreLogged) {
    const struct {
        const char* what;
        const char* commandLine;
        bool garbledRate;
        int exitCode;
        const char* output;   // the console's lines
        const char* logged;   // the log line after its date and time
    } cases[] = {
        {"a rate that is no number", "NODE.CFG", true, 1,
         "\376 ERROR: The rate for port 1 in C:\\NODE2\\TRIBBS.SYS is not a number!\a\a",
         "NODE.CFG could not start: ERROR: The rate for port 1 in C:\\NODE2\\TRIBBS.SYS is not a number!"},
        {"a local logon on a node in use", "NODE.CFG LOCAL 2", false, 2, "\376 Local Logon",
         "node 2 (NODE.CFG) returned to the BBS: HEY!  Node 2 is in use by BOB; give a free node after LOCAL!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dosbox::RunSpec plan = Installation(2, 0);
        plan.commandLine = c.commandLine;
        std::string drop = TribbsSys("BOB SMITH", 45, 1, 2400);
        if (c.garbledRate) drop.replace(drop.find("\r\n2400\r\n") + 2, 4, "\xff\xfe" "19200");
        plan.files["NODE2\\TRIBBS.SYS"] = drop;
        const std::string whosOn = plan.files[kWhosOn];
        plan.before = {"KITKEYS ~Jane~"};
        plan.after = {};
        plan.timeLimitSeconds = 20;
        dosbox::RunResult r = dosbox::Run(plan);
        ASSERT_RAN(r);
        EXPECT_EQ(c.exitCode, r.exitCode) << r.Describe();
        ASSERT_FALSE(r.OutputLines().empty()) << r.Describe();
        EXPECT_EQ(c.output, r.OutputLines()[0]) << r.Describe();
        const std::string log = r.files["VRLAERR.LOG"];
        ASSERT_GT(log.size(), 20u) << log;
        EXPECT_EQ(std::string(c.logged) + "\r\n", log.substr(20)) << log;
        EXPECT_EQ(whosOn, r.files[kWhosOn]);
    }
}

}  // namespace
