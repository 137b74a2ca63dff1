// Door output: every character the caller sees goes to the local display
// first and then, with a caller connected and carrier up, down the line.
// Colours are IBM text attributes (bits 0-2 foreground, bit 3 intensity,
// bits 4-6 background, bit 7 blink) and travel as ANSI SGR sequences, but
// only when the caller's terminal takes colour (DoorContext.colorEnabled).
#ifndef TERMINAL_OUTPUT_H
#define TERMINAL_OUTPUT_H

#include "platform/libc.h"
#include "platform/platform.h"
#include "screen/colour.h"

enum {
    DOOR_PRINTF_SIZE = 512    // one DoorPrintf call, NUL included: the longest message is a few lines
};

// Only the low 8 bits of ch are shown and sent. A line feed reaches the
// caller as LF then CR.
struct OutputStateRecord {
    char printfBuffer[DOOR_PRINTF_SIZE];   // DoorPrintf's text, only while it is sent
};
extern OutputStateRecord OutputState;
inline void OutputReset() { ResetToZero(&OutputState, sizeof OutputState); }   // the load values

void DoorPutChar(int16_t ch);
void DoorPuts(const char* s);
// length characters, NULs among them, with the same bytes and cells as a
// DoorPutChar for each.
void DoorWrite(const char* text, int length);
// Text from outside the door (names from other nodes' records and drop
// files): no run of three '+' reaches the line, where a modem would take
// it as its escape to command mode and the text after it as a command
// (+++ATH0 hangs the caller up). A NUL goes to the line after every second
// '+' of a run; terminals show nothing for it. The local screen gets the
// text as it is.
void DoorPutsOutside(const char* s);
// The same rule for outside text sent a character at a time: *run counts
// the '+' the line has just had in a row (0 to begin with, and again after
// any byte sent some other way).
void DoorPutCharOutside(int16_t ch, uint8_t* run);
// Formats into a buffer of DOOR_PRINTF_SIZE bytes (longer text is cut) and
// outputs it; returns the number of characters output.
int DoorPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Foreground and background 0 to 15; a background of 8 or more sets blink.
// Does nothing at all when the caller has no colour.
void DoorSetColor(int16_t fg, int16_t bg);
// The colour the local display last took from a sequence (7 and 0 at start).
int16_t DoorGetForeground();
int16_t DoorGetBackground();

// Clears both screens (ESC[2J, or a form feed without colour) and redraws
// the status line.
void DoorClearScreen();
// Column 1 to 80 first, then row. Sends nothing without colour.
void DoorGotoXY(int16_t col, int16_t row);

#endif
