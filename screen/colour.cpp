// The one codec between IBM text attributes and ANSI SGR sequences: the
// door's output writes a colour as a sequence, the local display reads one
// back into an attribute.
#include "screen/colour.h"

// ANSI colour digit for each IBM colour number 0 to 7.
static const char kAnsiDigit[] = "04261537";

// ANSI colour number to IBM colour, the inverse of the door's digit map.
static const uint8_t kSgrForeground[8] = {0, 4, 2, 6, 1, 5, 3, 7};

uint8_t ColorAttr(int16_t fg, int16_t bg) { return (uint8_t)((fg & 0x0F) | ((bg & 0x0F) << 4)); }

static char* AppendParameter(char* p, char first, char second) {
    *p++ = ';';
    *p++ = first;
    if (second) *p++ = second;
    return p;
}

char* AttrToAnsi(uint8_t attr, char* buf) {
    char* p = buf;
    *p++ = 27;
    *p++ = '[';
    *p++ = '0';
    if (attr & 0x80) p = AppendParameter(p, '5', 0);
    if (attr & 0x08) p = AppendParameter(p, '1', 0);
    p = AppendParameter(p, '3', kAnsiDigit[attr & 7]);
    p = AppendParameter(p, '4', kAnsiDigit[(attr >> 4) & 7]);
    *p++ = 'm';
    *p = 0;
    return buf;
}

uint8_t SgrToAttr(uint8_t attr, int16_t number) {
    if (number == 0) return 0x07;
    if (number == 1) return attr | 0x08;
    if (number == 5) return attr | 0x80;
    if (number >= 30 && number <= 37) return (uint8_t)((attr & 0xF8) | kSgrForeground[number - 30]);
    if (number >= 40 && number <= 47)
        return (uint8_t)((attr & 0x8F) | (kSgrForeground[number - 40] << 4));
    return attr;
}
