// Scan codes of the PC keyboard's keys, as the BIOS gives them in the high
// byte of its key word (int 16h). The door takes a key without an ASCII
// code as 256 + its scan code; the simulated keyboard builds its key words
// from the same numbers.
#ifndef PLATFORM_SCANCODES_H
#define PLATFORM_SCANCODES_H

enum {
    SCAN_ESC = 0x01,
    SCAN_BACKSPACE = 0x0E,
    SCAN_TAB = 0x0F,
    SCAN_ENTER = 0x1C,
    SCAN_D = 0x20,          // with Alt: Alt-D, ASCII 0
    SCAN_F1 = 0x3B,         // F1 to F10 follow one another
    SCAN_F6 = 0x40,
    SCAN_F7 = 0x41,
    SCAN_F9 = 0x43,
    SCAN_F10 = 0x44,
    SCAN_HOME = 0x47,
    SCAN_UP = 0x48,
    SCAN_PGUP = 0x49,
    SCAN_LEFT = 0x4B,
    SCAN_RIGHT = 0x4D,
    SCAN_END = 0x4F,
    SCAN_DOWN = 0x50,
    SCAN_PGDN = 0x51,
    SCAN_INSERT = 0x52,
    SCAN_DELETE = 0x53
};

// The key value of a key without an ASCII code.
#define SCAN_KEY(scan) (256 + (scan))

#endif
