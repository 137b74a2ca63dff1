// Drawing the simulated PC's text screen on a Linux terminal: code page 437
// glyphs as UTF-8, IBM attributes as ANSI SGR colours. Used by the
// interactive front end; kept apart from the machine model.
#ifndef PLATFORM_SIM_FRONTEND_VIDEO_TERMINAL_H
#define PLATFORM_SIM_FRONTEND_VIDEO_TERMINAL_H

#include <stdint.h>
#include <string>

struct SimTermFrame {
    uint8_t cells[4000];   // 25 rows of 80 (character, attribute)
    int row, col;          // cursor, 1-based
    bool cursorVisible;
    bool valid;            // false: nothing drawn yet, draw everything
};

uint32_t SimCp437ToUnicode(uint8_t ch);
// The code page 437 byte for a Unicode character, or -1 when it has none.
int SimUnicodeToCp437(uint32_t codePoint);
void SimAppendUtf8(uint32_t codePoint, std::string* out);
// The SGR sequence for an attribute: foreground, background, blink.
std::string SimAttrToSgr(uint8_t attr);

// The screen as it stands: page 0 of video memory and the BIOS cursor.
void SimTermCapture(SimTermFrame* frame);
// Appends what turns a terminal showing `last` into `now`: only the rows
// that differ, then the cursor.
void SimTermRender(const SimTermFrame& last, const SimTermFrame& now, std::string* out);

#endif
