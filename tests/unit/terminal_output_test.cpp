// Door output: the bytes the caller receives and what the local screen shows.
#include "terminal/output.h"
#include "comm/com.h"
#include "console/status.h"
#include "door/door.h"
#include "platform/sim/bios.h"
#include "platform/sim/serial.h"
#include "platform/sim/sim.h"
#include "screen/ansi.h"
#include "screen/screen.h"
#include "tests/support/caller.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each test starts from a reset simulator and program, with the cursor at the top left and no
// caller connected by the fixture. A test that looks at the line calls ConnectCaller first, and
// TearDown closes the port whether or not it did.
class TerminalOutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        SimReset();
        ProgramReset();
        DoorCopyText(DoorContext.callerName, "ANNA LEE");
        // Only rows 1 to 23 are blanked; row 24 belongs to the status line.
        ScreenFill(1, 1, 23, 80, ' ', 0x07);
        CursorMove(1, 1);
    }
    void TearDown() override { ComClose(); }

    static void ConnectCaller() { ConnectCom1Caller(); }

    // What reached the caller, once the last byte has crossed the line.
    static std::string LineBytes() {
        // Bytes cross the simulated line in virtual time, so the clock has to move before they can
        // be read. Taking them empties the record, so each call returns only what was sent since
        // the last one.
        SimAdvanceUs(20000);
        return SimLineTakeSent(1);
    }
};

TEST_F(TerminalOutputTest, LineFeedReachesCallerAsLfThenCr) {
    ConnectCaller();
    DoorPuts("A\nB");
    EXPECT_EQ(LineBytes(), "A\n\rB");
    // The CR goes out as it is and the LF becomes LF CR, which makes three bytes. On screen the
    // cursor goes from row 2, column 2 to column 1, then down to row 3.
    DoorPuts("\r\n");
    EXPECT_EQ(LineBytes(), "\r\n\r");
    EXPECT_EQ(SimScreenRow(1).substr(0, 2), "A ");   // a line feed also returns
    EXPECT_EQ(SimScreenRow(2).substr(0, 2), "B ");
    EXPECT_EQ(CursorRow(), 3);
    EXPECT_EQ(CursorCol(), 1);
}

TEST_F(TerminalOutputTest, HighCharactersPassUnchangedToBothSides) {
    ConnectCaller();
    DoorPutChar(205);
    DoorPutChar((int16_t)(0x100 | 'x'));   // only the low byte counts
    EXPECT_EQ(LineBytes(), "\xcdx");
    EXPECT_EQ(SimScreenChar(1, 1), 205);
    EXPECT_EQ(SimScreenChar(1, 2), 'x');
}

// A modem takes three '+' in a row after a second's quiet as its escape,
// and with no guard time after them (DOSBox's emulation) the text that
// follows as a command: outside text never sends three back to back, and
// the caller's terminal and the local screen show the text as it is.
TEST_F(TerminalOutputTest, OutsideTextNeverSendsThreePlusSignsInARow) {
    const struct {
        const char* text;
        std::string line;
    } cases[] = {
        {"AL+++ATH0 SMITH", std::string("AL++\0+ATH0 SMITH", 16)},
        {"++++++", std::string("++\0++\0++", 8)},
        {"+++", std::string("++\0+", 4)},
        {"a++b++c+", "a++b++c+"},
        {"+ + +", "+ + +"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        SetUp();
        ConnectCaller();
        DoorPutsOutside(c.text);
        EXPECT_EQ(LineBytes(), c.line);
        EXPECT_EQ(SimScreenRow(1).substr(0, strlen(c.text)), c.text);
        EXPECT_EQ(CursorCol(), 1 + (int)strlen(c.text));
        TearDown();
    }
    // The door's own text goes as it is.
    ConnectCaller();
    DoorPuts("+++");
    EXPECT_EQ(LineBytes(), "+++");
}

TEST_F(TerminalOutputTest, AttrToAnsiSequences) {
    // The foreground fills the low four bits and the background the high four, so 12 on 1 gives
    // 0x1C. Foreground bit 3 becomes 1 (bright) and background bit 3 becomes 5 (blink). PC colours
    // have red and blue swapped against ANSI: 12 is bright plus 4, sent as 31, and background 1 is
    // sent as 44. The leading 0 clears what an earlier colour left on.
    const struct { int fg, bg; uint8_t attr; const char* sequence; } cases[] = {
        {7, 0, 0x07, "\x1b[0;37;40m"},   {3, 0, 0x03, "\x1b[0;36;40m"},
        {14, 0, 0x0E, "\x1b[0;1;33;40m"}, {15, 0, 0x0F, "\x1b[0;1;37;40m"},
        {4, 8, 0x84, "\x1b[0;5;31;40m"},  {0, 4, 0x40, "\x1b[0;30;41m"},
        {12, 1, 0x1C, "\x1b[0;1;31;44m"}, {15, 15, 0xFF, "\x1b[0;5;1;37;47m"},
    };
    for (const auto& c : cases) {
        char buf[ANSI_COLOR_SIZE];
        EXPECT_EQ(ColorAttr((int16_t)c.fg, (int16_t)c.bg), c.attr);
        EXPECT_STREQ(AttrToAnsi(c.attr, buf), c.sequence);
        // Strictly less, because strlen leaves out the closing NUL, which must fit as well.
        EXPECT_LT(strlen(buf), (size_t)ANSI_COLOR_SIZE);
    }
}

// The local display reads back exactly the attribute each sequence names.
TEST_F(TerminalOutputTest, EveryAttributeSurvivesTheRoundTrip) {
    for (int attr = 0; attr < 256; ++attr) {
        // Starting afresh keeps one attribute's bright or blink from carrying over into the next
        // check.
        LocalDisplayReset();
        LocalSetColor((int16_t)(attr & 0x0F), (int16_t)(attr >> 4));
        ASSERT_EQ(LocalCurrentAttr(), attr);
    }
}

TEST_F(TerminalOutputTest, ColourAndCursorToAColourCaller) {
    ConnectCaller();
    DoorSetColor(4, 8);
    EXPECT_EQ(LineBytes(), "\x1b[0;5;31;40m");
    EXPECT_EQ(DoorGetForeground(), 4);
    EXPECT_EQ(DoorGetBackground(), 8);
    // The call takes column then row, while the sequence carries row then column.
    DoorGotoXY(33, 11);
    EXPECT_EQ(LineBytes(), "\x1b[11;33H");
    EXPECT_EQ(CursorRow(), 11);
    EXPECT_EQ(CursorCol(), 33);
    DoorPutChar('x');
    EXPECT_EQ(SimScreenAttr(11, 33), 0x84);
    EXPECT_EQ(LineBytes(), "x");
    DoorClearScreen();
    EXPECT_EQ(LineBytes(), "\x1b[2J\x1b[H");
    EXPECT_EQ(SimScreenRow(11), std::string(80, ' '));
    EXPECT_EQ(SimScreenRow(24).substr(0, 9), " ANNA LEE");   // status line redrawn
}

TEST_F(TerminalOutputTest, NoColourFlagSendsNoSequences) {
    ConnectCaller();
    DoorContext.colorEnabled = 0;
    CursorMove(5, 5);
    DoorSetColor(14, 1);
    DoorGotoXY(33, 11);
    EXPECT_EQ(LineBytes(), "");
    EXPECT_EQ(DoorGetForeground(), 7);
    EXPECT_EQ(DoorGetBackground(), 0);
    EXPECT_EQ(CursorRow(), 5);
    EXPECT_EQ(CursorCol(), 5);
    // A mark on the screen proves that the local side is cleared too, although the caller gets
    // just a form feed.
    ScreenPutCell(5, 5, 'q', 0x07);
    DoorClearScreen();
    EXPECT_EQ(LineBytes(), "\f");
    EXPECT_EQ(SimScreenChar(5, 5), ' ');
    EXPECT_EQ(SimScreenAttr(24, 1), 0x70);
}

TEST_F(TerminalOutputTest, LocalModeShowsEverythingAndSendsNothing) {
    ConnectCaller();
    // The line stays connected, so a byte sent by mistake would show up in LineBytes.
    DoorContext.baudRate = 0;
    DoorSetColor(14, 0);
    DoorPuts("Hi\n");
    DoorClearScreen();
    DoorPuts("there");
    EXPECT_EQ(LineBytes(), "");
    EXPECT_EQ(SimScreenRow(1).substr(0, 6), "there ");
    // Colour 14 set before the clear still applies to text written after it.
    EXPECT_EQ(SimScreenAttr(1, 1), 0x0E);
}

// A modem switched off drops carrier and CTS together: a colour change that
// went to the driver anyway waited the whole send budget for each of its
// bytes (20 minutes for one change).
TEST_F(TerminalOutputTest, CarrierLostStopsTextAndColourAtOnce) {
    ConnectCaller();
    SimLineHangUp(1, SIM_HANGUP_MODEM);
    uint64_t start = SimNowUs();
    DoorPuts("lost");
    DoorSetColor(3, 0);
    // Virtual microseconds, so the bound is a tenth of a second for both calls together.
    EXPECT_LT(SimNowUs() - start, 100000u);
    EXPECT_EQ(LineBytes(), "");
    EXPECT_EQ(SimScreenRow(1).substr(0, 4), "lost");
    EXPECT_EQ(DoorGetForeground(), 3);
}

TEST_F(TerminalOutputTest, PrintfFormatsAndCutsLongText) {
    ConnectCaller();
    EXPECT_EQ(DoorPrintf("%d-%s", 42, "ok"), 5);
    EXPECT_EQ(LineBytes(), "42-ok");
    std::string longText(1500, 'z');
    // The result counts the characters left after the cut, not the 1500 asked for.
    EXPECT_EQ(DoorPrintf("%s", longText.c_str()), DOOR_PRINTF_SIZE - 1);
    EXPECT_EQ(LineBytes(), std::string(DOOR_PRINTF_SIZE - 1, 'z'));
}

}  // namespace
