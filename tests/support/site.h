// The test site: a host installation as the door's tests set it up, built
// in one place. The host's main directory is HOST (C:\HOST, the system
// record and MWORK\WHOSON.DAT in it); node n's configuration is NODEn.CFG
// in the root and its drop file NODEn\TRIBBS.SYS. A test changes the fields
// its case is about and takes the rest as they stand; the files come out as
// names with "/" (SimTempDir) or "\" (a DOSBox run) between directories.
//
// Tests that write a malformed or unusual file on purpose (a drop file cut
// short, over-long lines, a configuration of odd lines) write it
// themselves.
#ifndef TESTS_SUPPORT_SITE_H
#define TESTS_SUPPORT_SITE_H

#include "platform/sim/runner/run.h"
#include "tests/support/doorway_fixture.h"
#include "tools/installation.h"

#include <map>
#include <string>
#include <vector>

const char kSiteWhosOn[] = "HOST/MWORK/WHOSON.DAT";
const char kSiteSystemRecord[] = "HOST/SYSDAT1.DAT";

// The four nodes most tests use: ANN on node 1 and DAN on node 4
// available, BOB on node 2 (the caller's, in the door), node 3 empty.
inline std::vector<NodeFixture> SiteFourNodes() {
    return {{"ANN", NS_AVAILABLE}, {"BOB", NS_IN_DOOR}, {"", NS_AVAILABLE}, {"DAN", NS_AVAILABLE}};
}

// The door's configuration, line by line as the file holds them.
struct SiteConfig {
    std::string kind = "TRIBBS";      // 1: the drop file's kind
    std::string nodeDir = "C:\\NODE2";// 2: where the drop file is
    std::string bbsName = "The Test BBS";
    std::string sysop = "The Sysop";
    std::string locked = "0";         // 5: the locked port speed
    std::string mainDir = "C:\\HOST"; // 6: the host's main directory
    std::string maxNodes = "4";       // 7
    std::string full = "4";           // 8: nodes in use that make the system busy
    int lines = 8;                    // the file ends after this many (5, 7 or 8)

    std::string Text() const {
        const std::string all[] = {kind, nodeDir, bbsName, sysop, locked, mainDir, maxNodes, full};
        std::string text;
        for (int i = 0; i < lines && i < 8; i++) text += all[i] + "\r\n";
        return text;
    }
};

// Node n's configuration on a system of maxNodes nodes.
inline std::string SiteConfigText(int node, const std::string& maxNodes = "4", const std::string& full = "4") {
    SiteConfig c;
    c.nodeDir = "C:\\NODE" + std::to_string(node);
    c.maxNodes = maxNodes;
    c.full = full;
    return c.Text();
}

// The caller's TRIBBS.SYS: the name on node n, level 10, colour, 30
// minutes left, COM1 at 19200. Fields a case is about are set on the lines.
inline InstallTribbsLines SiteCaller(const std::string& name, int node) {
    InstallTribbsLines t;
    t.user = name;
    t.minutes = 30;
    t.node = node;
    return t;
}

inline std::string SiteTribbsSys(const std::string& name, int node) {
    return InstallTribbsText(SiteCaller(name, node));
}

// A caller at the console, as a BBS writes one: port 0 and speed 0.
inline InstallTribbsLines SiteLocal(InstallTribbsLines t) {
    t.port = 0;
    t.baud = 0;
    return t;
}

// A whole site: the node status file, and for each door node its
// configuration and its caller's drop file (the caller is the node's record
// unless a name is given).
struct TestSite {
    std::vector<NodeFixture> nodes = SiteFourNodes();
    std::vector<int> doorNodes = {2};
    SiteConfig config;                              // every door node's, its own line 2
    InstallTribbsLines caller = SiteCaller("", 0);  // name and node filled in for each door node
    std::string callerName;                         // "": the node record's name
    std::string rules;                              // VRLAUSER.DAT; "" for none
    std::map<std::string, std::string> extra;       // further files or ones in their place, by "/" name

    std::string WhosOn() const { return NodeFileBytes(nodes); }
    std::string Record(int node) const { return RecordOf(WhosOn(), node); }

    SiteConfig Config(int node) const {
        SiteConfig c = config;
        c.nodeDir = "C:\\NODE" + std::to_string(node);
        return c;
    }
    InstallTribbsLines Caller(int node) const {
        InstallTribbsLines t = caller;
        t.user = !callerName.empty() || node > (int)nodes.size() ? callerName : nodes[(size_t)node - 1].name;
        t.node = node;
        return t;
    }

    // Every file by name, "/" between directories.
    std::map<std::string, std::string> Files() const {
        std::map<std::string, std::string> files;
        files[kSiteSystemRecord] = std::string(4096, 'S');
        files[kSiteWhosOn] = WhosOn();
        for (int node : doorNodes) {
            const std::string name = "NODE" + std::to_string(node);
            files[name + ".CFG"] = Config(node).Text();
            files[name + "/TRIBBS.SYS"] = InstallTribbsText(Caller(node));
        }
        if (!rules.empty()) files["VRLAUSER.DAT"] = rules;
        for (const auto& f : extra) files[f.first] = f.second;
        return files;
    }
    // The same with "\" between directories, for a DOSBox run.
    std::map<std::string, std::string> DosFiles() const {
        std::map<std::string, std::string> files;
        for (const auto& f : Files()) {
            std::string name = f.first;
            for (char& c : name)
                if (c == '/') c = '\\';
            files[name] = f.second;
        }
        return files;
    }
    void WriteTo(const SimTempDir& dir) const {
        for (const auto& f : Files()) dir.Write(f.first, f.second);
    }
};

#endif
