// Sysop chat in the simulated PC. Both screens are read after every step:
// the local screen straight from video memory, the caller's by running the
// bytes the caller received through the door's own local display against a
// screen of its own.
#include "console/chat.h"
#include "comm/com.h"
#include "console/status.h"
#include "door/door.h"
#include "platform/multitask.h"
#include "platform/sim/bios.h"
#include "platform/sim/serial.h"
#include "platform/sim/sim.h"
#include "screen/ansi.h"
#include "screen/screen.h"
#include "terminal/input.h"
#include "terminal/output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdio.h>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/vterm_caller.h"
#include "tests/unit/caller_keys.h"
#include "tests/unit/chatview.h"

namespace chatview {

static uint8_t* VideoMemory() { return SimMemory() + SimLinear(SimVideoSegment(), 0); }
static uint8_t* BiosCursor() { return SimMemory() + 0x450; }   // page 0: column, row from 0

CallerScreen::CallerScreen() {
    for (int i = 0; i < SCREEN_BYTES; i += 2) {
        cells_[i] = ' ';
        cells_[i + 1] = WINDOW_BLANK_ATTR;
    }
    std::swap(display_, LocalDisplayState);
    LocalDisplayReset();
    std::swap(display_, LocalDisplayState);
}

void CallerScreen::Take(size_t upTo) {
    std::string line = SimLineSent(1);
    upTo = std::min(upTo, line.size());
    if (upTo <= taken_) return;
    std::string bytes = line.substr(taken_, upTo - taken_);
    taken_ = upTo;
    uint8_t* cursor = BiosCursor();
    uint8_t doorCursor[2] = {cursor[0], cursor[1]};
    std::swap_ranges(cells_, cells_ + SCREEN_BYTES, VideoMemory());
    cursor[0] = (uint8_t)(col_ - 1);
    cursor[1] = (uint8_t)(row_ - 1);
    std::swap(display_, LocalDisplayState);
    // A terminal shows nothing for a NUL (the door sends one to break a
    // run of '+' in a name); the local display would draw it.
    for (unsigned char c : bytes)
        if (c) LocalAnsiPut(c);
    std::swap(display_, LocalDisplayState);
    col_ = cursor[0] + 1;
    row_ = cursor[1] + 1;
    cursor[0] = doorCursor[0];
    cursor[1] = doorCursor[1];
    std::swap_ranges(cells_, cells_ + SCREEN_BYTES, VideoMemory());
}

static ScreenWindow WindowOf(const uint8_t* cells, int row, int col, int lastRowCols) {
    ScreenWindow w;
    for (int r = 1; r <= WINDOW_LAST_ROW; ++r) {
        int cols = r == WINDOW_LAST_ROW ? lastRowCols : SCREEN_COLS;
        std::string text, attr;
        for (int c = 0; c < cols; ++c) {
            text += (char)cells[(r - 1) * SCREEN_ROW_BYTES + c * 2];
            attr += (char)cells[(r - 1) * SCREEN_ROW_BYTES + c * 2 + 1];
        }
        w.text.push_back(text);
        w.attr.push_back(attr);
    }
    w.row = row;
    w.col = col;
    return w;
}

ScreenWindow CallerScreen::Window(int lastRowCols) const { return WindowOf(cells_, row_, col_, lastRowCols); }

ScreenWindow LocalWindow(int lastRowCols) {
    int row, col;
    SimVideoCursor(&row, &col);
    return WindowOf(VideoMemory(), row, col, lastRowCols);
}

void ExpectSameWindow(const ScreenWindow& expected, const ScreenWindow& actual) {
    EXPECT_EQ(expected.text, actual.text);
    EXPECT_EQ(expected.attr, actual.attr);
    EXPECT_EQ(expected.row, actual.row);
    EXPECT_EQ(expected.col, actual.col);
}

}  // namespace chatview

namespace {

using chatview::CallerScreen;
using chatview::ExpectSameWindow;
using chatview::LocalWindow;
using chatview::ScreenWindow;

const uint64_t kSecond = 1000000;

std::string Pad(const std::string& text) { return text + std::string(80 - text.size(), ' '); }

// The state of things half a second after a step's keys were given.
struct Snapshot {
    ScreenWindow local;
    size_t sent;         // bytes the caller had received
    int16_t chatActive;
};

void ReportExit(int code) {
    fprintf(stderr, "code=%d t=%llu\n", code, (unsigned long long)(SimNowUs() / kSecond));
}

class ChatTest : public ::testing::Test {
protected:
    void SetUp() override {
        SimReset();
        ProgramReset();
        chatview::StartCall();
        SimSetExitHook(ReportExit);
    }
    void TearDown() override { ComClose(); }

    // What the caller had on screen when the sysop pressed F10.
    static void DrawCallerScreen() {
        chatview::DrawCallerScreen(" 1  ANNA LEE        Available\n 2  BO CHEN          Chatting with node", 7, 0);
    }

    void Sysop(const std::string& keys) {
        for (unsigned char c : keys) SimKeyPushAt(clock_, SimAsciiKey(c));
        Step();
    }
    void SysopKey(uint16_t biosKey) {
        SimKeyPushAt(clock_, biosKey);
        Step();
    }
    void Caller(const std::string& bytes) {
        SimLineSendAt(1, clock_, bytes);
        Step();
    }
    // Keys of a step arrive at a whole second; the snapshot is taken half a
    // second later, when the door is waiting again.
    void Step() {
        SimSchedule(clock_ + kSecond / 2, TakeSnapshot, this);
        clock_ += kSecond;
    }
    static void TakeSnapshot(void* test) {
        static_cast<ChatTest*>(test)->snapshots_.push_back(
            Snapshot{LocalWindow(), SimLineSent(1).size(), ConsoleState.chatActive});
    }
    static std::string Sent() {
        SimAdvanceUs(20000);
        return SimLineSent(1);
    }

    // The caller's screen must equal the local one at every snapshot.
    void ExpectCallerFollowedEveryStep(CallerScreen& caller) {
        for (size_t i = 0; i < snapshots_.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i));
            caller.Take(snapshots_[i].sent);
            ExpectSameWindow(snapshots_[i].local, caller.Window());
            EXPECT_EQ(snapshots_[i].chatActive, 1);
        }
    }
    // And so must a real terminal's, on every profile.
    void ExpectTerminalsFollowedEveryStep() {
        for (size_t i = 0; i < snapshots_.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i));
            const ScreenWindow& w = snapshots_[i].local;
            std::string sent = SimLineSent(1).substr(0, snapshots_[i].sent);
            for (vtcaller::Profile p : vtcaller::kProfiles)
                EXPECT_EQ("", vtcaller::Diff(w.text, w.row, w.col, vtcaller::Render(p, sent))) << ProfileName(p);
        }
    }
    std::string SentBetween(size_t step) const {
        std::string all = SimLineSent(1);
        return all.substr(snapshots_[step - 1].sent, snapshots_[step].sent - snapshots_[step - 1].sent);
    }

    uint64_t clock_ = kSecond;
    std::vector<Snapshot> snapshots_;
};

// One chat through the edge cases of the split screen, both screens
// compared after each step, ending in the caller's screen as it was.
TEST_F(ChatTest, SplitScreenStepByStep) {
    DrawCallerScreen();
    Sent();
    CallerScreen caller;
    caller.Take();
    ScreenWindow before = LocalWindow(78);
    ExpectSameWindow(before, caller.Window(78));

    Sysop("Hello");                                     // 0
    Caller("Hi\x1b!\x1b[A\t\x1bOB");                    // 1: an Esc, a TAB and cursor keys are dropped
    Sysop("\r" + std::string(79, 'x'));                 // 2: a full line
    Sysop("y");                                         // 3: the 80th key
    Sysop("\r" + std::string(73, 'a') + " abcde");      // 4
    Sysop("f");                                         // 5: the word is carried
    Sysop("\r" + std::string(78, 'b') + " ");           // 6: a space at column 79
    Sysop("r7\rr8\rr9\rr10");                           // 7
    Sysop("\r");                                        // 8: the eleventh line
    std::string callerLines;
    for (int row = 13; row <= 21; ++row) callerLines += "\rc" + std::to_string(row);
    Caller(callerLines + "\r");                         // 9: the caller's half scrolls
    Sysop("z");                                         // 10: back to the sysop's place
    SimKeyPushAt(clock_, SIMKEY_ESC);
    SimKeyPushAt(clock_ + 10000, SimAsciiKey('q'));     // for the wait after chat
    SysopChat();
    ScreenWindow afterLocal = LocalWindow(78);
    Sent();

    ASSERT_EQ(snapshots_.size(), 11u);
    ExpectCallerFollowedEveryStep(caller);
    ExpectTerminalsFollowedEveryStep();
    const auto& s = snapshots_;
    std::string divider = std::string(32, '\xcd') + "[ Chat Mode ]" + std::string(35, '\xcd');
    EXPECT_EQ(s[0].local.text[0], Pad("Hello"));
    EXPECT_EQ(s[0].local.attr[0].substr(0, 5), std::string(5, '\x0f'));
    EXPECT_EQ(s[0].local.text[10], divider);
    EXPECT_EQ(s[0].local.attr[10].substr(30, 6), "\x0e\x0e\x0e\x0a\x0a\x0a");
    EXPECT_EQ(s[1].local.text[11], Pad("Hi!"));
    EXPECT_EQ(s[1].local.attr[11].substr(0, 3), std::string(3, '\x0b'));
    EXPECT_EQ(s[1].local.col, 4);
    EXPECT_EQ(s[2].local.text[1], Pad(std::string(79, 'x')));
    EXPECT_EQ(s[2].local.col, 80);
    EXPECT_EQ(s[3].local.text[1], Pad(std::string(79, 'x')));
    EXPECT_EQ(s[3].local.text[2], Pad("y"));
    EXPECT_EQ(SentBetween(3), "\n\r\x1b[3;1Hy");   // a bare new line first
    EXPECT_EQ(s[5].local.text[3], Pad(std::string(73, 'a')));
    EXPECT_EQ(s[5].local.text[4], Pad("abcdef"));
    EXPECT_EQ(s[5].local.col, 7);
    EXPECT_EQ(s[6].local.text[5], Pad(std::string(78, 'b')));
    EXPECT_EQ(s[6].local.row, 7);
    EXPECT_EQ(s[6].local.col, 1);
    // The eleventh line keeps the last four of the sysop's half.
    EXPECT_EQ(s[8].local.text[0], Pad("r7"));
    EXPECT_EQ(s[8].local.text[3], Pad("r10"));
    for (int row = 5; row <= 10; ++row) EXPECT_EQ(s[8].local.text[row - 1], Pad("")) << row;
    EXPECT_EQ(s[8].local.attr[0].substr(0, 3), std::string(3, '\x0f'));
    EXPECT_EQ(s[8].local.text[10], divider);
    EXPECT_EQ(s[8].local.text[11], Pad("Hi!"));
    EXPECT_EQ(s[8].local.row, 5);
    EXPECT_EQ(s[8].local.col, 1);
    EXPECT_EQ(s[9].local.text[11], Pad("c18"));
    EXPECT_EQ(s[9].local.text[14], Pad("c21"));
    EXPECT_EQ(s[9].local.attr[14].substr(0, 3), std::string(3, '\x0b'));
    for (int row = 16; row <= 21; ++row) EXPECT_EQ(s[9].local.text[row - 1], Pad("")) << row;
    EXPECT_EQ(s[9].local.text[0], Pad("r7"));
    EXPECT_EQ(s[9].local.row, 16);
    EXPECT_EQ(s[10].local.text[4], Pad("z"));
    EXPECT_EQ(s[10].local.attr[4][0], '\x0f');

    // After chat: the caller's screen as before, colours and cursor included.
    caller.Take();
    ExpectSameWindow(before, caller.Window(78));
    ExpectSameWindow(before, afterLocal);
    EXPECT_EQ(DoorGetForeground(), 7);
    EXPECT_EQ(ConsoleState.chatActive, 0);
    EXPECT_EQ(SimKeysQueued(), 1);   // the key after Esc is left for the door
}

// Esc typed by the caller is dropped like the caller's other control keys;
// only the sysop's ends chat. The colour the door had is given back.
TEST_F(ChatTest, OnlyTheSysopsEscEndsChat) {
    DoorSetColor(14, 1);
    DoorPuts("menu");
    Caller("\x1b");
    Caller("\x1b\x1b");
    Sysop("s");
    SimKeyPushAt(clock_, SIMKEY_ESC);
    SysopChat();
    ASSERT_EQ(snapshots_.size(), 3u);
    EXPECT_EQ(snapshots_[2].local.text[0], Pad("s"));   // still in chat after the caller's Escs
    EXPECT_EQ(snapshots_[2].local.text[11].substr(0, 3), "   ");
    EXPECT_EQ(DoorGetForeground(), 14);
    EXPECT_EQ(DoorGetBackground(), 1);
    EXPECT_EQ(SimScreenRow(1), Pad("menu"));
    EXPECT_EQ(SimScreenAttr(1, 1), 0x1E);
}

// The chat screen and the paint back of the caller's screen after it are
// thousands of characters; drawn with the cursor held, the whole chat asks
// the BIOS where the cursor is, or tells it, a few times, not twice a
// character.
TEST_F(ChatTest, SplitScreenLeavesTheBiosCursorAloneWhileItDraws) {
    DrawCallerScreen();
    Sysop("s");
    SimKeyPushAt(clock_, SIMKEY_ESC);
    SimTraceClear();
    SimTraceEnable(true);
    SysopChat();
    SimTraceEnable(false);
    int n, calls = 0;
    const SimTraceEntry* t = SimTrace(&n);
    for (int i = 0; i < n; ++i) {
        uint8_t function = (uint8_t)(t[i].value >> 8);
        calls += t[i].kind == 'I' && t[i].number == 0x10 && (function == 0x02 || function == 0x03);
    }
    EXPECT_GT(Sent().size(), 2000u);
    EXPECT_LE(calls, 12);
}

// Line chat: the 80th key of a row moves the row's last word down, in
// reading order, with the key after it; a space in column 79 moves nothing
// and leaves no empty line; without any space, and for a space, a new line
// comes first: column 80 is never typed into, so every terminal profile
// shows what the sysop sees, through the Enter after it.
TEST_F(ChatTest, LineChatWordWrap) {
    const struct {
        const char* name;
        std::string row;
        std::string nextRow;
        std::string afterRow;
    } cases[] = {
        {"word", std::string(60, 'a') + " " + std::string(18, 'b'), std::string(60, 'a') + " ",
         std::string(18, 'b') + "c"},
        {"space at 79", std::string(78, 'a') + " ", std::string(78, 'a') + " ", "c"},
        {"no space", std::string(79, 'a'), std::string(79, 'a'), "c"},
        {"space in column 1 only", " " + std::string(78, 'a'), " " + std::string(78, 'a'), "c"},
        {"a space at column 80", std::string(79, 'a') + " ", std::string(79, 'a'), "c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        snapshots_.clear();
        clock_ = kSecond;
        DoorContext.colorEnabled = 0;
        Sysop(c.row);
        Sysop("c");
        Sysop("\rd");
        SimKeyPushAt(clock_, SIMKEY_ESC);
        SysopChat();
        CallerScreen caller;
        ExpectCallerFollowedEveryStep(caller);
        ExpectTerminalsFollowedEveryStep();
        // Row 1 is left blank and "Chat mode entered" stands on row 2.
        const ScreenWindow& w = snapshots_[1].local;
        EXPECT_EQ(w.text[1], Pad("Chat mode entered.........."));
        EXPECT_EQ(w.text[2], Pad(c.nextRow));
        EXPECT_EQ(w.text[3], Pad(c.afterRow));
        EXPECT_EQ(w.text[4], Pad(""));
        EXPECT_EQ(snapshots_[2].local.text[5], Pad("d"));
        ComClose();
    }
}

// Line chat ends by repainting the screen without colour up to the cell
// the cursor was on; Esc from the caller is not typed.
TEST_F(ChatTest, LineChatRepaintsUpToTheCursor) {
    DoorContext.colorEnabled = 0;
    DoorClearScreen();
    DoorPuts("Who is on\n 1  ANNA LEE\nYour choice: ");
    Sent();
    CallerScreen caller;
    caller.Take();
    ScreenWindow before = LocalWindow();
    Caller("hi\x1b");
    Caller("!");
    Sysop("\rhello");
    SimKeyPushAt(clock_, SIMKEY_ESC);
    SysopChat();
    std::string sent = Sent();
    ExpectCallerFollowedEveryStep(caller);
    EXPECT_EQ(snapshots_[1].local.text[4], Pad("hi!"));
    EXPECT_EQ(snapshots_[2].local.text[6], Pad("hello"));
    caller.Take();
    ExpectSameWindow(before, LocalWindow());
    ExpectSameWindow(before, caller.Window());
    std::string tail = "\n\rChat mode ended..........\n\r\x0c" + Pad("Who is on") + Pad(" 1  ANNA LEE") +
                       "Your choice:  \b \b";
    EXPECT_EQ(sent.substr(sent.size() - tail.size()), tail);
}

// The caller's keys as line input takes them, in both chat modes: key
// sequences (a screen clear and a cursor move among them) and control
// characters never reach either screen, and what was typed stands on the
// caller's first row on both screens and every terminal profile.
TEST_F(ChatTest, CallersKeysInBothModesAsInLineInput) {
    for (int color : {1, 0})
        for (const callerkeys::Case& c : callerkeys::Cases()) {
            SCOPED_TRACE(std::string(c.name) + (color ? ", split screen" : ", line chat"));
            SetUp();
            snapshots_.clear();
            clock_ = kSecond;
            DoorContext.colorEnabled = color;
            for (const auto& send : c.sends) SimLineSendAt(1, clock_ + send.first, send.second);
            clock_ += c.sends.back().first;
            Step();
            SimKeyPushAt(clock_, SIMKEY_ESC);
            SysopChat();
            ASSERT_EQ(snapshots_.size(), 1u);
            CallerScreen caller;
            ExpectCallerFollowedEveryStep(caller);
            ExpectTerminalsFollowedEveryStep();
            const ScreenWindow& w = snapshots_[0].local;
            if (color) {
                EXPECT_EQ(w.text[10].substr(32, 13), "[ Chat Mode ]");
                EXPECT_EQ(w.text[11], Pad(c.typed));
                EXPECT_EQ(w.row, 13);
            } else {
                EXPECT_EQ(w.text[1], Pad("Chat mode entered.........."));
                EXPECT_EQ(w.text[2], Pad(c.typed));
                EXPECT_EQ(w.row, 5);
            }
            EXPECT_EQ(w.col, 1);
            ComClose();
        }
}

// Both modes test carrier on every turn of the loop, so a caller who hangs
// up while nobody types does not hold the node until the sysop's next key
// (at 600 s). A modem drops carrier at once; an emulated nullmodem keeps it
// up, and the hang-up shows when an echo cannot be sent within its budget
// (the second key's, from 4 s). Either way the call ends with exit code 0.
TEST_F(ChatTest, HangUpDuringChatEndsTheCall) {
    const struct { int16_t color; SimHangUp style; const char* ends; } cases[] = {
        {0, SIM_HANGUP_MODEM, "code=0 t=2\n"},
        {1, SIM_HANGUP_MODEM, "code=0 t=2\n"},
        {0, SIM_HANGUP_NULLMODEM, "code=0 t=122\n"},
        {1, SIM_HANGUP_NULLMODEM, "code=0 t=122\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.color) + (c.style == SIM_HANGUP_MODEM ? " modem" : " nullmodem"));
        SetUp();
        DoorContext.colorEnabled = c.color;
        static SimHangUp style;
        style = c.style;
        SimSchedule(2 * kSecond, [](void*) { SimLineHangUp(1, style); }, nullptr);
        SimKeyPushAt(3 * kSecond, SimAsciiKey('k'));
        SimKeyPushAt(4 * kSecond, SimAsciiKey('l'));
        SimKeyPushAt(600 * kSecond, SimAsciiKey('m'));
        EXPECT_EXIT(SysopChat(), ::testing::ExitedWithCode(0), c.ends);
        ComClose();
    }
}

// Sysop keys keep working in chat; F10 does nothing while chat runs, nor
// does a cursor key, and a key the sysop uses is not taken for one the
// caller types next.
TEST_F(ChatTest, SysopKeysInsideChat) {
    Sysop("a");
    SysopKey(SIMKEY_F10);
    SysopKey(SIMKEY_UP);
    SysopKey(SIMKEY_F7);
    Caller("\x1b" "b");
    SimKeyPushAt(clock_, SIMKEY_ESC);
    SysopChat();
    ASSERT_EQ(snapshots_.size(), 5u);
    CallerScreen caller;
    ExpectCallerFollowedEveryStep(caller);
    for (int step : {1, 2}) {
        SCOPED_TRACE(step);
        ExpectSameWindow(snapshots_[0].local, snapshots_[step].local);
        EXPECT_EQ(snapshots_[step].sent, snapshots_[0].sent);
    }
    EXPECT_EQ(DoorContext.timeLimit, 65);
    EXPECT_EQ(snapshots_[4].local.text[11].substr(0, 3), "b  ");
    EXPECT_EQ(snapshots_[4].local.text[0], Pad("a"));
}

// The status rows and what a drawing made at the same moment would show;
// the drawing is undone, the record of what was drawn included.
struct StatusRows {
    std::string now, fresh;
};
static std::string StatusCells() {
    uint8_t cells[2 * SCREEN_ROW_BYTES];
    ScreenSave(STATUS_FIRST_ROW, 1, STATUS_LAST_ROW, SCREEN_COLS, cells);
    return std::string((const char*)cells, sizeof cells);
}
static std::vector<StatusRows> statusRows;
static void TakeStatusRows(void*) {
    ConsoleStateRecord console = ConsoleState;
    std::string now = StatusCells();
    DrawStatusLine();
    statusRows.push_back({now, StatusCells()});
    ScreenRestore(STATUS_FIRST_ROW, 1, STATUS_LAST_ROW, SCREEN_COLS, (const uint8_t*)now.data());
    ConsoleState = console;
}
static int StatusDrawings() {
    int n, drawings = 0;
    const SimTraceEntry* t = SimTrace(&n);
    for (int i = 0; i < n; ++i)
        if (t[i].kind == 'I' && t[i].number == 0x10 && (t[i].value & 0xFF00) == 0x0100) drawings++;
    return drawings / 2;   // the cursor hidden and shown again
}

// In chat the status line is drawn when what it shows changes, not for
// every key: after each key, both sides', the rows are cell for cell what
// drawing them anew would give, through a minute ticking over, F6, F7 and
// Home and back; and forty keys within a minute draw nothing.
TEST_F(ChatTest, StatusLineInChatFollowsWhatItShows) {
    DoorContext.colorEnabled = 1;
    statusRows.clear();
    struct Key { uint64_t atSeconds; uint16_t bios; bool caller; } keys[] = {
        {1, SimAsciiKey('a'), false},   {30, SimAsciiKey('b'), false}, {59, 'c', true},
        {61, SimAsciiKey('d'), false},  {62, SIMKEY_F6, false},        {63, SIMKEY_F7, false},
        {64, SIMKEY_F7, false},         {65, SIMKEY_HOME, false},      {66, SimAsciiKey('e'), false},
        {125, 'f', true},               {126, SIMKEY_HOME, false},     {127, SimAsciiKey('g'), false},
        {185, 'h', true},
    };
    for (const Key& k : keys) {
        if (k.caller) SimLineSendAt(1, k.atSeconds * kSecond, std::string(1, (char)k.bios));
        else SimKeyPushAt(k.atSeconds * kSecond, k.bios);
        SimSchedule(k.atSeconds * kSecond + kSecond / 2, TakeStatusRows, nullptr);
    }
    // Forty keys within one minute, with the trace on.
    SimSchedule(200 * kSecond, [](void*) { SimTraceClear(); SimTraceEnable(true); }, nullptr);
    for (int i = 0; i < 40; ++i) SimKeyPushAt(201 * kSecond + i * 10000, SimAsciiKey('x'));
    static std::string typed;
    SimSchedule(203 * kSecond, [](void*) { SimTraceEnable(false); typed = SimScreenRow(1); }, nullptr);
    SimKeyPushAt(204 * kSecond, SIMKEY_ESC);
    SysopChat();
    ASSERT_EQ(statusRows.size(), sizeof keys / sizeof keys[0]);
    for (size_t i = 0; i < statusRows.size(); ++i) {
        SCOPED_TRACE("key at " + std::to_string(keys[i].atSeconds) + " s");
        EXPECT_EQ(statusRows[i].now, statusRows[i].fresh);
    }
    EXPECT_NE(statusRows[2].now, statusRows[3].now);   // the minute ticked over
    EXPECT_NE(statusRows[3].now, statusRows[4].now);   // F6
    EXPECT_NE(statusRows[6].now, statusRows[7].now);   // Home
    EXPECT_EQ(StatusDrawings(), 0);
    EXPECT_EQ(typed.substr(0, 45), "abdeg" + std::string(40, 'x'));
}

// A caller pastes text into split-screen chat at 115200 bit/s, faster than
// the door echoes it on a slow PC (every poll costs 40 us here). A screenful and more waits in the ring; a paste
// of two rings' worth loses what the ring cannot hold on a line without
// flow control (counted), and nothing on a line whose far end obeys RTS:
// RTS goes down while the ring is nearly full and up again once it has
// drained. Either way every byte that came in was taken by chat.
TEST_F(ChatTest, CallersPasteInChat) {
    const struct { size_t bytes; bool flowControl; bool loses; } cases[] = {
        {2048, false, false},
        {2 * COM_RING_SIZE, false, true},
        {2 * COM_RING_SIZE, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.bytes) + (c.flowControl ? " with RTS/CTS" : " without flow control"));
        SetUp();
        ComSetParams(115200, 8, 0, 1);
        DoorContext.baudRate = 115200;
        DoorContext.colorEnabled = 1;
        SimLineSetPeerFlowControl(1, c.flowControl);
        SimSetPollCostUs(40);
        std::string paste;
        while (paste.size() < c.bytes) paste += "paste" + std::to_string(paste.size() % 97) + " ";
        paste.resize(c.bytes);
        SimLineSendAt(1, kSecond, paste);
        static bool rtsWentDown;
        rtsWentDown = false;
        for (int ms = 1000; ms < 4000; ms += 5)
            SimSchedule(ms * 1000, [](void*) { rtsWentDown |= !SimLineRts(1); }, nullptr);
        SimKeyPushAt(20 * kSecond, SIMKEY_ESC);
        SysopChat();
        EXPECT_EQ(0u, SimLinePending(1));
        EXPECT_EQ(ComPortState.ringHead, ComPortState.ringTail);
        EXPECT_EQ(0u, SimUartOverruns(1));
        EXPECT_EQ(c.loses, ComPortState.receiveLost > 0) << ComPortState.receiveLost;
        EXPECT_EQ(c.bytes > COM_RTS_LOWER_AT, rtsWentDown);
        EXPECT_TRUE(SimLineRts(1));
        ComClose();
    }
}

// F10 in a wait opens chat; the wait goes on after it.
TEST_F(ChatTest, F10FromTheWait) {
    DoorPuts("prompt");
    SysopKey(SIMKEY_F10);
    Sysop("x");
    SimKeyPushAt(clock_, SIMKEY_ESC);
    SimKeyPushAt(clock_ + kSecond, SimAsciiKey('k'));
    EXPECT_EQ(DoorGetKey(), 'k');
    ASSERT_EQ(snapshots_.size(), 2u);
    EXPECT_EQ(snapshots_[1].local.text[0], Pad("x"));
    EXPECT_EQ(SimScreenRow(1), Pad("prompt"));
    EXPECT_EQ(ConsoleState.chatActive, 0);
}

}  // namespace
