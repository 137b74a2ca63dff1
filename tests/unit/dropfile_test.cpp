// The drop-file readers against realistic drop files in a simulated drive.
#include "door/door.h"
#include "door/dropfile.h"
#include "door/startup.h"
#include "platform/sim/dos.h"
#include "platform/sim/runner/run.h"
#include "platform/sim/sim.h"
#include "platform/stream.h"
#include "tests/support/caller.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

namespace {

// What a reader left: the exit code when it ended the run (-1 when it
// returned), and the console output.
struct ReaderOutcome {
    int exitCode = -1;
    std::string console;
};

class DropFileTest : public ::testing::Test {
protected:
    // Serves as the root of the simulated drive, so a host file written as "drop/DOOR.SYS" is
    // C:\DROP\DOOR.SYS to the readers.
    SimTempDir dir;

    // Also called once per case of a table: every case starts from an
    // empty drop directory.
    void SetUp() override {
        // Files left by the case before would otherwise be found by a case that expects them to be
        // missing.
        std::filesystem::remove_all(dir.path + "/drop");
        SimReset();
        SimDosSetRoot(dir.path.c_str());
        // A reader that ends the run comes back to the test as an ExitCalled exception, which
        // carries the exit code.
        SimSetExitHook(ThrowOnExit);
        ProgramReset();
        // The trailing backslash is needed: the expected messages show the directory followed
        // directly by the file name.
        strcpy(DoorContext.dropFileDir, "C:\\DROP\\");
    }
    // Table tests call this by hand after each case and the framework calls it once more at the
    // end, so it has to stand being run twice. Open handles must be counted before it, because
    // closing every stream here would hide a leak.
    void TearDown() override {
        StreamCloseAll();
        SimSetExitHook(nullptr);
    }

    // Calls one reader directly, without the keyword lookup. Any exception other than ExitCalled
    // passes through and fails the test.
    ReaderOutcome Run(void (*reader)()) {
        ReaderOutcome out;
        try {
            reader();
        } catch (const ExitCalled& e) {
            out.exitCode = e.code;
        }
        // Read after the catch, so that the text is collected whether the reader returned or ended
        // the run.
        out.console = SimDosStdout();
        return out;
    }
    // The reader a keyword selects, as start-up selects it.
    ReaderOutcome Run(const char* keyword) {
        ReaderOutcome out;
        try {
            // When the reader ends the run, the exception leaves before the expectation is judged,
            // so only a return of false fails here.
            EXPECT_TRUE(ReadDropFileOfType(keyword)) << keyword;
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
    // Line numbers count from 1, and entries past `count` are ignored. Every line gets its line
    // end, the last one too: count 3 with {2, "Ada"} and "\n" gives "x\nAda\nx\n". Tests that cut
    // or add to the end of the file rely on this.
    std::string text;
    for (int i = 1; i <= count; i++) {
        auto it = lines.find(i);
        text += (it == lines.end() ? std::string("x") : it->second) + eol;
    }
    return text;
}

// The rows fill this by position, so a new or moved field means changing every row and
// ExpectContext with it.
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
    // Compared as strings, so a failure prints both names and not two addresses.
    EXPECT_EQ(std::string(DoorContext.callerName), e.callerName);
    EXPECT_EQ(DoorContext.securityLevel, e.securityLevel);
    EXPECT_EQ(DoorContext.timeLimit, e.timeLimit);
    EXPECT_EQ(DoorContext.colorEnabled, e.colorEnabled);
    // Fields no reader touches keep their load values.
    EXPECT_EQ(DoorContext.lockedBaudRate, 0);
    EXPECT_STREQ(DoorContext.programTitle, "");
}

// Only the lines that matter to a case are listed. The rest are the filler "x", which is why a
// case without a name line expects the caller name "x" and 0 for numbers it does not give.
struct TextCase {
    const char* label;
    DropLayoutId layout;
    std::map<int, std::string> lines;
    Expected expected;
};

// Longer than the 80 characters a caller name may keep, so a cut name must equal kName80 exactly.
const std::string kLongName(120, 'N');
const std::string kName80(80, 'N');

// Some expected values are not in the lines. RBBS and WWIV rows expect node 1 whatever the file
// holds. The WC speed is a code: 2 is 1200, 4 is 19200, while 5 and 7 give 0. GAP drops the rate
// to 0 when the port is 0, but WC keeps 1200 with no port. WWIV seconds are divided by 60 and
// rounded down, so 119 is 1 minute. The joined RBBS name is cut as a whole: 78 letters, a blank
// and "L" make 80.
const TextCase kTextCases[] = {
    {"gap", DROP_GAP,
     {{1, "COM2:"}, {2, "19200"}, {4, "3"}, {10, "Ada Lovelace"}, {15, "110"},
      {19, "45"}, {20, "GR"}},
     {2, 19200, 3, "Ada Lovelace", 110, 45, 1}},
    {"gap local port forces rate 0", DROP_GAP,
     {{1, "COM0:"}, {2, "19200"}, {10, "Sysop"}, {20, "GR"}},
     {0, 0, 0, "Sysop", 0, 0, 1}},
    {"gap short port line", DROP_GAP,
     {{1, "CO"}, {2, "2400"}, {10, "A"}},
     {0, 0, 0, "A", 0, 0, 0}},
    {"gap colour flag is exact: lower case", DROP_GAP,
     {{1, "COM1:"}, {2, "2400"}, {20, "gr"}}, {1, 2400, 0, "x", 0, 0, 0}},
    {"gap colour flag is exact: trailing blank", DROP_GAP,
     {{1, "COM1:"}, {2, "2400"}, {20, "GR "}}, {1, 2400, 0, "x", 0, 0, 0}},
    {"gap colour flag is exact: NG", DROP_GAP,
     {{1, "COM1:"}, {2, "2400"}, {20, "NG"}}, {1, 2400, 0, "x", 0, 0, 0}},
    {"gap long name is cut", DROP_GAP,
     {{1, "COM1:"}, {2, "0"}, {10, kLongName}}, {1, 0, 0, kName80, 0, 0, 0}},
    {"gap blanks kept in the name", DROP_GAP,
     {{10, " Ada  "}}, {0, 0, 0, " Ada  ", 0, 0, 0}},
    {"rbbs", DROP_RBBS,
     {{4, "COM1"}, {5, "2400 BAUD,N,8,1"}, {7, "ADA"}, {8, "LOVELACE"}, {10, "1"},
      {11, "50"}, {12, "30"}},
     {1, 2400, 1, "ADA LOVELACE", 50, 30, 1}},
    {"rbbs one-word name", DROP_RBBS,
     {{4, "COM2"}, {5, "0"}, {7, "SYSOP"}, {8, ""}, {10, "0"}},
     {2, 0, 1, "SYSOP", 0, 0, 0}},
    {"rbbs long joined name is cut", DROP_RBBS,
     {{7, std::string(78, 'F')}, {8, "LAST"}},
     {0, 0, 1, std::string(78, 'F') + " L", 0, 0, 0}},
    {"wc", DROP_WC,
     {{1, "Ada Lovelace"}, {2, "4"}, {4, "80"}, {5, "25"}, {6, "COLOR"}, {29, "COM3"},
      {35, "2"}},
     {3, 19200, 2, "Ada Lovelace", 80, 25, 1}},
    {"wc unknown speed code", DROP_WC,
     {{2, "7"}, {6, "MONO"}, {29, "COM1"}}, {1, 0, 0, "x", 0, 0, 0}},
    {"wc local speed code", DROP_WC, {{2, "5"}}, {0, 0, 0, "x", 0, 0, 0}},
    {"wc speed code 2", DROP_WC, {{2, "2"}}, {0, 1200, 0, "x", 0, 0, 0}},
    {"sf", DROP_SF,
     {{2, "ADA LOVELACE"}, {5, "9600"}, {6, "1"}, {7, "90"}, {10, "TRUE"}, {11, "255"},
      {24, "4"}},
     {1, 9600, 4, "ADA LOVELACE", 255, 90, 1}},
    {"wwiv", DROP_WWIV,
     {{3, "Ada"}, {11, "100"}, {14, "1"}, {16, "3600"}, {20, "14400"}, {21, "2"}},
     {2, 14400, 1, "Ada", 100, 60, 1}},
    {"wwiv twelve hours", DROP_WWIV, {{16, "43200"}}, {0, 0, 1, "x", 0, 720, 0}},
    {"wwiv 120 seconds", DROP_WWIV, {{16, "120"}}, {0, 0, 1, "x", 0, 2, 0}},
    {"wwiv 119 seconds", DROP_WWIV, {{16, "119"}}, {0, 0, 1, "x", 0, 1, 0}},
    {"wwiv 59 seconds", DROP_WWIV, {{16, "59"}}, {0, 0, 1, "x", 0, 0, 0}},
    {"tribbs", DROP_TRIBBS,
     {{2, "Ada Lovelace"}, {4, "20"}, {6, "Y"}, {7, "15"}, {11, "2"}, {12, "1"},
      {13, "38400"}},
     {1, 38400, 2, "Ada Lovelace", 20, 15, 1}},
    {"tribbs negative and blank-led numbers", DROP_TRIBBS,
     {{4, "  -5"}, {6, "N"}, {7, "+7 min"}, {11, "-1"}},
     {0, 0, -1, "x", -5, 7, 0}},
};

// Runs each case with each line end. "\r\r\n" must count as one line end, since an extra empty
// line would shift every later value.
TEST_F(DropFileTest, TextLayoutsFillEveryField) {
    // CR alone from some editors; CR CR LF from a file converted twice.
    for (const char* eol : {"\r\n", "\n", "\r", "\r\r\n"}) {
        for (const TextCase& c : kTextCases) {
            SCOPED_TRACE(std::string(c.label) + " line end " + testing::PrintToString(eol));
            // The framework prepares the fixture only once per test, so each pass of the loop
            // resets it for itself.
            SetUp();
            // The layout id is used as an index, so the rows of kDropLayouts must stand in the
            // order of the DropLayoutId values.
            const DropLayoutRow& row = kDropLayouts[c.layout];
            dir.Write(std::string("drop/") + row.file, TextFile(row.lines, c.lines, eol));
            ReaderOutcome out;
            try {
                ASSERT_TRUE(ReadDropFileOfType(row.keyword));
            } catch (const ExitCalled& e) {
                out.exitCode = e.code;
            }
            EXPECT_EQ(out.exitCode, -1);
            EXPECT_EQ(SimDosStdout(), "");
            ExpectContext(c.expected);
            // Counted before TearDown, which closes whatever is left open.
            EXPECT_EQ(SimDosOpenHandles(), 0);
            TearDown();
        }
    }
}

TEST_F(DropFileTest, OneLineShortEndsTheRunNamingTheFile) {
    for (const DropLayoutRow& l : kDropLayouts) {
        // A line count of 0 marks a layout that is not read as text lines, so "one line short" has
        // no meaning for it.
        if (!l.lines) continue;
        SCOPED_TRACE(l.file);
        SetUp();
        // The filler reads as port 0, so the rate is not looked at and only the missing line can
        // end the run.
        dir.Write(std::string("drop/") + l.file, TextFile(l.lines - 1, {}, "\r\n"));
        ReaderOutcome out = Run(l.keyword);
        EXPECT_EQ(out.exitCode, 1);
        EXPECT_EQ(out.console, Dos(std::string("\376 Error reading file: C:\\DROP\\") + l.file + "!\n\a\a"));
        TearDown();
    }
}

TEST_F(DropFileTest, LastLineWithoutNewLineIsStillALine) {
    // Eighteen full lines plus "last" make the 19 lines a TRIBBS file needs. Dropping the
    // unfinished line would leave the file one short and end the run.
    std::string text = TextFile(18, {{2, "Ada"}}, "\r\n") + "last";
    dir.Write("drop/TRIBBS.SYS", text);
    ReaderOutcome out = Run(ReadTribbsDropFile);
    EXPECT_EQ(out.exitCode, -1);
    EXPECT_STREQ(DoorContext.callerName, "Ada");
}

TEST_F(DropFileTest, MissingFileEndsTheRunNamingTheFullPath) {
    // No file is written and no layout is skipped, so this covers the binary layouts' first file
    // as well.
    for (const DropLayoutRow& l : kDropLayouts) {
        SCOPED_TRACE(l.file);
        SetUp();
        ReaderOutcome out = Run(l.keyword);
        EXPECT_EQ(out.exitCode, 1);
        EXPECT_EQ(out.console, Dos(std::string("\376 ERROR: C:\\DROP\\") + l.file + " not found!\a\a\n"));
        TearDown();
    }
}

// A binary layout's second file is read after the first: with the first
// there, its absence is the one named.
TEST_F(DropFileTest, MissingSecondFileIsNamed) {
    for (const DropLayoutRow& l : kDropLayouts) {
        if (!l.secondFile) continue;
        SCOPED_TRACE(l.file);
        SetUp();
        // Long enough for the 128 bytes of PCBOARD.SYS, and the '1' bytes put a number in its rate
        // field, so the first file gives no cause to stop before the second is looked for.
        dir.Write(std::string("drop/") + l.file, std::string(4096, '1'));
        ReaderOutcome out = Run(l.keyword);
        EXPECT_EQ(out.exitCode, 1);
        EXPECT_EQ(out.console, Dos(std::string("\376 ERROR: C:\\DROP\\") + l.secondFile + " not found!\a\a\n"));
        TearDown();
    }
}

TEST_F(DropFileTest, KeywordsAreExactAndUpperCase) {
    // The list holds a wrong case, a trailing blank, an empty keyword, a shortened keyword and a
    // word that names no drop file. The drop directory is empty, so a keyword wrongly accepted
    // would reach a reader and end the run with its "not found" message.
    for (const char* keyword : {"gap", "GAP ", "", "TRIBB", "LOCAL"}) {
        SCOPED_TRACE(keyword);
        EXPECT_FALSE(ReadDropFileOfType(keyword));
        EXPECT_EQ(SimDosStdout(), "");
    }
}

TEST_F(DropFileTest, FileThatDoesNotOpenEndsTheRun) {
    dir.Write("drop/DOOR.SYS", TextFile(36, {}, "\r\n"));
    // The file is there, so the failure comes from the open itself and must give the "opening"
    // message, not the "not found" one.
    SimDosFailOpen(1);
    ReaderOutcome out = Run(ReadGapDropFile);
    EXPECT_EQ(out.exitCode, 1);
    EXPECT_EQ(out.console, Dos("\376 ERROR opening file: C:\\DROP\\DOOR.SYS!\a\a\n"));
}

// ---- files as BBS utilities and DOS editors leave them ---------------------

// Where each text layout keeps the values the tables below vary: a line the
// reader skips, the time limit, the port.
// The file, its keyword and its line count are the layout's row of
// kDropLayouts.
struct LayoutLines {
    DropLayoutId layout;
    int skippedLine;        // read past, before every line the values come from
    int timeLine;
    int portLine;
    const char* portPrefix; // "COM" where the number starts at the 4th character
    bool seconds;           // the time limit is given in seconds
    int rateLine;
    const char* rate;       // 9600 as the layout writes it (CALLINFO.BBS: a code)
    // This and the next two are copied from the layout's row by L(), so they cannot drift from
    // kDropLayouts.
    const char* fileName;
    const char* keyword;
    int lastLine;
};

// Joins the hand-written line numbers with the layout's row. It runs while kLayoutLines is being
// initialised, before any test, so kDropLayouts must already hold its values by then, as constant
// data does.
LayoutLines L(DropLayoutId id, int skipped, int time, int port, const char* prefix, bool seconds,
              int rateLine, const char* rate) {
    const DropLayoutRow& row = kDropLayouts[id];
    return {id, skipped, time, port, prefix, seconds, rateLine, rate, row.file, row.keyword, row.lines};
}

const LayoutLines kLayoutLines[] = {
    L(DROP_GAP, 3, 19, 1, "COM", false, 2, "9600"),
    L(DROP_RBBS, 1, 12, 4, "COM", false, 5, "9600 BAUD,N,8,1"),
    L(DROP_WC, 3, 5, 29, "COM", false, 2, "3"),
    L(DROP_SF, 1, 7, 6, "", false, 5, "9600"),
    L(DROP_WWIV, 1, 16, 21, "", true, 20, "9600"),
    L(DROP_TRIBBS, 1, 7, 12, "", false, 13, "9600"),
};

// Every text layout of the table has its line facts here, and only those:
// a new layout's row without them fails here, not unseen in the loops below.
TEST(DropFileLayouts, EveryTextLayoutHasItsLineFacts) {
    for (int id = 0; id < DROP_LAYOUT_COUNT; id++) {
        int found = 0;
        // Each match adds 1, so a layout entered twice fails as surely as one left out.
        for (const LayoutLines& l : kLayoutLines) found += l.layout == id;
        EXPECT_EQ(found, kDropLayouts[id].lines ? 1 : 0) << kDropLayouts[id].keyword;
    }
}

// A layout's file with port 2 at 9600 and a time limit of 45 minutes.
std::map<int, std::string> PortAndTime(const LayoutLines& l) {
    // 2700 seconds are the same 45 minutes. The rate has to be given, because the filler "x" is
    // not a number and would be refused with port 2. Callers overwrite single entries to vary one
    // value.
    return {{l.portLine, std::string(l.portPrefix) + "2"},
            {l.timeLine, l.seconds ? "2700" : "45"},
            {l.rateLine, l.rate}};
}

TEST_F(DropFileTest, CtrlZLongLinesAndLineEnds) {
    struct Form {
        const char* what;
        size_t skippedLength;   // 0: the filler
        const char* eol;
        const char* tail;       // after the last line
        bool lastLineEnd;       // the last line has its line end
    };
    // The lengths lie on both sides of 255 and far past it, and each must still count as one line.
    // Whatever follows a Ctrl-Z is ignored, so the COM9 after it must not replace port 2. The
    // literal is split after \x1a because the C of COM9 would otherwise be read as another hex
    // digit.
    const Form forms[] = {
        {"line of 254", 254, "\r\n", "", true},
        {"line of 255", 255, "\r\n", "", true},
        {"line of 256", 256, "\r\n", "", true},
        {"line of 1000, LF", 1000, "\n", "", true},
        {"no final line end", 0, "\r\n", "", false},
        {"Ctrl-Z at the end", 0, "\r\n", "\x1a", true},
        {"Ctrl-Z right after the last line", 0, "\r\n", "\x1a", false},
        {"Ctrl-Z then rubbish", 300, "\r\n", "\x1a" "COM9\r\n9999\r\n", true},
    };
    for (const LayoutLines& l : kLayoutLines) {
        for (const Form& f : forms) {
            SCOPED_TRACE(std::string(l.fileName) + ": " + f.what);
            SetUp();
            auto lines = PortAndTime(l);
            // Only the line the reader skips is made long, so the values to be checked stay as
            // PortAndTime gave them.
            if (f.skippedLength) lines[l.skippedLine] = std::string(f.skippedLength, 'L');
            std::string text = TextFile(l.lastLine, lines, f.eol);
            // TextFile ends every line, so cutting the length of one line end leaves the last
            // line's text whole.
            if (!f.lastLineEnd) text.resize(text.size() - strlen(f.eol));
            dir.Write(std::string("drop/") + l.fileName, text + f.tail);
            ReaderOutcome out = Run(l.keyword);
            EXPECT_EQ(out.exitCode, -1);
            EXPECT_EQ(out.console, "");
            EXPECT_EQ(DoorContext.comPort, 2);
            EXPECT_EQ(DoorContext.timeLimit, 45);
            EXPECT_EQ(SimDosOpenHandles(), 0);
            TearDown();
        }
    }
}

TEST_F(DropFileTest, CtrlZBeforeTheLastLineEndsTheFile) {
    for (const LayoutLines& l : kLayoutLines) {
        SCOPED_TRACE(l.fileName);
        SetUp();
        // Without the Ctrl-Z the file would have its full number of lines, since the "x" after it
        // would be the last. Ending there leaves it one line short.
        std::string text = TextFile(l.lastLine - 1, PortAndTime(l), "\r\n") + "\x1a" "x\r\n";
        dir.Write(std::string("drop/") + l.fileName, text);
        ReaderOutcome out = Run(l.keyword);
        EXPECT_EQ(out.exitCode, 1);
        EXPECT_EQ(out.console,
                  Dos(std::string("\376 Error reading file: C:\\DROP\\") + l.fileName + "!\n\a\a"));
        TearDown();
    }
}

// A time limit past the 16-bit field holds its largest value: wrapped round
// it was negative and the caller was thrown out at once.
TEST_F(DropFileTest, TimeLimitAtAndPastTheField) {
    // Each row gives one limit in both units: 1966020 / 60 is 32767 and 3934860 / 60 is 65581,
    // which wrapped round would pass for 45. Seconds must be divided before they are held to the
    // field: 1966020 held first would give 32767 / 60, or 546 minutes. The 99999999999 does not
    // fit in 32 bits even before the division.
    const struct {
        const char* minutes;
        const char* seconds;
        int16_t limit;
    } cases[] = {
        {"32767", "1966020", 32767},   {"32768", "1966080", 32767},
        {"65581", "3934860", 32767},   {"99999999999", "99999999999", 32767},
        {"-32768", "-1966080", -32768}, {"-32769", "-1966140", -32768},
        {"0", "59", 0},
    };
    for (const LayoutLines& l : kLayoutLines) {
        for (const auto& c : cases) {
            const char* value = l.seconds ? c.seconds : c.minutes;
            SCOPED_TRACE(std::string(l.fileName) + ": " + value);
            SetUp();
            auto lines = PortAndTime(l);
            lines[l.timeLine] = value;
            dir.Write(std::string("drop/") + l.fileName, TextFile(l.lastLine, lines, "\r\n"));
            EXPECT_EQ(Run(l.keyword).exitCode, -1);
            EXPECT_EQ(DoorContext.timeLimit, c.limit);
            TearDown();
        }
    }
}

// Every number of a drop file holds its field's end when it is past it;
// wrapped round, a node of 65537 was node 1 and a level of 65546 level 10.
TEST_F(DropFileTest, NumbersPastTheirFieldHoldItsEnd) {
    const struct {
        int line;
        const char* text;
        int16_t node, level;
        int32_t baud;
    } cases[] = {
        {11, "32767", 32767, 40, 38400},   {11, "65537", 32767, 40, 38400},
        {11, "-32769", -32768, 40, 38400}, {4, "32767", 2, 32767, 38400},
        {4, "65546", 2, 32767, 38400},     {13, "2147483647", 2, 40, INT32_MAX},
        {13, "4294986496", 2, 40, INT32_MAX},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.line) + ": " + c.text);
        SetUp();
        std::map<int, std::string> lines = {
            {2, "Ada"}, {4, "40"}, {7, "30"}, {11, "2"}, {12, "1"}, {13, "38400"}};
        // Replaces one entry of a good file, so the other two fields also show that the number did
        // not disturb them.
        lines[c.line] = c.text;
        dir.Write("drop/TRIBBS.SYS", TextFile(19, lines, "\r\n"));
        EXPECT_EQ(Run(ReadTribbsDropFile).exitCode, -1);
        EXPECT_EQ(DoorContext.nodeNumber, c.node);
        EXPECT_EQ(DoorContext.securityLevel, c.level);
        EXPECT_EQ(DoorContext.baudRate, c.baud);
        TearDown();
    }
}

// A reader takes the port number as written: whether it can serve the call
// depends on the driver and the rate, which start-up knows (door_start_test).
// It leaves the drop file's name for start-up's message.
TEST_F(DropFileTest, ComPortIsTakenAsWrittenWhateverItsRange) {
    const struct {
        const char* port;
        int16_t value;   // as read
    } cases[] = {
        {"0", 0}, {"1", 1}, {"4", 4}, {"5", 5}, {"8", 8}, {"-1", -1}, {"65537", 32767}, {"99", 99},
    };
    for (const LayoutLines& l : kLayoutLines) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(l.fileName) + ": " + c.port);
            SetUp();
            auto lines = PortAndTime(l);
            // For the layouts with a prefix this gives text such as "COM-1" or "COM65537", so sign
            // and range are tested behind "COM" too.
            lines[l.portLine] = std::string(l.portPrefix) + c.port;
            dir.Write(std::string("drop/") + l.fileName, TextFile(l.lastLine, lines, "\r\n"));
            ReaderOutcome out = Run(l.keyword);
            EXPECT_EQ(out.exitCode, -1);
            EXPECT_EQ(out.console, "");
            EXPECT_EQ(DoorContext.comPort, c.value);
            EXPECT_STREQ(DoorStartup.portFileName, l.fileName);
            EXPECT_EQ(SimDosOpenHandles(), 0);
            TearDown();
        }
    }
}

// A rate field that holds no number, with a port named, is a caller on the
// line whom the door would take for a local one and never answer: the
// start is refused, naming the field. An explicit 0 (or "Local") is still a
// local caller, and without a port the rate is not looked at.
TEST_F(DropFileTest, RateWithoutANumberIsRefusedWhenAPortIsNamed) {
    // Leading blanks are allowed, but the number has to come first: "BAUD 9600" is refused.
    // "Local" counts in any case and by its beginning, so "Locally" is taken as rate 0. The last
    // row repeats the first without a port and must pass. The literals are split after \xfe
    // because the digits would be read as part of the escape.
    const struct {
        const char* rate;
        bool port;          // the file names port 2, else port 0
        bool refused;
        int32_t baud;       // when not refused (CALLINFO.BBS's codes aside)
    } cases[] = {
        {"\xff\xfe" "19200", true, true, 0},
        {"", true, true, 0},
        {"   ", true, true, 0},
        {"BAUD 9600", true, true, 0},
        {"Locally", true, false, 0},
        {"0", true, false, 0},
        {" LOCAL", true, false, 0},
        {" 2400", true, false, 2400},
        {" 0", true, false, 0},
        {"\xff\xfe" "19200", false, false, 0},
    };
    for (const LayoutLines& l : kLayoutLines) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(l.fileName) + ": " + testing::PrintToString(c.rate) + (c.port ? " port 2" : " port 0"));
            SetUp();
            auto lines = PortAndTime(l);
            lines[l.portLine] = std::string(l.portPrefix) + (c.port ? "2" : "0");
            lines[l.rateLine] = c.rate;
            dir.Write(std::string("drop/") + l.fileName, TextFile(l.lastLine, lines, "\r\n"));
            ReaderOutcome out = Run(l.keyword);
            // Checked for refused starts as well: the file must be closed before the run ends.
            EXPECT_EQ(SimDosOpenHandles(), 0);
            if (c.refused) {
                EXPECT_EQ(out.exitCode, 1);
                EXPECT_EQ(out.console, Dos(std::string("\376 ERROR: The rate for port 2 in C:\\DROP\\") + l.fileName +
                                           " is not a number!\a\a\n"));
            } else {
                EXPECT_EQ(out.exitCode, -1);
                EXPECT_EQ(out.console, "");
                // That layout's line holds a speed code, so " 2400" is not a rate there and the
                // table's value does not apply.
                if (l.layout != DROP_WC) {
                    EXPECT_EQ(DoorContext.baudRate, c.baud);
                }
            }
            TearDown();
        }
    }
}

// ---- the PCB layout ------------------------------------------------------

struct PcbSys {
    // Starts as 128 blanks, the size of the whole file. The setters return the object, so calls
    // can be chained, and a later one overwrites an earlier one at the same place.
    std::string bytes = std::string(128, ' ');
    PcbSys& Put(size_t at, const std::string& s) {
        // Replaces as many bytes as it writes, so the size stays 128 as long as the text ends
        // within the record. Text that ran past the end would make the file longer.
        bytes.replace(at, s.size(), s);
        return *this;
    }
    PcbSys& Byte(size_t at, uint8_t b) {
        bytes[at] = (char)b;
        return *this;
    }
    // Stored low byte first: 33 becomes the bytes 33 and 0.
    PcbSys& Word(size_t at, uint16_t w) { return Byte(at, w & 0xFF).Byte(at + 1, w >> 8); }
};

// A USERS file whose record n (from 1) has security level 10 * n, so that
// reading the wrong record shows.
std::string Users(int records) {
    std::string bytes;
    for (int n = 1; n <= records; n++) {
        // Records are 400 bytes with the level at offset 107, so record 3 starts at byte 800 and
        // holds 30. The level is one byte: past record 12 it would no longer fit a signed char.
        std::string record(400, ' ');
        record[107] = (char)(10 * n);
        bytes += record;
    }
    return bytes;
}

PcbSys RealisticPcbSys() {
    // Offset 11 is the colour flag, 18 the five-character rate, 23 the number of the caller's
    // USERS record, 84 the 25-character name, 109 the minutes, 111 the node and 125 the port
    // digit. It is returned by value, so a case can change its own copy.
    PcbSys sys;
    sys.Put(11, "Y").Put(18, "9600 ").Word(23, 3)
        .Put(84, "ADA LOVELACE             ").Word(109, 33).Byte(111, 2).Put(125, "2");
    return sys;
}

TEST_F(DropFileTest, PcbTakesTheCallersRecordNotTheSysops) {
    dir.Write("drop/PCBOARD.SYS", RealisticPcbSys().bytes);
    // Four records with the caller's as the third: a read one too low gives level 20 and one too
    // high gives 40, where 30 is expected.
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
    // The node byte is signed, so 200 becomes 200 - 256 = -56. The port is its character minus
    // '0', so a blank gives 32 - 48 = -16. NUL bytes inside the name are skipped and the letters
    // around them join to "ALI"; that text needs an explicit length because a plain literal would
    // stop at the first NUL. "Local" with port 2 is accepted as rate 0.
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
        {"Local rate with a port", RealisticPcbSys().Put(18, "Local"), 2, "ADA LOVELACE", 1, 0, 2},
        {"port 8 (a multi-port FOSSIL's)", RealisticPcbSys().Put(125, "8"), 2, "ADA LOVELACE", 1, 9600, 8},
        {"port byte blank", RealisticPcbSys().Put(125, " "), 2, "ADA LOVELACE", 1, 9600, -16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        SetUp();
        dir.Write("drop/PCBOARD.SYS", c.sys.bytes);
        // The caller's record 3 is the last one here, so it must be readable right up to the end
        // of the file.
        dir.Write("drop/USERS", Users(3));
        EXPECT_EQ(Run(ReadPcbDropFile).exitCode, -1);
        EXPECT_EQ(DoorContext.nodeNumber, c.node);
        EXPECT_EQ(std::string(DoorContext.callerName), c.name);
        EXPECT_EQ(DoorContext.colorEnabled, c.colour);
        EXPECT_EQ(DoorContext.baudRate, c.baud);
        EXPECT_EQ(DoorContext.comPort, c.port);
        EXPECT_STREQ(DoorStartup.portFileName, "PCBOARD.SYS");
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
    // The short files miss by one byte: 127 of 128, and 1199 where record 3 ends at 1200. Record
    // number 0 is reported against USERS, not against PCBOARD.SYS which holds it. The rate row has
    // a complete USERS file, so only the rate can stop it.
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
        {"rate not a number with a port", RealisticPcbSys().Put(18, "\xff\xfe" "96").bytes, Users(3),
         "\376 ERROR: The rate for port 2 in C:\\DROP\\PCBOARD.SYS is not a number!\a\a\n"},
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
    // The size includes the terminator, so "ABCDEF" with 4 gives "ABC". Leading blanks are dropped
    // before the cut: "   X" with 3 still gives "X". A field of NUL bytes counts as empty.
    const Case cases[] = {
        {"  AB  ", 81, "AB"}, {"     ", 81, ""}, {std::string("\0\0", 2), 81, ""},
        {"A    ", 81, "A"},   {"ABCDEF", 4, "ABC"}, {"   X", 3, "X"},
    };
    for (const Case& c : cases) {
        char out[81];
        // Filled so that a byte left over in the buffer cannot pass for a terminator the function
        // failed to write.
        memset(out, '#', sizeof out);
        // The field goes in as pointer and length, because it has no terminator of its own and may
        // contain NUL bytes.
        TrimSpaces(out, c.outSize, (const uint8_t*)c.field.data(), (int)c.field.size());
        EXPECT_STREQ(out, c.expected) << "field '" << c.field << "'";
    }
}

}  // namespace
