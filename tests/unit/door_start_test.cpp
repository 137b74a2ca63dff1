// Door start-up on the simulated PC: configuration lines, local logon, the
// IRQ word, the port and its rate, and the exit routine it registers.
#include "comm/com.h"
#include "terminal/input.h"
#include "console/status.h"
#include "door/door.h"
#include "door/kitconfig.h"
#include "platform/multitask.h"
#include "platform/sim/bios.h"
#include "platform/sim/dos.h"
#include "platform/sim/runner/run.h"
#include "platform/sim/serial.h"
#include "platform/sim/sim.h"
#include "platform/stream.h"
#include "screen/ansi.h"
#include "screen/screen.h"
#include "tools/installation.h"
#include "tests/support/site.h"
#include "tests/support/caller.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A configuration file of lines 1 to 5 (the doorway's own lines follow in a
// real one; start-up never reads them).
std::string Config(const std::string& type, const std::string& dir, const std::string& locked) {
    SiteConfig c;
    c.kind = type;
    c.nodeDir = dir;
    c.sysop = "Sysop Name";
    c.locked = locked;
    c.lines = 5;
    return c.Text();
}

// A TRIBBS.SYS for Ada on node 2; port and speed as given, 0 and 0 for a
// caller at the console.
std::string TribbsSys(const std::string& name, int port, int rate) {
    InstallTribbsLines t = SiteCaller(name, 2);
    t.level = 40;
    t.port = port;
    t.baud = rate;
    return InstallTribbsText(t);
}

class DoorStartTest : public ::testing::Test {
protected:
    SimTempDir dir;
    std::vector<std::string> words;
    std::vector<char*> argv;

    void SetUp() override {
        SimReset();
        SimDosSetRoot(dir.path.c_str());
        SimSetExitHook(ThrowOnExit);
        SimSetWallClock(2026, 12, 21, 10, 20, 30);
        ProgramReset();
    }
    // Whole-program runs fork from this process later: leave every layer's
    // state at its load values, as a fresh program has it.
    void TearDown() override {
        StreamCloseAll();
        SimSetExitHook(nullptr);
    }

    // Runs DoorStart with the words after the program name; the exit code,
    // or -1 when it returned.
    int Start(std::vector<std::string> args) {
        words = std::move(args);
        words.insert(words.begin(), "C:\\VRLADOOR.EXE");
        argv.clear();
        for (std::string& w : words) argv.push_back(&w[0]);
        argv.push_back(nullptr);
        try {
            DoorStart((int)words.size(), argv.data());
        } catch (const ExitCalled& e) {
            return e.code;
        }
        return -1;
    }

    // Ends the program as the door does, running the exit routines.
    int Exit(int code) {
        try {
            PlatExit(code);
        } catch (const ExitCalled& e) {
            return e.code;
        }
        return -1;
    }
};

TEST_F(DoorStartTest, LocalLogonAsksAgainForAnEmptyNameAndKeepsLoadValues) {
    dir.Write("door.cfg", Config("anything at all", "c:\\nowhere", "0"));
    SimKeyPushText("\r");
    SimKeyPushText("Ada Lovelace\r");
    ASSERT_EQ(Start({"door.cfg", "local"}), -1);

    EXPECT_EQ(SimDosStdout(), Dos("\376 Local Logon\n\376 Please enter your name: \376 Please enter your name: "));
    EXPECT_STREQ(DoorContext.callerName, "Ada Lovelace");
    EXPECT_EQ(DoorContext.securityLevel, 0);
    EXPECT_EQ(DoorContext.timeLimit, 60);
    EXPECT_EQ(DoorContext.nodeNumber, 1);
    EXPECT_EQ(DoorContext.baudRate, 0);
    EXPECT_EQ(DoorContext.comPort, 0);
    EXPECT_EQ(DoorContext.colorEnabled, 1);
    EXPECT_EQ(ComPortState.open, 0);
    EXPECT_EQ(ComPortState.irqOverride, 0);  // "LOCAL" has no digits
    // Both words upper-cased in place; the directory is taken as it stands.
    EXPECT_STREQ(argv[1], "DOOR.CFG");
    EXPECT_STREQ(argv[2], "LOCAL");
    EXPECT_STREQ(DoorContext.dropFileDir, "c:\\nowhere");

    EXPECT_EQ(DoorContext.startHour, 10);
    EXPECT_EQ(DoorContext.startMinute, 20);
    EXPECT_EQ(DoorContext.startSecond, 30);
    // A cleared window above the status line, which names the caller.
    for (int row = 1; row <= 23; row++) EXPECT_EQ(SimScreenRow(row), std::string(80, ' '));
    EXPECT_NE(SimScreenRow(24).find("Ada Lovelace"), std::string::npos);
    EXPECT_EQ(SimScreenAttr(24, 1), 0x70);
    int row = 0, col = 0;
    SimVideoCursor(&row, &col);
    EXPECT_EQ(row, 1);
    EXPECT_EQ(col, 1);
}

// The sysop may take a while to type: the name prompt's wait must not
// count the caller's time from midnight.
TEST_F(DoorStartTest, LocalLogonWaitsForASlowTypist) {
    dir.Write("DOOR.CFG", Config("GAP", "", "0"));
    const uint64_t later = 60ull * 1000000;
    for (int i = 0; const char* p = "Ada\r"; i++) {
        if (!p[i]) break;
        SimKeyPushAt(later + (uint64_t)i * 200000, SimAsciiKey((uint8_t)p[i]));
    }
    ASSERT_EQ(Start({"DOOR.CFG", "LOCAL"}), -1) << SimDosStdout();
    EXPECT_STREQ(DoorContext.callerName, "Ada");
    EXPECT_EQ(DoorContext.startMinute, 21);  // taken again once start-up is done
}

TEST_F(DoorStartTest, LocalLogonNameIsCutToTheField) {
    dir.Write("DOOR.CFG", Config("GAP", "", "0"));
    SimKeyPushText((std::string(100, 'x') + "\r").c_str());
    ASSERT_EQ(Start({"DOOR.CFG", "Local"}), -1);
    EXPECT_EQ(std::string(DoorContext.callerName), std::string(80, 'x'));
}

// "LOCAL 3" acts for node 3; the doorway then checks the number as it
// checks a drop file's. The IRQ word stays "LOCAL", which means IRQ 0.
TEST_F(DoorStartTest, LocalLogonTakesItsNodeFromTheWordAfterLocal) {
    const struct {
        const char* word;
        int16_t node;
    } cases[] = {{"3", 3}, {"30", 30}, {"x", 0}, {"65537", 32767}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        SetUp();
        dir.Write("DOOR.CFG", Config("GAP", "", "0"));
        SimKeyPushText("Ada\r");
        ASSERT_EQ(Start({"DOOR.CFG", "LOCAL", c.word}), -1);
        EXPECT_EQ(DoorContext.nodeNumber, c.node);
        EXPECT_EQ(ComPortState.irqOverride, 0);
        EXPECT_TRUE(DoorIsLocalLogon());
        TearDown();
    }
    SetUp();
    dir.Write("DOOR.CFG", Config("TRIBBS", "C:\\BBS", "0"));
    dir.Write("BBS/TRIBBS.SYS", TribbsSys("Ada", 0, 0));
    ASSERT_EQ(Start({"DOOR.CFG"}), -1);
    EXPECT_FALSE(DoorIsLocalLogon());
}

TEST_F(DoorStartTest, ConfigurationFailures) {
    struct Case {
        const char* label;
        const char* file;      // written as DOOR.CFG, or not at all when null
        const char* message;
    };
    const Case cases[] = {
        {"missing file", nullptr, "\376 ERROR: Unable to open file: DOOR.CFG!\a\a\n"},
        {"four lines", "TRIBBS\r\nC:\\\r\nBBS\r\nSysop\r\n",
         "\376 Error reading file: DOOR.CFG!\n\a\a"},
        {"unknown type", "bogus\r\nC:\\\r\nBBS\r\nSysop\r\n0\r\n",
         "\376 Invalid BBS type BOGUS!\a\a\n"},
        {"type with a trailing blank", "TRIBBS \r\nC:\\\r\nBBS\r\nSysop\r\n0\r\n",
         "\376 Invalid BBS type TRIBBS !\a\a\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        SetUp();
        if (c.file) dir.Write("DOOR.CFG", c.file);
        EXPECT_EQ(Start({"door.cfg"}), 1);
        EXPECT_EQ(SimDosStdout(), Dos(c.message));
        TearDown();
    }
}

// Lines 1 to 5 as sysops' editors leave them: every form reads as the same
// five lines, or (a Ctrl-Z before line 5) as a file that is too short.
TEST_F(DoorStartTest, ConfigurationFileForms) {
    const std::string tail = "\r\nSysop\r\n19200";
    auto withLine3 = [&](const std::string& line3) {
        return "TRIBBS\r\nC:\\BBS\r\n" + line3 + tail;
    };
    const struct {
        const char* what;
        std::string file;
        bool starts;
    } cases[] = {
        {"line of 254", withLine3(std::string(254, 'B')) + "\r\n", true},
        {"line of 255", withLine3(std::string(255, 'B')) + "\r\n", true},
        {"line of 256", withLine3(std::string(256, 'B')) + "\r\n", true},
        {"line of 1000", withLine3(std::string(1000, 'B')) + "\r\n", true},
        {"no final line end", withLine3("BBS"), true},
        {"Ctrl-Z at the end", withLine3("BBS") + "\r\n\x1a", true},
        {"Ctrl-Z right after line 5", withLine3("BBS") + "\x1a" "99\r\n", true},
        {"doorway lines after a Ctrl-Z", withLine3("BBS") + "\r\n\x1a" "C:\\BBS\r\n4\r\n", true},
        {"Ctrl-Z before line 5", "TRIBBS\r\nC:\\BBS\r\nBBS\r\nSysop\r\n\x1a" "19200\r\n", false},
        {"lines ending in CR alone", "TRIBBS\rC:\\BBS\rBBS\rSysop\r19200\r", true},
        {"lines ending in CR CR LF", "TRIBBS\r\r\nC:\\BBS\r\r\nBBS\r\r\nSysop\r\r\n19200\r\r\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        dir.Write("DOOR.CFG", c.file);
        dir.Write("BBS/TRIBBS.SYS", TribbsSys("Ada", 0, 0));
        int code = Start({"DOOR.CFG"});
        if (c.starts) {
            EXPECT_EQ(code, -1) << SimDosStdout();
            EXPECT_EQ(DoorContext.lockedBaudRate, 19200);
            EXPECT_STREQ(DoorContext.callerName, "Ada");
        } else {
            EXPECT_EQ(code, 1);
            EXPECT_EQ(SimDosStdout(), Dos("\376 Error reading file: DOOR.CFG!\n\a\a"));
        }
        TearDown();
    }
}

TEST_F(DoorStartTest, DropFileDirectoryRules) {
    struct Case {
        std::string line2;
        std::string expected;
        const char* hostDir;   // where TRIBBS.SYS is put
    };
    const std::string deep = "C:\\" + std::string(90, 'D');
    const Case cases[] = {
        {"c:\\bbs\\node1", "C:\\BBS\\NODE1\\", "bbs/node1"},
        {"C:\\BBS\\Node1\\", "C:\\BBS\\NODE1\\", "bbs/node1"},
        {"", "\\", ""},
        {deep, deep.substr(0, 79) + "\\", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line2);
        SetUp();
        dir.Write("DOOR.CFG", Config("tribbs", c.line2, "0"));
        if (c.hostDir)
            dir.Write(std::string(c.hostDir) + (*c.hostDir ? "/" : "") + "TRIBBS.SYS",
                      TribbsSys("Ada", 0, 0));
        int code = Start({"DOOR.CFG"});
        EXPECT_EQ(std::string(DoorContext.dropFileDir), c.expected);
        if (c.hostDir) {
            EXPECT_EQ(code, -1) << SimDosStdout();
            EXPECT_STREQ(DoorContext.callerName, "Ada");
        } else {
            EXPECT_EQ(code, 1);
            EXPECT_EQ(SimDosStdout(), Dos("\376 ERROR: " + c.expected + "TRIBBS.SYS not found!\a\a\n"));
        }
        TearDown();
    }
}

TEST_F(DoorStartTest, IrqWordWithAndWithoutFossil) {
    struct Case {
        const char* word;
        bool fossil;
        int exitCode;
        int16_t irq;
    };
    const Case cases[] = {
        {"5", false, -1, 5},  {"16", false, 1, 0}, {"-1", false, 1, 0},
        {"15", false, -1, 15}, {"0", false, -1, 0}, {"16", true, -1, 0},
        {"-1", true, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.word) + (c.fossil ? " with FOSSIL" : ""));
        SetUp();
        if (c.fossil) SimFossilInstall();
        dir.Write("DOOR.CFG", Config("TRIBBS", "C:\\BBS", "0"));
        dir.Write("BBS/TRIBBS.SYS", TribbsSys("Ada", 2, 2400));
        EXPECT_EQ(Start({"DOOR.CFG", c.word}), c.exitCode);
        EXPECT_EQ(ComPortState.irqOverride, c.irq);
        if (c.exitCode == 1) {
            EXPECT_EQ(SimDosStdout(), Dos("\376 ERROR: Invalid Nonstandard IRQ!\a\a\n"));
            EXPECT_EQ(ComPortState.open, 0);
        }
        TearDown();
    }
}

TEST_F(DoorStartTest, LockedRateOpensThePortAtTheLockedSpeed) {
    dir.Write("DOOR.CFG", Config("TRIBBS", "C:\\BBS", "19200"));
    dir.Write("BBS/TRIBBS.SYS", TribbsSys("Ada Lovelace", 2, 2400));
    ASSERT_EQ(Start({"DOOR.CFG"}), -1) << SimDosStdout();
    EXPECT_EQ(DoorContext.baudRate, 2400);
    EXPECT_EQ(DoorContext.lockedBaudRate, 19200);
    EXPECT_EQ(ComPortState.open, 1);
    SimUartView uart = SimUartPeek(2);
    EXPECT_EQ(uart.divisor, 115200 / 19200);
    EXPECT_EQ(uart.lcr & 0x3F, 0x03);  // 8 data bits, no parity, 1 stop bit
    EXPECT_EQ(SimDosStdout(), "");
}

TEST_F(DoorStartTest, UnlockedRateIsTheCallersAndLargeLockedRatesFit) {
    struct Case {
        const char* locked;
        uint16_t divisor;
    };
    const Case cases[] = {{"0", 115200 / 2400}, {"115200", 1}, {"  38400 baud", 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locked);
        SetUp();
        dir.Write("DOOR.CFG", Config("TRIBBS", "C:\\BBS", c.locked));
        dir.Write("BBS/TRIBBS.SYS", TribbsSys("Ada", 1, 2400));
        ASSERT_EQ(Start({"DOOR.CFG"}), -1);
        EXPECT_EQ(SimUartPeek(1).divisor, c.divisor);
        TearDown();
    }
}

TEST_F(DoorStartTest, ExitRoutineResetsColourWaitsClosesWithDtrUpAndBlanksTheScreen) {
    dir.Write("DOOR.CFG", Config("TRIBBS", "C:\\BBS", "0"));
    dir.Write("BBS/TRIBBS.SYS", TribbsSys("Ada Lovelace", 1, 9600));
    ASSERT_EQ(Start({"DOOR.CFG"}), -1);
    ASSERT_TRUE(SimLineDtr(1));
    ScreenFill(3, 3, 3, 10, 'z', 0x1E);
    SimLineTakeSent(1);
    uint64_t before = SimNowUs();

    EXPECT_EQ(Exit(0), 0);

    EXPECT_GE(SimNowUs() - before, 1000000u);
    EXPECT_EQ(SimLineTakeSent(1), "\x1b[0;37;40m");
    EXPECT_EQ(ComPortState.open, 0);
    EXPECT_TRUE(SimLineDtr(1));
    EXPECT_EQ(SimUartPeek(1).ier, 0);
    for (int row = 1; row <= 25; row++) {
        EXPECT_EQ(SimScreenRow(row), std::string(80, ' '));
        EXPECT_EQ(SimScreenAttrRow(row), std::string(80, '\x07'));
    }
    int row = 0, col = 0;
    SimVideoCursor(&row, &col);
    EXPECT_EQ(row, 1);
    EXPECT_EQ(col, 1);
}

// A drop file naming a port with no UART behind it (an emulator's COM3 and
// COM4, an empty slot) ends start-up like the other failures, before any
// vector or controller is touched.
TEST_F(DoorStartTest, PortWithoutAUartIsAStartUpFailureNamingThePort) {
    for (int port : {1, 3, 4}) {
        SCOPED_TRACE(port);
        SetUp();
        SimUartSetType(port, SIM_UART_ABSENT);
        const uint32_t vector = VectorGet(port == 4 ? 0x0B : 0x0C);
        dir.Write("DOOR.CFG", Config("TRIBBS", "C:\\BBS", "0"));
        dir.Write("BBS/TRIBBS.SYS", TribbsSys("Ada", port, 2400));
        EXPECT_EQ(Start({"DOOR.CFG"}), 1);
        EXPECT_EQ(SimDosStdout(), Dos("\376 ERROR: No UART found at COM" + std::to_string(port) + "!\a\a\n"));
        EXPECT_EQ(ComPortState.open, 0);
        EXPECT_EQ(vector, VectorGet(port == 4 ? 0x0B : 0x0C));
        EXPECT_EQ(0xB8, SimPicMask(SIM_PIC_MASTER));
        EXPECT_LT(SimNowUs(), 1000000u);
        TearDown();
    }
}

// What start-up did to the serial side: accesses of the UARTs' and the
// interrupt controllers' ports, and int 14h calls (AX of each).
struct SerialTouches {
    int ports = 0;
    std::vector<uint16_t> int14;
};

SerialTouches SerialTouchesTraced() {
    SerialTouches t;
    int n = 0;
    const SimTraceEntry* e = SimTrace(&n);
    for (int i = 0; i < n; ++i) {
        uint16_t p = e[i].number;
        if (e[i].kind == 'I') {
            if (p == 0x14) t.int14.push_back((uint16_t)e[i].value);
        } else if ((p >= 0x2E8 && p <= 0x2FF) || (p >= 0x3E8 && p <= 0x3FF) || p == 0x20 || p == 0x21 ||
                   p == 0xA0 || p == 0xA1) {
            ++t.ports;
        }
    }
    return t;
}

// The port number against the driver and the rate. Without a FOSSIL driver
// only 0 to 4 can serve a caller; a FOSSIL driver gets any port from 1 up as
// port - 1 (COM5 to COM8 on a multi-port board; its port 4 is on line 1
// here); a local session (rate 0) touches no port, whatever the number.
TEST_F(DoorStartTest, PortRangeDependsOnTheFossilDriverAndTheRate) {
    const struct {
        int port;
        int rate;
        bool fossil;
        bool starts;
        int16_t open;
    } cases[] = {
        {5, 2400, false, false, 0}, {99, 2400, false, false, 0}, {-1, 2400, false, false, 0},
        {-1, 2400, true, false, 0}, {5, 2400, true, true, 1},    {8, 2400, true, true, 1},
        {0, 2400, false, true, 0},  {5, 0, false, true, 0},      {-1, 0, false, true, 0},
        {5, 0, true, true, 0},      {1, 0, false, true, 0},      {4, 2400, false, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("port " + std::to_string(c.port) + " at " + std::to_string(c.rate) +
                     (c.fossil ? " with FOSSIL" : ""));
        SetUp();
        if (c.fossil) {
            SimFossilInstall();
            SimFossilMapPort(4, 1);
        }
        dir.Write("DOOR.CFG", Config("TRIBBS", "C:\\BBS", "0"));
        dir.Write("BBS/TRIBBS.SYS", TribbsSys("Ada", c.port, c.rate));
        SimTraceClear();
        SimTraceEnable(true);
        int code = Start({"DOOR.CFG"});
        SimTraceEnable(false);
        SerialTouches touched = SerialTouchesTraced();
        EXPECT_EQ(ComPortState.open, c.open);
        if (!c.starts) {
            EXPECT_EQ(code, 1);
            EXPECT_EQ(SimDosStdout(), Dos("\376 ERROR: Invalid COM port " + std::to_string(c.port) +
                                          " in C:\\BBS\\TRIBBS.SYS!\a\a\n"));
            EXPECT_EQ(0, touched.ports);
            EXPECT_TRUE(touched.int14.empty());
        } else {
            EXPECT_EQ(code, -1) << SimDosStdout();
            EXPECT_EQ(SimDosStdout(), "");
        }
        if (c.starts && c.rate == 0) {
            EXPECT_EQ(0, touched.ports);
            EXPECT_TRUE(touched.int14.empty());
        }
        if (c.starts && c.fossil && c.rate != 0) {
            EXPECT_EQ(0, touched.ports);
            // Initialise, flow control, rate: on the driver's port - 1.
            EXPECT_EQ((std::vector<uint16_t>{0x0400, 0x0F03, 0x00A3}), touched.int14);
        }
        if (c.starts && c.fossil && c.rate != 0 && c.port == 5) {
            EXPECT_EQ(1, SimFossilPeek(1).initCalls);
            EXPECT_EQ(0xA3, SimFossilPeek(1).rateCode);
            ComSendString("hi");
            EXPECT_EQ("hi", SimLineSent(1));
        }
        TearDown();
    }
}

// A local session whose drop file names a port without a UART is served at
// the console: the UART is looked for only when a caller is on the line.
TEST_F(DoorStartTest, LocalSessionOnAPortWithoutAUartStarts) {
    SimUartSetType(3, SIM_UART_ABSENT);
    dir.Write("DOOR.CFG", Config("TRIBBS", "C:\\BBS", "19200"));
    dir.Write("BBS/TRIBBS.SYS", TribbsSys("Ada", 3, 0));
    SimTraceClear();
    SimTraceEnable(true);
    EXPECT_EQ(Start({"DOOR.CFG"}), -1);
    SimTraceEnable(false);
    EXPECT_EQ(SimDosStdout(), "");
    EXPECT_EQ(ComPortState.open, 0);
    EXPECT_EQ(ComPortState.missing, 0);
    EXPECT_EQ(0, SerialTouchesTraced().ports);
}

// After a hang-up that left carrier up (an emulated nullmodem) the line is
// found dead by the first byte that could not go out; the exit routine then
// sends nothing and waits on nothing but its own pause.
TEST_F(DoorStartTest, ExitRoutineOnADeadLineWaitsOnlyItsPause) {
    dir.Write("DOOR.CFG", Config("TRIBBS", "C:\\BBS", "0"));
    dir.Write("BBS/TRIBBS.SYS", TribbsSys("Ada Lovelace", 1, 9600));
    ASSERT_EQ(Start({"DOOR.CFG"}), -1);
    SimLineHangUp(1, SIM_HANGUP_NULLMODEM);
    ComSendString("ab");
    ASSERT_EQ(0, ComCarrier());
    SimLineTakeSent(1);
    uint64_t before = SimNowUs();
    EXPECT_EQ(Exit(0), 0);
    EXPECT_LT(SimNowUs() - before, 1100000u);
    EXPECT_EQ(SimLineTakeSent(1), "");
    EXPECT_EQ(ComPortState.open, 0);
    EXPECT_TRUE(SimLineDtr(1));
}

TEST_F(DoorStartTest, FailureBeforeThePortIsOpenSkipsTheExitRoutine) {
    dir.Write("DOOR.CFG", Config("GAP", "C:\\BBS", "0"));
    EXPECT_EQ(Start({"DOOR.CFG"}), 1);
    EXPECT_EQ(SimDosStdout(), Dos("\376 ERROR: C:\\BBS\\DOOR.SYS not found!\a\a\n"));
    // The exit routine's one-second pause never ran.
    EXPECT_LT(SimNowUs(), 1000000u);
}

}  // namespace
