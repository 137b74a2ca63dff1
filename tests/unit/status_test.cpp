// The status line as the sysop sees it, and the sysop keys.
#include "console/status.h"
#include "comm/com.h"
#include "door/door.h"
#include "platform/sim/bios.h"
#include "platform/sim/sim.h"
#include "screen/ansi.h"
#include "screen/screen.h"
#include "terminal/input.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <string>

namespace {

// Checks the two status rows by building the expected 80-column text and comparing it with the
// simulated screen, cell for cell. The fixture sets up a caller with a 60-minute limit on a dotted
// screen, so a write outside the status rows shows. Tests then change the shared door, port or
// console state, advance the simulated clock or queue keys, and draw directly or through the key
// calls. Queued keys may carry a time, which lets a waiting read meet them later.
const uint64_t kSecond = 1000000;

// Lays text over a row at a 1-based column and cuts the result to 80 characters. The row is a
// copy, so calls can be nested, with the outer text covering the inner. Column 66 with 14
// characters covers 66 to 79 and leaves column 80 as it was.
std::string At(std::string row, int col, const std::string& text) {
    row.replace(col - 1, text.size(), text);
    return row.substr(0, 80);
}

class StatusLineTest : public ::testing::Test {
protected:
    void SetUp() override {
        SimReset();
        ProgramReset();
        DoorCopyText(DoorContext.callerName, "ANNA LEE");
        DoorCopyText(DoorContext.programTitle, "Vorla Doorway 10.3");
        DoorContext.securityLevel = 10;
        // Time on is counted from here, so it starts at 0 until a test advances the clock.
        DoorMarkStartTime();
        ScreenFill(1, 1, 25, 80, '.', 0x1F);
        // The position that the cursor test expects to find unchanged after a drawing.
        CursorMove(7, 12);
    }

    // The title's 18 characters start at (80 - 18) / 2 = 31.
    static std::string NormalRow24(const char* timeOn) {
        return At(At(At(std::string(80, ' '), 2, "ANNA LEE"), 31, "Vorla Doorway 10.3"), 66, timeOn);
    }
    static std::string NormalRow25(int rateCol, const char* rate, const char* timeLeft) {
        std::string row = At(std::string(80, ' '), 2, "Security Level: 10");
        row = At(At(row, 33, "[HOME] For Help"), rateCol, rate);
        return At(row, 66, timeLeft);
    }
    static void ExpectStatusAttr() {
        EXPECT_EQ(SimScreenAttrRow(24), std::string(80, '\x70'));
        EXPECT_EQ(SimScreenAttrRow(25), std::string(80, '\x70'));
    }
};

TEST_F(StatusLineTest, NormalPageCellByCell) {
    // 125 seconds is two whole minutes and a bit: 2 minutes on, and 60 - 2 = 58 left.
    SimAdvanceUs(125 * kSecond);
    DrawStatusLine();
    EXPECT_EQ(SimScreenRow(24), NormalRow24("Time On  :   2"));
    EXPECT_EQ(SimScreenRow(25), NormalRow25(52, "(LOCAL)", "Time Left:  58"));
    ExpectStatusAttr();
    EXPECT_EQ(SimScreenRow(23), std::string(80, '.'));   // the window is not touched
}

// Control bytes in the caller's name are the sysop's to see: the status
// line writes them into video memory, where they show as PC glyphs, and
// nothing of the name reaches the caller or the window.
TEST_F(StatusLineTest, ControlBytesInTheNameShowAsGlyphs) {
    DoorCopyText(DoorContext.callerName, "ANN\x1b[2J\x07\x7f\x82");
    DrawStatusLine();
    // Laying the name over the row must change nothing, which holds only if its raw bytes already
    // stand at column 2.
    EXPECT_EQ(At(SimScreenRow(24), 2, "ANN\x1b[2J\x07\x7f\x82"), SimScreenRow(24));
    EXPECT_EQ(SimScreenRow(23), std::string(80, '.'));
}

TEST_F(StatusLineTest, RateField) {
    // The field is centred near column 55: the start is 55 less half the length, rounded down, so
    // 8 characters start at 51 and 5 at 53. A rate of 0 reads as local even with the fossil flag
    // set.
    const struct { int32_t rate; int16_t fossil; int col; const char* text; } cases[] = {
        {0, 1, 52, "(LOCAL)"}, {19200, 1, 51, "(19200F)"}, {19200, 0, 52, "(19200)"}, {300, 0, 53, "(300)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        DoorContext.baudRate = c.rate;
        ComPortState.fossil = c.fossil;
        DrawStatusLine();
        EXPECT_EQ(SimScreenRow(25), NormalRow25(c.col, c.text, "Time Left:  60"));
    }
}

TEST_F(StatusLineTest, HelpPageStaysThroughRedraws) {
    ConsoleState.helpPage = 1;
    DrawStatusLine();
    // The second drawing shows that a redraw keeps the page and does not flip it back.
    DrawStatusLine();
    std::string row24 = At(At(At(std::string(80, ' '), 2, "[F6] Take 5 Minutes"), 30, "[ALT]+[D] Drop To DOS"), 65,
                           "[F9] Quit Door");
    std::string row25 = At(At(std::string(80, ' '), 2, "[F7] Give 5 Minutes"), 30, "[F10] Chat Mode");
    EXPECT_EQ(SimScreenRow(24), row24);
    EXPECT_EQ(SimScreenRow(25), row25);
    ExpectStatusAttr();
}

std::string StatusCells() {
    return SimScreenRow(24) + SimScreenRow(25) + SimScreenAttrRow(24) + SimScreenAttrRow(25);
}

// Each thing the status line shows, changed in turn; `cells` when only the
// screen changes, which chat (that keeps the rows to itself) does not look at.
struct StatusChange {
    const char* name;
    void (*change)();
    bool cells;
};
const StatusChange kStatusChanges[] = {
    {"a cell written by something else", [] { ScreenPutCell(25, 40, 'X', 0x1F); }, true},
    {"a cell's colour", [] { ScreenFill(24, 1, 24, 1, ' ', 0x07); }, true},
    {"a minute on", [] { SimAdvanceUs(61 * kSecond); }, false},
    {"the time limit", [] { DoorContext.timeLimit -= 5; }, false},
    {"the name", [] { DoorCopyText(DoorContext.callerName, "ANNA LEES"); }, false},
    {"the title", [] { DoorCopyText(DoorContext.programTitle, "Vorla"); }, false},
    {"the security level", [] { DoorContext.securityLevel = 11; }, false},
    {"the rate", [] { DoorContext.baudRate = 2400; }, false},
    {"the FOSSIL driver", [] { ComPortState.fossil = !ComPortState.fossil; }, false},
    {"back to local", [] { DoorContext.baudRate = 0; }, false},
    {"the page", [] { ConsoleState.helpPage = !ConsoleState.helpPage; }, false},
    {"the page back", [] { ConsoleState.helpPage = !ConsoleState.helpPage; }, false},
};

// The key wait draws only when rows 24 and 25 would change: nothing at all
// (not even a cursor call) when they show the drawing already, and after
// each change exactly what a drawing shows. Chat's refresh likewise for
// every change but the cells, at its first look in a later tick.
TEST_F(StatusLineTest, EachShownThingChangedIsDrawn) {
    auto BiosVideoCalls = [] {
        int n = 0, count;
        const SimTraceEntry* t = SimTrace(&count);
        for (int i = 0; i < count; ++i) n += t[i].kind == 'I' && t[i].number == 0x10;
        return n;
    };
    const struct {
        const char* name;
        void (*look)();
        bool cells;
        uint64_t waitUs;   // before each look
    } looks[] = {{"key wait", DrawStatusLineUnlessShown, true, 0}, {"chat", RefreshStatusLine, false, 55000}};
    for (const auto& look : looks) {
        SCOPED_TRACE(look.name);
        SetUp();
        DrawStatusLine();
        SimTraceClear();
        SimTraceEnable(true);
        look.look();
        SimTraceEnable(false);
        EXPECT_EQ(BiosVideoCalls(), 0);
        for (const StatusChange& c : kStatusChanges) {
            if (c.cells && !look.cells) continue;
            c.change();
            SimAdvanceUs(look.waitUs);
            look.look();
            std::string shown = StatusCells();
            DrawStatusLine();
            EXPECT_EQ(shown, StatusCells()) << c.name;
        }
    }
}

TEST_F(StatusLineTest, DrawingLeavesTheCursorAndItsShape) {
    SimVideoSetCursorShape(6, 7);
    DrawStatusLine();
    int row, col;
    SimVideoCursor(&row, &col);
    EXPECT_EQ(row, 7);
    EXPECT_EQ(col, 12);
    uint8_t start, end;
    SimVideoCursorShape(&start, &end);
    EXPECT_EQ(start, 6);
    EXPECT_EQ(end, 7);
}

// Full-length fields run to the right edge and no further; a title too long
// to centre starts at column 1.
TEST_F(StatusLineTest, LongFieldsStayOnTheScreen) {
    std::string name(80, 'N'), title(80, 'T');
    DoorCopyText(DoorContext.callerName, name.c_str());
    DoorCopyText(DoorContext.programTitle, title.c_str());
    DrawStatusLine();
    // The title covers the name from column 1, and the time then covers columns 66 to 79, so one T
    // remains at column 80.
    EXPECT_EQ(SimScreenRow(24), At(title, 66, "Time On  :   0"));
    EXPECT_EQ(SimScreenRow(23), std::string(80, '.'));
}

TEST_F(StatusLineTest, KeyDispatch) {
    const struct { uint16_t bios; int16_t result; int16_t limit; int16_t help; } cases[] = {
        {SIMKEY_F6, 0, 55, 0},   {SIMKEY_F7, 0, 65, 0},  {SIMKEY_HOME, 0, 60, 1},
        {SIMKEY_F10, 0, 60, 0},  {SIMKEY_ALT_D, 0, 60, 0},     {SIMKEY_UP, 328, 60, 0},
        {SIMKEY_F1, 315, 60, 0}, {SIMKEY_ESC, 27, 60, 0}, {0x1E61, 'a', 60, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bios);
        SetUp();
        SimKeyPush(c.bios);
        if (c.bios == SIMKEY_F10) SimKeyPush(SIMKEY_ESC);   // chat opens; the sysop ends it
        EXPECT_EQ(LocalKeyDispatch(), c.result);
        EXPECT_EQ(DoorContext.timeLimit, c.limit);
        EXPECT_EQ(ConsoleState.helpPage, c.help);
        EXPECT_EQ(SimKeysQueued(), 0);
    }
}

TEST_F(StatusLineTest, TimeKeysShowAtOnceAndHaveNoBounds) {
    SimKeyPush(SIMKEY_F6);
    SimKeyPush(SIMKEY_F6);
    SimKeyPush(SimAsciiKey('x'));
    // The read handles both F6 keys on its way to the x, taking the limit from 60 to 55 to 50 and
    // redrawing before it returns.
    EXPECT_EQ(DoorGetKey(), 'x');
    EXPECT_EQ(SimScreenRow(25).substr(65, 14), "Time Left:  50");
    DoorContext.timeLimit = 32765;
    SimKeyPush(SIMKEY_F7);
    LocalKeyDispatch();
    EXPECT_EQ(DoorContext.timeLimit, 32767);   // held at the top, not wrapped negative
    // The lower end is held too: -32766 - 5 would be -32771, which does not fit 16 bits, so the
    // limit stops at -32768.
    DoorContext.timeLimit = -32766;
    SimKeyPush(SIMKEY_F6);
    LocalKeyDispatch();
    EXPECT_EQ(DoorContext.timeLimit, -32768);
    EXPECT_LT(DoorTimeLeft(), 0);
}

TEST_F(StatusLineTest, HomeDuringAWaitSwitchesPageAndTheWaitGoesOn) {
    SimKeyPushAt(10 * kSecond, SIMKEY_HOME);
    SimKeyPushAt(130 * kSecond, SimAsciiKey('x'));   // after two idle-minute redraws
    // Home is handled inside the wait and not returned to the caller. The page it chose must
    // outlast the later redraws.
    EXPECT_EQ(DoorGetKey(), 'x');
    EXPECT_EQ(ConsoleState.helpPage, 1);
    EXPECT_EQ(SimScreenRow(24).substr(1, 19), "[F6] Take 5 Minutes");
}

// Writes to stderr because that is the stream a death test matches against its pattern.
void SayExitRoutineRan() { fprintf(stderr, "exit routine ran\n"); }

TEST_F(StatusLineTest, F9EndsTheProgramThroughTheExitRoutine) {
    PlatAtExit(SayExitRoutineRan);
    SimKeyPushAt(5 * kSecond, SIMKEY_F9);
    // The key read ends the process, so it runs in a child. Both the exit code of 0 and the
    // routine's message are required, so an exit that skipped the registered routine would fail
    // here.
    EXPECT_EXIT(DoorGetKey(), ::testing::ExitedWithCode(0), "exit routine ran");
}

}  // namespace
