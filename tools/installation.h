// Sample installations of the door on a host BBS: the directory tree and
// files a new installation needs (system record, MWORK files, node status
// file, door configuration, drop files, rules file), and the node status
// file shown as a table. Shared by the vrlainst tool and its tests.
//
// The installation directory is drive C:'s root as the door sees it:
//   SYSDAT1.DAT, MWORK\*.DAT ...   the host BBS's main directory (C:\)
//   NODEn\<drop file>              the drop file for the door's node n
//   VRLADOOR.CFG, <KIND>.CFG       door configurations (the first kind, each kind)
//   VRLAUSER.DAT                   the rules file, in the door's current directory
//   DEMO.BAT                       runs the door under DOS and reports its exit code
#ifndef TOOLS_INSTALLATION_H
#define TOOLS_INSTALLATION_H

#include "hostdata/hostfiles.h"
#include "hostdata/whoson.h"

#include <dirent.h>
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

// One node of the sample: who is on it and what the node is doing.
struct InstallNode {
    int node = 0;
    std::string name;
    int status = NS_AVAILABLE;
    int chatNode = 0;
};

struct InstallSpec {
    int nodes = 4;                 // records in the node status file, configuration line 7
    int full = 0;                  // configuration line 8; 0: the number of nodes
    int ownNode = 1;               // the door's node: drop file, NODEn directory
    std::string user = "Demo User";
    int level = 10;
    int minutes = 60;
    int comPort = 1;               // 0: a local caller in the drop file
    long baud = 19200;             // 0: a local caller in the drop file
    long lockedBaud = 0;           // configuration line 5
    std::string bbsName = "Vorla Demo BBS";
    std::string sysopName = "The Sysop";
    std::vector<InstallNode> callers;  // other nodes; one for ownNode replaces the default
    std::vector<std::string> drops;    // drop-file kinds; empty: TRIBBS; "LOCAL": none
    bool exampleRules = false;
};

// The seven drop-file kinds, as configuration line 1 names them.
inline const std::vector<std::string>& InstallDropKinds() {
    static const std::vector<std::string> kinds = {"GAP", "PCB", "SF", "RBBS", "WC", "TRIBBS", "WWIV"};
    return kinds;
}

inline std::string InstallUpper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
    return s;
}

// A status as a number 0 to 7 or a name (AVAILABLE, NOT_AVAILABLE, TRANSFER,
// MESSAGE, IN_DOOR, GROUP_CHAT, WAITING, CHATTING; any letter case, "-" for
// "_"); -1 when it is neither.
inline int InstallParseStatus(const std::string& text) {
    static const char* const names[NS_COUNT] = {"AVAILABLE", "NOT_AVAILABLE", "TRANSFER",   "MESSAGE",
                                                "IN_DOOR",   "GROUP_CHAT",    "WAITING",    "CHATTING"};
    std::string t = InstallUpper(text);
    for (char& c : t)
        if (c == '-') c = '_';
    for (int i = 0; i < NS_COUNT; i++)
        if (t == names[i]) return i;
    if (t.size() == 1 && t[0] >= '0' && t[0] < '0' + NS_COUNT) return t[0] - '0';
    return -1;
}

// Whole decimal number in [low, high], else false.
inline bool InstallParseNumber(const std::string& text, long low, long high, long* value) {
    if (text.empty() || text.size() > 9) return false;
    long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v < low || v > high) return false;
    *value = v;
    return true;
}

// "NODE:NAME:STATUS[:CHATNODE]". The name may be empty (nobody on the
// node) but holds no colon. An empty error means it parsed.
inline std::string InstallParseCaller(const std::string& text, int nodes, InstallNode* out) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t colon = text.find(':', start);
        parts.push_back(text.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    if (parts.size() < 3 || parts.size() > 4) return "--caller wants NODE:NAME:STATUS[:CHATNODE], not \"" + text + "\"";
    long node = 0, chat = 0;
    if (!InstallParseNumber(parts[0], 1, nodes, &node))
        return "--caller node \"" + parts[0] + "\" is not 1 to " + std::to_string(nodes);
    int status = InstallParseStatus(parts[2]);
    if (status < 0) return "--caller status \"" + parts[2] + "\" is not 0 to 7 or a status name";
    if (parts.size() == 4 && !InstallParseNumber(parts[3], 0, nodes, &chat))
        return "--caller chat node \"" + parts[3] + "\" is not 0 to " + std::to_string(nodes);
    out->node = (int)node;
    out->name = parts[1];
    out->status = status;
    out->chatNode = (int)chat;
    return "";
}

// ---- files ----------------------------------------------------------------

inline bool InstallWriteFile(const std::string& path, const std::string& bytes, std::string* error) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || fclose(f) != 0) {
        if (f) fclose(f);
        *error = "cannot write " + path + ": " + strerror(errno);
        return false;
    }
    return true;
}

inline bool InstallMakeDir(const std::string& path, std::string* error) {
    if (mkdir(path.c_str(), 0777) == 0 || errno == EEXIST) return true;
    *error = "cannot make directory " + path + ": " + strerror(errno);
    return false;
}

inline bool InstallReadFile(const std::string& path, std::string* bytes) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return false;
    bytes->clear();
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) bytes->append(buffer, n);
    fclose(f);
    return true;
}

// The entry of dir whose name matches name in any letter case, as DOS finds
// it; dir + "/" + name when there is none.
inline std::string InstallFindEntry(const std::string& dir, const std::string& name) {
    std::string found = dir + "/" + name;
    DIR* d = opendir(dir.c_str());
    if (!d) return found;
    while (struct dirent* e = readdir(d))
        if (strcasecmp(e->d_name, name.c_str()) == 0) {
            found = dir + "/" + e->d_name;
            break;
        }
    closedir(d);
    return found;
}

// ---- drop files -----------------------------------------------------------

inline std::string InstallLines(const std::vector<std::string>& lines) {
    std::string text;
    for (size_t i = 1; i < lines.size(); i++) text += lines[i] + "\r\n";
    return text;
}

// A text layout of `count` lines, numbered from 1, all "0" to begin with.
inline std::vector<std::string> InstallBlankLines(int count) { return std::vector<std::string>((size_t)count + 1, "0"); }

inline bool InstallLocalCaller(const InstallSpec& s) { return s.comPort == 0 || s.baud == 0; }

inline std::string InstallPortName(const InstallSpec& s) {
    return "COM" + std::to_string(InstallLocalCaller(s) ? 0 : s.comPort) + ":";
}

// The speed codes of the WC layout; -1 for a speed it has no code for.
inline int InstallWcSpeedCode(long baud) {
    static const long speeds[] = {2400, 300, 1200, 9600, 19200};
    if (baud == 0) return 5;
    for (int code = 0; code < 5; code++)
        if (speeds[code] == baud) return code;
    return -1;
}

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
inline InstallTribbsLines InstallTribbsFor(const InstallSpec& s) {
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

inline std::string InstallTribbsText(const InstallTribbsLines& t) {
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

struct InstallDropFile {
    std::string name;     // upper case, as DOS writes it
    std::string bytes;
};

// The drop files of one kind for the plan's caller. An empty list with an
// error when the caller cannot be described in that layout.
inline std::vector<InstallDropFile> InstallDropFiles(const std::string& kind, const InstallSpec& s,
                                                     std::string* error) {
    const bool local = InstallLocalCaller(s);
    const std::string baud = std::to_string(local ? 0 : s.baud);
    const std::string port = std::to_string(local ? 0 : s.comPort);
    const std::string node = std::to_string(s.ownNode);
    const std::string level = std::to_string(s.level);
    const std::string minutes = std::to_string(s.minutes);
    if (kind == "GAP") {
        std::vector<std::string> l = InstallBlankLines(36);
        l[1] = InstallPortName(s);
        l[2] = baud;
        l[4] = node;
        l[10] = s.user;
        l[15] = level;
        l[19] = minutes;
        l[20] = "GR";
        return {{"DOOR.SYS", InstallLines(l)}};
    }
    if (kind == "RBBS") {
        std::vector<std::string> l = InstallBlankLines(12);
        size_t blank = s.user.find(' ');
        l[4] = InstallPortName(s).substr(0, 4);
        l[5] = baud;
        l[7] = s.user.substr(0, blank);
        l[8] = blank == std::string::npos ? "" : s.user.substr(blank + 1);
        l[10] = "1";
        l[11] = level;
        l[12] = minutes;
        return {{"DORINFO1.DEF", InstallLines(l)}};
    }
    if (kind == "WC") {
        int code = InstallWcSpeedCode(local ? 0 : s.baud);
        if (code < 0) {
            *error = "CALLINFO.BBS has no speed code for " + baud + " bit/s (300, 1200, 2400, 9600, 19200)";
            return {};
        }
        std::vector<std::string> l = InstallBlankLines(35);
        l[1] = s.user;
        l[2] = std::to_string(code);
        l[4] = level;
        l[5] = minutes;
        l[6] = "COLOR";
        l[29] = InstallPortName(s).substr(0, 4);
        l[35] = node;
        return {{"CALLINFO.BBS", InstallLines(l)}};
    }
    if (kind == "SF") {
        std::vector<std::string> l = InstallBlankLines(24);
        l[2] = s.user;
        l[5] = baud;
        l[6] = port;
        l[7] = minutes;
        l[10] = "TRUE";
        l[11] = level;
        l[24] = node;
        return {{"SFDOORS.DAT", InstallLines(l)}};
    }
    if (kind == "WWIV") {
        std::vector<std::string> l = InstallBlankLines(21);
        l[3] = s.user;
        l[11] = level;
        l[14] = "1";
        l[16] = std::to_string(s.minutes * 60);
        l[20] = baud;
        l[21] = port;
        return {{"CHAIN.TXT", InstallLines(l)}};
    }
    if (kind == "TRIBBS") return {{"TRIBBS.SYS", InstallTribbsText(InstallTribbsFor(s))}};
    if (kind == "PCB") {
        std::string pcb(128, ' ');
        pcb[11] = 'Y';
        std::string speed = local ? "Local" : baud;
        pcb.replace(18, 5, (speed + "     ").substr(0, 5));
        pcb[23] = 1;    // the caller's record in USERS, little-endian
        pcb[24] = 0;
        pcb.replace(84, 25, (s.user + std::string(25, ' ')).substr(0, 25));
        pcb[109] = (char)(s.minutes & 0xFF);
        pcb[110] = (char)((s.minutes >> 8) & 0xFF);
        pcb[111] = (char)(int8_t)s.ownNode;
        pcb[125] = (char)('0' + (local ? 0 : s.comPort));
        std::string users(400, ' ');
        users[107] = (char)(uint8_t)s.level;
        return {{"PCBOARD.SYS", pcb}, {"USERS", users}};
    }
    *error = "unknown drop-file kind \"" + kind + "\" (GAP, PCB, SF, RBBS, WC, TRIBBS, WWIV or LOCAL)";
    return {};
}

// ---- the installation -----------------------------------------------------

// The host's files in MWORK that the door opens at start-up and never reads:
// empty is what a new BBS has.
const char* const kInstallMworkFiles[] = {"MCONF.DAT", "FAREA.DAT", "USERS.DAT", "USERS.SPM",
                                          "USERS.SPF", "USERS.IDX", "ALIAS.IDX"};

// TRIBBS.SYS for the installation's own caller.
inline std::string InstallTribbsSys(const InstallSpec& s) { return InstallTribbsText(InstallTribbsFor(s)); }

inline std::string InstallNodeDir(const InstallSpec& s) { return "NODE" + std::to_string(s.ownNode); }

// Eight lines; the host's main directory is the root of the drive the
// installation is seen as.
inline std::string InstallConfig(const std::string& kind, const InstallSpec& s) {
    int full = s.full ? s.full : s.nodes;
    return kind + "\r\nC:\\" + InstallNodeDir(s) + "\r\n" + s.bbsName + "\r\n" + s.sysopName + "\r\n" +
           std::to_string(s.lockedBaud) + "\r\nC:\\\r\n" + std::to_string(s.nodes) + "\r\n" +
           std::to_string(full) + "\r\n";
}

inline std::string InstallExampleRules() {
    // Level 10 callers may chat from 9AM to 5:59PM while the system is
    // busy; the demo caller, whose rule comes later, at any hour.
    return "LEVEL=10,9-17\r\nDEMO USER=0-23\r\n";
}

// A batch file for DOS (or DOSBox) that runs the door with its own
// arguments (the configuration file, then LOCAL or nothing) and says what
// the door's exit code means.
inline std::string InstallDemoBatch() {
    return "@ECHO OFF\r\n"
           "VRLADOOR.EXE %1 %2\r\n"
           "IF ERRORLEVEL 3 GOTO OTHER\r\n"
           "IF ERRORLEVEL 2 GOTO BBS\r\n"
           "IF ERRORLEVEL 1 GOTO FAILED\r\n"
           "ECHO Exit code 0: the chat program would start now.\r\n"
           "GOTO END\r\n"
           ":BBS\r\n"
           "ECHO Exit code 2: back to the BBS.\r\n"
           "GOTO END\r\n"
           ":FAILED\r\n"
           "ECHO Exit code 1: the door could not start.\r\n"
           "GOTO END\r\n"
           ":OTHER\r\n"
           "ECHO Exit code 3 or more: not one of the door's.\r\n"
           ":END\r\n";
}

inline WHOSONDATA InstallNodeRecord(const InstallNode& n) {
    WHOSONDATA r;
    memset(&r, 0, sizeof r);
    // The name field keeps its NUL: a longer name is cut.
    strncpy(r.userName, n.name.c_str(), WHOSON_NAME_SIZE - 1);
    r.status = (int16_t)n.status;
    r.chatNode = (int16_t)n.chatNode;
    return r;
}

// The node table of the plan: the door's own node holds its caller in
// another door (as the BBS leaves it while a door runs), the others are
// empty unless a caller is given for them.
inline std::vector<InstallNode> InstallNodeTable(const InstallSpec& s) {
    std::vector<InstallNode> table((size_t)s.nodes);
    for (int n = 1; n <= s.nodes; n++) table[(size_t)n - 1].node = n;
    if (s.ownNode >= 1 && s.ownNode <= s.nodes) {
        table[(size_t)s.ownNode - 1].name = s.user;
        table[(size_t)s.ownNode - 1].status = NS_IN_DOOR;
    }
    for (const InstallNode& c : s.callers)
        if (c.node >= 1 && c.node <= s.nodes) table[(size_t)c.node - 1] = c;
    return table;
}

inline std::string InstallCheckSpec(const InstallSpec& s) {
    if (s.nodes < 1 || s.nodes > 30) return "--nodes must be 1 to 30";
    if (s.ownNode < 1 || s.ownNode > s.nodes) return "--node must be 1 to the number of nodes";
    if (s.full < 0 || s.full > s.nodes) return "--full must be 1 to the number of nodes";
    if (s.comPort < 0 || s.comPort > 4) return "--com must be 0 to 4";
    for (const InstallNode& c : s.callers)
        if (c.node < 1 || c.node > s.nodes) return "--caller node " + std::to_string(c.node) + " is past --nodes";
    return "";
}

// Makes the installation in dir (created when missing). Refuses a
// directory that already holds a system file, so that an installation in
// use is never overwritten. Notes for the user (fields a layout cannot
// carry) go to *notes.
inline bool InstallMake(const std::string& dir, const InstallSpec& plan, std::string* error,
                        std::string* notes = nullptr) {
    InstallSpec s = plan;
    if (s.drops.empty()) s.drops.push_back("TRIBBS");
    for (std::string& k : s.drops) k = InstallUpper(k);
    *error = InstallCheckSpec(s);
    if (!error->empty()) return false;
    struct stat st;
    if (stat(InstallFindEntry(dir, "SYSDAT1.DAT").c_str(), &st) == 0) {
        *error = dir + " already holds an installation (SYSDAT1.DAT); remove it first";
        return false;
    }
    std::vector<InstallDropFile> dropFiles;
    std::string firstKind;
    for (const std::string& kind : s.drops) {
        if (kind == "LOCAL") continue;
        std::vector<InstallDropFile> files = InstallDropFiles(kind, s, error);
        if (files.empty()) return false;
        dropFiles.insert(dropFiles.end(), files.begin(), files.end());
        if (firstKind.empty()) firstKind = kind;
        if (notes && (kind == "RBBS" || kind == "WWIV") && s.ownNode != 1)
            *notes += "note: the " + kind + " drop file carries no node number; the door takes node 1\n";
    }
    if (firstKind.empty()) firstKind = "TRIBBS";

    const std::string mwork = dir + "/MWORK";
    const std::string nodeDir = dir + "/" + InstallNodeDir(s);
    if (!InstallMakeDir(dir, error) || !InstallMakeDir(mwork, error) || !InstallMakeDir(nodeDir, error))
        return false;

    bool ok = InstallWriteFile(dir + "/SYSDAT1.DAT", std::string(sizeof(SYSDAT1DATA), '\0'), error);
    for (const char* name : kInstallMworkFiles) ok = ok && InstallWriteFile(mwork + "/" + name, "", error);

    std::string whosOn;
    for (const InstallNode& n : InstallNodeTable(s)) {
        WHOSONDATA r = InstallNodeRecord(n);
        whosOn.append((const char*)&r, sizeof r);
    }
    ok = ok && InstallWriteFile(mwork + "/WHOSON.DAT", whosOn, error);

    for (const InstallDropFile& f : dropFiles) ok = ok && InstallWriteFile(nodeDir + "/" + f.name, f.bytes, error);
    ok = ok && InstallWriteFile(dir + "/VRLADOOR.CFG", InstallConfig(firstKind, s), error);
    for (const std::string& kind : s.drops)
        if (kind != "LOCAL") ok = ok && InstallWriteFile(dir + "/" + kind + ".CFG", InstallConfig(kind, s), error);
    ok = ok && InstallWriteFile(dir + "/VRLAUSER.DAT", s.exampleRules ? InstallExampleRules() : "", error);
    ok = ok && InstallWriteFile(dir + "/DEMO.BAT", InstallDemoBatch(), error);
    return ok;
}

// ---- the node status table ------------------------------------------------

inline std::string InstallStatusText(int status) {
    if (status >= 0 && status < NS_COUNT) return NodeStatusText[status];
    return "(status " + std::to_string(status) + ")";
}

// Bytes as a C string literal would write them, so that line ends and
// control characters in the ring stay visible on one row.
// The unread text of a node's ring: tail up to, not including, head.
inline std::string InstallUnread(const WHOSONDATA& r, bool* valid) {
    *valid = r.messageHead < WHOSON_RING_SIZE && r.messageTail < WHOSON_RING_SIZE;
    std::string text;
    if (!*valid) return text;
    for (unsigned i = r.messageTail; i != r.messageHead; i = (i + 1) % WHOSON_RING_SIZE)
        text += (char)r.messageRing[i];
    return text;
}

inline std::string InstallName(const WHOSONDATA& r) {
    return std::string(r.userName, strnlen(r.userName, WHOSON_NAME_SIZE));
}

// One byte of a ring as the table shows it.
inline std::string InstallEscapedByte(unsigned char c) {
    if (c == '\n') return "\\n";
    if (c == '\r') return "\\r";
    if (c == '\\') return "\\\\";
    if (c >= 0x20 && c < 0x7F) return std::string(1, (char)c);
    char hex[8];
    snprintf(hex, sizeof hex, "\\x%02X", c);
    return hex;
}

inline std::string InstallEscaped(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) out += InstallEscapedByte(c);
    return out;
}

enum { INSTALL_TABLE_WIDTH = 79, INSTALL_NAME_COLUMN = 30 };

// The unread text under its node's row: one line per message (each ends
// in a line end), quoted, and a message too long for the screen carried
// on under itself; an escape is never split.
inline void InstallAppendUnread(const std::string& unread, std::string* out) {
    const std::string first = "      unread: ", rest(first.size() + 1, ' ');
    size_t at = 0;
    while (at < unread.size()) {
        size_t end = unread.find('\n', at);
        end = end == std::string::npos ? unread.size() : end + 1;
        std::string line = first + "\"";
        for (size_t i = at; i < end; i++) {
            std::string unit = InstallEscapedByte((unsigned char)unread[i]);
            if (line.size() + unit.size() + 1 > INSTALL_TABLE_WIDTH) {
                *out += line + "\n";
                line = rest;
            }
            line += unit;
        }
        *out += line + "\"\n";
        at = end;
    }
}

// The node status file as a table that fits an 80-column terminal: one row
// per whole record, its unread messages under it.
inline std::string InstallShowTable(const std::string& whosOnBytes) {
    char line[512];
    std::string out = "Node  Name                            Status              Chat\n";
    size_t count = whosOnBytes.size() / sizeof(WHOSONDATA);
    for (size_t i = 0; i < count; i++) {
        WHOSONDATA r;
        memcpy(&r, whosOnBytes.data() + i * sizeof r, sizeof r);
        std::string name = InstallName(r);
        if (name.size() > INSTALL_NAME_COLUMN) name = name.substr(0, INSTALL_NAME_COLUMN - 3) + "...";
        bool valid;
        std::string unread = InstallUnread(r, &valid);
        snprintf(line, sizeof line, "%4zu  %-30s  %-18s  %4d", i + 1, name.empty() ? "-" : name.c_str(),
                 name.empty() ? "-" : InstallStatusText(r.status).c_str(), r.chatNode);
        out += line;
        out += "\n";
        if (!valid)
            out += "      (ring positions " + std::to_string(r.messageTail) + " to " + std::to_string(r.messageHead) +
                   " outside the ring)\n";
        else
            InstallAppendUnread(unread, &out);
    }
    if (whosOnBytes.size() % sizeof(WHOSONDATA))
        out += "(" + std::to_string(whosOnBytes.size() % sizeof(WHOSONDATA)) + " bytes after the last whole record)\n";
    return out;
}

// The table of dir's node status file; false with an error when it cannot
// be read.
inline bool InstallShow(const std::string& dir, std::string* table, std::string* error) {
    std::string path = InstallFindEntry(InstallFindEntry(dir, "MWORK"), "WHOSON.DAT");
    std::string bytes;
    if (!InstallReadFile(path, &bytes)) {
        *error = "cannot read " + path + ": " + strerror(errno);
        return false;
    }
    *table = InstallShowTable(bytes);
    return true;
}

#endif
