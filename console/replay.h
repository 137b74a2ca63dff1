// The repaint of the caller's screen from a saved copy of the local screen,
// which the DOS shell and sysop chat share.
#ifndef CONSOLE_REPLAY_H
#define CONSOLE_REPLAY_H

#include "platform/libc.h"

// Repaints rows 1 to 23 of both screens from copy (a ScreenSave of the
// whole screen) without line ends: 80 cells a row and the automatic wrap,
// row 23 only to column 78 so that the window does not scroll. With
// withColor (and the caller's colour flag) each change of attribute is sent
// as a colour sequence first.
void ReplayScreen(const uint8_t* copy, int16_t withColor);
// After ReplayScreen: the first of the two cells it leaves out (row 23,
// column 79) as it was, in its own colour when colour is on, and the
// cursor back on it. A blank written there instead would take the colour
// of what comes next.
void ReplayLastRowTail(const uint8_t* copy);
// The same without colour, stopping after the cell at (row, col), which is
// then erased with "\b \b" so that both cursors end on it.
void ReplayScreenUpTo(const uint8_t* copy, int row, int col);

// The character a cell read back from the screen is sent as: the control
// characters that the local display and the caller's terminal act on go as
// a blank, so that a glyph left by an echoed control character cannot move
// or restyle the rest of a repaint.
uint8_t ScreenCopyGlyph(uint8_t ch);

#endif
