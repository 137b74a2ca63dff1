// The local ANSI display. The interpreter never fails on input: unknown or
// malformed sequences are dropped, and every cursor movement is held inside
// the window so nothing it does can reach the status rows.
#include "screen/ansi.h"

#include "console/upcalls.h"
#include "platform/platform.h"
#include "platform/stream.h"
#include "screen/screen.h"

LocalDisplayStateRecord LocalDisplayState;

enum { ESC = 27, COUNT_AFTER_ESC = 1, COUNT_AFTER_BRACKET = 2, TAB_WIDTH = 8 };

void LocalDisplayReset() {
    ResetToZero(&LocalDisplayState, sizeof LocalDisplayState);
    LocalDisplayState.foreground = 7;
    LocalDisplayState.savedRow = 1;
    LocalDisplayState.savedCol = 1;
    CursorHoldReset();   // output that held the cursor ended with the program
}

uint8_t LocalCurrentAttr() {
    return (uint8_t)((LocalDisplayState.background << 4) | LocalDisplayState.foreground);
}

int IsDecimalDigit(int c) { return c >= '0' && c <= '9'; }

int AnsiParseNumber(int pos, int16_t* result) {
    int value = 0;
    while (pos < LocalDisplayState.count && IsDecimalDigit(LocalDisplayState.sequence[pos])) {
        value = value * 10 + (LocalDisplayState.sequence[pos] - '0');
        if (value > 32767) value = 32767;
        pos++;
    }
    *result = (int16_t)value;
    return pos;
}

static int ClampInt(int v, int low, int high) { return v < low ? low : (v > high ? high : v); }

// Every cursor movement of a sequence ends here.
static void MoveInWindow(int row, int col) {
    CursorMove(ClampInt(row, WINDOW_FIRST_ROW, WINDOW_LAST_ROW), ClampInt(col, 1, SCREEN_COLS));
}

static void MoveBy(int rows, int cols) { MoveInWindow(CursorRow() + rows, CursorCol() + cols); }

static void ScrollWindow() {
    ScreenMove(WINDOW_FIRST_ROW + 1, 1, WINDOW_LAST_ROW, SCREEN_COLS, WINDOW_FIRST_ROW, 1);
    ScreenFill(WINDOW_LAST_ROW, 1, WINDOW_LAST_ROW, SCREEN_COLS, ' ', WINDOW_BLANK_ATTR);
}

static void ClearWindow() {
    ScreenFill(WINDOW_FIRST_ROW, 1, WINDOW_LAST_ROW, SCREEN_COLS, ' ', WINDOW_BLANK_ATTR);
    CursorMove(1, 1);
}

// Every character of door output comes here: one BIOS call for the cursor.
void LocalTtyPut(int16_t ch) {
    int row, col;
    CursorGet(&row, &col);
    switch (ch) {
    case 8:
        if (col > 1) CursorMove(row, col - 1);
        else if (row > 1) CursorMove(row - 1, SCREEN_COLS);
        break;
    case 10:
        if (row >= WINDOW_LAST_ROW) ScrollWindow();
        else CursorMove(row + 1, col);
        break;
    case 13:
        CursorMove(row, 1);
        break;
    default:
        ScreenPutCell(row, col, (uint8_t)ch, LocalCurrentAttr());
        if (col >= SCREEN_COLS) {
            LocalTtyPut(13);
            LocalTtyPut(10);
        } else {
            CursorMove(row, col + 1);
        }
    }
}

// Something other than this display moved the cursor into the status rows:
// give the window its last row back and redraw the status line.
static void RepairStatusRows() {
    if (CursorRow() <= WINDOW_LAST_ROW) return;
    ScrollWindow();
    ScreenFill(STATUS_FIRST_ROW, 1, STATUS_LAST_ROW, SCREEN_COLS, ' ', STATUS_ATTR);
    CursorMove(WINDOW_LAST_ROW, 1);
    DrawStatusLine();
}

static void PutTab() {
    do LocalTtyPut(' ');
    while (CursorCol() % TAB_WIDTH != 1);
}

static void PutGround(int ch) {
    switch (ch) {
    case ESC:
        LocalDisplayState.sequence[0] = ESC;
        LocalDisplayState.count = COUNT_AFTER_ESC;
        break;
    case 7:
        // DOS writes it: the BIOS must know where the cursor is, and may move it.
        CursorFlush();
        ConPuts("\a");
        CursorReload();
        break;
    case 8:
    case 127: LocalTtyPut(8); break;
    case 9: PutTab(); break;
    case 10:
        LocalTtyPut(10);
        LocalTtyPut(13);
        break;
    case 12: ClearWindow(); break;
    case 13: LocalTtyPut(13); break;
    default: LocalTtyPut((int16_t)ch);
    }
}

static void StoreInSequence(int ch) {
    LocalDisplayState.sequence[LocalDisplayState.count++] = (char)ch;
}

static void EndSequence() { LocalDisplayState.count = 0; }

static void PutAfterEsc(int ch) {
    if (ch == '[') {
        StoreInSequence(ch);
        return;
    }
    LocalTtyPut(ESC);
    if (ch == ESC) return;   // the new ESC starts a sequence of its own
    EndSequence();
    PutGround(ch);
}

// ESC [ followed at once by its final letter.
static void PutAfterBracket(int ch) {
    if (IsDecimalDigit(ch)) {
        StoreInSequence(ch);
        return;
    }
    EndSequence();
    switch (ch) {
    case 'A': MoveBy(-1, 0); break;
    case 'B': MoveBy(1, 0); break;
    case 'C': MoveBy(0, 1); break;
    case 'D': MoveBy(0, -1); break;
    case 'H':
    case 'F': CursorMove(1, 1); break;
    case 'K': ScreenFill(CursorRow(), CursorCol(), CursorRow(), SCREEN_COLS, ' ', WINDOW_BLANK_ATTR); break;
    case 's':
        LocalDisplayState.savedRow = (int16_t)CursorRow();
        LocalDisplayState.savedCol = (int16_t)CursorCol();
        break;
    case 'u': MoveInWindow(LocalDisplayState.savedRow, LocalDisplayState.savedCol); break;
    default: break;   // dropped
    }
}

static void MoveToPosition() {
    int16_t row, col = 1;
    int pos = AnsiParseNumber(COUNT_AFTER_BRACKET, &row);
    if (pos < LocalDisplayState.count && LocalDisplayState.sequence[pos] == ';') {
        pos++;
        if (pos >= LocalDisplayState.count || !IsDecimalDigit(LocalDisplayState.sequence[pos])) return;
        AnsiParseNumber(pos, &col);
    }
    MoveInWindow(row, col);
}

static void ApplySgrList() {
    uint8_t attr = LocalCurrentAttr();
    int pos = COUNT_AFTER_BRACKET;
    while (pos < LocalDisplayState.count) {
        int16_t number;
        pos = AnsiParseNumber(pos, &number);
        attr = SgrToAttr(attr, number);
        if (pos < LocalDisplayState.count) pos++;   // the semicolon
    }
    LocalDisplayState.foreground = attr & 0x0F;
    LocalDisplayState.background = attr >> 4;
}

static void FinishWithParameters(int final) {
    int16_t n;
    AnsiParseNumber(COUNT_AFTER_BRACKET, &n);
    switch (final) {
    case 'A': MoveBy(-n, 0); break;
    case 'B': MoveBy(n, 0); break;
    case 'C': MoveBy(0, n); break;
    case 'D': MoveBy(0, -n); break;
    case 'H':
    case 'F': MoveToPosition(); break;
    case 'J':
        if (n == 2) ClearWindow();
        break;
    case 'm': ApplySgrList(); break;
    case 'n':
        if (n == 6) MoveInWindow(LocalDisplayState.savedRow, LocalDisplayState.savedCol);
        break;
    default: break;
    }
}

static void PutParameter(int ch) {
    if (IsDecimalDigit(ch) || ch == ';') {
        // A character that finds the buffer full drops the whole sequence.
        if (LocalDisplayState.count >= ANSI_SEQUENCE_SIZE) EndSequence();
        else StoreInSequence(ch);
        return;
    }
    FinishWithParameters(ch);
    EndSequence();
}

static void PutOne(int c) {
    RepairStatusRows();
    switch (LocalDisplayState.count) {
    case 0: PutGround(c); break;
    case COUNT_AFTER_ESC: PutAfterEsc(c); break;
    case COUNT_AFTER_BRACKET: PutAfterBracket(c); break;
    default: PutParameter(c);
    }
}

// Characters that the ground state draws as they are.
static bool IsGlyph(uint8_t c) {
    return c >= ' ' ? c != 127 : c != ESC && (c < 7 || c == 11 || c > 13);
}

// Door output draws text a character at a time with the cursor held: a
// glyph in the ground state that needs no wrap is one cell and a column.
void LocalAnsiPut(int16_t ch) {
    uint8_t c = (uint8_t)ch;
    uint8_t attr = (uint8_t)((LocalDisplayState.background << 4) | LocalDisplayState.foreground);
    if (!LocalDisplayState.count && IsGlyph(c) && ScreenPutGlyphAtCursor(c, attr, WINDOW_LAST_ROW)) return;
    CursorHold();
    PutOne(c);
    CursorRelease();
}

// The ground state's run of glyphs from text, as many as fit in the row
// from the held cursor, written in one go; the cursor then moves as the
// teletype steps would have moved it. Returns the characters taken: 0 when
// the display is not in the ground state with the cursor in the window (the
// teletype steps take the character then), or the first is no glyph.
static int PutGlyphRun(const char* text, int length) {
    int row, col;
    CursorGet(&row, &col);
    if (LocalDisplayState.count || row < WINDOW_FIRST_ROW || row > WINDOW_LAST_ROW || col < 1 || col > SCREEN_COLS)
        return 0;
    int n = 0, room = SCREEN_COLS - col + 1;
    while (n < length && n < room && IsGlyph((uint8_t)text[n])) n++;
    if (!n) return 0;
    ScreenPutGlyphs(row, col, (const uint8_t*)text, n, LocalCurrentAttr());
    if (n < room) {
        CursorMove(row, col + n);
    } else {
        LocalTtyPut(13);
        LocalTtyPut(10);
    }
    return n;
}

void LocalAnsiWrite(const char* text, int length) {
    CursorHold();
    int i = 0;
    while (i < length) {
        int n = PutGlyphRun(text + i, length - i);
        if (n) i += n;
        else PutOne((uint8_t)text[i++]);
    }
    CursorRelease();
}

void LocalAnsiPuts(const char* s) { LocalAnsiWrite(s, (int)strlen(s)); }

// In the ground state, with the cursor in the window, the sequence would
// only end in the colour itself (it starts with a reset and names every
// part): take it without parsing. Otherwise it goes through the interpreter.
void LocalSetColor(int16_t fg, int16_t bg) {
    uint8_t attr = ColorAttr(fg, bg);
    if (!LocalDisplayState.count && CursorRow() <= WINDOW_LAST_ROW) {
        LocalDisplayState.foreground = attr & 0x0F;
        LocalDisplayState.background = attr >> 4;
        return;
    }
    char sequence[ANSI_COLOR_SIZE];
    LocalAnsiPuts(AttrToAnsi(attr, sequence));
}
