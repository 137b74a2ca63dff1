// The local screen and keyboard against the simulated PC's video and
// keyboard BIOS.
#include "screen/screen.h"
#include "platform/multitask.h"
#include "platform/sim/bios.h"
#include "platform/sim/frontend/keyboard_terminal.h"
#include "platform/sim/sim.h"
#include "platform/sim/frontend/video_terminal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Tests that loop over machines call SetUp themselves at the start of each round, so it must bring
// back both the simulated PC and the program's variables.
class ScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        SimReset();
        ProgramReset();
    }

    // Every cell different: character from row and column, attribute the row.
    static void FillPattern() {
        // The largest character is 25 * 7 + 80 = 255, so the sum just fits in a byte. Characters
        // repeat from row to row, but the attribute tells the rows apart.
        for (int r = 1; r <= 25; ++r)
            for (int c = 1; c <= 80; ++c) ScreenPutCell(r, c, (uint8_t)(r * 7 + c), (uint8_t)r);
    }

    // Takes the whole screen from the simulator and not through ScreenSave, so the code under test
    // does not vouch for itself. Row r, column c lands at index (r - 1) * 80 + c - 1, attribute in
    // the high byte.
    static std::vector<uint16_t> Cells() {
        std::vector<uint16_t> cells;
        for (int r = 1; r <= 25; ++r)
            for (int c = 1; c <= 80; ++c)
                cells.push_back((uint16_t)(SimScreenChar(r, c) | (SimScreenAttr(r, c) << 8)));
        return cells;
    }

    // Counts the trace's input entries ('i') for one port.
    static int PortReads(uint16_t port, const SimTraceEntry* t, int n) {
        int count = 0;
        for (int i = 0; i < n; ++i) count += t[i].kind == 'i' && t[i].number == port;
        return count;
    }
};

// A machine as it is before ScreenInit, and what must hold afterwards. snowSafe is 1 where video
// memory can be written at any time and 0 where writes must wait for retrace.
struct InitCase {
    SimAdapter adapter;
    uint8_t startMode;
    uint8_t finalMode;
    uint16_t segment;
    uint16_t snowSafe;
};

TEST_F(ScreenTest, InitChoosesModeSegmentAndSnowHandling) {
    // Modes 2, 3 and 7 are kept as found; anything else, such as 40 columns or graphics, is
    // changed to mode 3.
    const InitCase cases[] = {
        {SIM_ADAPTER_VGA, 3, 3, 0xB800, 1},
        {SIM_ADAPTER_VGA, 2, 2, 0xB800, 1},
        {SIM_ADAPTER_EGA, 3, 3, 0xB800, 1},
        {SIM_ADAPTER_VGA, 7, 7, 0xB000, 1},
        {SIM_ADAPTER_MDA, 7, 7, 0xB000, 1},   // no EGA answer, but mode 7 is no CGA
        {SIM_ADAPTER_CGA, 3, 3, 0xB800, 0},
        {SIM_ADAPTER_CGA, 2, 2, 0xB800, 0},
        {SIM_ADAPTER_VGA, 1, 3, 0xB800, 1},   // 40 columns
        {SIM_ADAPTER_VGA, 0x13, 3, 0xB800, 1},
        {SIM_ADAPTER_CGA, 4, 3, 0xB800, 0},   // graphics
        {SIM_ADAPTER_CGA, 0, 3, 0xB800, 0},
    };
    for (const InitCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "adapter " << c.adapter << " mode " << (int)c.startMode);
        SetUp();
        SimVideoSetAdapter(c.adapter);
        SimVideoSetCurrentMode(c.startMode);
        // Counted from here, so that only the mode sets made by ScreenInit matter: none when the
        // mode was usable, otherwise exactly one.
        uint32_t setsBefore = SimVideoModeSets();
        ScreenInit();
        EXPECT_EQ(SimVideoMode(), c.finalMode);
        EXPECT_EQ(SimVideoModeSets() - setsBefore, c.startMode == c.finalMode ? 0u : 1u);
        EXPECT_EQ(VideoState.videoSegment, c.segment);
        EXPECT_EQ(VideoState.snowSafe, c.snowSafe);
        EXPECT_EQ(SimVideoPage(), 0);
        // The bottom right cell is at 24 * 160 + 79 * 2 = 3998, with its attribute at 3999, the
        // last of the 4000 bytes of the page. It proves both the segment and the row arithmetic.
        ScreenPutCell(25, 80, 'Z', 0x1E);
        EXPECT_EQ(SimMemory()[SimLinear(c.segment, 24 * 160 + 79 * 2)], 'Z');
        EXPECT_EQ(SimMemory()[SimLinear(c.segment, 24 * 160 + 79 * 2 + 1)], 0x1E);
    }
}

TEST_F(ScreenTest, InitSelectsPageZero) {
    CpuRegs r;
    CpuRegsClear(&r);
    // BIOS function 05h selects the display page in AL, here page 2.
    r.eax = 0x0502;
    CpuInterrupt(0x10, &r);
    ASSERT_EQ(SimVideoPage(), 2);
    ScreenInit();
    EXPECT_EQ(SimVideoPage(), 0);
    EXPECT_EQ(VideoState.pageOffset, 0);
}

// No port is touched away from a CGA; on a CGA a block waits for vertical
// retrace, blanks the display and turns it back on with the BIOS mode byte.
TEST_F(ScreenTest, RetraceHandlingOnlyOnCga) {
    const SimAdapter quiet[] = {SIM_ADAPTER_VGA, SIM_ADAPTER_EGA, SIM_ADAPTER_MDA};
    uint8_t buf[SCREEN_BYTES];
    for (SimAdapter a : quiet) {
        SetUp();
        SimVideoSetAdapter(a);
        ScreenInit();
        // Tracing begins after ScreenInit, so only the drawing calls are judged.
        SimTraceEnable(true);
        ScreenFill(1, 1, 25, 80, ' ', 7);
        ScreenPutCell(1, 1, 'x', 7);
        ScreenPutText(1, 1, "abc");
        ScreenSave(1, 1, 25, 80, buf);
        ScreenRestore(1, 1, 25, 80, buf);
        ScreenMove(2, 1, 23, 80, 1, 1);
        int n;
        const SimTraceEntry* t = SimTrace(&n);
        // Interrupt calls ('I') are allowed; a port read or write has another kind and fails.
        for (int i = 0; i < n; ++i) EXPECT_EQ(t[i].kind, 'I') << "adapter " << a << " port " << t[i].number;
        SimTraceEnable(false);
    }
}

TEST_F(ScreenTest, CgaBlockBlanksDisplayDuringVerticalRetrace) {
    SimVideoSetAdapter(SIM_ADAPTER_CGA);
    SimVideoSetCurrentMode(2);  // mode byte 2Dh, to show it is read back
    ScreenInit();
    uint8_t buf[SCREEN_BYTES];
    // Every entry takes the buffer, used or not, so that one loop can run them all. The restore
    // comes after the save because it needs what that left in the buffer.
    void (*const blocks[])(uint8_t*) = {
        [](uint8_t*) { ScreenFill(1, 1, 25, 80, 'a', 7); },
        [](uint8_t* b) { ScreenSave(1, 1, 25, 80, b); },
        [](uint8_t* b) { ScreenRestore(1, 1, 25, 80, b); },
        [](uint8_t*) { ScreenMove(1, 1, 10, 80, 2, 1); },
    };
    for (auto block : blocks) {
        SimTraceClear();
        SimTraceEnable(true);
        block(buf);
        SimTraceEnable(false);
        int n;
        const SimTraceEntry* t = SimTrace(&n);
        std::vector<SimTraceEntry> writes;
        int lastStatus = -1, statusAtBlank = -1;
        for (int i = 0; i < n; ++i) {
            // Remembers the latest status read, so that at the first port write it is known what
            // the program had just seen.
            if (t[i].kind == 'i' && t[i].number == 0x3DA) lastStatus = (int)t[i].value;
            if (t[i].kind == 'o') {
                writes.push_back(t[i]);
                if (writes.size() == 1) statusAtBlank = lastStatus;
            }
        }
        // One write to blank the display and one to bring it back, with no more for a full screen.
        ASSERT_EQ(writes.size(), 2u);
        EXPECT_EQ(writes[0].number, 0x3DA - 2);
        // The mode byte 2Dh without its video enable bit, 08h, is 25h. The other bits must stay,
        // or the display would change mode while blanked.
        EXPECT_EQ(writes[0].value, 0x25u);
        EXPECT_EQ(writes[1].value, 0x2Du);
        // Bit 3 of the status port is set during vertical retrace.
        EXPECT_TRUE(statusAtBlank & 0x08) << "blanked outside vertical retrace";
        EXPECT_EQ(SimCgaModePort(), 0x2D);
    }
}

TEST_F(ScreenTest, CgaCellWaitsForStartOfRetraceWithInterruptsOff) {
    SimVideoSetAdapter(SIM_ADAPTER_CGA);
    ScreenInit();
    SimTraceEnable(true);
    ScreenPutCell(3, 3, 'q', 0x17);
    SimTraceEnable(false);
    int n;
    const SimTraceEntry* t = SimTrace(&n);
    ASSERT_GE(PortReads(0x3DA, t, n), 1);
    // The last read saw retrace, and it was the first such read after one
    // that did not: the write lands at the start of a retrace.
    std::vector<uint32_t> status;
    for (int i = 0; i < n; ++i)
        if (t[i].kind == 'i') status.push_back(t[i].value & 1);
    ASSERT_GE(status.size(), 2u);
    EXPECT_EQ(status.back(), 1u);
    EXPECT_EQ(status[status.size() - 2], 0u);
    // Interrupts must be on again once the cell is written.
    EXPECT_TRUE(SimInterruptFlag());
    EXPECT_EQ(SimScreenChar(3, 3), 'q');
    EXPECT_EQ(SimScreenAttr(3, 3), 0x17);
}

// A CGA guess on a machine whose status port never changes (reads FFh)
// must still write, not hang.
TEST_F(ScreenTest, StuckStatusPortDoesNotHang) {
    SimVideoSetAdapter(SIM_ADAPTER_MDA);
    ScreenInit();
    // Forced after ScreenInit, which would have set it to 1 for this adapter.
    VideoState.snowSafe = 0;
    ScreenPutText(1, 1, "ok");
    ScreenFill(2, 1, 2, 80, '-', 7);
    EXPECT_EQ(SimScreenRow(1).substr(0, 2), "ok");
    EXPECT_EQ(SimScreenChar(2, 80), '-');
    EXPECT_TRUE(SimInterruptFlag());
}

// The source corners are inclusive and count from 1; the destination is given by its top left
// corner only.
struct MoveCase {
    const char* name;
    int top, left, bottom, right, destTop, destLeft;
};

// Every move, overlapping in any direction, gives what a copy through a
// snapshot gives; no cell outside the destination changes.
TEST_F(ScreenTest, MoveKeepsEveryCellForAnyOverlap) {
    ScreenInit();
    // The direction of the copy matters here: for "scroll down", going from the first row on would
    // overwrite row 2 before it had been read, and "right in row" has the same trap within a row.
    const MoveCase cases[] = {
        {"scroll up", 2, 1, 23, 80, 1, 1},
        {"scroll down", 1, 1, 22, 80, 2, 1},
        {"right in row", 5, 10, 5, 40, 5, 12},
        {"left in row", 5, 10, 5, 40, 5, 7},
        {"down right", 3, 3, 12, 50, 5, 9},
        {"up left", 5, 9, 14, 56, 3, 3},
        {"down left", 3, 20, 12, 60, 4, 18},
        {"apart", 1, 1, 3, 10, 20, 70},
        {"onto itself", 4, 4, 8, 8, 4, 4},
    };
    for (const MoveCase& m : cases) {
        SCOPED_TRACE(m.name);
        // Filled again for each case, since the previous move has changed the screen.
        FillPattern();
        std::vector<uint16_t> before = Cells();
        std::vector<uint16_t> expect = before;
        // Reads only from before, so overlap cannot disturb the expected result. For "scroll up"
        // the first cell, index 0, comes from index 80, the start of row 2.
        for (int r = 0; r <= m.bottom - m.top; ++r)
            for (int c = 0; c <= m.right - m.left; ++c)
                expect[(m.destTop + r - 1) * 80 + m.destLeft + c - 1] =
                    before[(m.top + r - 1) * 80 + m.left + c - 1];
        ScreenMove(m.top, m.left, m.bottom, m.right, m.destTop, m.destLeft);
        EXPECT_EQ(Cells(), expect);
    }
}

TEST_F(ScreenTest, SaveLayoutAndRestoreRoundTrip) {
    ScreenInit();
    FillPattern();
    // Two rows of three cells at two bytes each, and one guard byte.
    uint8_t small[2 * 3 * 2 + 1];
    memset(small, 0xAA, sizeof small);
    ScreenSave(3, 5, 4, 7, small);
    // Cells are saved row by row without gaps, character before attribute: row 3, column 5 gives 3
    // * 7 + 5 = 26 and then 3.
    const uint8_t expect[12] = {3 * 7 + 5, 3, 3 * 7 + 6, 3, 3 * 7 + 7, 3,
                                4 * 7 + 5, 4, 4 * 7 + 6, 4, 4 * 7 + 7, 4};
    EXPECT_EQ(memcmp(small, expect, 12), 0);
    EXPECT_EQ(small[12], 0xAA) << "saved past the rectangle";

    std::vector<uint16_t> before = Cells();
    uint8_t whole[SCREEN_BYTES];
    ScreenSave(1, 1, 25, 80, whole);
    ScreenFill(1, 1, 25, 80, ' ', 0x07);
    ScreenRestore(1, 1, 25, 80, whole);
    EXPECT_EQ(Cells(), before);

    // Restoring a rectangle elsewhere touches only that rectangle.
    ScreenRestore(10, 70, 11, 72, small);
    std::vector<uint16_t> expectCells = before;
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c)
            expectCells[(9 + r) * 80 + 69 + c] = (uint16_t)(expect[(r * 3 + c) * 2] | expect[(r * 3 + c) * 2 + 1] << 8);
    EXPECT_EQ(Cells(), expectCells);
}

TEST_F(ScreenTest, PutTextKeepsAttributesAndStopsAtRowEnd) {
    ScreenInit();
    ScreenFill(24, 1, 25, 80, ' ', 0x70);
    // Codes 01h, 1Bh and 07h have to appear as glyphs and not act as control characters, which is
    // what they would do in terminal output.
    ScreenPutText(24, 2, "Time \x01\x1b\x07");
    EXPECT_EQ(SimScreenRow(24).substr(0, 10), std::string(" Time \x01\x1b\x07 "));
    // Only characters are written; the 70h from the fill stays in every cell.
    EXPECT_EQ(SimScreenAttrRow(24), std::string(80, '\x70'));

    // Columns 78 to 80 take ABC, and the rest is dropped.
    ScreenPutText(24, 78, "ABCDEF");
    EXPECT_EQ(SimScreenRow(24).substr(77), "ABC");
    EXPECT_EQ(SimScreenChar(25, 1), ' ') << "wrapped into the next row";
}

// A rectangle running past column 80 is cut there rather than spilling
// into the next row (or past the fill's row buffer).
TEST_F(ScreenTest, FillPastRowEndIsCut) {
    ScreenInit();
    ScreenFill(1, 75, 1, 200, 'x', 0x4F);
    // The text starts at column 71: four untouched blanks, then the six cells from 75 to 80.
    EXPECT_EQ(SimScreenRow(1).substr(70), "    xxxxxx");
    EXPECT_EQ(SimScreenAttr(1, 80), 0x4F);
    EXPECT_EQ(SimScreenRow(2), std::string(80, ' '));
}

TEST_F(ScreenTest, CursorPositionThroughBios) {
    ScreenInit();
    // The BIOS counts rows and columns from 0 and the program from 1, so a missing or doubled
    // adjustment would show in the values below.
    CursorMove(23, 80);
    int row, col;
    SimVideoCursor(&row, &col);
    EXPECT_EQ(row, 23);
    EXPECT_EQ(col, 80);
    EXPECT_EQ(CursorRow(), 23);
    EXPECT_EQ(CursorCol(), 80);
}

// The shape seen at the first hide or show is the one every show brings
// back, whatever happened to the cursor in between.
TEST_F(ScreenTest, CursorShapeCapturedOnceAndRestored) {
    // Either call may come first, and whichever does has to record the shape.
    const bool hideFirst[] = {true, false};
    for (bool hide : hideFirst) {
        SetUp();
        ScreenInit();
        SimVideoSetCursorShape(0x05, 0x07);
        uint8_t start, end;
        if (hide) {
            CursorHide();
            SimVideoCursorShape(&start, &end);
            // Bit 5 of the start line, 20h, is what makes the cursor invisible.
            EXPECT_EQ(start, 0x20);
            EXPECT_EQ(end, 0x00);
        } else {
            CursorShow();
        }
        SimVideoSetCursorShape(0x00, 0x0D);  // a shelled program left a block
        CursorHide();
        CursorShow();
        SimVideoCursorShape(&start, &end);
        EXPECT_EQ(start, 0x05);
        EXPECT_EQ(end, 0x07);
        // The stored lines are still those of the first call, not the block's 0 to 13.
        EXPECT_EQ(VideoState.cursorStartLine, 5);
        EXPECT_EQ(VideoState.cursorEndLine, 7);
    }
}

TEST_F(ScreenTest, KeyValues) {
    // A key with a character returns it; one without returns 256 plus its scan code, so Up, scan
    // 48h, is 72 + 256 = 328. A low byte of E0h marks a grey key and counts as no character,
    // unless the scan code is 0 as well: then it is character 224.
    const struct {
        uint16_t bios;
        int key;
    } cases[] = {
        {SIMKEY_ESC, 27},      {SIMKEY_UP, 328},   {SIMKEY_F6, 320},
        {0x2000, 288},         {SIMKEY_HOME, 327}, {0x47E0, 327},   // grey Home
        {SIMKEY_F10, 324},     {0x1E61, 'a'},      {SIMKEY_ENTER, 13},
        {0x00E0, 224},         {0x0081, 0x81},     // typed with Alt on the number pad
    };
    for (auto& c : cases) {
        SimKeyPush(c.bios);
        EXPECT_EQ(LocalGetKey(), c.key) << std::hex << c.bios;
    }
    SimKeyPushText("D\r");
    EXPECT_EQ(LocalGetKey(), 'D');
    EXPECT_EQ(LocalGetKey(), 13);
    EXPECT_EQ(SimAltKey('d'), 0x2000);
}

TEST_F(ScreenTest, PeekLeavesKeyAndGetWaitsForOne) {
    EXPECT_EQ(LocalKeyPeek(), 0);
    SimKeyPush(SIMKEY_F9);
    // Asked twice, because looking must not take the key away.
    EXPECT_EQ(LocalKeyPeek(), 1);
    EXPECT_EQ(LocalKeyPeek(), 1);
    EXPECT_EQ(LocalGetKey(), 323);
    EXPECT_EQ(LocalKeyPeek(), 0);

    // The key arrives five simulated seconds from now, so LocalGetKey has to let the simulated
    // clock run until then instead of returning without one.
    uint64_t due = SimNowUs() + 5000000;
    SimKeyPushAt(due, SIMKEY_F1);
    EXPECT_EQ(LocalGetKey(), 315);
    EXPECT_GE(SimNowUs(), due);
}

// A key with an ASCII code is taken from the BIOS buffer itself, across
// the buffer's end, with no keyboard call; the keys whose codes the BIOS's
// read changes, and every key under a multitasker, go through the BIOS.
TEST_F(ScreenTest, AsciiKeysTakenFromTheBufferAndTheRestThroughTheBios) {
    // A buffer of four words at 0040:0030h, its last word waiting, then the
    // first: the head must come back to the start.
    const uint16_t start = 0x30, end = 0x38;
    auto lay = [&](uint16_t first, uint16_t second) {
        FarWrite16(0x40, 0x80, start);
        FarWrite16(0x40, 0x82, end);
        FarWrite16(0x40, end - 2, first);
        FarWrite16(0x40, start, second);
        FarWrite16(0x40, 0x1A, end - 2);
        FarWrite16(0x40, 0x1C, start + 2);
    };
    auto biosReads = [] {
        int n, reads = 0;
        const SimTraceEntry* t = SimTrace(&n);
        for (int i = 0; i < n; ++i) reads += t[i].kind == 'I' && t[i].number == 0x16;
        return reads;
    };
    SimKeyPushText("xy");   // what the BIOS's read would give instead
    lay(0x1E61, 0x0081);   // 'a', and a character typed with Alt on the number pad
    SimTraceEnable(true);
    EXPECT_EQ(LocalGetKey(), 'a');
    EXPECT_EQ(FarRead16(0x40, 0x1A), start);
    EXPECT_EQ(LocalGetKey(), 0x81);
    EXPECT_EQ(FarRead16(0x40, 0x1A), start + 2);
    EXPECT_EQ(LocalKeyBuffered(), 0);
    EXPECT_EQ(biosReads(), 0);

    const struct {
        uint16_t bios;
        int key;
        uint16_t multitasker;
    } throughBios[] = {
        {0x47E0, 327, MT_NONE},     // grey Home
        {0x3BF0, 315, MT_NONE},     // an extended key's mark
        {SIMKEY_F10, 324, MT_NONE},
        {0x1E61, 'a', MT_DESQVIEW},
        {0x1E61, 'a', MT_WINDOWS},
    };
    for (auto& c : throughBios) {
        SimKeyClear();
        SimTraceClear();
        MultitaskerKind = c.multitasker;
        SimKeyPush(c.bios);
        EXPECT_EQ(LocalGetKey(), c.key) << std::hex << c.bios;
        EXPECT_EQ(biosReads(), 1) << std::hex << c.bios;
        EXPECT_EQ(SimKeysQueued(), 0);
    }
    // A BIOS older than the bounds words leaves them 0: its keys go
    // through the BIOS instead of moving the head to nowhere.
    SimKeyClear();
    SimTraceClear();
    MultitaskerKind = MT_NONE;
    SimKeyPush(0x1E61);
    uint16_t boundsStart = FarRead16(0x40, 0x80), boundsEnd = FarRead16(0x40, 0x82);
    FarWrite16(0x40, 0x80, 0);
    FarWrite16(0x40, 0x82, 0);
    EXPECT_EQ(LocalGetKey(), 'a');
    EXPECT_EQ(biosReads(), 1);
    FarWrite16(0x40, 0x80, boundsStart);
    FarWrite16(0x40, 0x82, boundsEnd);
    SimTraceEnable(false);
}

// The interactive front end's half of the keyboard and screen.
TEST(TerminalKeysTest, SequencesToBiosKeys) {
    // With used 0 the decoder asks for more bytes; idle tells it none are coming, so a lone ESC is
    // then a key. A used count with key 0 means bytes swallowed without a key. The Alt-D text is
    // split in two because d would otherwise be read as part of the hex escape.
    const struct {
        const char* bytes;
        bool idle;
        size_t used;
        uint16_t key;
    } cases[] = {
        {"\x1b", false, 0, 0},                  // may be the start of a sequence
        {"\x1b", true, 1, SIMKEY_ESC},
        {"\x1b\x1b[A", false, 1, SIMKEY_ESC},
        {"\x1b[", false, 0, 0},
        {"\x1b[A", false, 3, SIMKEY_UP},
        {"\x1b[1;5A", false, 6, SIMKEY_UP},      // modifiers dropped
        {"\x1bOP", false, 3, SIMKEY_F1},
        {"\x1b[[E", false, 4, SIMKEY_F5},
        {"\x1b[15~", false, 5, SIMKEY_F5},
        {"\x1b[17~", false, 5, SIMKEY_F6},
        {"\x1b[21~", false, 5, SIMKEY_F10},
        {"\x1b[1~", false, 4, SIMKEY_HOME},
        {"\x1b[H", false, 3, SIMKEY_HOME},
        {"\x1bOF", false, 3, SIMKEY_END},
        {"\x1b[6~x", false, 4, SIMKEY_PGDN},
        {"\x1b[99~", false, 5, 0},              // unknown: dropped whole
        {"\x1b[2", false, 0, 0},
        {"\x1b" "d", false, 2, 0x2000},          // Alt-D
        {"\x1bQ", false, 2, 0x1000},
        {"\x7f", false, 1, SIMKEY_BACKSPACE},
        {"\r", false, 1, SIMKEY_ENTER},
        {"\r\nx", false, 2, SIMKEY_ENTER},      // CR LF is one Enter
        {"\r\r", false, 1, SIMKEY_ENTER},
        {"a", false, 1, 0x1E61},
        {"\xc3\xa9", false, 2, 0x82},            // e acute
        {"\xe2\x95\x94", false, 3, 0xC9},        // double box corner
        {"\xe2\x95", false, 0, 0},
        {"\xe2\x82\xac", false, 3, 0},           // no such glyph
    };
    for (auto& c : cases) {
        // A preset that no row expects, so a key of 0 has to be stored by the decoder.
        uint16_t key = 0xFFFF;
        size_t used = SimTermDecodeKey((const unsigned char*)c.bytes, strlen(c.bytes), c.idle, &key);
        EXPECT_EQ(used, c.used) << testing::PrintToString(c.bytes);
        // With nothing used there is no key yet, so its value is not checked.
        if (used) {
            EXPECT_EQ(key, c.key) << testing::PrintToString(c.bytes);
        }
    }
}

TEST(TerminalScreenTest, GlyphsColoursAndChangedRowsOnly) {
    // Each upper half character must survive the trip to Unicode and back, which fails if two of
    // them share a code point.
    for (int ch = 0x80; ch < 0x100; ++ch)
        EXPECT_EQ(SimUnicodeToCp437(SimCp437ToUnicode((uint8_t)ch)), ch) << std::hex << ch;
    // The low digit is the foreground and the next three bits the background. PC colours have blue
    // as 1 and red as 4 where the terminal has them the other way round, so background 1 becomes
    // 44. The top bit is blink, the 5 in the last case.
    EXPECT_EQ(SimAttrToSgr(0x1E), "\x1b[0;93;44m");   // yellow on blue
    EXPECT_EQ(SimAttrToSgr(0x70), "\x1b[0;30;47m");
    EXPECT_EQ(SimAttrToSgr(0xC4), "\x1b[0;31;41;5m");

    SimReset();
    SimMemory()[0xB8000] = 0xC9;
    SimMemory()[0xB8001] = 0x1E;
    // The zeroed frame differs from the blank screen in every row, so the first render draws all
    // 25.
    SimTermFrame none = {}, first, second;
    SimTermCapture(&first);
    std::string out;
    SimTermRender(none, first, &out);
    // The colour is sent again after the first cell because the blank beside it has another
    // attribute.
    EXPECT_NE(out.find("\x1b[1;1H\x1b[0;93;44m\xe2\x95\x94\x1b[0;37;40m "), std::string::npos);
    EXPECT_NE(out.find("\x1b[25;1H"), std::string::npos);

    // Offset 4 * 160 is the first cell of row 5, the one row the next render has to send.
    SimMemory()[0xB8000 + 4 * 160] = 'x';
    SimTermCapture(&second);
    out.clear();
    SimTermRender(first, second, &out);
    EXPECT_EQ(out.find("\x1b[1;1H"), std::string::npos);
    EXPECT_NE(out.find("\x1b[5;1H\x1b[0;37;40mx"), std::string::npos);
}

}  // namespace
