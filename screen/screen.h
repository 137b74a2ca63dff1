// The local text screen and keyboard: cells written straight into video
// memory, the cursor and the keyboard through the BIOS. Rows 1 to 25 and
// columns 1 to 80; rectangles are top, left, bottom, right, inclusive, and
// callers keep them on the screen with top <= bottom and left <= right.
#ifndef SCREEN_SCREEN_H
#define SCREEN_SCREEN_H

#include "platform/libc.h"

enum {
    SCREEN_ROWS = 25,
    SCREEN_COLS = 80,
    SCREEN_ROW_BYTES = SCREEN_COLS * 2,
    SCREEN_BYTES = SCREEN_ROWS * SCREEN_ROW_BYTES,  // a saved whole screen
    // Rows 1 to 23 mirror the caller's screen; rows 24 and 25 are the
    // sysop's status line, never sent to the caller.
    WINDOW_FIRST_ROW = 1,
    WINDOW_LAST_ROW = 23,
    STATUS_FIRST_ROW = 24,
    STATUS_LAST_ROW = 25,
    WINDOW_BLANK_ATTR = 0x07,   // blank window cells: spaces in light grey
    STATUS_ATTR = 0x70          // status rows: black on light grey
};

struct VideoStateRecord {
    uint16_t videoSegment;    // B800h colour text, B000h mode 7
    uint16_t snowSafe;        // 0 on a CGA: every access waits for retrace
    uint16_t pageOffset;      // added to every cell offset (page 0: always 0)
    int16_t cursorStartLine;  // shape to restore; -1 until first captured
    int16_t cursorEndLine;
};

extern VideoStateRecord VideoState;

// The load values: colour text at B800h, snow-safe, page 0, no cursor shape.
void ScreenReset();

// The cursor while output holds it (CursorHold below).
struct HeldCursorRecord {
    uint16_t holds;   // CursorHold calls not yet released
    uint16_t moved;   // the held position differs from what the BIOS was told
    int16_t row;      // the position while held, 1-based
    int16_t col;
};

extern HeldCursorRecord HeldCursor;

// Sets the text mode (2, 3 or 7 kept, anything else replaced by 3), page 0,
// the video segment and the CGA snow handling. Runs once, before the rest.
void ScreenInit();

void ScreenFill(int top, int left, int bottom, int right, uint8_t ch, uint8_t attr);
void ScreenPutCell(int row, int col, uint8_t ch, uint8_t attr);
// count characters of glyphs, all in attr, into consecutive cells of one
// row from col; the caller keeps them on the row.
void ScreenPutGlyphs(int row, int col, const uint8_t* glyphs, int count, uint8_t attr);
// Characters of s into consecutive cells of one row, keeping each cell's
// attribute; control characters are shown as glyphs. Cut at column 80.
void ScreenPutText(int row, int col, const char* s);

// Saved-cell buffer: the rectangle's rows top first, each row its cells
// (character, attribute) left to right, no gaps: rows * cols * 2 bytes.
void ScreenSave(int top, int left, int bottom, int right, uint8_t* buf);
void ScreenRestore(int top, int left, int bottom, int right, const uint8_t* buf);
// Copies the rectangle so that its top-left cell lands at (destTop,
// destLeft); safe when source and destination overlap.
void ScreenMove(int top, int left, int bottom, int right, int destTop, int destLeft);

// Between CursorHold and its CursorRelease (they nest) the cursor position
// lives in HeldCursor: the BIOS is read once at the first hold and told once at
// the last release, and only if the cursor moved. Output holds it for a
// whole string, so that a character costs no BIOS call; nothing may wait
// for a key or hand the screen to another program while it is held.
void CursorHold();
void CursorRelease();
// While held: CursorFlush tells the BIOS now, CursorReload takes the BIOS's
// position again (around output that goes through DOS). Nothing otherwise.
void CursorFlush();
void CursorReload();
// Tells the BIOS and ends every hold (the program is ending).
void CursorReleaseAll();
// No hold, the BIOS told nothing: the load values, for a fresh run.
void CursorHoldReset();

// The fast way of a glyph of output: with the cursor held on a row up to
// lastRow and left of column 80 (and no CGA to wait for), writes ch in attr
// there, moves the held cursor one column right and returns 1; else 0 and
// nothing happens.
int ScreenPutGlyphAtCursor(uint8_t ch, uint8_t attr, int lastRow);

void CursorMove(int row, int col);
int CursorRow();
int CursorCol();
// Row and column from one BIOS call: what CursorRow and CursorCol give.
void CursorGet(int* row, int* col);
// Both capture the BIOS cursor shape the first time either is called, so
// CursorShow always brings back the shape the door started with.
void CursorHide();
void CursorShow();

// 1 when a key waits in the BIOS buffer (it stays there), else 0.
int LocalKeyPeek();
// 0 when no key waits; else the waiting key's ASCII code, or 256 for a key
// without one (the sysop keys among them). The key stays in the buffer.
int LocalKeyWaiting();
// The same, from the BIOS data area's buffer head and tail alone: no BIOS
// call, so it leaves the interrupt flag as it is (a BIOS may enable
// interrupts inside int 16h). Keys that a resident program hands out
// through its own int 16h handler are seen only by LocalKeyPeek.
int LocalKeyBuffered();
// Waits for a key: its ASCII code 1 to 255, or 256 + scan code for keys
// without one (F6 320, Alt-D 288, Home 327, cursor up 328). Without a
// multitasker, a key with an ASCII code waiting in the BIOS buffer is
// taken from the buffer itself, as the BIOS's read would take it.
int LocalGetKey();

#endif
