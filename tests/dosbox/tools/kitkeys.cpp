// KITKEYS.EXE TEXT: puts the characters of TEXT into the BIOS keyboard
// buffer (int 16h AH=05h) as if typed ahead, "~" standing for Enter. Exit
// code 1 when the buffer was full before the end (it holds 15 keys).
#include "door/door.h"
#include "platform/platform.h"

namespace {

// Scan codes of the main keyboard for the characters a name needs.
uint8_t ScanCode(char c) {
    static const char kRows[][14] = {"1234567890", "qwertyuiop", "asdfghjkl", "zxcvbnm"};
    static const uint8_t kFirst[] = {0x02, 0x10, 0x1E, 0x2C};
    char lower = (char)tolower((unsigned char)c);
    for (int row = 0; row < 4; ++row)
        for (int i = 0; kRows[row][i]; ++i)
            if (kRows[row][i] == lower) return (uint8_t)(kFirst[row] + i);
    return c == ' ' ? 0x39 : 0;
}

bool Stuff(uint8_t ascii, uint8_t scan) {
    CpuRegs r;
    CpuRegsClear(&r);
    r.eax = 0x0500;
    r.ecx = RegMake(scan, ascii);
    CpuInterrupt(0x16, &r);
    return RegLow(r.eax) == 0;
}

}  // namespace

void ProgramReset() { KitReset(); }

int ProgramMain(int argc, char** argv) {
    for (int a = 1; a < argc; ++a)
        for (const char* p = argv[a]; *p; ++p) {
            bool ok = *p == '~' ? Stuff('\r', 0x1C) : Stuff((uint8_t)*p, ScanCode(*p));
            if (!ok) return 1;
        }
    return 0;
}
