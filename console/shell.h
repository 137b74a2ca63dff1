// Drop to DOS: the sysop's command shell in the middle of a call, and the
// repaint of the caller's screen from a saved copy of the local screen,
// which the shell and sysop chat share.
#ifndef CONSOLE_SHELL_H
#define CONSOLE_SHELL_H

#include "platform/libc.h"
#include "platform/platform.h"
#include "screen/screen.h"

enum {
    SHELL_DIR_SIZE = 81,    // "\" and the current directory, at most 80 characters
    SHELL_PATH_SIZE = 128   // a candidate path of the shell; longer PATH entries are skipped
};

struct ShellStateRecord {
    uint8_t screenCopy[SCREEN_BYTES];   // the whole local screen while the shell runs
};

extern ShellStateRecord ShellState;
inline void ShellReset() { ResetToZero(&ShellState, sizeof ShellState); }  // the load values

// Tells the caller, hands the local screen to COMMAND.COM and waits for
// it; then the drive and directory the door had, and both screens, are put
// back. A shell that cannot be started changes nothing. Returns 0 (the key
// was used).
int16_t SysopDosShell();

// Looks for "COMMAND.COM" in the current directory, then in each directory
// of PATH in order. Writes the path to run into path (size bytes) and
// returns 1, or returns 0 with path empty.
int16_t ShellFindCommand(char* path, int size);

// Repaints rows 1 to 23 of both screens from copy (a ScreenSave of the
// whole screen) without line ends: 80 cells a row and the automatic wrap,
// row 23 only to column 78 so that the window does not scroll. With
// withColor (and the caller's colour flag) each change of attribute is sent
// as a colour sequence first.
void ReplayScreen(const uint8_t* copy, int16_t withColor);
// The same without colour, stopping after the cell at (row, col), which is
// then erased with "\b \b" so that both cursors end on it.
void ReplayScreenUpTo(const uint8_t* copy, int row, int col);

// The character a cell read back from the screen is sent as: the control
// characters that the local display and the caller's terminal act on go as
// a blank, so that a glyph left by an echoed control character cannot move
// or restyle the rest of a repaint.
uint8_t ScreenCopyGlyph(uint8_t ch);

#endif
