// DOSBox instances on one installation, one per node, as many multi-node
// BBSes run today: no sharing module, so the door's node lock (a
// directory) is all that keeps the node records whole. Two callers choose
// group chat at the same moment, a few times over, while nodes 3 and 4
// have callers who only receive; and three nodes meet a lock left behind.
// There is no rules file yet: every node makes or finds it as it starts.
#include "tests/support/dosbox_harness.h"
#include "tests/support/doorway_fixture.h"
#include "tests/support/site.h"
#include "tools/installation.h"

#include <unistd.h>

#include <string>
#include <vector>

namespace {

enum { NODES = 4 };
// The previous release's door (its node lock an empty directory), built
// from its commit by make (build/dos/tools/vrlaold.exe).
const char kOldDoor[] = "vrlaold.exe";
int pagers = 2;   // nodes 1 to pagers page; the rest only receive

std::string Name(int node) { return (node <= pagers ? "PAGER" : "LISTENER") + std::to_string(node); }
std::string Notice(int node) { return Name(node) + " on node " + std::to_string(node) + " just entered chat!\n"; }

// No colour.
std::string TribbsSys(int node) {
    InstallTribbsLines t = SiteCaller(Name(node), node);
    t.color = "N";
    return InstallTribbsText(t);
}

// How often text occurs in the ring from 0 to the head.
int Count(const std::string& record, const std::string& text) {
    std::string ring = record.substr(OFF_RING, GetLe16(record, OFF_HEAD));
    int n = 0;
    for (size_t at = ring.find(text); at != std::string::npos; at = ring.find(text, at + 1)) n++;
    return n;
}

// One trial: every pager's instance runs the batch lines `before`, then
// the door; all choose group chat at the same moment. Checks every ring
// and status, and returns the log the nodes wrote together.
std::string GroupChatTogether(const std::vector<std::string>& before, double seconds,
                              const std::string& mainDir = "C:\\HOST", int oldNode = 0) {
    const std::string host = mainDir.substr(3) + "\\";   // the main directory from C:\ on
    std::vector<NodeFixture> nodes;
    for (int n = 1; n <= NODES; n++) nodes.push_back({Name(n), NS_AVAILABLE});
    const std::string was = NodeFileBytes(nodes);
    std::vector<dosbox::RunSpec> plans;
    for (int p = 1; p <= pagers; p++) {
        dosbox::RunSpec plan;
        if (p == oldNode) plan.program = kOldDoor;
        plan.commandLine = "NODE" + std::to_string(p) + ".CFG";
        SiteConfig config;
        config.nodeDir = "C:\\NODE" + std::to_string(p);
        config.mainDir = mainDir;
        plan.files = {{host + "SYSDAT1.DAT", std::string(4096, 'S')},
                      {host + "MWORK\\WHOSON.DAT", was},
                      {"NODE" + std::to_string(p) + ".CFG", config.Text()},
                      {"NODE" + std::to_string(p) + "\\TRIBBS.SYS", TribbsSys(p)}};
        plan.before = before;
        plan.withCaller = true;
        dosbox::CallerStep go;
        go.waitFor = "to quit: ";
        go.send = "G\r";
        go.together = true;
        plan.caller = {go};
        plan.timeLimitSeconds = seconds;
        plan.cycles = "auto";
        plans.push_back(plan);
    }
    std::vector<dosbox::RunResult> runs = dosbox::RunTogether(plans);
    for (const dosbox::RunResult& r : runs) {
        EXPECT_TRUE(r.Ran()) << r.Describe();
        EXPECT_EQ(0, r.exitCode) << r.Describe();
        EXPECT_NE(std::string::npos, r.received.find("Loading the Vorla program.")) << r.Describe();
    }
    if (runs.empty() || !runs[0].files.count(host + "MWORK\\WHOSON.DAT")) return "no node file";
    const std::string after = runs[0].files.at(host + "MWORK\\WHOSON.DAT");
    EXPECT_EQ(was.size(), after.size());
    if (was.size() != after.size()) return "";
    for (int n = 1; n <= NODES; n++) {
        SCOPED_TRACE("node " + std::to_string(n));
        const std::string now = RecordOf(after, n);
        int written = 0;
        for (int p = 1; p <= pagers; p++) {
            if (p == n) continue;
            int times = Count(now, Notice(p));
            // A listener hears every pager; a pager hears another one when
            // that one found it still available, and never twice.
            if (n > pagers) EXPECT_EQ(1, times) << Notice(p);
            else EXPECT_LE(times, 1) << Notice(p);
            written += times * (int)Notice(p).size();
        }
        EXPECT_EQ(written, GetLe16(now, OFF_HEAD)) << "the ring holds only whole notices";
        EXPECT_EQ(n <= pagers ? NS_GROUP_CHAT : NS_AVAILABLE, GetLe16(now, OFF_STATUS));
    }
    EXPECT_EQ("", runs[0].files.at("VRLAUSER.DAT"));
    return runs[0].files.count("VRLAERR.LOG") ? runs[0].files.at("VRLAERR.LOG") : "";
}

TEST(MultiNode, TwoInstancesGroupChattingAtOnceLoseNothing) {
    pagers = 2;
    for (int trial = 1; trial <= 5; trial++) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        EXPECT_EQ("", GroupChatTogether({}, 40));
    }
}

// Three instances start over a lock left behind, by an older door (an
// empty directory) or by node 4 killed inside its update (its marker in
// it, in this release's form or the one before): all three wait for it
// together, exactly one breaks it, and nothing is lost. Every instance
// makes the directory before its door starts; the first make stands, the
// others find it there.
TEST(MultiNode, ThreeInstancesMeetingALockLeftBehindBreakItOnce) {
    pagers = 3;
    const std::vector<std::string> leftBehind[] = {
        {"MD HOST\\MWORK\\VRLADOOR.LCK"},
        {"MD HOST\\MWORK\\VRLADOOR.LCK", "MD HOST\\MWORK\\VRLADOOR.LCK\\NODE004.1"},
        {"MD HOST\\MWORK\\VRLADOOR.LCK", "MD HOST\\MWORK\\VRLADOOR.LCK\\004"},
    };
    for (const std::vector<std::string>& before : leftBehind) {
        SCOPED_TRACE(before.back());
        EXPECT_EQ("Lock C:\\HOST\\MWORK\\VRLADOOR.LCK broken after 30 s.\r\n", GroupChatTogether(before, 75));
    }
}

// A main directory of 59 characters: the lock and its marker fit the 79
// characters DOSBox takes, but DOSBox lists no directory by a pattern that
// long, so each node takes the lock in the main directory (logged once a
// run) and nothing is lost.
TEST(MultiNode, TwoInstancesWithA59CharacterMainDirectoryLoseNothing) {
    pagers = 2;
    std::string main = "C:\\VRLADOOR";
    while (main.size() + 9 <= 59) main += "\\ABCDEFGH";
    main += "\\" + std::string(59 - main.size() - 1, 'Z');
    ASSERT_EQ(59u, main.size());
    const std::string used = "Lock " + main + "\\VRLADOOR.LCK used: MWORK holds none.\r\n";
    EXPECT_EQ(used + used, GroupChatTogether({}, 40, main));
}

// During an upgrade: two nodes of this release and one of the previous
// one page group chat at the same moment, a few times over: both make the
// same lock directory, so nothing is lost and nothing is broken.
TEST(MultiNode, OldAndNewDoorsGroupChattingAtOnceLoseNothing) {
    if (access((dosbox::DosBuildDir() + "/tools/" + kOldDoor).c_str(), R_OK) != 0)
        GTEST_SKIP() << "the previous release's door is not built (make build/dos/tools/vrlaold.exe)";
    pagers = 3;
    for (int trial = 1; trial <= 3; trial++) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        EXPECT_EQ("", GroupChatTogether({}, 45, "C:\\HOST", 3));
    }
}

}  // namespace
