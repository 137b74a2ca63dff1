// Door input: every key comes through DoorGetKey, whose wait enforces the
// caller's time limit, the inactivity limit and carrier, and lets the sysop
// keys act. Ending the call from inside the wait goes through PlatExit(0).
#ifndef TERMINAL_INPUT_H
#define TERMINAL_INPUT_H

#include "platform/libc.h"

enum {
    IDLE_PERIOD_SECONDS = 60,  // a period ends once more than this has passed
    IDLE_PERIODS_ALLOWED = 3,  // the third idle period ends the call
    SECONDS_PER_DAY = 86400L
};

// Waits for a key. Local keys: ASCII 1 to 255, or 256 + scan code for keys
// without one; the sysop keys are acted on and never returned. Bytes from
// the caller: 0 to 255. A waiting local key is served before the caller.
int16_t DoorGetKey();

// Reads an edited line of at most size - 1 characters into buf and returns
// buf. Backspace edits, carriage return ends the line (echoed as a new
// line, not stored); every other key is stored by its low byte.
char* DoorInputLine(char* buf, int16_t size);

// Whole minutes since the start time in DoorContext (one midnight crossing
// allowed for), and the time limit less those minutes (may be negative).
int16_t DoorTimeOn();
int16_t DoorTimeLeft();

// Appends the low byte of c and a NUL to s; the caller leaves room.
char* StrAppendChar(char* s, int16_t c);

#endif
