// Whole runs through the program's entry that show door start-up: a local
// logon and a remote caller get the door's screen and status line, start-up
// failures end with one line and exit code 1, and the exit routine leaves
// the line up and the local screen blank.
#include "tests/support/site.h"
#include "tools/installation.h"
#include "comm/com.h"
#include "terminal/input.h"
#include "console/status.h"
#include "door/door.h"
#include "platform/multitask.h"
#include "platform/sim/bios.h"
#include "platform/sim/dos.h"
#include "platform/sim/runner/run.h"
#include "platform/sim/serial.h"
#include "platform/sim/sim.h"
#include "screen/ansi.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Lines 1 to 5 for start-up, then the doorway's own. A maximum of 0 nodes
// makes the doorway give up at once, so these runs end right after
// start-up without needing the host's data files.
std::string Config(const std::string& type, const std::string& locked) {
    SiteConfig c;
    c.kind = type;
    c.nodeDir = "C:\\BBS";
    c.locked = locked;
    c.maxNodes = "0";
    c.full = "1";
    return c.Text();
}

// Level 25; a caller at the console (port and speed 0) when either is 0.
std::string TribbsSys(const std::string& name, int port, int rate, int minutes, int node = 1) {
    InstallTribbsLines t = SiteCaller(name, node);
    t.level = 25;
    t.minutes = minutes;
    t.port = port;
    t.baud = rate;
    return InstallTribbsText(port == 0 || rate == 0 ? SiteLocal(t) : t);
}

// The local screen half a second into the run, when start-up is over and
// the doorway is still showing its message.
std::string gScreenWhileRunning;

void SnapshotScreen(void*) { gScreenWhileRunning = SimScreenText(); }

// The run's child is forked from this test process, whose other tests
// leave the door's state records changed: start it from the load values a
// freshly loaded program has.

SimRunSpec MakeRun(const SimTempDir& dir, std::vector<std::string> args,
                   void (*setup)() = nullptr) {
    SimRunSpec plan;
    plan.setup = [setup] {
        if (setup) setup();
    };
    plan.root = dir.path;
    plan.args = std::move(args);
    plan.collect = [](SimRunBlobs& blobs) {
        blobs["running"] = gScreenWhileRunning;
        blobs["after"] = SimScreenText();
        blobs["caller"] = SimLineSent(1);
        blobs["dtr"] = SimLineDtr(1) ? "up" : "down";
        blobs["divisor"] = std::to_string(SimUartPeek(1).divisor);
    };
    return plan;
}

std::string Row(const std::string& screen, int row) {
    size_t start = 0;
    for (int r = 1; r < row && start != std::string::npos; r++) {
        start = screen.find('\n', start);
        if (start != std::string::npos) start++;
    }
    if (start == std::string::npos) return "";
    return screen.substr(start, screen.find('\n', start) - start);
}

TEST(StartupRun, LocalLogonShowsTheTypedNameOnTheStatusLine) {
    SimTempDir dir;
    dir.Write("DOOR.CFG", Config("not even a type", "0"));
    SimRunSpec plan = MakeRun(dir, {"door.cfg", "local"}, [] {
        SimKeyPushText("Ada Lovelace\r");
        SimSchedule(500000, SnapshotScreen, nullptr);
    });
    SimRunResult r = SimRun(plan);

    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.stdoutText.rfind("\376 Local Logon\r\n\376 Please enter your name: ", 0), 0u)
        << r.stdoutText;
    std::string running = r.Blob("running");
    EXPECT_NE(Row(running, 24).find("Ada Lovelace"), std::string::npos) << running;
    // The echo of the typed name went with the rest of the window.
    EXPECT_EQ(Row(running, 1).find("Ada Lovelace"), std::string::npos) << running;
    EXPECT_EQ(r.Blob("caller"), "");
    EXPECT_EQ(r.Blob("after"), std::string(24, '\n'));
}

// Started from a batch file with the DOS cursor on the last row; the sysop
// presses F9, F10 and Alt-D at the name prompt, which wait for start-up to
// end, and the name is typed with an Enter that the terminal sends as CR
// LF.
std::string gLogonScreen;
size_t gStdoutShown;
// DOS writes standard output through the BIOS at the cursor, as it comes.
void ShowDosOutput(void*) {
    const std::string& text = SimDosStdout();
    for (; gStdoutShown < text.size(); ++gStdoutShown) SimVideoTeletype((uint8_t)text[gStdoutShown]);
    SimSchedule(SimNowUs() + 1000, ShowDosOutput, nullptr);
}
void SnapshotLogon(void*) { gLogonScreen = SimScreenText(); }

TEST(StartupRun, LocalLogonFromTheBottomRowIsVisibleAndSysopKeysWaitForStartup) {
    SimTempDir dir;
    dir.Write("DOOR.CFG", Config("not even a type", "0"));
    SimRunSpec plan = MakeRun(dir, {"door.cfg", "local"}, [] {
        SimSchedule(0, ShowDosOutput, nullptr);
        for (int i = 0; i < 30; i++) SimVideoTeletype('\n');
        for (uint16_t key : {(uint16_t)SIMKEY_F10, (uint16_t)0x2000, (uint16_t)SIMKEY_F9}) SimKeyPushAt(200000, key);
        SimSchedule(400000, SnapshotLogon, nullptr);
        for (char c : std::string("Ada\r\n")) SimKeyPushAt(600000, SimAsciiKey((uint8_t)c));
    });
    plan.collect = [](SimRunBlobs& blobs) { blobs["logon"] = gLogonScreen; };
    SimRunResult r = SimRun(plan);

    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exitCode, 2) << "a sysop key acted before start-up was complete";
    std::string logon = r.Blob("logon");
    EXPECT_EQ(Row(logon, 1), "\376 Local Logon") << logon;
    EXPECT_EQ(Row(logon, 2), "\376 Please enter your name:") << logon;
    EXPECT_EQ(r.stdoutText.find("Type EXIT"), std::string::npos);
}

TEST(StartupRun, RemoteCallerGetsThePortAtTheLockedRateAndKeepsTheLine) {
    SimTempDir dir;
    dir.Write("DOOR.CFG", Config("TRIBBS", "19200"));
    dir.Write("BBS/TRIBBS.SYS", TribbsSys("Ada Lovelace", 1, 2400, 30));
    SimRunSpec plan =
        MakeRun(dir, {"DOOR.CFG"}, [] { SimSchedule(500000, SnapshotScreen, nullptr); });
    SimRunResult r = SimRun(plan);

    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.stdoutText.find("\376"), std::string::npos) << r.stdoutText;
    EXPECT_EQ(r.Blob("divisor"), "6");
    std::string running = r.Blob("running");
    std::string status = Row(running, 24) + Row(running, 25);
    EXPECT_NE(status.find("Ada Lovelace"), std::string::npos) << running;
    EXPECT_NE(status.find("30"), std::string::npos) << running;
    // The exit routine's colour reset is the last thing the caller gets, and
    // the line stays up for the BBS.
    std::string caller = r.Blob("caller");
    const std::string reset = "\x1b[0;37;40m";
    ASSERT_GE(caller.size(), reset.size());
    EXPECT_EQ(caller.substr(caller.size() - reset.size()), reset);
    EXPECT_EQ(r.Blob("dtr"), "up");
    EXPECT_EQ(r.Blob("after"), std::string(24, '\n'));
}

// The line also goes to the door's log, which outlasts the BBS repainting
// the screen: with the time, the configuration file and, once the drop
// file is read, the node.
TEST(StartupRun, StartupFailuresPrintOneLineLogItAndEndWithOne) {
    struct Case {
        const char* label;
        const char* config;    // DOOR.CFG's line 1, or none
        bool dropFile;
        const char* word;      // after the file name, or none
        const char* line;
        const char* logged;    // in VRLAERR.LOG
        bool noUart = false;   // COM1 reads FFh on every register
        int port = 1;
        const char* rate = nullptr;   // TRIBBS.SYS's line 13 as written, or 2400
    };
    const Case cases[] = {
        {"no configuration file", nullptr, true, nullptr,
         "\376 ERROR: Unable to open file: DOOR.CFG!\a\a\r\n",
         "12-21-2026 10:00:00 DOOR.CFG could not start: ERROR: Unable to open file: DOOR.CFG!\r\n"},
        {"unknown BBS type", "ABC", true, nullptr, "\376 Invalid BBS type ABC!\a\a\r\n",
         "12-21-2026 10:00:00 DOOR.CFG could not start: Invalid BBS type ABC!\r\n"},
        {"no drop file", "TRIBBS", false, nullptr,
         "\376 ERROR: C:\\BBS\\TRIBBS.SYS not found!\a\a\r\n",
         "12-21-2026 10:00:00 DOOR.CFG could not start: ERROR: C:\\BBS\\TRIBBS.SYS not found!\r\n"},
        {"IRQ out of range", "TRIBBS", true, "16", "\376 ERROR: Invalid Nonstandard IRQ!\a\a\r\n",
         "12-21-2026 10:00:00 node 1 (DOOR.CFG) could not start: ERROR: Invalid Nonstandard IRQ!\r\n"},
        {"no UART on COM1", "TRIBBS", true, nullptr, "\376 ERROR: No UART found at COM1!\a\a\r\n",
         "12-21-2026 10:00:00 node 1 (DOOR.CFG) could not start: ERROR: No UART found at COM1!\r\n", true},
        {"COM5 without a FOSSIL driver", "TRIBBS", true, nullptr,
         "\376 ERROR: Invalid COM port 5 in C:\\BBS\\TRIBBS.SYS!\a\a\r\n",
         "12-21-2026 10:00:00 node 1 (DOOR.CFG) could not start: ERROR: Invalid COM port 5 in C:\\BBS\\TRIBBS.SYS!\r\n",
         false, 5},
        // Once "(LOCAL)": the caller on COM1 got nothing for three minutes.
        {"a rate that is no number", "TRIBBS", true, nullptr,
         "\376 ERROR: The rate for port 1 in C:\\BBS\\TRIBBS.SYS is not a number!\a\a\r\n",
         "12-21-2026 10:00:00 DOOR.CFG could not start: ERROR: The rate for port 1 in C:\\BBS\\TRIBBS.SYS is not a number!\r\n",
         false, 1, "\xff\xfe" "19200"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        SimTempDir dir;
        if (c.config) dir.Write("DOOR.CFG", Config(c.config, "0"));
        std::string drop = TribbsSys("Ada", c.port, 2400, 30);
        if (c.rate) drop.replace(drop.find("\r\n2400\r\n") + 2, 4, c.rate);
        if (c.dropFile) dir.Write("BBS/TRIBBS.SYS", drop);
        dir.Write("VRLAERR.LOG", "Eve Example could not chat: NEVER; 4 in use, 3 if full.\r\n");
        static bool noUart;
        noUart = c.noUart;
        SimRunSpec plan = MakeRun(dir, {"door.cfg"}, [] {
            SimSetWallClock(2026, 12, 21, 10, 0, 0);
            if (noUart) SimUartSetType(1, SIM_UART_ABSENT);
        });
        if (c.word) plan.args.push_back(c.word);
        SimRunResult r = SimRun(plan);
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.stdoutText, c.line);
        EXPECT_EQ(r.Blob("caller"), "");
        EXPECT_EQ(dir.Read("VRLAERR.LOG"), std::string("Eve Example could not chat: NEVER; 4 in use, 3 if full.\r\n") + c.logged);
    }
}

// A caller at the console (rate 0) whose drop file still names a port, one
// without a UART or one past COM4, gets the door: a local session touches
// no port. Before, both ended the start with an error.
TEST(StartupRun, ALocalSessionNamingAnUnusablePortStarts) {
    for (int port : {1, 7}) {
        SCOPED_TRACE(port);
        SimTempDir dir;
        dir.Write("DOOR.CFG", Config("TRIBBS", "0"));
        InstallTribbsLines t;
        t.user = "Ada";
        t.port = port;
        t.baud = 0;
        dir.Write("BBS/TRIBBS.SYS", InstallTribbsText(t));
        SimRunSpec plan = MakeRun(dir, {"door.cfg"}, [] {
            SimUartSetType(1, SIM_UART_ABSENT);
            SimSchedule(500000, SnapshotScreen, nullptr);
        });
        SimRunResult r = SimRun(plan);
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.exitCode, 2) << r.stdoutText;
        EXPECT_EQ(r.stdoutText.find("ERROR"), std::string::npos) << r.stdoutText;
        EXPECT_NE(Row(r.Blob("running"), 25).find("(LOCAL)"), std::string::npos) << r.Blob("running");
        EXPECT_EQ(r.Blob("caller"), "");
    }
}

// A host directory that is not there ends the start after the caller is
// known; the log gets the host layer's message with the node. When the log
// cannot be written (here a directory of that name), the door still ends
// as before.
TEST(StartupRun, HostFileFailureIsLoggedWithTheNode) {
    for (bool writable : {true, false}) {
        SCOPED_TRACE(writable ? "log writable" : "log a directory");
        SimTempDir dir;
        std::string config = Config("TRIBBS", "0");
        config.replace(config.find("\r\n0\r\n1\r\n"), 8, "\r\n4\r\n1\r\n");
        dir.Write("DOOR.CFG", config);
        dir.Write("BBS/TRIBBS.SYS", TribbsSys("Ada", 1, 2400, 30, 3));
        if (writable)
            dir.Write("VRLAERR.LOG", "");
        else
            dir.Write("VRLAERR.LOG/KEEP", "");
        SimRunSpec plan = MakeRun(dir, {"door.cfg"}, [] { SimSetWallClock(2026, 12, 21, 23, 59, 58); });
        SimRunResult r = SimRun(plan);
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.stdoutText, "Unable to open: C:\\HOST\\SYSDAT1.DAT");
        if (writable) {
            EXPECT_EQ(dir.Read("VRLAERR.LOG"),
                      "12-21-2026 23:59:58 node 3 (DOOR.CFG) could not start: Unable to open: C:\\HOST\\SYSDAT1.DAT\r\n");
        }
    }
}

}  // namespace
