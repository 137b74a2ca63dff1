// Helpers shared by the DOSBox tests of the door kit's layers: the DOS test
// tools as files to place beside the program, and the local screen as
// KITDUMP.EXE or KITSNAP.EXE wrote it (4000 bytes of page 0, then the
// cursor's row and column, 0-based).
#ifndef TESTS_DOSBOX_KIT_SUPPORT_H
#define TESTS_DOSBOX_KIT_SUPPORT_H

#include "tests/support/dosbox_harness.h"
#include "tools/installation.h"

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

// A call as the kit tools take it: the configuration file NODE.CFG (the
// first five lines: drop-file type and directory, two unused, the locked
// rate) and a TRIBBS.SYS for the caller BOB on node 1.
struct Call {
    bool colour = true;
    int minutes = 30;
    int port = 1;
    long rate = 115200;
    long lockedRate = 0;
};

inline void AddCall(const Call& call, dosbox::RunSpec* plan) {
    plan->files["NODE.CFG"] = "TRIBBS\r\nC:\\NODE1\r\nKit BBS\r\nSysop\r\n" +
                              std::to_string(call.lockedRate) + "\r\n";
    InstallTribbsLines drop;
    drop.user = "BOB";
    drop.color = call.colour ? "Y" : "N";
    drop.minutes = call.minutes;
    drop.node = 1;
    drop.port = call.port;
    drop.baud = call.rate;
    plan->files["NODE1\\TRIBBS.SYS"] = InstallTribbsText(drop);
}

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
