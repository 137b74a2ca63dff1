// Drop to DOS: the sysop's command shell in the middle of a call.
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

#endif
