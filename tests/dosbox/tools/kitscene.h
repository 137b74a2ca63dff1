// The local-screen scene that KITSCRN.EXE draws under DOSBox and the DOSBox
// test draws again on the simulated PC: the two screens must match cell for
// cell. Each step leaves marks that a wrong rectangle, a lost attribute or
// an overlapping copy in the wrong direction would change.
#ifndef TESTS_DOSBOX_TOOLS_KITSCENE_H
#define TESTS_DOSBOX_TOOLS_KITSCENE_H

#include "screen/screen.h"

inline void KitScreenScene() {
    ScreenInit();
    ScreenFill(1, 1, SCREEN_ROWS, SCREEN_COLS, ' ', 0x07);
    // A block of distinct cells, then copied onto itself one row down and
    // two columns right: every source cell must survive the overlap.
    for (int row = 2; row <= 5; ++row)
        for (int col = 3; col <= 12; ++col)
            ScreenPutCell(row, col, (uint8_t)('A' + (row - 2) * 10 + (col - 3)), (uint8_t)(0x10 + row * 16 + col));
    ScreenMove(2, 3, 5, 12, 3, 5);
    // The whole-screen move the chat uses: rows 2-23 up one row.
    ScreenFill(10, 1, 23, 80, '.', 0x1E);
    ScreenPutText(23, 1, "bottom row of the window");
    ScreenMove(2, 1, 23, 80, 1, 1);
    // Text keeps the attributes underneath; glyphs for control characters;
    // cut at column 80.
    ScreenFill(24, 60, 24, 80, '-', 0x4F);
    ScreenPutText(24, 70, "ends\x01\x02 past the edge");
    ScreenPutCell(25, 80, 'Z', 0x2A);
    // A saved rectangle restored elsewhere.
    uint8_t saved[3 * 6 * 2];
    ScreenSave(1, 3, 3, 8, saved);
    ScreenRestore(15, 70, 17, 75, saved);
    CursorMove(12, 34);
}

#endif
