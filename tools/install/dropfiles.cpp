/*
 * Turns the caller of an installation plan into the bytes of the drop files. InstallDropFiles
 * looks the keyword up in the door's layout table and calls the writer at the same index. The text
 * writers start from numbered lines of "0", replace those they have a value for and join them,
 * while the PCB writer fills two binary records by offset. Nothing touches the disk here: the
 * result is a list of names and bytes, and an empty list means that *error holds the reason.
 */
#include "tools/install/dropfiles.h"

#include "door/dropfile.h"

#include <stdint.h>

// Index 0 is skipped, so an index is the line number of the layout; the last line ends in CR LF
// like the others.
std::string InstallLines(const std::vector<std::string>& lines) {
    std::string text;
    for (size_t i = 1; i < lines.size(); i++) text += lines[i] + "\r\n";
    return text;
}

// One element more than count, because index 0 stands unused: 19 gives indexes 0 to 19.
std::vector<std::string> InstallBlankLines(int count) { return std::vector<std::string>((size_t)count + 1, "0"); }

// Either zero is enough: port 1 with speed 0 is a local caller too, and InstallTribbsFor then
// zeroes both.
bool InstallLocalCaller(const InstallSpec& s) { return s.comPort == 0 || s.baud == 0; }

std::string InstallPortName(const InstallSpec& s) {
    return "COM" + std::to_string(InstallLocalCaller(s) ? 0 : s.comPort) + ":";
}

// The code is the position in the table, so 2400 gives 0 and 19200 gives 4; speed 0, the local
// caller, gives 5.
int InstallWcSpeedCode(long baud) {
    static const long speeds[] = {2400, 300, 1200, 9600, 19200};
    if (baud == 0) return 5;
    for (int code = 0; code < 5; code++)
        if (speeds[code] == baud) return code;
    return -1;
}

InstallTribbsLines InstallTribbsFor(const InstallSpec& s) {
    const bool local = InstallLocalCaller(s);
    InstallTribbsLines t;
    t.user = s.user;
    t.level = s.level;
    t.minutes = s.minutes;
    t.node = s.ownNode;
    t.port = local ? 0 : s.comPort;
    t.baud = local ? 0 : s.baud;
    return t;
}

std::string InstallTribbsText(const InstallTribbsLines& t) {
    std::vector<std::string> l = InstallBlankLines(19);
    l[2] = t.user;
    l[4] = std::to_string(t.level);
    l[6] = t.color;
    l[7] = std::to_string(t.minutes);
    l[11] = std::to_string(t.node);
    l[12] = std::to_string(t.port);
    l[13] = std::to_string(t.baud);
    for (const auto& other : t.otherLines) {
        if (other.first >= (int)l.size()) l.resize((size_t)other.first + 1, "0");
        l[(size_t)other.first] = other.second;
    }
    return InstallLines(l);
}

namespace {

// The row's file and line count, as the door reads them.
const DropLayoutRow& Row(DropLayoutId id) { return kDropLayouts[id]; }

std::vector<std::string> BlankLinesOf(DropLayoutId id) { return InstallBlankLines(Row(id).lines); }

// What every text writer takes from the plan: a local caller has port 0
// and speed 0.
struct PlanTexts {
    std::string baud, port, node, level, minutes;
    explicit PlanTexts(const InstallSpec& s)
        : baud(std::to_string(InstallLocalCaller(s) ? 0 : s.baud)),
          port(std::to_string(InstallLocalCaller(s) ? 0 : s.comPort)),
          node(std::to_string(s.ownNode)),
          level(std::to_string(s.level)),
          minutes(std::to_string(s.minutes)) {}
};

// A layout that carries no node number: the door takes node 1.
void NoteNodeOne(const char* keyword, const InstallSpec& s, std::string* notes) {
    if (notes && s.ownNode != 1)
        *notes += std::string("note: the ") + keyword + " drop file carries no node number; the door takes node 1\n";
}

std::vector<InstallDropFile> InstallGapDrop(const InstallSpec& s, std::string*, std::string*) {
    PlanTexts t(s);
    std::vector<std::string> l = BlankLinesOf(DROP_GAP);
    l[1] = InstallPortName(s);
    l[2] = t.baud;
    l[4] = t.node;
    l[10] = s.user;
    l[15] = t.level;
    l[19] = t.minutes;
    l[20] = "GR";
    return {{Row(DROP_GAP).file, InstallLines(l)}};
}

std::vector<InstallDropFile> InstallRbbsDrop(const InstallSpec& s, std::string*, std::string* notes) {
    PlanTexts t(s);
    std::vector<std::string> l = BlankLinesOf(DROP_RBBS);
    size_t blank = s.user.find(' ');
    l[4] = InstallPortName(s).substr(0, 4);
    l[5] = t.baud;
    l[7] = s.user.substr(0, blank);
    l[8] = blank == std::string::npos ? "" : s.user.substr(blank + 1);
    l[10] = "1";
    l[11] = t.level;
    l[12] = t.minutes;
    NoteNodeOne(Row(DROP_RBBS).keyword, s, notes);
    return {{Row(DROP_RBBS).file, InstallLines(l)}};
}

std::vector<InstallDropFile> InstallWcDrop(const InstallSpec& s, std::string* error, std::string*) {
    PlanTexts t(s);
    // A local caller is looked up as speed 0, so a planned speed without a code is an error for a
    // remote caller only.
    int code = InstallWcSpeedCode(InstallLocalCaller(s) ? 0 : s.baud);
    if (code < 0) {
        *error = std::string(Row(DROP_WC).file) + " has no speed code for " + t.baud +
                 " bit/s (300, 1200, 2400, 9600, 19200)";
        return {};
    }
    std::vector<std::string> l = BlankLinesOf(DROP_WC);
    l[1] = s.user;
    l[2] = std::to_string(code);
    l[4] = t.level;
    l[5] = t.minutes;
    l[6] = "COLOR";
    l[29] = InstallPortName(s).substr(0, 4);
    l[35] = t.node;
    return {{Row(DROP_WC).file, InstallLines(l)}};
}

std::vector<InstallDropFile> InstallSfDrop(const InstallSpec& s, std::string*, std::string*) {
    PlanTexts t(s);
    std::vector<std::string> l = BlankLinesOf(DROP_SF);
    l[2] = s.user;
    l[5] = t.baud;
    l[6] = t.port;
    l[7] = t.minutes;
    l[10] = "TRUE";
    l[11] = t.level;
    l[24] = t.node;
    return {{Row(DROP_SF).file, InstallLines(l)}};
}

std::vector<InstallDropFile> InstallWwivDrop(const InstallSpec& s, std::string*, std::string* notes) {
    PlanTexts t(s);
    std::vector<std::string> l = BlankLinesOf(DROP_WWIV);
    l[3] = s.user;
    l[11] = t.level;
    l[14] = "1";
    // This layout takes the time left in seconds: 60 minutes become 3600.
    l[16] = std::to_string(s.minutes * 60);
    l[20] = t.baud;
    l[21] = t.port;
    NoteNodeOne(Row(DROP_WWIV).keyword, s, notes);
    return {{Row(DROP_WWIV).file, InstallLines(l)}};
}

std::vector<InstallDropFile> InstallTribbsDrop(const InstallSpec& s, std::string*, std::string*) {
    return {{Row(DROP_TRIBBS).file, InstallTribbsText(InstallTribbsFor(s))}};
}

std::vector<InstallDropFile> InstallPcbDrop(const InstallSpec& s, std::string*, std::string*) {
    const bool local = InstallLocalCaller(s);
    // Offsets count from 0 in a record of 128 bytes. Each replace puts in as many characters as it
    // takes out, or the fields behind it would shift.
    std::string pcb(128, ' ');
    pcb[11] = 'Y';
    std::string speed = local ? "Local" : std::to_string(s.baud);
    pcb.replace(18, 5, (speed + "     ").substr(0, 5));
    pcb[23] = 1;    // the caller's record in USERS, little-endian
    pcb[24] = 0;
    pcb.replace(84, 25, (s.user + std::string(25, ' ')).substr(0, 25));
    // Low byte first: 300 minutes are stored as 0x2C, 0x01.
    pcb[109] = (char)(s.minutes & 0xFF);
    pcb[110] = (char)((s.minutes >> 8) & 0xFF);
    pcb[111] = (char)(int8_t)s.ownNode;
    pcb[125] = (char)('0' + (local ? 0 : s.comPort));
    // This single record is the record 1 that offsets 23 and 24 of the first file point to.
    std::string users(400, ' ');
    users[107] = (char)(uint8_t)s.level;
    return {{Row(DROP_PCB).file, pcb}, {Row(DROP_PCB).secondFile, users}};
}

using DropWriter = std::vector<InstallDropFile> (*)(const InstallSpec&, std::string* error, std::string* notes);

// One writer a row of the door's table, in its order: a row without a
// writer does not compile.
#define INSTALL_WRITER(keyword, name, file, second, lines) Install##name##Drop,
// InstallDropFiles uses one id for this array and kDropLayouts, so both must keep the same order.
const DropWriter kWriters[DROP_LAYOUT_COUNT] = {DOOR_DROP_LAYOUTS(INSTALL_WRITER)};
#undef INSTALL_WRITER

}  // namespace

// The keyword must match in letter case too, so InstallMake converts the kinds to upper case
// first. error must not be null; it is left alone on success.
std::vector<InstallDropFile> InstallDropFiles(const std::string& kind, const InstallSpec& s,
                                              std::string* error, std::string* notes) {
    for (int id = 0; id < DROP_LAYOUT_COUNT; id++)
        if (kind == kDropLayouts[id].keyword) return kWriters[id](s, error, notes);
    *error = "unknown drop-file kind \"" + kind + "\" (" + InstallDropKindList(", ") + " or LOCAL)";
    return {};
}
