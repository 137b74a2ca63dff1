// Sysop chat. The loop polls the keyboard and the serial port in turn
// without giving the processor away, so keys from either side are echoed
// at once; the time and inactivity limits wait until chat is over.
#include "console/chat.h"

#include "comm/com.h"
#include "console/replay.h"
#include "console/status.h"
#include "door/context.h"
#include "platform/platform.h"
#include "screen/ansi.h"
#include "screen/screen.h"
#include "terminal/input.h"
#include "terminal/output.h"

ChatStateRecord ChatState;

enum {
    KEY_BACKSPACE = 8, KEY_ENTER = 13, KEY_SPACE = 32,
    DIVIDER_ROW = 11, DIVIDER_CHAR = 205
};

// What chat gives back when it ends.
struct ChatEntry {
    int col, row;
    int16_t fg, bg;
};

// One side of the split screen: where its typing goes and how its half
// scrolls.
struct ChatSide {
    int16_t row, col;
    int16_t color;
    int16_t scrollRow;   // a new line reaching this row scrolls the half
    int16_t resumeRow;   // where typing goes on after the scroll
};

static void EndCallIfCarrierLost() {
    if (CallerConnected() && !ComCarrier()) PlatExit(0);
}

// Each side's key is read from that side, with what DoorGetKey does before
// a read (status line, carrier), so a sysop key acted on here never leaves
// chat waiting for whichever side types next and taking it for the sysop's.
// The status line is brought up to date, not drawn again for every key;
// carrier is tested on every turn of the chat loops, before these.
// A key that is not typed (DoorTypedKey: a sysop key acted on, a control
// character, a caller's key sequence) comes back as 0. A sysop key may have
// taken a while (the shell): a caller who hung up meanwhile is not read.
static int16_t ReadSysopKey() {
    RefreshStatusLine();
    return DoorTypedKey(DoorLocalKey());
}

static int16_t ReadCallerKey() {
    RefreshStatusLine();
    EndCallIfCarrierLost();
    return DoorTypedKey(DoorCallerKey());
}

// ---- split screen ----------------------------------------------------------

// Split-screen chat is for colour callers only, whose clear is a sequence:
// a form feed is a line feed on many terminals. The chat screen is drawn,
// and the screen before it painted back, with the cursor held: a
// character at a time they would ask the BIOS where it is and tell it
// again for every character.
static void DrawChatScreen() {
    CursorHold();
    DoorClearScreen();
    DoorGotoXY(1, DIVIDER_ROW);
    DoorSetColor(14, 0);
    for (int i = 0; i < SCREEN_COLS; i++) DoorPutChar(DIVIDER_CHAR);
    DoorGotoXY(33, DIVIDER_ROW);
    DoorPutChar('[');
    DoorSetColor(10, 0);
    DoorPuts(" Chat Mode ");
    DoorSetColor(14, 0);
    DoorPutChar(']');
    DoorGotoXY(1, 1);
    DoorSetColor(CHAT_SYSOP_COLOR, 0);
    CursorRelease();
}

void ChatScrollHalf(int16_t color) {
    int top = color == CHAT_SYSOP_COLOR ? 1 : DIVIDER_ROW + 1;
    int keptFirst = top + 10 - CHAT_KEPT_ROWS;
    // The kept rows' cells, only for the moment of the scroll.
    uint8_t kept[CHAT_KEPT_ROWS * SCREEN_ROW_BYTES];
    ScreenSave(keptFirst, 1, keptFirst + CHAT_KEPT_ROWS - 1, SCREEN_COLS, kept);
    DoorGotoXY(1, (int16_t)top);
    for (int i = 0; i < 10; i++) DoorPuts("\x1b[K\n");
    DoorSetColor(color, 0);
    // Each row placed: a terminal may not wrap at column 80. A row goes in
    // one write, which draws it as one run and keeps the line busy.
    char text[SCREEN_COLS];
    for (int row = 0; row < CHAT_KEPT_ROWS; row++) {
        DoorGotoXY(1, (int16_t)(top + row));
        for (int col = 0; col < SCREEN_COLS; col++) text[col] = (char)ScreenCopyGlyph(kept[(row * SCREEN_COLS + col) * 2]);
        DoorWrite(text, SCREEN_COLS);
    }
}

static void NewLineInHalf(ChatSide* side) {
    side->row++;
    side->col = 1;
    if (side->row == side->scrollRow) {
        ChatScrollHalf(side->color);
        side->row = side->resumeRow;
    }
}

void ChatWrapWord(const char* line, char* word, int16_t k) {
    word[0] = 0;
    if (k == KEY_SPACE) return;
    int space = CHAT_LINE_CHARS;
    while (space >= 1 && line[space - 1] != ' ') space--;
    if (space == 0) {
        DoorPrintf("\n");
    } else {
        // Erases the word and the space before it, from the cursor at 80.
        for (int i = 0; i < SCREEN_COLS - space; i++) DoorPuts("\b \b");
        int length = CHAT_LINE_CHARS - space;
        memcpy(word, line + space, length);
        word[length] = 0;
    }
    StrAppendChar(word, k);
}

static void WrapInHalf(ChatSide* side, int16_t k) {
    char line[CHAT_LINE_CHARS + 1], word[CHAT_TEXT_SIZE];
    uint8_t cells[SCREEN_ROW_BYTES];
    ScreenSave(side->row, 1, side->row, SCREEN_COLS, cells);
    for (int i = 0; i < CHAT_LINE_CHARS; i++) line[i] = (char)ScreenCopyGlyph(cells[i * 2]);
    line[CHAT_LINE_CHARS] = 0;
    ChatWrapWord(line, word, k);
    NewLineInHalf(side);
    DoorGotoXY(1, side->row);
    DoorPuts(word);
    side->col = (int16_t)(strlen(word) + 1);
}

static void TypeInHalf(ChatSide* side, int16_t k) {
    if (k == KEY_ENTER || (k == KEY_SPACE && side->col == CHAT_LINE_CHARS)) {
        NewLineInHalf(side);
        DoorGotoXY(1, side->row);
    } else if (k == KEY_BACKSPACE) {
        if (side->col > 1) {
            DoorPuts("\b \b");
            side->col--;
        }
    } else if (side->col < SCREEN_COLS) {
        DoorPutChar(k);
        side->col++;
    } else {
        WrapInHalf(side, k);
    }
}

// While keys come one after another the cursor is held (CursorHold): a
// typed character is then one cell written, and the BIOS is told where the
// cursor stands once the keys stop, not twice for every key. A key without
// an ASCII code may be a sysop key that hands the screen to another program
// (the shell): the hold ends before such a key is read.
static void HoldCursor(bool* held) {
    if (!*held) CursorHold();
    *held = true;
}

static void ReleaseCursor(bool* held) {
    if (*held) CursorRelease();
    *held = false;
}

// The next key, from the sysop first (0 when it is not typed, or -1 when
// neither side has one), and its side.
static int16_t NextChatKey(bool* held, bool* fromSysop) {
    int waiting = LocalKeyWaiting();
    *fromSysop = waiting != 0;
    if (waiting > 255) ReleaseCursor(held);
    if (waiting) return ReadSysopKey();
    if (CallerConnected() && DoorCallerKeyReady()) return ReadCallerKey();
    ReleaseCursor(held);
    return -1;
}

static void SplitScreenChat() {
    DrawChatScreen();
    ChatSide sysop = {1, 1, CHAT_SYSOP_COLOR, DIVIDER_ROW, 5};
    ChatSide caller = {DIVIDER_ROW + 1, 1, CHAT_CALLER_COLOR, 22, 16};
    ChatSide* typedLast = &sysop;   // the set-up leaves the sysop's colour and row 1
    bool held = false, fromSysop;
    for (;;) {
        // A caller who hangs up while nobody types must not hold the node.
        EndCallIfCarrierLost();
        int16_t k = NextChatKey(&held, &fromSysop);
        if (k < 0) {
            DoorIdle();
            continue;
        }
        // A control key would move the cursor out of its half or over the
        // divider on one screen and not the other: DoorTypedKey keeps them out.
        if (k == 0) continue;
        ChatSide* side = fromSysop ? &sysop : &caller;
        HoldCursor(&held);
        if (side != typedLast) {
            DoorSetColor(side->color, 0);
            DoorGotoXY(side->col, side->row);
            typedLast = side;
        }
        if (fromSysop && k == KEY_ESC) return ReleaseCursor(&held);
        TypeInHalf(side, k);
    }
}

static void EndSplitScreenChat(const ChatEntry& entry) {
    CursorHold();
    DoorSetColor(entry.fg, entry.bg);
    DoorClearScreen();
    ReplayScreen(ChatState.screenCopy, 1);
    ReplayLastRowTail(ChatState.screenCopy);
    DoorSetColor(entry.fg, entry.bg);
    DoorGotoXY((int16_t)entry.col, (int16_t)entry.row);
    CursorRelease();
}

// ---- line chat -------------------------------------------------------------

void ChatPutWrapped(int16_t k) {
    if (CursorCol() != SCREEN_COLS) {
        DoorPutChar(k);
        return;
    }
    uint8_t cells[SCREEN_ROW_BYTES];
    int row = CursorRow();
    ScreenSave(row, 1, row, CHAT_LINE_CHARS, cells);
    int space = CHAT_LINE_CHARS;
    while (space >= 2 && cells[(space - 1) * 2] != ' ') space--;
    // A space in column 1 does not count; without a word to move k starts
    // the next row, as column 80 is never typed into (TypeInLine).
    int length = space < 2 ? 0 : CHAT_LINE_CHARS - space;
    for (int i = 0; i < length; i++) DoorPuts("\b \b");
    // With the space in column 79 there is no word to move: the blank that
    // would be written in column 80 would wrap, and the new line after it
    // would leave an empty line.
    DoorPrintf(length ? " \n" : "\n");
    for (int i = 0; i < length; i++) DoorPutChar(ScreenCopyGlyph(cells[(space + i) * 2]));
    DoorPutChar(k);
}

// A backspace at column 1 would take the local cursor up a row, where the
// caller's terminal stays. A character in column 80 would leave the
// caller's cursor in one of three places (held there for the next
// character, wrapped at once, or kept with wrap off) while the local one
// wraps at once, and the next Backspace or Enter would set the screens
// apart: a space there starts a new line instead, as a letter does in
// ChatPutWrapped.
static void TypeInLine(int16_t k) {
    if (k == KEY_BACKSPACE) {
        if (CursorCol() > 1) DoorPuts("\b \b");
    }
    else if (k == KEY_ENTER) DoorPrintf("\n\n");
    else if (k == KEY_SPACE) DoorPutChar(CursorCol() == SCREEN_COLS ? (int16_t)'\n' : (int16_t)KEY_SPACE);
    else ChatPutWrapped(k);
}

static void LineChat() {
    DoorPrintf("\nChat mode entered..........\n");
    for (;;) {
        EndCallIfCarrierLost();
        if (LocalKeyPeek()) {
            int16_t k = ReadSysopKey();
            if (k == KEY_ESC) return;
            if (k) TypeInLine(k);
        }
        if (CallerConnected() && DoorCallerKeyReady()) {
            int16_t k = ReadCallerKey();
            if (k) TypeInLine(k);
        } else {
            DoorIdle();
        }
    }
}

static void EndLineChat(const ChatEntry& entry) {
    DoorPrintf("\nChat mode ended..........\n");
    DelaySeconds(1);
    DoorClearScreen();
    ReplayScreenUpTo(ChatState.screenCopy, entry.row, entry.col);
}

void SysopChat() {
    ConsoleState.chatActive = 1;
    ChatEntry entry = {CursorCol(), CursorRow(), DoorGetForeground(), DoorGetBackground()};
    ScreenSave(1, 1, SCREEN_ROWS, SCREEN_COLS, ChatState.screenCopy);
    if (DoorContext.colorEnabled) {
        SplitScreenChat();
        ConsoleState.chatActive = 0;
        EndSplitScreenChat(entry);
    } else {
        LineChat();
        ConsoleState.chatActive = 0;
        EndLineChat(entry);
    }
}
