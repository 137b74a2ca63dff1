// The sysop's status line on rows 24 and 25 (never sent to the caller) and
// the sysop keys, which act wherever the door waits for a key.
#ifndef CONSOLE_STATUS_H
#define CONSOLE_STATUS_H

#include "console/upcalls.h"
#include "door/context.h"
#include "screen/screen.h"
#include "platform/libc.h"
#include "platform/platform.h"

// Local key values of the sysop keys (256 + scan code).
enum {
    SYSKEY_ALT_D = 288,
    SYSKEY_F6 = 320,
    SYSKEY_F7 = 321,
    SYSKEY_F9 = 323,
    SYSKEY_F10 = 324,
    SYSKEY_HOME = 327,
    SYSKEY_TIME_STEP = 5,       // minutes F6 takes and F7 gives
    STATUS_TEXT_SIZE = 256
};

struct ConsoleStateRecord {
    int16_t helpPage;      // 1 while the key help page replaces the normal page
    int16_t chatActive;    // 1 while sysop chat runs; F10 is ignored then
    int16_t startingUp;    // 1 while DoorStart runs: F9, F10 and Alt-D do nothing yet
    char statusText[STATUS_TEXT_SIZE];  // each field is formatted here first
    // What the status line last drawn shows that can change during a call.
    int16_t drawn;         // 1 once DrawStatusLine has run
    int16_t drawnPage;     // helpPage then
    int16_t drawnTimeOn;   // DoorTimeOn() then
    int16_t drawnLimit;    // DoorContext.timeLimit then
    uint16_t lookedAtTick; // BIOS tick of the last look at the clock
    // What else the normal page shows, and the cells drawn, as last drawn.
    int16_t drawnSecurity;
    int16_t drawnFossil;
    int32_t drawnRate;
    char drawnName[DOOR_TEXT_SIZE];
    char drawnTitle[DOOR_TEXT_SIZE];
    uint32_t drawnCells[(STATUS_LAST_ROW - STATUS_FIRST_ROW + 1) * SCREEN_ROW_BYTES / 4];
};

extern ConsoleStateRecord ConsoleState;

// Back to the load values: normal page, no chat.
inline void ConsoleReset() { ResetToZero(&ConsoleState, sizeof ConsoleState); }

// Draws the status line only when what it would show differs from what
// the last drawing showed (the page, the minutes on, the time limit): the
// screen is the same as after DrawStatusLine. The DOS clock is read only
// when the BIOS tick has moved since the last look (DOS keeps its time of
// day by that tick).
void RefreshStatusLine();

#endif
