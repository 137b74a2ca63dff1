// The repaint of the caller's screen from a saved copy of the local screen,
// which the DOS shell and sysop chat share.
#include "console/replay.h"

#include "door/context.h"
#include "screen/screen.h"
#include "terminal/output.h"

uint8_t ScreenCopyGlyph(uint8_t ch) {
    switch (ch) {
    case 7: case 8: case 9: case 10: case 12: case 13: case 27: case 127: return ' ';
    default: return ch;
    }
}

static const uint8_t* CellOf(const uint8_t* copy, int row, int col) {
    return copy + (row - 1) * SCREEN_ROW_BYTES + (col - 1) * 2;
}

// stopRow 0: the whole window. The window shows other nodes' names, so
// every cell goes as outside text: a run of '+' on the line is broken as
// when the name was first shown. A position or a colour sent between cells
// breaks a run by itself.
static void ReplayCells(const uint8_t* copy, bool withColor, int stopRow, int stopCol) {
    int lastAttr = -1;   // nothing sent yet: the first cell always states its colour
    char sequence[ANSI_COLOR_SIZE];
    uint8_t plusRun = 0;
    for (int row = WINDOW_FIRST_ROW; row <= WINDOW_LAST_ROW; row++) {
        // Each row placed in colour mode: a terminal may not wrap at
        // column 80. A plain terminal takes no positions.
        DoorGotoXY(1, (int16_t)row);
        if (DoorContext.colorEnabled) plusRun = 0;
        int lastCol = row == WINDOW_LAST_ROW ? SCREEN_COLS - 2 : SCREEN_COLS;
        for (int col = 1; col <= lastCol; col++) {
            const uint8_t* cell = CellOf(copy, row, col);
            if (withColor && cell[1] != lastAttr) {
                lastAttr = cell[1];
                DoorPuts(AttrToAnsi(cell[1], sequence));
                plusRun = 0;
            }
            DoorPutCharOutside(ScreenCopyGlyph(cell[0]), &plusRun);
            if (row == stopRow && col == stopCol) {
                DoorPuts("\b \b");
                return;
            }
        }
    }
}

void ReplayScreen(const uint8_t* copy, int16_t withColor) {
    ReplayCells(copy, withColor && DoorContext.colorEnabled, 0, 0);
}

void ReplayScreenUpTo(const uint8_t* copy, int row, int col) { ReplayCells(copy, false, row, col); }

void ReplayLastRowTail(const uint8_t* copy) {
    const uint8_t* cell = CellOf(copy, WINDOW_LAST_ROW, SCREEN_COLS - 1);
    char sequence[ANSI_COLOR_SIZE];
    if (DoorContext.colorEnabled) DoorPuts(AttrToAnsi(cell[1], sequence));
    DoorPutChar(ScreenCopyGlyph(cell[0]));
    DoorPutChar('\b');
}
