// The caller's screen in chat and shell tests: the bytes the caller received
// fed through the door's own local display on a screen of their own, and the
// local window to compare it with (defined in chat_test.cpp).
#ifndef TESTS_UNIT_CHATVIEW_H
#define TESTS_UNIT_CHATVIEW_H

#include "comm/com.h"
#include "door/door.h"
#include "screen/ansi.h"
#include "screen/screen.h"
#include "terminal/output.h"

#include <stddef.h>
#include <stdint.h>
#include <string>
#include <vector>

namespace chatview {

// Anna Lee's call on COM1 at 19200 bit/s, starting now, on a blank local
// screen.
inline void StartCall() {
    DoorCopyText(DoorContext.callerName, "ANNA LEE");
    DoorMarkStartTime();
    DoorContext.comPort = 1;
    DoorContext.baudRate = 19200;
    ComOpen(1);
    ComSetParams(19200, 8, 0, 1);
    ScreenFill(1, 1, 25, 80, ' ', 0x07);
    CursorMove(1, 1);
}

// What the caller had on screen when the sysop pressed his key: colours,
// the roster's rows from row 3, a full row, and the cursor in the middle of
// a prompt in the colour given.
inline void DrawCallerScreen(const char* roster, int promptFg, int promptBg) {
    DoorClearScreen();
    DoorSetColor(14, 1);
    DoorPuts("Vorla Doorway");
    DoorSetColor(10, 0);
    DoorGotoXY(1, 3);
    DoorPuts(roster);
    DoorSetColor(12, 4);
    DoorGotoXY(1, 22);
    DoorPuts(std::string(80, '=').c_str());
    DoorSetColor(promptFg, promptBg);
    DoorGotoXY(5, 20);
    DoorPuts("Your choice: ");
}

// Rows 1 to 23 (row 23 cut to lastRowCols columns), characters and
// attributes, and the cursor.
struct ScreenWindow {
    std::vector<std::string> text, attr;
    int row = 0, col = 0;
};

// The caller's terminal. For each feed the door's video memory, BIOS cursor
// and display state are swapped out and back in, so the door's screen is
// not touched.
class CallerScreen {
public:
    CallerScreen();
    // Runs the bytes COM1's peer has received, up to byte upTo of the line.
    void Take(size_t upTo = std::string::npos);
    ScreenWindow Window(int lastRowCols = SCREEN_COLS) const;

private:
    uint8_t cells_[SCREEN_BYTES];
    int row_ = 1, col_ = 1;
    LocalDisplayStateRecord display_;
    size_t taken_ = 0;
};

ScreenWindow LocalWindow(int lastRowCols = SCREEN_COLS);
void ExpectSameWindow(const ScreenWindow& expected, const ScreenWindow& actual);

}  // namespace chatview

#endif
