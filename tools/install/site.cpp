/*
 * Builds a sample installation on disk from a plan. InstallMake works on its own copy of the plan:
 * it checks the values, refuses a directory already in use, prepares the drop files in memory and
 * then creates directories and files. The other functions return text or records and leave the
 * disk alone. The first error ends the work and stays in *error.
 */
#include "tools/install/site.h"

#include "hostdata/hostfiles.h"
#include "tools/install/files.h"

#include <stdint.h>
#include <string.h>
#include <sys/stat.h>

std::string InstallTribbsSys(const InstallSpec& s) { return InstallTribbsText(InstallTribbsFor(s)); }

std::string InstallNodeDir(const InstallSpec& s) { return "NODE" + std::to_string(s.ownNode); }

// Lines in order: drop-file kind, node directory, BBS name, sysop, locked speed, main directory,
// node count, full count. InstallMake takes the node directory from InstallNodeDir too, so both
// name the same place.
std::string InstallConfig(const std::string& kind, const InstallSpec& s) {
    int full = s.full ? s.full : s.nodes;
    return kind + "\r\nC:\\" + InstallNodeDir(s) + "\r\n" + s.bbsName + "\r\n" + s.sysopName + "\r\n" +
           std::to_string(s.lockedBaud) + "\r\nC:\\\r\n" + std::to_string(s.nodes) + "\r\n" +
           std::to_string(full) + "\r\n";
}

std::string InstallExampleRules() {
    // Level 10 callers may chat from 9AM to 5:59PM while the system is
    // busy; the demo caller, whose rule comes later, at any hour.
    return "LEVEL=10,9-17\r\nDEMO USER=0-23\r\n";
}

// IF ERRORLEVEL n is true for n and anything higher, so the tests must run from 3 down to 1; with
// 1 first, exit code 2 would end at FAILED.
std::string InstallDemoBatch() {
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

WHOSONDATA InstallNodeRecord(const InstallNode& n) {
    WHOSONDATA r;
    // Clears the fields not set below and supplies the NUL that strncpy does not add to a name
    // that fills its limit.
    memset(&r, 0, sizeof r);
    // The name field keeps its NUL: a longer name is cut.
    strncpy(r.userName, n.name.c_str(), WHOSON_NAME_SIZE - 1);
    r.status = (int16_t)n.status;
    r.chatNode = (int16_t)n.chatNode;
    return r;
}

std::vector<InstallNode> InstallNodeTable(const InstallSpec& s) {
    std::vector<InstallNode> table((size_t)s.nodes);
    for (int n = 1; n <= s.nodes; n++) table[(size_t)n - 1].node = n;
    if (s.ownNode >= 1 && s.ownNode <= s.nodes) {
        table[(size_t)s.ownNode - 1].name = s.user;
        table[(size_t)s.ownNode - 1].status = NS_IN_DOOR;
    }
    // Of two callers given for the same node, the later one stays.
    for (const InstallNode& c : s.callers)
        if (c.node >= 1 && c.node <= s.nodes) table[(size_t)c.node - 1] = c;
    return table;
}

bool InstallMake(const std::string& dir, const InstallSpec& plan, std::string* error,
                 std::string* notes) {
    InstallSpec s = plan;
    if (s.drops.empty()) s.drops.push_back("TRIBBS");
    // The later comparisons with "LOCAL" and the table's keywords are exact, and the kind also
    // becomes a file name.
    for (std::string& k : s.drops) k = InstallUpper(k);
    *error = InstallCheckSpec(s);
    if (!error->empty()) return false;
    struct stat st;
    // The lookup ignores letter case, so sysdat1.dat counts too.
    if (stat(InstallFindEntry(dir, "SYSDAT1.DAT").c_str(), &st) == 0) {
        *error = dir + " already holds an installation (SYSDAT1.DAT); remove it first";
        return false;
    }
    // The drop files are built before the first directory is made, so a kind that cannot be
    // written leaves the disk untouched.
    std::vector<InstallDropFile> dropFiles;
    std::string firstKind;
    for (const std::string& kind : s.drops) {
        if (kind == "LOCAL") continue;
        std::vector<InstallDropFile> files = InstallDropFiles(kind, s, error, notes);
        if (files.empty()) return false;
        dropFiles.insert(dropFiles.end(), files.begin(), files.end());
        if (firstKind.empty()) firstKind = kind;
    }
    // With LOCAL alone no drop file is written, but VRLADOOR.CFG still needs a kind on its first
    // line.
    if (firstKind.empty()) firstKind = "TRIBBS";

    const std::string mwork = dir + "/MWORK";
    const std::string nodeDir = dir + "/" + InstallNodeDir(s);
    if (!InstallMakeDir(dir, error) || !InstallMakeDir(mwork, error) || !InstallMakeDir(nodeDir, error))
        return false;

    // From here on ok short-circuits: after a failed write the later ones are skipped, which keeps
    // its error.
    bool ok = InstallWriteFile(dir + "/SYSDAT1.DAT", std::string(sizeof(SYSDAT1DATA), '\0'), error);
    for (const char* name : kInstallMworkFiles) ok = ok && InstallWriteFile(mwork + "/" + name, "", error);

    std::string whosOn;
    // Records follow in node order without a header, so node n starts at (n - 1) *
    // sizeof(WHOSONDATA).
    for (const InstallNode& n : InstallNodeTable(s)) {
        WHOSONDATA r = InstallNodeRecord(n);
        whosOn.append((const char*)&r, sizeof r);
    }
    ok = ok && InstallWriteFile(mwork + "/WHOSON.DAT", whosOn, error);

    for (const InstallDropFile& f : dropFiles) ok = ok && InstallWriteFile(nodeDir + "/" + f.name, f.bytes, error);
    ok = ok && InstallWriteFile(dir + "/VRLADOOR.CFG", InstallConfig(firstKind, s), error);
    for (const std::string& kind : s.drops)
        if (kind != "LOCAL") ok = ok && InstallWriteFile(dir + "/" + kind + ".CFG", InstallConfig(kind, s), error);
    // Without example rules the file is still written, but empty.
    ok = ok && InstallWriteFile(dir + "/VRLAUSER.DAT", s.exampleRules ? InstallExampleRules() : "", error);
    ok = ok && InstallWriteFile(dir + "/DEMO.BAT", InstallDemoBatch(), error);
    return ok;
}
