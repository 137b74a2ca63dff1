// Helpers shared by the DOSBox tests of the door kit's layers: the DOS test
// tools as files to place beside the program, and the local screen as
// KITDUMP.EXE or KITSNAP.EXE wrote it (4000 bytes of page 0, then the
// cursor's row and column, 0-based).
#ifndef TESTS_DOSBOX_KIT_SUPPORT_H
#define TESTS_DOSBOX_KIT_SUPPORT_H

#include "tests/dosbox/harness.h"

#include <fstream>
#include <sstream>
#include <string>

namespace kit {

// The bytes of a built DOS test tool (lower-case name in build/dos/tools/).
inline std::string ToolBytes(const std::string& name) {
    std::ifstream in(dosbox::DosBuildDir() + "/tools/" + name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Screen {
    std::string cells;   // 4000 bytes: character, attribute, row by row
    int cursorRow = 0;   // 1-based, as the screen layer counts
    int cursorCol = 0;

    bool Valid() const { return cells.size() == 4000; }
    char Char(int row, int col) const { return cells[((row - 1) * 80 + col - 1) * 2]; }
    uint8_t Attr(int row, int col) const { return (uint8_t)cells[((row - 1) * 80 + col - 1) * 2 + 1]; }
    std::string Row(int row) const {
        std::string text;
        for (int col = 1; col <= 80; ++col) text += Char(row, col);
        return text;
    }
    // The row's text without its trailing blanks.
    std::string Text(int row) const {
        std::string text = Row(row);
        return text.substr(0, text.find_last_not_of(' ') + 1);
    }
    std::string Attrs(int row) const {
        std::string attrs;
        for (int col = 1; col <= 80; ++col) attrs += (char)Attr(row, col);
        return attrs;
    }
};

inline Screen ParseScreen(const std::string& dump) {
    Screen s;
    if (dump.size() != 4002) return s;
    s.cells = dump.substr(0, 4000);
    s.cursorRow = (uint8_t)dump[4000] + 1;
    s.cursorCol = (uint8_t)dump[4001] + 1;
    return s;
}

}  // namespace kit

#endif
