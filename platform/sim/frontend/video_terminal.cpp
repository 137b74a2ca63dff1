// Drawing video memory on a Linux terminal.
#include "platform/sim/frontend/video_terminal.h"
#include "platform/sim/bios.h"
#include "platform/sim/sim.h"

#include <stdio.h>
#include <string.h>

namespace {

// Turns the 80 by 25 text page in simulated video memory into UTF-8 text and terminal escape
// sequences. SimTermCapture copies the cells and cursor into a frame, and SimTermRender compares
// it with an earlier frame, passing the cells of each differing row through the glyph, UTF-8 and
// colour helpers. Output is only appended to the caller's string, and no state is kept here, so
// the caller must hold on to the last frame it rendered.
const uint16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

// Sent raw, these bytes would act on the terminal as control codes. Byte 0 maps to a space, so
// zeroed cells come out blank.
const uint16_t kCp437Low[32] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};

// IBM colour number (blue bit 0, red bit 2) to ANSI (red bit 0, blue bit 2).
const uint8_t kIbmToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

}  // namespace

uint32_t SimCp437ToUnicode(uint8_t ch) {
    if (ch < 0x20) return kCp437Low[ch];
    if (ch == 0x7F) return 0x2302;
    if (ch < 0x80) return ch;
    return kCp437High[ch - 0x80];
}

// Searches only printable ASCII and the high table, so glyphs of the low table, such as U+263A,
// give -1.
int SimUnicodeToCp437(uint32_t codePoint) {
    if (codePoint >= 0x20 && codePoint < 0x7F) return (int)codePoint;
    for (int ch = 0x80; ch < 0x100; ++ch)
        if (kCp437High[ch - 0x80] == codePoint) return ch;
    return -1;
}

// Three bytes reach U+FFFF, enough for the 16-bit table entries: U+2588 becomes E2 96 88.
void SimAppendUtf8(uint32_t cp, std::string* out) {
    if (cp < 0x80) {
        *out += (char)cp;
    } else if (cp < 0x800) {
        *out += (char)(0xC0 | (cp >> 6));
        *out += (char)(0x80 | (cp & 0x3F));
    } else {
        *out += (char)(0xE0 | (cp >> 12));
        *out += (char)(0x80 | ((cp >> 6) & 0x3F));
        *out += (char)(0x80 | (cp & 0x3F));
    }
}

std::string SimAttrToSgr(uint8_t attr) {
    char buf[32];
    int fg = attr & 0x0F, bg = (attr >> 4) & 0x07;
    // The leading 0 clears blink left on by an earlier cell. Attribute 0x1F gives 90+7 and 40+4,
    // so the codes are 0;97;44.
    snprintf(buf, sizeof buf, "\x1b[0;%d;%d%sm", (fg & 8 ? 90 : 30) + kIbmToAnsi[fg & 7],
             40 + kIbmToAnsi[bg], attr & 0x80 ? ";5" : "");
    return buf;
}

void SimTermCapture(SimTermFrame* frame) {
    memcpy(frame->cells, SimMemory() + SimLinear(SimVideoSegment(), 0), sizeof frame->cells);
    SimVideoCursor(&frame->row, &frame->col);
    uint8_t start, end;
    SimVideoCursorShape(&start, &end);
    // Bit 5 of the start line hides the cursor, and so does a position below row 25.
    frame->cursorVisible = !(start & 0x20) && frame->row <= 25;
    frame->valid = true;
}

void SimTermRender(const SimTermFrame& last, const SimTermFrame& now, std::string* out) {
    bool full = !last.valid;
    for (int r = 0; r < 25; ++r) {
        const uint8_t* row = now.cells + r * 160;
        if (!full && memcmp(row, last.cells + r * 160, 160) == 0) continue;
        char pos[24];
        snprintf(pos, sizeof pos, "\x1b[%d;1H", r + 1);
        *out += pos;
        // No attribute byte equals -1, so each drawn row sets its own colour first and later cells
        // only on a change.
        int attr = -1;
        for (int c = 0; c < 80; ++c) {
            if (row[c * 2 + 1] != attr) {
                attr = row[c * 2 + 1];
                *out += SimAttrToSgr((uint8_t)attr);
            }
            SimAppendUtf8(SimCp437ToUnicode(row[c * 2]), out);
        }
    }
    if (full || now.row != last.row || now.col != last.col || now.cursorVisible != last.cursorVisible) {
        char pos[32];
        snprintf(pos, sizeof pos, "\x1b[%d;%dH\x1b[?25%c", now.row, now.col, now.cursorVisible ? 'h' : 'l');
        *out += pos;
    }
}
