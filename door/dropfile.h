// The drop-file layouts and their readers. Each reader reads its layout
// from the directory in DoorContext.dropFileDir (ending in a backslash)
// into DoorContext, and ends the run with exit code 1 when the file is
// missing, does not open or is too short.
#ifndef DOOR_DROPFILE_H
#define DOOR_DROPFILE_H

#include "platform/libc.h"

// Every layout, one row each, in the order the keywords are tried:
//   X(KEYWORD, Name, file, second file or 0, lines)
// KEYWORD is what configuration line 1 names; Name gives the reader its
// name, Read<Name>DropFile; lines is a text layout's line count (every line
// up to it must be there), 0 for a binary layout. A new layout is a row
// here, its reader in dropfile.cpp and its writer in tools/install/ (the
// build fails without either), and, for a text layout, its line facts in
// tests/unit/dropfile_test.cpp (a test fails without them).
#define DOOR_DROP_LAYOUTS(X)                       \
    X(GAP, Gap, "DOOR.SYS", 0, 36)                 \
    X(PCB, Pcb, "PCBOARD.SYS", "USERS", 0)         \
    X(SF, Sf, "SFDOORS.DAT", 0, 24)                \
    X(RBBS, Rbbs, "DORINFO1.DEF", 0, 12)           \
    X(WC, Wc, "CALLINFO.BBS", 0, 35)               \
    X(TRIBBS, Tribbs, "TRIBBS.SYS", 0, 19)         \
    X(WWIV, Wwiv, "CHAIN.TXT", 0, 21)

#define DOOR_DROP_ID(keyword, name, file, second, lines) DROP_##keyword,
enum DropLayoutId { DOOR_DROP_LAYOUTS(DOOR_DROP_ID) DROP_LAYOUT_COUNT };
#undef DOOR_DROP_ID

struct DropLayoutRow {
    const char* keyword;
    const char* file;         // in dropFileDir
    const char* secondFile;   // also read, or 0
    uint8_t lines;            // 0: a binary layout
};

#define DOOR_DROP_ROW(keyword, name, file, second, lines) {#keyword, file, second, lines},
inline constexpr DropLayoutRow kDropLayouts[DROP_LAYOUT_COUNT] = {DOOR_DROP_LAYOUTS(DOOR_DROP_ROW)};
#undef DOOR_DROP_ROW

#define DOOR_DROP_READER(keyword, name, file, second, lines) void Read##name##DropFile();
DOOR_DROP_LAYOUTS(DOOR_DROP_READER)
#undef DOOR_DROP_READER

// Selects the reader by the BBS type keyword (exact, upper case). Returns
// false when the keyword is none of the table's.
bool ReadDropFileOfType(const char* bbsType);

// Copies a fixed-size field into text: NUL bytes add nothing, leading blanks
// go, trailing blanks go while more than one character is left. The result
// is cut to outSize - 1 characters.
void TrimSpaces(char* out, int outSize, const uint8_t* field, int fieldSize);

#endif
