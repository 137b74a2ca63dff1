// Drop files: each layout of the door's table (door/dropfile.h) written for
// a plan's caller, and TRIBBS.SYS line by line for tests that need odd lines.
#ifndef TOOLS_INSTALL_DROPFILES_H
#define TOOLS_INSTALL_DROPFILES_H

#include "tools/install/args.h"

#include <string>
#include <utility>
#include <vector>

std::string InstallLines(const std::vector<std::string>& lines);

// A text layout of `count` lines, numbered from 1, all "0" to begin with.
std::vector<std::string> InstallBlankLines(int count);

bool InstallLocalCaller(const InstallSpec& s);

std::string InstallPortName(const InstallSpec& s);

// The speed codes of the WC layout; -1 for a speed it has no code for.
int InstallWcSpeedCode(long baud);

// The lines of a TRIBBS.SYS, the drop file most tests use. The door reads
// the caller's name (line 2), level (4), ANSI colour "Y" or "N" (6), minutes
// left (7), node (11), port (12) and speed (13); every other line is "0"
// unless `otherLines` gives it. Port and speed are written as they stand,
// so a test can give a port without a speed, which a BBS never writes.
struct InstallTribbsLines {
    std::string user = "Demo User";
    int level = 10;
    std::string color = "Y";
    int minutes = 60;
    int node = 1;
    int port = 1;
    long baud = 19200;
    std::vector<std::pair<int, std::string>> otherLines;  // a number past 19 lengthens the file
};

// The lines for the plan's caller: a local caller has port 0 and speed 0.
InstallTribbsLines InstallTribbsFor(const InstallSpec& s);

std::string InstallTribbsText(const InstallTribbsLines& t);

struct InstallDropFile {
    std::string name;     // upper case, as DOS writes it
    std::string bytes;
};

// The drop files of one kind (a keyword of the door's table) for the plan's
// caller, with a line in *notes (when given) for what the door will take
// otherwise than planned. An empty list with an error when the kind is
// unknown or the caller cannot be described in that layout.
std::vector<InstallDropFile> InstallDropFiles(const std::string& kind, const InstallSpec& s,
                                              std::string* error, std::string* notes = nullptr);

#endif
