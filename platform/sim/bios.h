// The simulated PC's BIOS side: video (int 10h, text memory at B800h and
// B000h, the CGA status and mode ports, the BIOS video data), the keyboard
// (int 16h with a key queue), the DOS version and DESQview set-date test
// (int 21h 30h and 2Bh only; the rest of int 21h is the simulated DOS) and
// DESQview's int 15h calls; and the multitaskers' settings, Windows' among
// them (its int 2Fh calls, 1600h and 1680h, are answered by windows.cpp).
// Every answer can be set by a test; SimReset puts the power-on defaults
// back: a VGA in mode 3, DOS 5.00, no DESQview, no Windows, no keys.
#ifndef PLATFORM_SIM_BIOS_H
#define PLATFORM_SIM_BIOS_H

#include "platform/platform.h"
#include "platform/scancodes.h"
#include <stdint.h>
#include <string>

// ---- video --------------------------------------------------------------
enum SimAdapter {
    SIM_ADAPTER_VGA,   // answers the EGA information call; colour modes
    SIM_ADAPTER_EGA,
    SIM_ADAPTER_CGA,   // no EGA answer; status port 3DAh with retrace bits
    SIM_ADAPTER_MDA    // monochrome: no EGA answer, mode 7, status at 3BAh
};
// Chooses the adapter and puts it in its usual text mode (7 on the MDA,
// 3 otherwise), as at power-on.
void SimVideoSetAdapter(SimAdapter adapter);
// Sets the current mode as a program would find it at start (memory and
// cursor untouched), e.g. a 40-column or graphics mode left by the BBS.
void SimVideoSetCurrentMode(uint8_t mode);
uint8_t SimVideoMode();
uint32_t SimVideoModeSets();          // int 10h function 00h calls
int SimVideoPage();                   // active display page
uint16_t SimVideoSegment();           // B000h in mode 7, else B800h
void SimVideoCursor(int* row, int* col);              // 1-based
void SimVideoCursorShape(uint8_t* start, uint8_t* end);
void SimVideoSetCursorShape(uint8_t start, uint8_t end);

// Writes one character at the page 0 cursor as int 10h 0Eh does (BEL, BS,
// CR and LF act; the screen scrolls at the bottom). The interactive run
// shows DOS standard output on the local screen with it, as DOS does.
void SimVideoTeletype(uint8_t ch);

// The CGA mode-select port 3D8h: the last value written and the number of
// writes. Bit 3 clear blanks the display.
uint8_t SimCgaModePort();
uint32_t SimCgaModePortWrites();

// Reading the local screen (page 0 of the current video segment).
uint8_t SimScreenChar(int row, int col);              // 1-based
uint8_t SimScreenAttr(int row, int col);
std::string SimScreenRow(int row);                    // 80 characters
std::string SimScreenAttrRow(int row);                // 80 attribute bytes
// The 25 rows, trailing blanks of each cut, joined with '\n'.
std::string SimScreenText();

// ---- keyboard -----------------------------------------------------------
// BIOS key words: scan code high, ASCII low (Esc 011Bh, F1 3B00h), the
// scan codes the door's own (platform/scancodes.h).
#define SIMKEY(scan, ascii) (((scan) << 8) | (ascii))
enum {
    SIMKEY_ESC = SIMKEY(SCAN_ESC, 0x1B), SIMKEY_ENTER = SIMKEY(SCAN_ENTER, 0x0D),
    SIMKEY_BACKSPACE = SIMKEY(SCAN_BACKSPACE, 0x08), SIMKEY_TAB = SIMKEY(SCAN_TAB, 0x09),
    SIMKEY_F1 = SIMKEY(SCAN_F1, 0), SIMKEY_F2 = SIMKEY(SCAN_F1 + 1, 0), SIMKEY_F3 = SIMKEY(SCAN_F1 + 2, 0),
    SIMKEY_F4 = SIMKEY(SCAN_F1 + 3, 0), SIMKEY_F5 = SIMKEY(SCAN_F1 + 4, 0), SIMKEY_F6 = SIMKEY(SCAN_F6, 0),
    SIMKEY_F7 = SIMKEY(SCAN_F7, 0), SIMKEY_F8 = SIMKEY(SCAN_F1 + 7, 0), SIMKEY_F9 = SIMKEY(SCAN_F9, 0),
    SIMKEY_F10 = SIMKEY(SCAN_F10, 0),
    SIMKEY_HOME = SIMKEY(SCAN_HOME, 0), SIMKEY_UP = SIMKEY(SCAN_UP, 0), SIMKEY_PGUP = SIMKEY(SCAN_PGUP, 0),
    SIMKEY_LEFT = SIMKEY(SCAN_LEFT, 0), SIMKEY_RIGHT = SIMKEY(SCAN_RIGHT, 0), SIMKEY_END = SIMKEY(SCAN_END, 0),
    SIMKEY_DOWN = SIMKEY(SCAN_DOWN, 0), SIMKEY_PGDN = SIMKEY(SCAN_PGDN, 0),
    SIMKEY_INSERT = SIMKEY(SCAN_INSERT, 0), SIMKEY_DELETE = SIMKEY(SCAN_DELETE, 0),
    SIMKEY_ALT_D = SIMKEY(SCAN_D, 0)
};
// The BIOS word of an Alt-letter (Alt-D 2000h); 0 for anything else.
uint16_t SimAltKey(char letter);
// The BIOS word a plain key press gives for an ASCII character (scan code
// of the key with that legend; 0 as scan code where there is no such key).
uint16_t SimAsciiKey(uint8_t ch);

void SimKeyPush(uint16_t biosKey);
void SimKeyPushText(const char* text);                // "\r" is Enter
// Queues the key once the clock reaches atUs.
void SimKeyPushAt(uint64_t atUs, uint16_t biosKey);
int SimKeysQueued();
void SimKeyClear();
// Reads done through int 16h function 00h or 10h.
uint32_t SimKeyReads();

// ---- multitaskers ---------------------------------------------------------
// AL the DESQview set-date test answers: FFh (the default) means absent.
void SimSetDesqviewAnswer(uint8_t al);
// AL int 2Fh 1600h answers (00h, the default: no Windows).
void SimSetWindowsAnswer(uint8_t al);

// Release calls made, per kind (OS/2's halt release is SimOs2Releases()).
struct SimReleaseCounts {
    uint32_t dvBegin;      // int 15h AX=101Ah
    uint32_t dvPause;      // int 15h AX=1000h
    uint32_t dvEnd;        // int 15h AX=1025h
    uint32_t windowsIdle;  // int 2Fh AX=1680h
};
SimReleaseCounts SimReleases();

#endif
