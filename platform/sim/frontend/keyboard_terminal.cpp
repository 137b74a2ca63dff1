// Terminal key sequences (xterm, VT220, Linux console, rxvt) to BIOS keys.
#include "platform/sim/frontend/keyboard_terminal.h"
#include "platform/sim/bios.h"
#include "platform/sim/frontend/video_terminal.h"

namespace {

const uint16_t kFunctionKeys[10] = {SIMKEY_F1, SIMKEY_F2, SIMKEY_F3, SIMKEY_F4, SIMKEY_F5,
                                    SIMKEY_F6, SIMKEY_F7, SIMKEY_F8, SIMKEY_F9, SIMKEY_F10};

// ESC [ n ~ sequences.
uint16_t TildeKey(int n) {
    switch (n) {
    case 1: case 7: return SIMKEY_HOME;
    case 2: return SIMKEY_INSERT;
    case 3: return SIMKEY_DELETE;
    case 4: case 8: return SIMKEY_END;
    case 5: return SIMKEY_PGUP;
    case 6: return SIMKEY_PGDN;
    case 11: case 12: case 13: case 14: case 15: return kFunctionKeys[n - 11];
    case 17: case 18: case 19: case 20: case 21: return kFunctionKeys[n - 12];
    default: return 0;
    }
}

// The final letter of ESC [ x or ESC O x.
uint16_t LetterKey(unsigned char c) {
    switch (c) {
    case 'A': return SIMKEY_UP;
    case 'B': return SIMKEY_DOWN;
    case 'C': return SIMKEY_RIGHT;
    case 'D': return SIMKEY_LEFT;
    case 'H': return SIMKEY_HOME;
    case 'F': return SIMKEY_END;
    case 'P': case 'Q': case 'R': case 'S': return kFunctionKeys[c - 'P'];
    default: return 0;
    }
}

// ESC [ or ESC O followed by parameters and a final byte.
size_t DecodeSequence(const unsigned char* b, size_t len, bool idle, uint16_t* key) {
    size_t i = 2;
    if (b[1] == '[' && i < len && b[i] == '[') {  // Linux console F1-F5: ESC [ [ A..E
        if (i + 1 >= len) return idle ? len : 0;
        unsigned char c = b[i + 1];
        *key = (c >= 'A' && c <= 'E') ? kFunctionKeys[c - 'A'] : 0;
        return i + 2;
    }
    int n = 0;
    while (i < len && ((b[i] >= '0' && b[i] <= '9') || b[i] == ';')) {
        if (b[i] == ';') break;  // modifiers: keep the first number only
        n = n * 10 + (b[i] - '0');
        ++i;
    }
    while (i < len && ((b[i] >= '0' && b[i] <= '9') || b[i] == ';')) ++i;
    if (i >= len) return idle ? len : 0;
    unsigned char final = b[i];
    *key = final == '~' ? TildeKey(n) : LetterKey(final);
    return i + 1;
}

// A UTF-8 character: the code page 437 key for it, or nothing.
size_t DecodeUtf8(const unsigned char* b, size_t len, bool idle, uint16_t* key) {
    size_t need = b[0] >= 0xF0 ? 4 : b[0] >= 0xE0 ? 3 : b[0] >= 0xC0 ? 2 : 1;
    if (len < need) return idle ? len : 0;
    uint32_t cp = need == 1 ? b[0] : (uint32_t)(b[0] & (0x7F >> need));
    for (size_t i = 1; i < need; ++i) cp = (cp << 6) | (b[i] & 0x3F);
    int ch = need == 1 ? -1 : SimUnicodeToCp437(cp);
    *key = ch < 0 ? 0 : (uint16_t)ch;
    return need;
}

uint16_t PlainKey(unsigned char c) {
    switch (c) {
    case 0x7F: case 0x08: return SIMKEY_BACKSPACE;
    case '\r': case '\n': return SIMKEY_ENTER;
    default: return SimAsciiKey(c);
    }
}

}  // namespace

size_t SimTermDecodeKey(const unsigned char* b, size_t len, bool idle, uint16_t* key) {
    *key = 0;
    if (len == 0) return 0;
    if (b[0] != 0x1B) {
        if (b[0] >= 0x80) return DecodeUtf8(b, len, idle, key);
        // A terminal that sends CR LF or CR NUL for Enter: one Enter.
        if (b[0] == '\r' && len > 1 && (b[1] == '\n' || b[1] == 0)) {
            *key = SIMKEY_ENTER;
            return 2;
        }
        *key = PlainKey(b[0]);
        return 1;
    }
    if (len == 1) {
        if (!idle) return 0;
        *key = SIMKEY_ESC;
        return 1;
    }
    if (b[1] == '[' || b[1] == 'O') {
        if (len == 2) {
            if (!idle) return 0;
            *key = SIMKEY_ESC;  // Esc, then '[' or 'O' typed alone
            return 1;
        }
        return DecodeSequence(b, len, idle, key);
    }
    if (b[1] == 0x1B) {  // Esc pressed twice
        *key = SIMKEY_ESC;
        return 1;
    }
    *key = SimAltKey((char)b[1]);  // Alt sends ESC before the letter
    if (!*key) *key = PlainKey(b[1]);
    return 2;
}
