// The sysop's status line on rows 24 and 25 (never sent to the caller) and
// the sysop keys, which act wherever the door waits for a key.
#ifndef CONSOLE_STATUS_H
#define CONSOLE_STATUS_H

#include "console/upcalls.h"
#include "door/context.h"
#include "screen/screen.h"
#include "platform/libc.h"
#include "platform/platform.h"

enum { SYSKEY_TIME_STEP = 5 };   // minutes F6 takes and F7 gives

// Everything the status line shows that can change during a call, taken
// once for each drawing: the fields draw only from it, and the cache is
// the last drawing's copy, compared field by field with what it took.
struct StatusShown {
    int32_t rate;          // DoorContext.baudRate (0: local)
    int16_t page;          // helpPage
    int16_t timeOn;        // DoorTimeOn()
    int16_t limit;         // DoorContext.timeLimit
    int16_t security;
    int16_t fossil;
    char name[DOOR_TEXT_SIZE];    // NUL-padded, so that equal texts compare equal
    char title[DOOR_TEXT_SIZE];
};

struct ConsoleStateRecord {
    int16_t helpPage;      // 1 while the key help page replaces the normal page
    int16_t chatActive;    // 1 while sysop chat runs; F10 is ignored then
    int16_t startingUp;    // 1 while DoorStart runs: F9, F10 and Alt-D do nothing yet
    int16_t drawn;         // 1 once DrawStatusLine has run
    uint16_t lookedAtTick; // BIOS tick of the last look at the clock
    StatusShown shown;     // as last drawn
    uint32_t drawnCells[(STATUS_LAST_ROW - STATUS_FIRST_ROW + 1) * SCREEN_ROW_BYTES / 4];
};

extern ConsoleStateRecord ConsoleState;

// Back to the load values: normal page, no chat.
inline void ConsoleReset() { ResetToZero(&ConsoleState, sizeof ConsoleState); }

// Draws the status line only when what it would show differs from what
// the last drawing showed: the screen is the same as after DrawStatusLine.
// It looks (and reads the DOS clock) only when the BIOS tick has moved
// since the last look or drawing (DOS keeps its time of day by that tick).
void RefreshStatusLine();

#endif
