// Door output. Unbuffered: a character is sent to the caller (a line feed
// with a carriage return after it) and drawn on the local display before
// the call returns.
#include "terminal/output.h"

#include "comm/com.h"
#include "console/upcalls.h"
#include "door/context.h"
#include "screen/ansi.h"
#include "screen/screen.h"

// One buffer for every DoorPrintf: nothing in the output path formats
// again while a DoorPrintf is being output, and a static buffer cannot fail
// to be had.
OutputStateRecord OutputState;

// Carrier is tested with each byte, by the driver's own look at the line.
static void SendToCaller(uint8_t byte) {
    if (!CallerConnected()) return;
    ComSendByteIfCarrier(byte);
    if (byte == 10) ComSendByteIfCarrier(13);
}

// The byte goes to the line first: an echo reaches the caller without
// waiting for the local display's work, and both screens end the same.
void DoorPutChar(int16_t ch) {
    SendToCaller((uint8_t)ch);
    LocalAnsiPut(ch);
}

// A 16550's FIFO takes 16 bytes at a look: text is drawn and sent in
// pieces of that size, each drawn in one go just before it is sent, so that
// the drawing of the next piece is done while the last byte of this one
// goes down the line (with or without a FIFO); the cursor is held for the
// whole text.
enum { DOOR_WRITE_PIECE = 16 };

void DoorWrite(const char* text, int length) {
    CursorHold();
    for (int i = 0; i < length; i += DOOR_WRITE_PIECE) {
        int n = length - i < DOOR_WRITE_PIECE ? length - i : DOOR_WRITE_PIECE;
        LocalAnsiWrite(text + i, n);
        if (CallerConnected()) ComSendTextIfCarrier(text + i, n);
    }
    CursorRelease();
}

void DoorPuts(const char* s) { DoorWrite(s, (int)strlen(s)); }

// Counts c into the run of '+' the line has just had; true when c would
// be the third, so that a NUL must go before it (the run then counts c).
static bool PlusRunBreaks(uint8_t c, uint8_t* run) {
    *run = c == '+' ? (uint8_t)(*run + 1) : 0;
    if (*run < 3) return false;
    *run = 1;
    return true;
}

static void BreakPlusRun() {
    if (CallerConnected()) ComSendByteIfCarrier(0);
}

void DoorPutsOutside(const char* s) {
    uint8_t run = 0;
    const char* piece = s;
    for (; *s; s++) {
        if (!PlusRunBreaks((uint8_t)*s, &run)) continue;
        DoorWrite(piece, (int)(s - piece));
        BreakPlusRun();
        piece = s;
    }
    DoorWrite(piece, (int)(s - piece));
}

void DoorPutCharOutside(int16_t ch, uint8_t* run) {
    if (PlusRunBreaks((uint8_t)ch, run)) BreakPlusRun();
    DoorPutChar(ch);
}

int DoorPrintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int wanted = vsnprintf(OutputState.printfBuffer, sizeof OutputState.printfBuffer, format, args);
    va_end(args);
    if (wanted < 0) return 0;
    int length = wanted < DOOR_PRINTF_SIZE ? wanted : DOOR_PRINTF_SIZE - 1;
    DoorWrite(OutputState.printfBuffer, length);
    return length;
}

void DoorSetColor(int16_t fg, int16_t bg) {
    if (!DoorContext.colorEnabled) return;
    LocalSetColor(fg, bg);
    if (!CallerConnected() || !ComCarrier()) return;
    char sequence[ANSI_COLOR_SIZE];
    ComSendString(AttrToAnsi(ColorAttr(fg, bg), sequence));
}

int16_t DoorGetForeground() { return LocalDisplayState.foreground; }
int16_t DoorGetBackground() { return LocalDisplayState.background; }

// ESC[2J leaves the cursor where it was on most terminals: the home after
// it puts it where the local display's clear puts it.
void DoorClearScreen() {
    if (DoorContext.colorEnabled) DoorPuts("\x1b[2J\x1b[H");
    else DoorPutChar(12);
    DrawStatusLine();
}

void DoorGotoXY(int16_t col, int16_t row) {
    if (DoorContext.colorEnabled) DoorPrintf("\x1b[%d;%dH", row, col);
}
