// The drop-file readers against realistic drop files in a simulated drive.
#include "door/door.h"
#include "door/dropfile.h"
#include "platform/sim/dos.h"
#include "platform/sim/run.h"
#include "platform/sim/sim.h"
#include "platform/stream.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

namespace {

struct ExitCalled {
    int code;
};

void ThrowOnExit(int code) { throw ExitCalled{code}; }

// Standard output is a text-mode stream: each new line reaches DOS as CR LF.
std::string Dos(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}


// What a reader left: the exit code when it ended the run (-1 when it
// returned), and the console output.
struct ReaderOutcome {
    int exitCode = -1;
    std::string console;
};

class DropFileTest : public ::testing::Test {
protected:
    SimTempDir dir;

    // Also called once per case of a table: every case starts from an
    // empty drop directory.
    void SetUp() override {
        std::filesystem::remove_all(dir.path + "/drop");
        SimReset();
        SimDosSetRoot(dir.path.c_str());
        SimSetExitHook(ThrowOnExit);
        DoorContextReset();
        strcpy(DoorContext.dropFileDir, "C:\\DROP\\");
    }
    void TearDown() override {
        StreamCloseAll();
        SimSetExitHook(nullptr);
        DoorContextReset();  // later whole-program runs fork from this process
    }

    ReaderOutcome Run(void (*reader)()) {
        ReaderOutcome out;
        try {
            reader();
        } catch (const ExitCalled& e) {
            out.exitCode = e.code;
        }
        out.console = SimDosStdout();
        return out;
    }
};

// A text drop file of `count` lines: the given ones, the rest filler that
// reads as 0 and never matches a flag.
std::string TextFile(int count, const std::map<int, std::string>& lines, const char* eol) {
    std::string text;
    for (int i = 1; i <= count; i++) {
        auto it = lines.find(i);
        text += (it == lines.end() ? std::string("x") : it->second) + eol;
    }
    return text;
}

struct Expected {
    int16_t comPort;
    int32_t baudRate;
    int16_t nodeNumber;
    std::string callerName;
    int16_t securityLevel;
    int16_t timeLimit;
    int16_t colorEnabled;
};

void ExpectContext(const Expected& e) {
    EXPECT_EQ(DoorContext.comPort, e.comPort);
    EXPECT_EQ(DoorContext.baudRate, e.baudRate);
    EXPECT_EQ(DoorContext.nodeNumber, e.nodeNumber);
    EXPECT_EQ(std::string(DoorContext.callerName), e.callerName);
    EXPECT_EQ(DoorContext.securityLevel, e.securityLevel);
    EXPECT_EQ(DoorContext.timeLimit, e.timeLimit);
    EXPECT_EQ(DoorContext.colorEnabled, e.colorEnabled);
    // Fields no reader touches keep their load values.
    EXPECT_EQ(DoorContext.lockedBaudRate, 0);
    EXPECT_STREQ(DoorContext.programTitle, "");
}

struct TextCase {
    const char* label;
    const char* keyword;
    const char* fileName;
    int lineCount;
    std::map<int, std::string> lines;
    Expected expected;
};

const std::string kLongName(120, 'N');
const std::string kName80(80, 'N');

const TextCase kTextCases[] = {
    {"gap", "GAP", "DOOR.SYS", 36,
     {{1, "COM2:"}, {2, "19200"}, {4, "3"}, {10, "Ada Lovelace"}, {15, "110"},
      {19, "45"}, {20, "GR"}},
     {2, 19200, 3, "Ada Lovelace", 110, 45, 1}},
    {"gap local port forces rate 0", "GAP", "DOOR.SYS", 36,
     {{1, "COM0:"}, {2, "19200"}, {10, "Sysop"}, {20, "GR"}},
     {0, 0, 0, "Sysop", 0, 0, 1}},
    {"gap short port line", "GAP", "DOOR.SYS", 36,
     {{1, "CO"}, {2, "2400"}, {10, "A"}},
     {0, 0, 0, "A", 0, 0, 0}},
    {"gap colour flag is exact: lower case", "GAP", "DOOR.SYS", 36,
     {{1, "COM1:"}, {2, "2400"}, {20, "gr"}}, {1, 2400, 0, "x", 0, 0, 0}},
    {"gap colour flag is exact: trailing blank", "GAP", "DOOR.SYS", 36,
     {{1, "COM1:"}, {2, "2400"}, {20, "GR "}}, {1, 2400, 0, "x", 0, 0, 0}},
    {"gap colour flag is exact: NG", "GAP", "DOOR.SYS", 36,
     {{1, "COM1:"}, {2, "2400"}, {20, "NG"}}, {1, 2400, 0, "x", 0, 0, 0}},
    {"gap long name is cut", "GAP", "DOOR.SYS", 36,
     {{1, "COM1:"}, {10, kLongName}}, {1, 0, 0, kName80, 0, 0, 0}},
    {"gap blanks kept in the name", "GAP", "DOOR.SYS", 36,
     {{10, " Ada  "}}, {0, 0, 0, " Ada  ", 0, 0, 0}},
    {"rbbs", "RBBS", "DORINFO1.DEF", 12,
     {{4, "COM1"}, {5, "2400 BAUD,N,8,1"}, {7, "ADA"}, {8, "LOVELACE"}, {10, "1"},
      {11, "50"}, {12, "30"}},
     {1, 2400, 1, "ADA LOVELACE", 50, 30, 1}},
    {"rbbs one-word name", "RBBS", "DORINFO1.DEF", 12,
     {{4, "COM2"}, {7, "SYSOP"}, {8, ""}, {10, "0"}},
     {2, 0, 1, "SYSOP", 0, 0, 0}},
    {"rbbs long joined name is cut", "RBBS", "DORINFO1.DEF", 12,
     {{7, std::string(78, 'F')}, {8, "LAST"}},
     {0, 0, 1, std::string(78, 'F') + " L", 0, 0, 0}},
    {"wc", "WC", "CALLINFO.BBS", 35,
     {{1, "Ada Lovelace"}, {2, "4"}, {4, "80"}, {5, "25"}, {6, "COLOR"}, {29, "COM3"},
      {35, "2"}},
     {3, 19200, 2, "Ada Lovelace", 80, 25, 1}},
    {"wc unknown speed code", "WC", "CALLINFO.BBS", 35,
     {{2, "7"}, {6, "MONO"}, {29, "COM1"}}, {1, 0, 0, "x", 0, 0, 0}},
    {"wc local speed code", "WC", "CALLINFO.BBS", 35, {{2, "5"}}, {0, 0, 0, "x", 0, 0, 0}},
    {"wc speed code 2", "WC", "CALLINFO.BBS", 35, {{2, "2"}}, {0, 1200, 0, "x", 0, 0, 0}},
    {"sf", "SF", "SFDOORS.DAT", 24,
     {{2, "ADA LOVELACE"}, {5, "9600"}, {6, "1"}, {7, "90"}, {10, "TRUE"}, {11, "255"},
      {24, "4"}},
     {1, 9600, 4, "ADA LOVELACE", 255, 90, 1}},
    {"wwiv", "WWIV", "CHAIN.TXT", 21,
     {{3, "Ada"}, {11, "100"}, {14, "1"}, {16, "3600"}, {20, "14400"}, {21, "2"}},
     {2, 14400, 1, "Ada", 100, 60, 1}},
    {"wwiv twelve hours", "WWIV", "CHAIN.TXT", 21, {{16, "43200"}}, {0, 0, 1, "x", 0, 720, 0}},
    {"wwiv 120 seconds", "WWIV", "CHAIN.TXT", 21, {{16, "120"}}, {0, 0, 1, "x", 0, 2, 0}},
    {"wwiv 119 seconds", "WWIV", "CHAIN.TXT", 21, {{16, "119"}}, {0, 0, 1, "x", 0, 1, 0}},
    {"wwiv 59 seconds", "WWIV", "CHAIN.TXT", 21, {{16, "59"}}, {0, 0, 1, "x", 0, 0, 0}},
    {"tribbs", "TRIBBS", "TRIBBS.SYS", 19,
     {{2, "Ada Lovelace"}, {4, "20"}, {6, "Y"}, {7, "15"}, {11, "2"}, {12, "1"},
      {13, "38400"}},
     {1, 38400, 2, "Ada Lovelace", 20, 15, 1}},
    {"tribbs negative and blank-led numbers", "TRIBBS", "TRIBBS.SYS", 19,
     {{4, "  -5"}, {6, "N"}, {7, "+7 min"}, {11, "-1"}},
     {0, 0, -1, "x", -5, 7, 0}},
};

TEST_F(DropFileTest, TextLayoutsFillEveryField) {
    for (const char* eol : {"\r\n", "\n"}) {
        for (const TextCase& c : kTextCases) {
            SCOPED_TRACE(std::string(c.label) + (eol[0] == '\r' ? " CRLF" : " LF"));
            SetUp();
            dir.Write(std::string("drop/") + c.fileName, TextFile(c.lineCount, c.lines, eol));
            ReaderOutcome out;
            try {
                ASSERT_TRUE(ReadDropFileOfType(c.keyword));
            } catch (const ExitCalled& e) {
                out.exitCode = e.code;
            }
            EXPECT_EQ(out.exitCode, -1);
            EXPECT_EQ(SimDosStdout(), "");
            ExpectContext(c.expected);
            EXPECT_EQ(SimDosOpenHandles(), 0);
            TearDown();
        }
    }
}

struct LayoutFile {
    void (*reader)();
    const char* fileName;
    int lines;
};

const LayoutFile kLayouts[] = {
    {ReadGapDropFile, "DOOR.SYS", 36},    {ReadRbbsDropFile, "DORINFO1.DEF", 12},
    {ReadWcDropFile, "CALLINFO.BBS", 35}, {ReadSfDropFile, "SFDOORS.DAT", 24},
    {ReadWwivDropFile, "CHAIN.TXT", 21},  {ReadTribbsDropFile, "TRIBBS.SYS", 19},
};

TEST_F(DropFileTest, OneLineShortEndsTheRunNamingTheFile) {
    for (const LayoutFile& l : kLayouts) {
        SCOPED_TRACE(l.fileName);
        SetUp();
        dir.Write(std::string("drop/") + l.fileName, TextFile(l.lines - 1, {}, "\r\n"));
        ReaderOutcome out = Run(l.reader);
        EXPECT_EQ(out.exitCode, 1);
        EXPECT_EQ(out.console, Dos(std::string("\376 Error reading file: C:\\DROP\\") + l.fileName + "!\n\a\a"));
        TearDown();
    }
}

TEST_F(DropFileTest, LastLineWithoutNewLineIsStillALine) {
    std::string text = TextFile(18, {{2, "Ada"}}, "\r\n") + "last";
    dir.Write("drop/TRIBBS.SYS", text);
    ReaderOutcome out = Run(ReadTribbsDropFile);
    EXPECT_EQ(out.exitCode, -1);
    EXPECT_STREQ(DoorContext.callerName, "Ada");
}

TEST_F(DropFileTest, MissingFileEndsTheRunNamingTheFullPath) {
    for (const LayoutFile& l : kLayouts) {
        SCOPED_TRACE(l.fileName);
        SetUp();
        ReaderOutcome out = Run(l.reader);
        EXPECT_EQ(out.exitCode, 1);
        EXPECT_EQ(out.console, Dos(std::string("\376 ERROR: C:\\DROP\\") + l.fileName + " not found!\a\a\n"));
        TearDown();
    }
}

TEST_F(DropFileTest, FileThatDoesNotOpenEndsTheRun) {
    dir.Write("drop/DOOR.SYS", TextFile(36, {}, "\r\n"));
    SimDosFailOpen(1);
    ReaderOutcome out = Run(ReadGapDropFile);
    EXPECT_EQ(out.exitCode, 1);
    EXPECT_EQ(out.console, Dos("\376 ERROR opening file: C:\\DROP\\DOOR.SYS!\a\a\n"));
}

// ---- the PCB layout ------------------------------------------------------

struct PcbSys {
    std::string bytes = std::string(128, ' ');
    PcbSys& Put(size_t at, const std::string& s) {
        bytes.replace(at, s.size(), s);
        return *this;
    }
    PcbSys& Byte(size_t at, uint8_t b) {
        bytes[at] = (char)b;
        return *this;
    }
    PcbSys& Word(size_t at, uint16_t w) { return Byte(at, w & 0xFF).Byte(at + 1, w >> 8); }
};

// A USERS file whose record n (from 1) has security level 10 * n, so that
// reading the wrong record shows.
std::string Users(int records) {
    std::string bytes;
    for (int n = 1; n <= records; n++) {
        std::string record(400, ' ');
        record[107] = (char)(10 * n);
        bytes += record;
    }
    return bytes;
}

PcbSys RealisticPcbSys() {
    PcbSys sys;
    sys.Put(11, "Y").Put(18, "9600 ").Word(23, 3)
        .Put(84, "ADA LOVELACE             ").Word(109, 33).Byte(111, 2).Put(125, "2");
    return sys;
}

TEST_F(DropFileTest, PcbTakesTheCallersRecordNotTheSysops) {
    dir.Write("drop/PCBOARD.SYS", RealisticPcbSys().bytes);
    dir.Write("drop/USERS", Users(4));
    ReaderOutcome out = Run(ReadPcbDropFile);
    EXPECT_EQ(out.exitCode, -1);
    EXPECT_EQ(out.console, "");
    ExpectContext({2, 9600, 2, "ADA LOVELACE", 30, 33, 1});
    EXPECT_EQ(SimDosOpenHandles(), 0);
}

TEST_F(DropFileTest, PcbFieldConversions) {
    struct Case {
        const char* label;
        PcbSys sys;
        int16_t node;
        std::string name;
        int16_t colour;
        int32_t baud;
        int16_t port;
    };
    const Case cases[] = {
        {"node byte 200 is -56", RealisticPcbSys().Byte(111, 200), -56, "ADA LOVELACE", 1, 9600, 2},
        {"name of blanks only", RealisticPcbSys().Put(84, std::string(25, ' ')), 2, "", 1, 9600, 2},
        {"NUL bytes add nothing", RealisticPcbSys().Put(84, std::string("  AL\0\0I ", 8) + std::string(17, '\0')), 2,
         "ALI", 1, 9600, 2},
        {"name filling the field", RealisticPcbSys().Put(84, std::string(25, 'Z')), 2,
         std::string(25, 'Z'), 1, 9600, 2},
        {"colour off", RealisticPcbSys().Put(11, "N"), 2, "ADA LOVELACE", 0, 9600, 2},
        {"local rate and port", RealisticPcbSys().Put(18, "LOCAL").Put(125, "0"), 2,
         "ADA LOVELACE", 1, 0, 0},
        {"rate with leading blanks", RealisticPcbSys().Put(18, "  300"), 2, "ADA LOVELACE", 1,
         300, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        SetUp();
        dir.Write("drop/PCBOARD.SYS", c.sys.bytes);
        dir.Write("drop/USERS", Users(3));
        EXPECT_EQ(Run(ReadPcbDropFile).exitCode, -1);
        EXPECT_EQ(DoorContext.nodeNumber, c.node);
        EXPECT_EQ(std::string(DoorContext.callerName), c.name);
        EXPECT_EQ(DoorContext.colorEnabled, c.colour);
        EXPECT_EQ(DoorContext.baudRate, c.baud);
        EXPECT_EQ(DoorContext.comPort, c.port);
        TearDown();
    }
}

TEST_F(DropFileTest, PcbFailures) {
    struct Case {
        const char* label;
        std::string sys;      // "" : not written
        std::string users;    // "" : not written
        const char* message;
    };
    const std::string good = RealisticPcbSys().bytes;
    const Case cases[] = {
        {"127-byte PCBOARD.SYS", good.substr(0, 127), Users(3),
         "\376 Error reading file: C:\\DROP\\PCBOARD.SYS!\n\a\a"},
        {"missing PCBOARD.SYS", "", Users(3), "\376 ERROR: C:\\DROP\\PCBOARD.SYS not found!\a\a\n"},
        {"missing USERS", good, "", "\376 ERROR: C:\\DROP\\USERS not found!\a\a\n"},
        {"USERS without the caller's record", good, Users(2),
         "\376 Error reading file: C:\\DROP\\USERS!\n\a\a"},
        {"caller's record cut short", good, Users(3).substr(0, 1199),
         "\376 Error reading file: C:\\DROP\\USERS!\n\a\a"},
        {"record number 0", RealisticPcbSys().Word(23, 0).bytes, Users(3),
         "\376 Error reading file: C:\\DROP\\USERS!\n\a\a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        SetUp();
        if (!c.sys.empty()) dir.Write("drop/PCBOARD.SYS", c.sys);
        if (!c.users.empty()) dir.Write("drop/USERS", c.users);
        ReaderOutcome out = Run(ReadPcbDropFile);
        EXPECT_EQ(out.exitCode, 1);
        EXPECT_EQ(out.console, Dos(c.message));
        TearDown();
    }
}

TEST(DropFileTrimSpaces, CutsToTheOutputAndKeepsOneCharacter) {
    struct Case {
        std::string field;
        int outSize;
        const char* expected;
    };
    const Case cases[] = {
        {"  AB  ", 81, "AB"}, {"     ", 81, ""}, {std::string("\0\0", 2), 81, ""},
        {"A    ", 81, "A"},   {"ABCDEF", 4, "ABC"}, {"   X", 3, "X"},
    };
    for (const Case& c : cases) {
        char out[81];
        memset(out, '#', sizeof out);
        TrimSpaces(out, c.outSize, (const uint8_t*)c.field.data(), (int)c.field.size());
        EXPECT_STREQ(out, c.expected) << "field '" << c.field << "'";
    }
}

}  // namespace
