// Drop to DOS in the simulated PC: the shell found and run, the drive and
// directory and both screens put back, and the screen replay.
#include "console/shell.h"
#include "comm/com.h"
#include "terminal/input.h"
#include "console/chat.h"
#include "console/replay.h"
#include "console/status.h"
#include "door/door.h"
#include "platform/multitask.h"
#include "platform/sim/bios.h"
#include "platform/sim/dos.h"
#include "platform/sim/runner/run.h"
#include "platform/sim/serial.h"
#include "platform/sim/sim.h"
#include "platform/dosserv.h"
#include "screen/ansi.h"
#include "screen/screen.h"
#include "terminal/output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdio.h>
#include <string>
#include <vector>

#include "tests/unit/chatview.h"

namespace {

using chatview::CallerScreen;
using chatview::ExpectSameWindow;
using chatview::LocalWindow;
using chatview::ScreenWindow;

const uint64_t kSecond = 1000000;
const int kReplayedLastRow = 78;   // the replay paints row 23 only this far

// What the shell saw and did.
struct ShellRun {
    int calls = 0;
    std::string path, tail;
    std::string screen;       // the local screen when it started
    int row = 0, col = 0;
    std::string stdoutText;
    std::string callerGot;    // bytes the caller had by then
    int failWith = 0;         // a DOS error: the shell does not start
};
ShellRun shellRun;

// A sysop at work: another drive, another directory, the screen full.
int FakeShell(const char* path, const char* tail, int* dosError) {
    ShellRun& r = shellRun;
    r.calls++;
    r.path = path;
    r.tail = tail;
    SimAdvanceUs(20000);   // the last bytes reach the caller
    r.screen = SimScreenText();
    SimVideoCursor(&r.row, &r.col);
    r.stdoutText = SimDosStdout();
    r.callerGot = SimLineSent(1);
    if (r.failWith) {
        *dosError = r.failWith;
        return -1;
    }
    DosSetDir("\\DOS");
    DosSetDrive(3);
    DosSetDir("\\WORK");
    ScreenFill(1, 1, 25, 80, '#', 0x4F);
    CursorMove(25, 80);
    return 0;
}

std::string CurrentDir() {
    char dir[65];
    EXPECT_TRUE(DosGetDir(dir));
    return dir;
}

class ShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        SimReset();
        ProgramReset();
        shellRun = ShellRun();
        c_.Write("DOS/COMMAND.COM", "shell");
        c_.Write("OTHER/COMMAND.COM", "shell");
        c_.Write("DOOR/VRLA.CFG", "");
        d_.Write("WORK/NOTES.TXT", "");
        SimDosSetRoot(c_.path.c_str());
        SimDosSetDriveRoot('D', d_.path.c_str());
        SimDosSetCurrentDir("\\DOOR");
        SimSetEnv("COMSPEC", "C:\\OTHER\\COMMAND.COM");
        SimSetSpawnHook(FakeShell);
        chatview::StartCall();
    }
    void TearDown() override { ComClose(); }

    static void DrawCallerScreen() { chatview::DrawCallerScreen(" 1  ANNA LEE        Available", 14, 1); }
    static std::string Sent() {
        SimAdvanceUs(20000);
        return SimLineSent(1);
    }
    static void ExpectDoorDirectory() {
        EXPECT_EQ(DosGetDrive(), 2);
        EXPECT_EQ(CurrentDir(), "DOOR");
    }

    SimTempDir c_, d_;
};

TEST_F(ShellTest, AltDRunsTheShellAndPutsEverythingBack) {
    DrawCallerScreen();
    Sent();
    CallerScreen caller;
    caller.Take();
    ScreenWindow before = LocalWindow(kReplayedLastRow), whole = LocalWindow();
    ExpectSameWindow(before, caller.Window(kReplayedLastRow));

    SimKeyPush(SimAltKey('D'));
    EXPECT_EQ(LocalKeyDispatch(), 0);

    ASSERT_EQ(shellRun.calls, 1);
    EXPECT_EQ(shellRun.path, "C:\\DOS\\COMMAND.COM");   // along PATH; COMSPEC is not asked
    EXPECT_EQ(shellRun.tail, "");
    EXPECT_EQ(shellRun.screen, std::string(24, '\n'));
    EXPECT_EQ(shellRun.row, 1);
    EXPECT_EQ(shellRun.col, 1);
    EXPECT_NE(shellRun.stdoutText.find("Type EXIT to return to the door....."), std::string::npos);
    EXPECT_NE(shellRun.callerGot.find("\x1b[0;1;33;40m\n\rYour sysop has dropped to DOS.....\n\r"),
              std::string::npos);

    ExpectDoorDirectory();
    Sent();
    caller.Take();
    ExpectSameWindow(before, LocalWindow(kReplayedLastRow));
    ExpectSameWindow(before, caller.Window(kReplayedLastRow));
    // The whole window, the cells the replay does not paint included (a
    // blank there took the colour the cursor's text is written in).
    ExpectSameWindow(whole, LocalWindow());
    ExpectSameWindow(LocalWindow(SCREEN_COLS - 1), caller.Window(SCREEN_COLS - 1));
    EXPECT_EQ(DoorGetForeground(), 14);
    EXPECT_EQ(DoorGetBackground(), 1);
    EXPECT_EQ(SimScreenRow(24).substr(1, 8), "ANNA LEE");
    EXPECT_EQ(SimScreenAttr(25, 80), 0x70);
}

// Not found, or found and refused by DOS: the screens, the drive and the
// directory are as before, as after a shell that ran.
TEST_F(ShellTest, ShellThatCannotStartChangesNothing) {
    const struct { const char* name; bool onPath; int dosError; int calls; } cases[] = {
        {"not found", false, 0, 0},
        {"not enough memory", true, 8, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        if (!c.onPath) SimSetEnv("PATH", nullptr);
        shellRun.failWith = c.dosError;
        DrawCallerScreen();
        Sent();
        CallerScreen caller;
        caller.Take();
        ScreenWindow before = LocalWindow(kReplayedLastRow);
        EXPECT_EQ(SysopDosShell(), 0);
        EXPECT_EQ(shellRun.calls, c.calls);
        ExpectDoorDirectory();
        Sent();
        caller.Take();
        ExpectSameWindow(before, LocalWindow(kReplayedLastRow));
        ExpectSameWindow(before, caller.Window(kReplayedLastRow));
        ComClose();
    }
}

TEST_F(ShellTest, CommandComIsLookedForHereThenAlongPath) {
    const std::string tooLong = "C:\\" + std::string(200, 'X');
    const struct { const char* name; const char* here; const char* path; const char* found; } cases[] = {
        {"current directory first", "DOOR/COMMAND.COM", "C:\\DOS", "COMMAND.COM"},
        {"second entry, its backslash kept", nullptr, "C:\\NONE;C:\\DOS\\", "C:\\DOS\\COMMAND.COM"},
        {"empty and overlong entries skipped", nullptr, nullptr, "c:\\dos\\COMMAND.COM"},
        {"no PATH: COMSPEC is not asked", nullptr, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        if (c.here) c_.Write(c.here, "shell");
        std::string path = c.path ? c.path : ";;" + tooLong + ";c:\\dos";
        SimSetEnv("PATH", path.empty() ? nullptr : path.c_str());
        char found[SHELL_PATH_SIZE];
        EXPECT_EQ(ShellFindCommand(found, sizeof found), c.found[0] ? 1 : 0);
        EXPECT_EQ(std::string(found), c.found);
        if (c.here) remove((c_.path + "/" + c.here).c_str());
        ComClose();
    }
}

// Without colour the caller gets the message, a form feed and the rows as
// characters up to the cursor, with no sequence of any kind: a plain
// terminal's cursor can only be brought back by writing up to it.
TEST_F(ShellTest, PlainCallerGetsCharactersOnly) {
    DoorContext.colorEnabled = 0;
    DoorClearScreen();
    DoorPuts("Who is on\n 1  ANNA LEE\nYour choice: ");
    std::string beforeBytes = Sent();
    CallerScreen caller;
    caller.Take();
    ScreenWindow before = LocalWindow(kReplayedLastRow);
    SysopDosShell();
    std::string sent = Sent().substr(beforeBytes.size());
    std::string rows;
    for (int row = 0; row < 2; row++) rows += before.text[row];
    rows += before.text[2].substr(0, 14);
    EXPECT_EQ(sent, "\n\rYour sysop has dropped to DOS.....\n\r\x0c" + rows + "\b \b \b");
    caller.Take();
    ExpectSameWindow(LocalWindow(kReplayedLastRow), caller.Window(kReplayedLastRow));
    EXPECT_EQ(before.text, caller.Window(kReplayedLastRow).text);
}

// A cell the display would act on goes as a blank, so the cells after it
// are painted where they belong; a first cell in black on black keeps its
// colour.
TEST_F(ShellTest, ReplayPaintsEveryCellInPlace) {
    ScreenPutCell(1, 1, 'V', 0x00);
    ScreenPutText(1, 2, "orla");
    const char row2[] = "a\x1b[2Jb\rc";
    for (int i = 0; row2[i]; ++i) ScreenPutCell(2, 1 + i, (uint8_t)row2[i], 0x07);
    ScreenPutText(3, 1, "third row");
    DoorSetColor(14, 0);
    CursorMove(3, 10);
    uint8_t copy[SCREEN_BYTES];
    ScreenSave(1, 1, 25, 80, copy);
    DoorClearScreen();
    ReplayScreen(copy, 1);
    Sent();
    CallerScreen caller;
    caller.Take();
    ScreenWindow local = LocalWindow(kReplayedLastRow);
    ExpectSameWindow(local, caller.Window(kReplayedLastRow));
    EXPECT_EQ(local.text[0].substr(0, 5), "Vorla");
    EXPECT_EQ(local.attr[0][0], '\x00');
    EXPECT_EQ(local.text[1].substr(0, 8), "a [2Jb c");
    EXPECT_EQ(local.text[2].substr(0, 9), "third row");
}

std::string Escaped(const std::string& bytes) {
    std::string out;
    for (unsigned char ch : bytes) {
        char hex[8];
        snprintf(hex, sizeof hex, "<%02X>", ch);
        out += ch >= 0x20 && ch < 0x7F ? std::string(1, (char)ch) : std::string(hex);
    }
    return out;
}

// The window holds other nodes' names: a run of '+' goes to the line with
// a NUL after every second '+' of it, as the roster's first showing sent
// it, unless a colour or a row's position came between (which a modem's
// escape cannot span); the local screen keeps the text, and the NUL shows
// nothing on the caller's.
TEST_F(ShellTest, ReplayBreaksRunsOfPlusOnTheLineAsTheRosterDid) {
    struct Text {
        int row, col;
        const char* text;
        uint8_t attr;
    };
    const std::string yellow = "\x1b[0;1;33;40m";
    const struct {
        const char* name;
        bool color;
        std::vector<Text> texts;
        std::string line;   // what the caller gets for them
        int nuls;
    } cases[] = {
        {"a name in one colour", true, {{3, 5, "AL+++ATH0 SMITH", 0x07}}, std::string("AL++\0+ATH0 SMITH", 16), 1},
        {"a long run", true, {{3, 5, "+++++++", 0x07}}, std::string("++\0++\0++\0+", 10), 3},
        {"a colour between", true, {{3, 5, "++", 0x07}, {3, 7, "+", 0x0E}}, "++" + yellow + "+", 0},
        {"a row's position between", true, {{3, 79, "++", 0x07}, {4, 1, "+", 0x07}}, "++\x1b[4;1H+", 0},
        {"plain, across the rows", false, {{3, 79, "++", 0x07}, {4, 1, "+", 0x07}}, std::string("++\0+", 4), 1},
        {"plain, a name", false, {{3, 5, "AL+++ATH0", 0x07}}, std::string("AL++\0+ATH0", 10), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        DoorContext.colorEnabled = c.color;
        for (const Text& t : c.texts)
            for (int i = 0; t.text[i]; ++i) ScreenPutCell(t.row, t.col + i, (uint8_t)t.text[i], t.attr);
        uint8_t copy[SCREEN_BYTES];
        ScreenSave(1, 1, 25, 80, copy);
        DoorClearScreen();
        size_t from = Sent().size();
        if (c.color)
            ReplayScreen(copy, 1);
        else
            ReplayScreenUpTo(copy, 5, 1);
        const std::string sent = Sent().substr(from);
        EXPECT_NE(sent.find(c.line), std::string::npos) << Escaped(sent);
        EXPECT_EQ(std::count(sent.begin(), sent.end(), '\0'), c.nuls);
        EXPECT_EQ(sent.find("+++"), std::string::npos);
        CallerScreen caller;
        caller.Take();
        ExpectSameWindow(LocalWindow(kReplayedLastRow), caller.Window(kReplayedLastRow));
        for (const Text& t : c.texts)
            EXPECT_EQ(SimScreenRow(t.row).substr((size_t)t.col - 1, strlen(t.text)), t.text);
        ComClose();
    }
}

// Alt-D during chat shells out and comes back into chat: the chat screen is
// back on both sides and typing goes on where it was.
TEST_F(ShellTest, AltDInsideChatReturnsIntoChat) {
    struct Snap {
        ScreenWindow local;
        size_t sent;
    };
    static std::vector<Snap> snaps;
    snaps.clear();
    auto snap = [](void*) { snaps.push_back(Snap{LocalWindow(kReplayedLastRow), SimLineSent(1).size()}); };
    for (char c : std::string("abc")) SimKeyPushAt(1 * kSecond, SimAsciiKey(c));
    SimSchedule(1 * kSecond + kSecond / 2, snap, nullptr);
    SimKeyPushAt(2 * kSecond, SimAltKey('D'));
    SimSchedule(4 * kSecond, snap, nullptr);
    SimKeyPushAt(5 * kSecond, SimAsciiKey('d'));
    SimLineSendAt(1, 6 * kSecond, "e");
    SimSchedule(6 * kSecond + kSecond / 2, snap, nullptr);
    SimKeyPushAt(7 * kSecond, SIMKEY_ESC);
    SysopChat();

    EXPECT_EQ(shellRun.calls, 1);
    ExpectDoorDirectory();
    ASSERT_EQ(snaps.size(), 3u);
    CallerScreen caller;
    for (size_t i = 0; i < snaps.size(); ++i) {
        SCOPED_TRACE(i);
        caller.Take(snaps[i].sent);
        ExpectSameWindow(snaps[i].local, caller.Window(kReplayedLastRow));
    }
    EXPECT_EQ(snaps[1].local.text, snaps[0].local.text);
    EXPECT_EQ(snaps[1].local.attr, snaps[0].local.attr);
    EXPECT_EQ(snaps[1].local.row, 1);
    EXPECT_EQ(snaps[1].local.col, 4);
    EXPECT_EQ(snaps[2].local.text[0].substr(0, 5), "abcd ");
    EXPECT_EQ(snaps[2].local.text[11].substr(0, 2), "e ");
    EXPECT_EQ(snaps[2].local.attr[0][3], '\x0f');
    EXPECT_EQ(snaps[2].local.attr[11][0], '\x0b');
}

// Alt-D typed straight after keys in chat, all in the buffer at once: the
// shell starts with the cursor at the top, and once it is over the local
// cursor is back after the typed keys, where the caller's is.
TEST_F(ShellTest, AltDAmongChatKeysLeavesTheCursorRight) {
    static int row, col;
    for (char c : std::string("abc")) SimKeyPushAt(1 * kSecond, SimAsciiKey(c));
    SimKeyPushAt(1 * kSecond, SimAltKey('D'));
    SimSchedule(3 * kSecond, [](void*) { SimVideoCursor(&row, &col); }, nullptr);
    SimKeyPushAt(4 * kSecond, SIMKEY_ESC);
    SysopChat();
    ASSERT_EQ(shellRun.calls, 1);
    EXPECT_EQ(shellRun.row, 1);
    EXPECT_EQ(shellRun.col, 1);
    EXPECT_EQ(row, 1);
    EXPECT_EQ(col, 4);
}

}  // namespace
