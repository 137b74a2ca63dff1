// Two DOSBox instances on one installation, one per node, as many
// multi-node BBSes run today: no sharing module, so the door's node lock
// (a directory) is all that keeps the node records whole. Both callers
// choose group chat at the same moment, a few times over; nodes 3 and 4
// have callers who only receive. There is no rules file yet: both make or
// find it as they start.
#include "tests/support/dosbox_harness.h"
#include "tests/support/doorway_fixture.h"
#include "tests/support/site.h"
#include "tools/installation.h"

#include <string>
#include <vector>

namespace {

enum { PAGERS = 2, NODES = 4, TRIALS = 5 };

std::string Name(int node) { return (node <= PAGERS ? "PAGER" : "LISTENER") + std::to_string(node); }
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

TEST(MultiNode, TwoInstancesGroupChattingAtOnceLoseNothing) {
    for (int trial = 1; trial <= TRIALS; trial++) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        std::vector<NodeFixture> nodes;
        for (int n = 1; n <= NODES; n++) nodes.push_back({Name(n), NS_AVAILABLE});
        const std::string before = NodeFileBytes(nodes);
        std::vector<dosbox::RunSpec> plans;
        for (int p = 1; p <= PAGERS; p++) {
            dosbox::RunSpec plan;
            plan.commandLine = "NODE" + std::to_string(p) + ".CFG";
            plan.files = {{"HOST\\SYSDAT1.DAT", std::string(4096, 'S')},
                          {"HOST\\MWORK\\WHOSON.DAT", before},
                          {"NODE" + std::to_string(p) + ".CFG", SiteConfigText(p)},
                          {"NODE" + std::to_string(p) + "\\TRIBBS.SYS", TribbsSys(p)}};
            plan.withCaller = true;
            dosbox::CallerStep go;
            go.waitFor = "to quit: ";
            go.send = "G\r";
            go.together = true;
            plan.caller = {go};
            plan.timeLimitSeconds = 40;
            plan.cycles = "auto";
            plans.push_back(plan);
        }
        std::vector<dosbox::RunResult> runs = dosbox::RunTogether(plans);
        for (const dosbox::RunResult& r : runs) {
            ASSERT_TRUE(r.Ran()) << r.Describe();
            EXPECT_EQ(0, r.exitCode) << r.Describe();
            EXPECT_NE(std::string::npos, r.received.find("Loading the Vorla program.")) << r.Describe();
        }
        const std::string after = runs[0].files.at("HOST\\MWORK\\WHOSON.DAT");
        ASSERT_EQ(before.size(), after.size());
        for (int n = 1; n <= NODES; n++) {
            SCOPED_TRACE("node " + std::to_string(n));
            const std::string now = RecordOf(after, n);
            int written = 0;
            for (int p = 1; p <= PAGERS; p++) {
                if (p == n) continue;
                int times = Count(now, Notice(p));
                // A listener hears every pager; a pager hears the other one
                // when that one found it still available, and never twice.
                if (n > PAGERS) EXPECT_EQ(1, times) << Notice(p);
                else EXPECT_LE(times, 1) << Notice(p);
                written += times * (int)Notice(p).size();
            }
            EXPECT_EQ(written, GetLe16(now, OFF_HEAD)) << "the ring holds only whole notices";
            EXPECT_EQ(n <= PAGERS ? NS_GROUP_CHAT : NS_AVAILABLE, GetLe16(now, OFF_STATUS));
        }
        EXPECT_EQ(0u, runs[0].files.count("VRLAERR.LOG")) << runs[0].files["VRLAERR.LOG"];
        EXPECT_EQ("", runs[0].files.at("VRLAUSER.DAT"));
    }
}

}  // namespace
