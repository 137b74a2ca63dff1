// Lines 6 to 8 of the door configuration file as the doorway reads and
// checks them: what the caller sees, what the sysop's console sees, and the
// state and values left behind.
#include "tests/support/doorway_fixture.h"

namespace {

const char kKitLines[] = "TRIBBS\nC:\\NODE2\\\nThe BBS\nThe Sysop\n0\n";

// Expects text with bare LFs: one that already has a CR before it would come out as CR CR LF.
std::string Crlf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// Every LF written as the given line end instead.
std::string Ends(const std::string& text, const std::string& end) {
    std::string out;
    // The one-character string gives both arms of the conditional the same type; a plain char
    // beside a std::string would not compile as meant here.
    for (char c : text) out += c == '\n' ? end : std::string(1, c);
    return out;
}

// Holds no number from the file, so 0, 31, -1 and 65537 are all expected to give this same text.
const std::string kMaxHey = "HEY!  Maximum nodes must be between 1 and 30!\n\n";
// The first limit is the maximum read from the file, even when that is itself bad, while the 30 in
// brackets is fixed: NodeHey(1, -1) ends in "must be 1 to -1 (30)."
std::string NodeHey(int node, int max) {
    return "HEY!  The node number (" + std::to_string(node) + ") is invalid, must be 1 to " +
           std::to_string(max) + " (30).\n\n";
}
// Takes the count as text because the report does not always show the stored number: 65538 is
// stored as 32767 but shown as 65538, and 99999999999 is shown as "too large".
std::string FullHey(const std::string& full, int max) {
    return "HEY!  The number of nodes if full (" + full + ") is invalid, must be 1 to " +
           std::to_string(max) + ".\n\n";
}
std::string FullHey(int full, int max) { return FullHey(std::to_string(full), max); }
// What the caller gets for each missing line, with no hint of which one; three missing lines give
// it three times.
const std::string kNotify = "\nProblems with the configuration of this door, notify sysop!\n";
// The console's half of a missing line: the label names the value that was expected.
std::string Missing(const char* label) {
    return std::string("I was expecting ") + label + ", and the line was missing.\n";
}

class DoorwayConfigTest : public DoorwayTest {
protected:
    // Output made before the load is dropped first, both the console's and the caller's, so that
    // later comparisons see this load alone. The file goes into the simulated root and is opened
    // through its DOS path.
    void Load(const std::string& content) {
        root.Write("DOOR.CFG", content);
        SimDosClearStdout();
        CallerBytes();
        LoadDoorwayConfig("C:\\DOOR.CFG");
    }
};

TEST_F(DoorwayConfigTest, ValueLinesAndTheirChecks) {
    // Goes straight after the digit 4. The number ends at the blank, so the value stays 4 however
    // long the rest of the line is.
    const std::string longLine = " nodes" + std::string(1000, '.');
    // Kit lines with line 3 of the given length.
    auto kit = [](size_t length) {
        return "TRIBBS\r\nC:\\NODE2\\\r\n" + std::string(length, 'B') + "\r\nThe Sysop\r\n0\r\n";
    };
    const struct {
        const char* what;
        std::string content;
        // The node the door runs on; it comes from the context, not from the file.
        int node;
        int state;
        std::string caller;   // HEY lines and notices, colours stripped
        std::string console;  // standard output
        // Values left after the load, checked for refused files too: 0 for a line that is missing
        // or has no digits, 32767 for a number above the 16-bit range.
        int maxNodes, full;
    } cases[] = {
        {"valid", std::string(kKitLines) + "C:\\BBS\n4\n2\n", 3, DW_STARTING, "", "", 4, 2},
        {"valid, CR LF", Crlf(std::string(kKitLines) + "C:\\BBS\n4\n2\n"), 3, DW_STARTING, "",
         "", 4, 2},
        {"valid, CR alone", Ends(std::string(kKitLines) + "C:\\BBS\n4\n2\n", "\r"), 3,
         DW_STARTING, "", "", 4, 2},
        {"valid, CR CR LF", Ends(std::string(kKitLines) + "C:\\BBS\n4\n2\n", "\r\r\n"), 3,
         DW_STARTING, "", "", 4, 2},
        {"lines after 8 ignored", std::string(kKitLines) + "C:\\BBS\n4\n2\n99\nrubbish\n", 3,
         DW_STARTING, "", "", 4, 2},
        {"max 31: node and busy still tested against 31",
         std::string(kKitLines) + "C:\\BBS\n31\n31\n", 31, DW_QUIT, kMaxHey, "", 31, 31},
        {"node 5 of 4", std::string(kKitLines) + "C:\\BBS\n4\n2\n", 5, DW_QUIT, NodeHey(5, 4),
         "", 4, 2},
        {"busy 0", std::string(kKitLines) + "C:\\BBS\n4\n0\n", 3, DW_QUIT, FullHey(0, 4), "", 4,
         0},
        {"busy above max", std::string(kKitLines) + "C:\\BBS\n4\n5\n", 3, DW_QUIT, FullHey(5, 4),
         "", 4, 5},
        {"blanks, digits, letters", std::string(kKitLines) + "C:\\BBS\n  12abc\n2\n", 3,
         DW_STARTING, "", "", 12, 2},
        {"letters only: every check fails", std::string(kKitLines) + "C:\\BBS\nabc\n2\n", 3,
         DW_QUIT, kMaxHey + NodeHey(3, 0) + FullHey(2, 0), "", 0, 2},
        {"trailing blanks and tabs", std::string(kKitLines) + "C:\\BBS\n4 \t \n2\t\r\n", 3,
         DW_STARTING, "", "", 4, 2},
        // A line is one line at any length: no later line moves.
        {"kit line of 79", kit(79) + "C:\\BBS\r\n4\r\n2\r\n", 3, DW_STARTING, "", "", 4, 2},
        {"kit line of 80", kit(80) + "C:\\BBS\r\n4\r\n2\r\n", 3, DW_STARTING, "", "", 4, 2},
        {"kit line of 81", kit(81) + "C:\\BBS\r\n4\r\n2\r\n", 3, DW_STARTING, "", "", 4, 2},
        {"kit line of 1000", kit(1000) + "C:\\BBS\n4\n2\n", 3, DW_STARTING, "", "", 4, 2},
        {"value line of 1000", std::string(kKitLines) + "C:\\BBS\n4" + longLine + "\n2\n", 3,
         DW_STARTING, "", "", 4, 2},
        {"no final line end", std::string(kKitLines) + "C:\\BBS\r\n4\r\n2", 3, DW_STARTING, "",
         "", 4, 2},
        // A Ctrl-Z ends the file, as DOS editors write it.
        {"Ctrl-Z at the end", std::string(kKitLines) + "C:\\BBS\r\n4\r\n2\r\n\x1a", 3,
         DW_STARTING, "", "", 4, 2},
        {"Ctrl-Z right after the last value", std::string(kKitLines) + "C:\\BBS\r\n4\r\n2\x1a",
         3, DW_STARTING, "", "", 4, 2},
        {"Ctrl-Z before line 8", std::string(kKitLines) + "C:\\BBS\r\n4\r\n\x1a" "2\r\n", 3,
         DW_QUIT, kNotify, Missing("Nodes In Use for Full"), 4, 0},
        {"Ctrl-Z inside line 8", std::string(kKitLines) + "C:\\BBS\r\n4\r\n2\x1a" "7\r\n", 3,
         DW_STARTING, "", "", 4, 2},
        // Numbers at and past the 16-bit limit hold it instead of wrapping
        // round to a valid-looking value.
        {"max 30, full 30", std::string(kKitLines) + "C:\\BBS\n30\n30\n", 3, DW_STARTING, "",
         "", 30, 30},
        {"max 1 on node 1", std::string(kKitLines) + "C:\\BBS\n1\n1\n", 1, DW_STARTING, "", "",
         1, 1},
        {"max 65537 is not 1", std::string(kKitLines) + "C:\\BBS\n65537\n1\n", 1, DW_QUIT,
         kMaxHey, "", 32767, 1},
        {"max 32768", std::string(kKitLines) + "C:\\BBS\n32768\n1\n", 1, DW_QUIT, kMaxHey, "",
         32767, 1},
        {"max -1", std::string(kKitLines) + "C:\\BBS\n-1\n1\n", 1, DW_QUIT,
         kMaxHey + NodeHey(1, -1) + FullHey(1, -1), "", -1, 1},
        // ...and a number past the limit is reported as written.
        {"full 65538 is not 2", std::string(kKitLines) + "C:\\BBS\n4\n65538\n", 3, DW_QUIT,
         FullHey(65538, 4), "", 4, 32767},
        {"full past 32 bits", std::string(kKitLines) + "C:\\BBS\n4\n99999999999\n", 3, DW_QUIT,
         FullHey("too large", 4), "", 4, 32767},
        {"lines 7 and 8 missing", std::string(kKitLines) + "C:\\BBS\n", 3, DW_QUIT,
         kNotify + kNotify, Missing("Maximum nodes") + Missing("Nodes In Use for Full"), 0, 0},
        {"line 6 missing", std::string(kKitLines), 3, DW_QUIT, kNotify + kNotify + kNotify,
         Missing("Node one path") + Missing("Maximum nodes") + Missing("Nodes In Use for Full"),
         0, 0},
    };
    // The HEYs must come in the order maximum, node, busy count, each tested on its own. With
    // "abc" the maximum is 0, so node 3 and count 2 fail as well and three texts are expected;
    // with 31, node 31 and count 31 still lie within 1 to 31, so only the first appears.
    for (const auto& c : cases) {
        // The framework runs SetUp and TearDown once around the whole test. Calling them here as
        // well gives each case a fresh state, so that a DW_QUIT or a value from one case cannot
        // pass for the result of the next.
        SetUp();
        // Must come after SetUp and before Load, since the load checks the node against the
        // maximum it reads.
        DoorContext.nodeNumber = (int16_t)c.node;
        Load(c.content);
        EXPECT_EQ(c.state, DoorwayState) << c.what;
        EXPECT_EQ(c.caller, CallerText()) << c.what;
        // Stays empty for values out of range: the HEYs go to the caller alone, and only missing
        // lines are named on the console.
        EXPECT_EQ(c.console, ConsoleText()) << c.what;
        EXPECT_EQ(c.maxNodes, DoorwayConfig.maxNodes) << c.what;
        EXPECT_EQ(c.full, DoorwayConfig.nodesInUseForFull) << c.what;
        // The node is kept as given even when it is refused: node 5 of 4 leaves 5 here.
        EXPECT_EQ(c.node, DoorwayConfig.ownNode) << c.what;
        EXPECT_EQ(0, DoorwayConfig.nodesInUse) << c.what;
        // The file must be closed again on the refused paths too, not just after a good load.
        EXPECT_EQ(0, SimDosOpenHandles()) << c.what;
        TearDown();
    }
}

TEST_F(DoorwayConfigTest, NodeOnePathTrimmedAtTheEndOnly) {
    DoorContext.nodeNumber = 1;
    Load(std::string(kKitLines) + "  C:\\BBS \t \n4\n2\n");
    // The two leading blanks stay part of the path; the blank, tab and blank after it go.
    EXPECT_STREQ("  C:\\BBS", DoorwayConfig.nodeOnePath);
    EXPECT_EQ(DW_STARTING, DoorwayState);
}

TEST_F(DoorwayConfigTest, NodeOnePathLongerThanTheMainDirectoryIsAProblem) {
    DoorContext.nodeNumber = 1;
    // Three characters of drive and backslash plus 77 make 80, the longest path accepted; the Q
    // added below makes 81.
    const std::string fits = "C:\\" + std::string(77, 'P');   // 80 characters
    Load(std::string(kKitLines) + fits + "\n4\n2\n");
    EXPECT_EQ(DW_STARTING, DoorwayState);
    EXPECT_EQ(fits, DoorwayConfig.nodeOnePath);

    // Loaded second on purpose: there is no fresh SetUp between the two, so a DW_QUIT from this
    // file could otherwise still stand when the good one is checked.
    Load(std::string(kKitLines) + fits + "Q\n4\n2\n");
    EXPECT_EQ(DW_QUIT, DoorwayState);
    // Fetched once and kept, because both the text and the colour are checked on the same bytes.
    const std::string caller = CallerBytes();
    EXPECT_EQ("HEY!  The node one path is 81 characters long, must be at most 80!\n\n",
              PlainText(caller));
    EXPECT_EQ(0u, caller.find("\x1b[0;31;40mHEY!"));   // red on black, as the other HEYs
    // The other lines are still read and checked.
    EXPECT_EQ(4, DoorwayConfig.maxNodes);
    EXPECT_EQ(2, DoorwayConfig.nodesInUseForFull);
}

TEST_F(DoorwayConfigTest, MissingFileIsReportedToTheCallerAndTheTimeStillTaken) {
    // Half a minute away from the next minute and hour, so the expected 17:59 does not sit on a
    // boundary.
    SimSetWallClock(2026, 12, 21, 17, 59, 30);
    SimDosClearStdout();
    LoadDoorwayConfig("C:\\NOPE.CFG");
    EXPECT_EQ(DW_QUIT, DoorwayState);
    const std::string caller = CallerBytes();
    EXPECT_EQ("HEY!  Can't find my configuration file (C:\\NOPE.CFG)!\n\n", PlainText(caller));
    EXPECT_EQ(0u, caller.find("\x1b[0;31;40m"));
    EXPECT_EQ("", SimDosStdout());
    EXPECT_EQ(0, DoorwayConfig.maxNodes);
    EXPECT_EQ(0, DoorwayConfig.nodesInUseForFull);
    // The chat decision compares this hour with the chat window, so it has to be set even when no
    // configuration could be read.
    EXPECT_EQ(17, DoorwayConfig.checkTime.time.hour);
    EXPECT_EQ(59, DoorwayConfig.checkTime.time.minute);
    EXPECT_EQ(2026, DoorwayConfig.checkTime.date.year);
}

TEST_F(DoorwayConfigTest, ProblemReportColoursAndConsoleDetail) {
    SimDosClearStdout();
    CallerBytes();
    // The argument holds percent signs to show that it is inserted as plain text. Used as a format
    // a second time, its %s and %n would read arguments that do not exist.
    ReportConfigProblem("Equal sign missing in line: \"%s\".\n", "100% %s %n");
    EXPECT_EQ(DW_QUIT, DoorwayState);
    EXPECT_EQ("Equal sign missing in line: \"100% %s %n\".\n", ConsoleText());
    // Blinking red on white for the notice, then back to cyan on black. The offending line is not
    // in it: that detail goes to the console only.
    EXPECT_EQ("\x1b[0;5;31;47m\n\rProblems with the configuration of this door, notify sysop!\n\r"
              "\x1b[0;36;40m",
              CallerBytes());
}

TEST_F(DoorwayConfigTest, ReadConfigLineCutsAndTrims) {
    // Four lines for four reads in a row: one too long, one blank, one that just fits and one
    // without a line end. Each read starts where the last one stopped, so their order matters.
    root.Write("LINES.TXT", std::string("abcdefghij\r\n  \t\r\nabcdefg\r\nlast"));
    Stream* s = OpenShared("C:\\LINES.TXT", OPEN_READ, SHARE_DENY_NONE);
    ASSERT_NE(nullptr, s);
    // Size 8 means 7 characters and the closing zero.
    char buffer[8] = "keep";
    EXPECT_TRUE(ReadConfigLine(s, 8, buffer, "Label"));
    EXPECT_STREQ("abcdefg", buffer);       // 7 bytes: the rest is skipped
    EXPECT_TRUE(ReadConfigLine(s, 8, buffer, "Label"));
    EXPECT_STREQ("", buffer);              // blanks only
    EXPECT_TRUE(ReadConfigLine(s, 8, buffer, "Label"));
    EXPECT_STREQ("abcdefg", buffer);       // exactly 7 and its CR LF
    EXPECT_TRUE(ReadConfigLine(s, 8, buffer, "Label"));
    EXPECT_STREQ("last", buffer);          // no line end at the end of file
    // Leaves only the message of the failing read below to compare.
    SimDosClearStdout();
    EXPECT_FALSE(ReadConfigLine(s, 8, buffer, "Label"));
    EXPECT_STREQ("last", buffer);          // labelled: left as it was
    EXPECT_EQ(Missing("Label"), ConsoleText());
    EXPECT_FALSE(ReadConfigLine(s, 8, buffer, nullptr));
    EXPECT_STREQ("", buffer);              // unlabelled: emptied
    StreamClose(s);
}

// Line 6 is read up to 511 characters: a path too long is reported with
// its own length (once the 127 its buffer held), trailing blanks not
// counted, past 510 characters as "at least 511"; the lines after it stay
// where they are, whatever the line end.
TEST_F(DoorwayConfigTest, NodeOnePathAtAndPastItsBuffer) {
    // The lengths lie on both sides of 127 and of 511, and each is above 80, so DW_QUIT is
    // expected throughout.
    const struct {
        size_t length;
        std::string tail;   // after the path, before the line end
        const char* eol;
    } cases[] = {{126, "", "\r\n"},   {127, "", "\r\n"},      {128, "", "\r\n"},
                 {129, "", "\n"},      {303, "", "\r\n"},      {1000, "", "\r"},
                 {303, " \t  ", "\r\n"}, {303, "", "\r\r\n"},   {100, std::string(40, ' '), "\r\n"}};
    for (const auto& c : cases) {
        // PrintToString shows the line end as escapes, so a failing case can be told from its
        // neighbours.
        SCOPED_TRACE(std::to_string(c.length) + " + " + std::to_string(c.tail.size()) + " blanks, " +
                     testing::PrintToString(c.eol));
        SetUp();
        DoorContext.nodeNumber = 1;
        // The length counts the three characters of "C:\" but not the tail: 100 with 40 blanks
        // makes a line of 140 that must be reported as 100.
        std::string lines = std::string("C:\\") + std::string(c.length - 3, 'P') + c.tail + c.eol + "4" + c.eol +
                            "2" + c.eol;
        Load(std::string(kKitLines) + lines);
        EXPECT_EQ(DW_QUIT, DoorwayState);
        const std::string length = c.length < 511 ? std::to_string(c.length) : "at least 511";
        EXPECT_EQ("HEY!  The node one path is " + length + " characters long, must be at most 80!\n\n",
                  CallerText());
        // A refused path is still stored, cut at 511 characters: 303 stays whole, 1000 leaves 511.
        EXPECT_EQ(std::min<size_t>(c.length, 511), strlen(DoorwayConfig.nodeOnePath));
        EXPECT_EQ(4, DoorwayConfig.maxNodes);
        EXPECT_EQ(2, DoorwayConfig.nodesInUseForFull);
        EXPECT_EQ(0, SimDosOpenHandles());
        TearDown();
    }
}

// An empty path would make every host file a file in the root of the drive.
TEST_F(DoorwayConfigTest, EmptyNodeOnePathIsAProblem) {
    // The second path becomes empty only once its blanks are trimmed, so the check has to follow
    // the trimming.
    for (const char* path : {"", "  \t"}) {
        SetUp();
        DoorContext.nodeNumber = 1;
        Load(std::string(kKitLines) + path + "\r\n4\r\n2\r\n");
        EXPECT_EQ(DW_QUIT, DoorwayState) << '"' << path << '"';
        const std::string caller = CallerBytes();
        EXPECT_EQ("HEY!  The node one path is empty!\n\n",
                  PlainText(caller));
        EXPECT_EQ(0u, caller.find("\x1b[0;31;40mHEY!"));
        EXPECT_EQ(4, DoorwayConfig.maxNodes);
        TearDown();
    }
}

}  // namespace
