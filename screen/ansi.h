// The local ANSI display: interprets door output the way a simple ANSI
// terminal would and draws it in the window of rows 1 to 23; rows 24 and 25
// belong to the status line. The cursor lives in the video BIOS; everything
// else the interpreter knows is in LocalDisplayState, so a sequence may
// arrive one character per call. While it draws, the cursor is held in
// the screen layer (CursorHold) and the BIOS is told at the end.
#ifndef SCREEN_ANSI_H
#define SCREEN_ANSI_H

#include "platform/libc.h"
#include "screen/colour.h"
#include "screen/screen.h"

enum {
    ANSI_SEQUENCE_SIZE = 255    // ESC, '[' and the parameter characters
};

struct LocalDisplayStateRecord {
    int16_t foreground;   // 0 to 15
    int16_t background;   // 0 to 15; 8 to 15 mean the blink bit is set
    char sequence[ANSI_SEQUENCE_SIZE];
    uint16_t count;       // 0 ground, 1 after ESC, 2 after ESC [, 3+ parameters
    int16_t savedRow;     // cursor stored by ESC[s
    int16_t savedCol;
};

extern LocalDisplayStateRecord LocalDisplayState;

// Back to the load values: ground state, 7 on 0, saved position 1, 1.
void LocalDisplayReset();

// One character of door output (low 8 bits drawn).
void LocalAnsiPut(int16_t ch);
void LocalAnsiPuts(const char* s);
// length characters of text (NULs among them), as LocalAnsiPut of each
// would show them; runs of plain text go straight to video memory.
void LocalAnsiWrite(const char* text, int length);
// Takes the colour fg on bg through the interpreter, as a sequence would.
void LocalSetColor(int16_t fg, int16_t bg);
// Teletype step in the window: 8 back (to column 80 of the row above at
// column 1), 10 down (scrolling at row 23), 13 to column 1, anything else a
// glyph in the current colour with a wrap after column 80.
void LocalTtyPut(int16_t ch);
// Current attribute: background in the high nibble, foreground low.
uint8_t LocalCurrentAttr();
// Reads decimal digits of the sequence buffer from pos (stopping at the
// characters stored); *result is 0 without digits and saturates at 32767.
// Returns the position after the digits.
int AnsiParseNumber(int pos, int16_t* result);
int IsDecimalDigit(int c);

#endif
