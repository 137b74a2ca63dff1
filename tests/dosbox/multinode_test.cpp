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

#include <string>
#include <vector>

namespace {

enum { NODES = 4 };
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
std::string GroupChatTogether(const std::vector<std::string>& before, double seconds) {
    std::vector<NodeFixture> nodes;
    for (int n = 1; n <= NODES; n++) nodes.push_back({Name(n), NS_AVAILABLE});
    const std::string was = NodeFileBytes(nodes);
    std::vector<dosbox::RunSpec> plans;
    for (int p = 1; p <= pagers; p++) {
        dosbox::RunSpec plan;
        plan.commandLine = "NODE" + std::to_string(p) + ".CFG";
        plan.files = {{"HOST\\SYSDAT1.DAT", std::string(4096, 'S')},
                      {"HOST\\MWORK\\WHOSON.DAT", was},
                      {"NODE" + std::to_string(p) + ".CFG", SiteConfigText(p)},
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
    if (runs.empty() || !runs[0].files.count("HOST\\MWORK\\WHOSON.DAT")) return "no node file";
    const std::string after = runs[0].files.at("HOST\\MWORK\\WHOSON.DAT");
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
// it): all three wait for it together, exactly one breaks it, and nothing
// is lost. Every instance makes the directory before its door starts; the
// first make stands, the others find it there.
TEST(MultiNode, ThreeInstancesMeetingALockLeftBehindBreakItOnce) {
    pagers = 3;
    const std::vector<std::string> leftBehind[] = {
        {"MD HOST\\MWORK\\VRLADOOR.LCK"},
        {"MD HOST\\MWORK\\VRLADOOR.LCK", "MD HOST\\MWORK\\VRLADOOR.LCK\\NODE004.1"},
    };
    for (const std::vector<std::string>& before : leftBehind) {
        SCOPED_TRACE(before.back());
        EXPECT_EQ("Lock C:\\HOST\\MWORK\\VRLADOOR.LCK broken after 30 s.\r\n", GroupChatTogether(before, 75));
    }
}

}  // namespace
