/*
 * Builds the bytes of each drop-file kind in memory from a plan; nothing here touches the disk.
 * The text layouts start as a list of "0" lines, get the fields the layout needs at their line
 * numbers, and are joined by InstallLines. PCB is the exception, with two binary records filled at
 * fixed offsets. All kinds share one rule for a local caller, so port and speed are always zeroed
 * together.
 */
#include "tools/install/dropfiles.h"

#include <stdint.h>

// Element 0 is skipped so that an index equals its line number: a vector of 20 elements gives 19
// lines, each ending in CR LF.
std::string InstallLines(const std::vector<std::string>& lines) {
    std::string text;
    for (size_t i = 1; i < lines.size(); i++) text += lines[i] + "\r\n";
    return text;
}

std::vector<std::string> InstallBlankLines(int count) { return std::vector<std::string>((size_t)count + 1, "0"); }

// Either zero is enough: a plan with port 1 and speed 0 is written as port 0, speed 0.
bool InstallLocalCaller(const InstallSpec& s) { return s.comPort == 0 || s.baud == 0; }

std::string InstallPortName(const InstallSpec& s) {
    // A local caller gets "COM0:". The RBBS and WC layouts keep the first four characters, which
    // drops just the colon while the port has one digit.
    return "COM" + std::to_string(InstallLocalCaller(s) ? 0 : s.comPort) + ":";
}

int InstallWcSpeedCode(long baud) {
    // The index is the speed code, so the order matters: 2400 gives 0 and 19200 gives 4. A local
    // caller's 0 is handled apart, as code 5.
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

std::vector<InstallDropFile> InstallDropFiles(const std::string& kind, const InstallSpec& s,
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
        // "Demo User" has its blank at 4 and splits into "Demo" and "User". Without a blank,
        // substr takes the whole name as the first name and the last name is an empty line.
        l[7] = s.user.substr(0, blank);
        l[8] = blank == std::string::npos ? "" : s.user.substr(blank + 1);
        l[10] = "1";
        l[11] = level;
        l[12] = minutes;
        return {{"DORINFO1.DEF", InstallLines(l)}};
    }
    if (kind == "WC") {
        // Looked up before any line is built, since a speed outside the table makes the whole
        // layout impossible and the caller gets an empty list.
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
        // This layout takes the time left in seconds: 60 minutes become 3600.
        l[16] = std::to_string(s.minutes * 60);
        l[20] = baud;
        l[21] = port;
        return {{"CHAIN.TXT", InstallLines(l)}};
    }
    if (kind == "TRIBBS") return {{"TRIBBS.SYS", InstallTribbsText(InstallTribbsFor(s))}};
    if (kind == "PCB") {
        // Offsets count from 0 and there are no line ends. Each replace below puts in exactly as
        // many characters as it takes out, so the record stays 128 bytes and later offsets hold.
        std::string pcb(128, ' ');
        pcb[11] = 'Y';
        std::string speed = local ? "Local" : baud;
        // Padded with blanks and cut to five characters: 2400 gets one blank, "Local" fits
        // exactly.
        pcb.replace(18, 5, (speed + "     ").substr(0, 5));
        pcb[23] = 1;    // the caller's record in USERS, little-endian
        pcb[24] = 0;
        pcb.replace(84, 25, (s.user + std::string(25, ' ')).substr(0, 25));
        // Low byte first: 300 minutes is 0x012C, stored as 0x2C and then 0x01.
        pcb[109] = (char)(s.minutes & 0xFF);
        pcb[110] = (char)((s.minutes >> 8) & 0xFF);
        // The node is a binary byte, while the port below is a digit character.
        pcb[111] = (char)(int8_t)s.ownNode;
        pcb[125] = (char)('0' + (local ? 0 : s.comPort));
        // A single record is enough, as the record number stored above is 1. The level travels
        // here and not in PCBOARD.SYS.
        std::string users(400, ' ');
        users[107] = (char)(uint8_t)s.level;
        return {{"PCBOARD.SYS", pcb}, {"USERS", users}};
    }
    *error = "unknown drop-file kind \"" + kind + "\" (GAP, PCB, SF, RBBS, WC, TRIBBS, WWIV or LOCAL)";
    return {};
}
