// The local ANSI display: what each input leaves on the simulated screen.
#include "screen/ansi.h"
#include "console/status.h"
#include "door/door.h"
#include "platform/sim/bios.h"
#include "platform/sim/dos.h"
#include "platform/sim/sim.h"
#include "platform/stream.h"
#include "screen/screen.h"
#include "terminal/output.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

const std::string kBlank(80, ' ');

std::string Row(char c) { return std::string(80, c); }

class LocalAnsiTest : public ::testing::Test {
protected:
    void SetUp() override {
        SimReset();
        ProgramReset();
    }

    // Window row r is 80 times the letter 'a' + r - 1 in attribute 1Eh, the
    // status rows are 'S' in 70h: every clear, scroll and stray write shows.
    static void FillMarkers() {
        for (int r = 1; r <= 23; ++r) ScreenFill(r, 1, r, 80, (uint8_t)('a' + r - 1), 0x1E);
        ScreenFill(24, 1, 25, 80, 'S', 0x70);
    }

    static void Put(const std::string& s) {
        for (unsigned char c : s) LocalAnsiPut(c);
    }

    static std::pair<int, int> Cursor() { return {CursorRow(), CursorCol()}; }
};

struct Cell {
    int row, col;
    uint8_t ch, attr;
};

struct DisplayCase {
    const char* name;
    int startRow, startCol;
    std::string input;
    int row, col;       // cursor afterwards
    int fg, bg;         // colour afterwards
    std::vector<std::pair<int, std::string>> rows;   // whole rows expected
    std::vector<Cell> cells;
};

std::string Glyphs(const std::string& s, char filler, int from, int rowLength = 80) {
    std::string row(rowLength, filler);
    row.replace(from - 1, s.size(), s);
    return row;
}

TEST_F(LocalAnsiTest, DisplayCases) {
    const std::string e = "\x1b";
    const std::string overlong = e + "[" + std::string(300, '1') + "B";
    const DisplayCase cases[] = {
        {"80th character on row 23 scrolls", 23, 1, std::string(80, 'x'), 23, 1, 7, 0,
         {{1, Row('b')}, {21, Row('v')}, {22, Row('x')}, {23, kBlank}, {24, Row('S')}, {25, Row('S')}},
         {{22, 80, 'x', 0x07}, {23, 1, ' ', 0x07}}},
        {"ESC[2J clears the window only", 10, 10, e + "[2J", 1, 1, 7, 0,
         {{1, kBlank}, {23, kBlank}, {24, Row('S')}, {25, Row('S')}}, {{12, 40, ' ', 0x07}}},
        {"form feed clears the window only", 10, 10, "\f", 1, 1, 7, 0,
         {{1, kBlank}, {23, kBlank}, {24, Row('S')}, {25, Row('S')}}, {}},
        {"ESC[J ESC[0J ESC[0K ESC[m do nothing", 5, 5, e + "[J" + e + "[0J" + e + "[0K" + e + "[m", 5, 5, 7, 0,
         {{5, Row('e')}}, {}},
        {"ESC[0m resets the colour", 5, 5, e + "[1;32;44m" + e + "[0m", 5, 5, 7, 0, {}, {}},
        {"ESC[1;33m gives yellow", 5, 5, e + "[1;33mY", 5, 6, 14, 0, {}, {{5, 5, 'Y', 0x0E}}},
        {"ESC[5;31m gives red with blink", 5, 5, e + "[5;31mR", 5, 6, 4, 8, {}, {{5, 5, 'R', 0x84}}},
        {"unknown SGR numbers keep the colour", 5, 5, e + "[1;34m" + e + "[4;7;22;25;39;49m", 5, 5, 9, 0, {}, {}},
        {"empty SGR numbers count as 0", 5, 5, e + "[1;34m" + e + "[1;;m", 5, 5, 7, 0, {}, {}},
        {"lower-case f is dropped", 5, 5, e + "[10;20f", 5, 5, 7, 0, {{5, Row('e')}}, {}},
        {"ESC[10;20F moves", 5, 5, e + "[10;20F", 10, 20, 7, 0, {}, {}},
        {"ESC[10H goes to column 1", 5, 5, e + "[10H", 10, 1, 7, 0, {}, {}},
        {"semicolon without a column drops", 5, 5, e + "[10;H", 5, 5, 7, 0, {{5, Row('e')}}, {}},
        {"empty first parameter drops", 5, 5, e + "[;5H", 5, 7, 7, 0, {{5, Glyphs("5H", 'e', 5)}}, {}},
        {"ESC[99;99H stops at 23, 80", 5, 5, e + "[99;99H", 23, 80, 7, 0, {}, {}},
        {"ESC[0;0H goes to 1, 1", 5, 5, e + "[0;0H", 1, 1, 7, 0, {}, {}},
        {"ESC[H homes", 5, 5, e + "[H", 1, 1, 7, 0, {}, {}},
        {"huge parameters stay in the window", 12, 40, e + "[99999A" + e + "[99999C", 1, 80, 7, 0, {}, {}},
        {"ESC[A on row 1 stays", 1, 9, e + "[A", 1, 9, 7, 0, {}, {}},
        {"ESC[D on column 1 stays", 9, 1, e + "[D", 9, 1, 7, 0, {}, {}},
        {"ESC[B stops at row 23", 23, 4, e + "[B" + e + "[5B", 23, 4, 7, 0, {{23, Row('w')}}, {}},
        {"counted moves", 10, 10, e + "[3A" + e + "[5C" + e + "[2B" + e + "[4D" + e + "[C", 9, 12, 7, 0, {}, {}},
        {"a count of 0 does not move", 10, 10, e + "[0A" + e + "[0C", 10, 10, 7, 0, {}, {}},
        {"ESC[s output ESC[u returns", 7, 30, e + "[sabc" + e + "[u", 7, 30, 7, 0, {}, {}},
        {"ESC[6n returns like ESC[u", 7, 30, e + "[s\n\nzz" + e + "[6n", 7, 30, 7, 0, {}, {}},
        {"ESC[5n does nothing", 7, 30, e + "[s\n" + e + "[5n", 8, 1, 7, 0, {}, {}},
        {"ESC[K blanks to the end of the row in 07h", 5, 10, e + "[1;32m" + e + "[K", 5, 10, 10, 0,
         {{5, std::string(9, 'e') + std::string(71, ' ')}, {6, Row('f')}}, {{5, 80, ' ', 0x07}}},
        {"ESC x shows the ESC glyph and x", 5, 5, e + "x", 5, 7, 7, 0, {{5, Glyphs(e + "x", 'e', 5)}}, {}},
        {"ESC ESC [ A: first shown, second starts a sequence", 5, 5, e + e + "[A", 4, 6, 7, 0,
         {{5, Glyphs(e, 'e', 5)}}, {}},
        {"ESC then a line feed still moves", 5, 5, e + "\n", 6, 1, 7, 0, {{5, Glyphs(e, 'e', 5)}}, {}},
        {"ESC [ ESC is dropped whole", 5, 5, e + "[" + e + "q", 5, 6, 7, 0, {{5, Glyphs("q", 'e', 5)}}, {}},
        {"over-long parameters are dropped at the buffer's end", 5, 1, overlong, 5, 48, 7, 0,
         {{5, Glyphs(std::string(46, '1') + "B", 'e', 1)}}, {}},
        {"tab at column 75 ends on the next line", 5, 75, "\t", 6, 1, 7, 0,
         {{5, std::string(74, 'e') + std::string(6, ' ')}, {6, Row('f')}}, {}},
        {"tab stops every 8 columns", 5, 1, "\t|\t|", 5, 18, 7, 0,
         {{5, "        |       |" + std::string(63, 'e')}}, {}},
        {"backspace at column 1 goes to the row above", 5, 1, "\b", 4, 80, 7, 0, {{4, Row('d')}}, {}},
        {"backspace at 1, 1 stays", 1, 1, "\b\x7f", 1, 1, 7, 0, {{1, Row('a')}}, {}},
        {"DEL moves back without erasing", 5, 10, "\x7f", 5, 9, 7, 0, {{5, Row('e')}}, {}},
        {"line feed returns to column 1", 5, 10, "ab\ncd\rX", 6, 2, 7, 0,
         {{5, Glyphs("ab", 'e', 10)}, {6, Glyphs("Xd", 'f', 1)}}, {}},
        {"line feed on row 23 scrolls", 23, 10, "\n", 23, 1, 7, 0,
         {{22, Row('w')}, {23, kBlank}, {24, Row('S')}}, {}},
        {"high and control glyphs are drawn", 5, 1, "\xcd\x01\x1a", 5, 4, 7, 0,
         {{5, Glyphs("\xcd\x01\x1a", 'e', 1)}}, {}},
    };
    for (const DisplayCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        FillMarkers();
        CursorMove(c.startRow, c.startCol);
        Put(c.input);
        EXPECT_EQ(Cursor(), std::make_pair(c.row, c.col));
        EXPECT_EQ(DoorGetForeground(), c.fg);
        EXPECT_EQ(DoorGetBackground(), c.bg);
        EXPECT_EQ(LocalDisplayState.count, 0u) << "left in the middle of a sequence";
        for (const auto& r : c.rows) EXPECT_EQ(SimScreenRow(r.first), r.second) << "row " << r.first;
        for (const Cell& cell : c.cells) {
            EXPECT_EQ(SimScreenChar(cell.row, cell.col), cell.ch) << cell.row << "," << cell.col;
            EXPECT_EQ(SimScreenAttr(cell.row, cell.col), cell.attr) << cell.row << "," << cell.col;
        }
    }
}

// Door output arrives in pieces, with status redraws and other screen work
// between them; the half-read sequence must survive all of that.
TEST_F(LocalAnsiTest, SequenceSplitAcrossCallsWithRedrawsBetween) {
    FillMarkers();
    CursorMove(3, 3);
    const std::string pieces[] = {"\x1b", "[", "1", "0;", "2", "0", "H", "\x1b[", "1;3", "6", "mQ"};
    for (const std::string& piece : pieces) {
        Put(piece);
        DrawStatusLine();
    }
    EXPECT_EQ(Cursor(), std::make_pair(10, 21));
    EXPECT_EQ(SimScreenChar(10, 20), 'Q');
    EXPECT_EQ(SimScreenAttr(10, 20), 0x0B);
    EXPECT_EQ(SimScreenRow(3), Row('c'));
}

// Whatever arrives, the cursor never leaves the window and nothing is
// written into the status rows.
TEST_F(LocalAnsiTest, RandomInputStaysInsideTheWindow) {
    FillMarkers();
    uint32_t seed = 12345;
    const char alphabet[] = "\x1b[;0123456789ABCDHFJKmnsuf\b\t\n\r\f\x7f x";
    for (int i = 0; i < 20000; ++i) {
        seed = seed * 1103515245u + 12345u;
        LocalAnsiPut((uint8_t)alphabet[(seed >> 16) % (sizeof alphabet - 1)]);
        ASSERT_GE(CursorRow(), 1);
        ASSERT_LE(CursorRow(), 23);
        ASSERT_GE(CursorCol(), 1);
        ASSERT_LE(CursorCol(), 80);
    }
    EXPECT_EQ(SimScreenRow(24), Row('S'));
    EXPECT_EQ(SimScreenRow(25), Row('S'));
}

// Something outside the display left the cursor on the status rows: the
// window gives up its top row, the status line is drawn afresh, and the
// character lands on row 23.
TEST_F(LocalAnsiTest, RepairsCursorLeftInStatusRows) {
    FillMarkers();
    DoorCopyText(DoorContext.callerName, "ANNA");
    CursorMove(25, 40);
    LocalAnsiPut('Z');
    EXPECT_EQ(SimScreenRow(1), Row('b'));
    EXPECT_EQ(SimScreenRow(22), Row('w'));
    EXPECT_EQ(SimScreenRow(23), Glyphs("Z", ' ', 1));
    EXPECT_EQ(SimScreenRow(24).substr(0, 6), " ANNA ");
    EXPECT_EQ(SimScreenAttrRow(25), std::string(80, '\x70'));
    EXPECT_EQ(Cursor(), std::make_pair(23, 2));
}

TEST_F(LocalAnsiTest, BellGoesToTheConsoleNotTheScreen) {
    FillMarkers();
    CursorMove(5, 5);
    LocalAnsiPut(7);
    StreamFlush(StreamStdout());
    EXPECT_EQ(SimDosStdout(), "\a");
    EXPECT_EQ(Cursor(), std::make_pair(5, 5));
    EXPECT_EQ(SimScreenRow(5), Row('e'));
}

TEST_F(LocalAnsiTest, SgrNumbers) {
    const struct { uint8_t attr; int number; uint8_t result; } cases[] = {
        {0x1E, 0, 0x07}, {0x07, 1, 0x0F}, {0x07, 5, 0x87}, {0x8F, 30, 0x88}, {0x70, 31, 0x74},
        {0x07, 36, 0x03}, {0x0F, 33, 0x0E}, {0xFF, 40, 0x8F}, {0x07, 41, 0x47}, {0x07, 47, 0x77},
        {0x5A, 4, 0x5A}, {0x5A, 38, 0x5A}, {0x5A, 48, 0x5A}, {0x5A, 29, 0x5A}, {0x5A, -1, 0x5A},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SgrToAttr(c.attr, (int16_t)c.number), c.result) << (int)c.attr << " " << c.number;
}

// Every character of door output passes here, and on a PC each BIOS call
// costs: the cursor is read once when output starts and set once when it
// ends (only if it moved), whatever the text does in between; a bell goes
// through DOS, so the BIOS is told before it and asked after it.
TEST_F(LocalAnsiTest, OutputReadsTheCursorOnceAndSetsItOnceAtTheEnd) {
    std::string screenful;
    for (int i = 0; i < 30; ++i) screenful += "\x1b[1;3" + std::to_string(i % 8) + "mline\t" + std::to_string(i) + "\r\n";
    struct Case {
        std::string text;
        bool whole;     // LocalAnsiPuts; else one LocalAnsiPut
        int reads, moves;
        int row, col;   // the cursor afterwards, from row 5, column 10
    } cases[] = {{"x", false, 1, 1, 5, 11},   {"\b", false, 1, 1, 5, 9},   {"\r", false, 1, 1, 5, 1},
                 {"\n", false, 1, 1, 6, 1},   {"\x1b", false, 1, 0, 5, 10}, {"\x1b[s", true, 1, 0, 5, 10},
                 {screenful, true, 1, 1, 23, 1}, {"ab\ac", true, 2, 2, 5, 13}};
    for (const Case& c : cases) {
        LocalDisplayReset();
        CursorMove(5, 10);
        SimTraceClear();
        SimTraceEnable(true);
        if (c.whole) LocalAnsiPuts(c.text.c_str());
        else LocalAnsiPut((uint8_t)c.text[0]);
        SimTraceEnable(false);
        int n = 0, reads = 0, moves = 0;
        const SimTraceEntry* t = SimTrace(&n);
        for (int i = 0; i < n; ++i) {
            if (t[i].kind != 'I' || t[i].number != 0x10) continue;
            reads += (t[i].value >> 8 & 0xFF) == 0x03;
            moves += (t[i].value >> 8 & 0xFF) == 0x02;
        }
        EXPECT_EQ(c.reads, reads) << c.text;
        EXPECT_EQ(c.moves, moves) << c.text;
        EXPECT_EQ(c.row, CursorRow()) << c.text;
        EXPECT_EQ(c.col, CursorCol()) << c.text;
    }
}

// LocalSetColor takes the colour without the interpreter when it can: for
// every colour, from the ground state and from inside a sequence, with the
// cursor in the window and in the status rows, it must leave what the
// sequence given to LocalAnsiPut byte by byte leaves.
TEST_F(LocalAnsiTest, SetColorLeavesWhatItsSequenceLeaves) {
    const struct {
        int row;
        const char* before;   // puts the display in this state first
    } starts[] = {{5, ""}, {5, "\x1b[3"}, {5, "\x1b"}, {24, ""}};
    for (const auto& start : starts)
        for (int attr = 0; attr < 256; ++attr) {
            std::string screens[2], states[2];
            std::pair<int, int> cursors[2];
            for (int way = 0; way < 2; ++way) {
                LocalDisplayReset();
                FillMarkers();
                CursorMove(start.row, 7);
                Put(start.before);
                if (way == 0) {
                    char sequence[ANSI_COLOR_SIZE];
                    Put(AttrToAnsi((uint8_t)attr, sequence));
                } else {
                    LocalSetColor((int16_t)(attr & 15), (int16_t)(attr >> 4));
                }
                for (int r = 1; r <= 25; ++r) screens[way] += SimScreenRow(r) + SimScreenAttrRow(r);
                cursors[way] = Cursor();
                const LocalDisplayStateRecord& d = LocalDisplayState;
                states[way] = std::string(d.sequence, d.count) + "/" + std::to_string(d.foreground) + "/" +
                              std::to_string(d.background);
            }
            ASSERT_TRUE(screens[0] == screens[1]) << start.row << start.before << " attr " << attr;
            ASSERT_EQ(cursors[0], cursors[1]) << start.row << start.before << " attr " << attr;
            ASSERT_EQ(states[0], states[1]) << start.row << start.before << " attr " << attr;
        }
}

// A string given whole takes the fast way for its plain runs; byte by byte
// with the cursor held (as door output goes) a glyph is one cell; bare
// byte by byte it takes the teletype steps. All must leave every cell, the cursor and
// the interpreter's state the same, from any start: plain runs across the
// row's end and the window's last row, runs broken by every control
// character, sequences, NULs, a cursor the BIOS has in the status rows or
// past column 80.
TEST_F(LocalAnsiTest, WholeStringsLeaveWhatByteByByteLeaves) {
    std::string mixed;
    uint32_t seed = 12345;
    for (int i = 0; i < 6000; ++i) {
        seed = seed * 1103515245u + 12345u;
        uint8_t r = (uint8_t)(seed >> 16);
        // Mostly letters, so that runs form, with every kind of byte among them.
        mixed += (char)(r < 200 ? 'A' + r % 26 : r);
    }
    std::string nuls("ab\0cd\0\0ef", 9);
    std::string longRun(500, 'q');
    const struct {
        const char* name;
        int row, col;
        std::string text;
    } cases[] = {
        {"run across the last row's end", 23, 70, longRun},
        {"run broken by controls", 3, 75, "abc\bdef\tgh\rij\nkl\x0cmn\x7fop\x0bqr\x01st\x07uv"},
        {"sequences", 10, 78, "xy\x1b[31mzz\x1b[1;44mabc\x1b[Kd\x1b[2Je\x1b[5;79Hfgh\x1b[s\x1b[10Cij\x1b[u!\x1bQ\x1b\x1b[m"},
        {"NULs", 12, 79, nuls},
        {"cursor in the status rows", 24, 5, "status row text" + longRun},
        {"cursor past column 80", 7, 90, "past the edge"},
        {"random bytes", 1, 1, mixed},
    };
    for (const auto& c : cases) {
        // Byte by byte; whole; byte by byte with the cursor held, as DoorPuts.
        std::string screens[3], states[3];
        std::pair<int, int> cursors[3];
        for (int way = 0; way < 3; ++way) {
            LocalDisplayReset();
            FillMarkers();
            CursorMove(c.row, c.col);
            if (way == 1) {
                LocalAnsiWrite(c.text.data(), (int)c.text.size());
            } else {
                if (way == 2) CursorHold();
                for (char ch : c.text) LocalAnsiPut((uint8_t)ch);
                if (way == 2) CursorRelease();
            }
            for (int r = 1; r <= 25; ++r) screens[way] += SimScreenRow(r) + SimScreenAttrRow(r);
            cursors[way] = Cursor();
            const LocalDisplayStateRecord& d = LocalDisplayState;
            states[way] = std::string(d.sequence, d.count) + "/" + std::to_string(d.count) + "/" +
                          std::to_string(d.foreground) + "/" + std::to_string(d.background) + "/" +
                          std::to_string(d.savedRow) + "/" + std::to_string(d.savedCol);
        }
        for (int way = 1; way < 3; ++way) {
            EXPECT_TRUE(screens[0] == screens[way]) << c.name << ", way " << way;
            EXPECT_EQ(cursors[0], cursors[way]) << c.name << ", way " << way;
            EXPECT_EQ(states[0], states[way]) << c.name << ", way " << way;
        }
    }
}

}  // namespace
