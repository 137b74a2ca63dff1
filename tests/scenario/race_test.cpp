// The whole door on several nodes at once without the sharing module, as
// several emulator instances on one directory run it: five node processes
// choose group chat or a single node at random moments within a tenth of a
// millisecond of each other, while two more nodes have callers who only
// receive. Without the node lock, several of the 24 trials lose a notice
// or a pager's own status. Each trial
// is checked against a model of what every ring and status must end as:
// every pager's own record holds its choice; each listener got exactly the
// notices of the group chatters and of those who paged it; every ring holds
// whole notices, exactly those its writers' own call logs say they
// appended, and nothing past its head; nothing else of any record changed.
#include "tools/installation.h"
#include "tests/support/dos_call_log.h"
#include "tests/support/doorway_fixture.h"
#include "tests/support/site.h"

#include "platform/sim/runner/run.h"

#include "hostdata/share.h"
#include "platform/sim/sim.h"

#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

enum { PAGERS = 5, NODES = 7, TRIALS = 24 };
const char kWhosOn[] = "HOST/MWORK/WHOSON.DAT";
const char kWhosOnDos[] = "C:\\HOST\\MWORK\\WHOSON.DAT";

std::string Name(int node) { return (node <= PAGERS ? "P" : "L") + std::to_string(node); }

std::string Notice(int pager, int target) {
    return Name(pager) + " on node " + std::to_string(pager) + (target ? " wants to" : " just entered") +
           " chat!\n";
}

std::string Config(int node) { return SiteConfigText(node, std::to_string(NODES), std::to_string(NODES)); }

std::string TribbsSys(int node) { return SiteTribbsSys(Name(node), node); }

enum { SCALE = 20 };

uint64_t HostNs() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (uint64_t)t.tv_sec * 1000000000ull + (uint64_t)t.tv_nsec;
}

// The caller of a node run: once the prompt is on its screen, it types its
// choice at the host moment set for it (at once when that has passed).
struct Typist {
    std::string typed;
    uint64_t atNs = 0;
} typist;

void TypeAtPrompt(void*) {
    if (SimLineSent(1).find("to quit: ") == std::string::npos) {
        SimSchedule(SimNowUs() + 1000, TypeAtPrompt, nullptr);
        return;
    }
    uint64_t now = HostNs();
    uint64_t aheadUs = typist.atNs > now ? (typist.atNs - now) / 1000 * SCALE : 0;
    SimLineSendAt(1, SimNowUs() + aheadUs, typist.typed);
}

// One node's run: the caller types its choice at the host moment `atNs`,
// the same for every node give or take a jitter. The clock runs at twenty
// times real pace, so the nodes meet as they would in real time, with every
// one-second wait of the door a twentieth of one.
SimRunSpec NodeRun(const SimTempDir& dir, int node, const std::string& typed, uint64_t atNs) {
    SimRunSpec plan;
    plan.root = dir.path;
    plan.share = false;
    plan.realTime = true;
    plan.timeScale = SCALE;
    plan.wallLimitMs = 60000;
    plan.args = {"NODE" + std::to_string(node) + ".CFG"};
    plan.setup = [typed, atNs] {
        doslog::Install();
        typist.typed = typed;
        typist.atNs = atNs;
        SimSchedule(SimNowUs() + 1000, TypeAtPrompt, nullptr);
    };
    plan.collect = [](SimRunBlobs& blobs) { blobs["calls"] = doslog::Serialize(); };
    return plan;
}

// The node records a run wrote other than its own, one entry per write.
std::vector<int> OthersWritten(const SimRunResult& r, int own) {
    std::vector<int> records;
    for (const doslog::Call& c : doslog::Parse(r.Blob("calls"))) {
        if (c.kind != SIMDOS_WRITE || c.failed || c.path != kWhosOnDos || c.offset % NODE_RECORD) continue;
        int record = (int)(c.offset / NODE_RECORD) + 1;
        if (record != own) records.push_back(record);
    }
    return records;
}

// The ring from 0 to its head as whole notices: how many of each; "" in
// *torn when something else is found.
std::map<std::string, int> NoticesIn(const std::string& record, int head, std::string* torn) {
    std::map<std::string, int> found;
    const std::string ring = record.substr(OFF_RING, 1024);
    size_t at = 0;
    while (at < (size_t)head) {
        bool matched = false;
        for (int p = 1; p <= PAGERS && !matched; p++) {
            for (int target = 0; target <= NODES && !matched; target++) {
                std::string n = Notice(p, target);
                if (ring.compare(at, n.size(), n) == 0) {
                    found[n]++;
                    at += n.size();
                    matched = true;
                }
            }
        }
        if (!matched) {
            *torn = ring.substr(at, 40);
            return found;
        }
    }
    return found;
}

// Every node available, and the host's system file; returns the node file.
std::string WriteSite(SimTempDir& dir) {
    std::vector<NodeFixture> nodes;
    for (int n = 1; n <= NODES; n++) nodes.push_back({Name(n), NS_AVAILABLE});
    const std::string nodeFile = NodeFileBytes(nodes);
    dir.Write(kWhosOn, nodeFile);
    dir.Write(kSiteSystemRecord, std::string(4096, 'S'));
    return nodeFile;
}

// Kills the run (no exit routines, as a power cut or a reset would) at its
// first write under the node lock.
void KillInsideUpdate(const CpuRegs& r) {
    if (RegHigh(r.eax) == 0x40 && DirLockHeld()) _exit(9);
}

// Node `node` pages the group and is killed inside its first update,
// leaving the node lock behind it.
void KillANodeHoldingTheLock(SimTempDir& dir, int node) {
    dir.Write("NODE" + std::to_string(node) + ".CFG", Config(node));
    dir.Write("NODE" + std::to_string(node) + "/TRIBBS.SYS", TribbsSys(node));
    SimRunSpec plan = NodeRun(dir, node, "G\r", 0);
    plan.realTime = false;
    plan.setup = [] {
        SimDosWatch(KillInsideUpdate, nullptr);
        SimLineSendAt(1, 2000000, "G\r");
    };
    SimRunResult r = SimRun(plan);
    EXPECT_EQ(9, r.exitCode) << "not killed inside its update: " << r.stdoutText;
}

// What a trial starts from: a node lock left behind, and the log line the
// nodes must write for it together, once.
struct LeftLock {
    const char* what;
    std::function<void(SimTempDir&)> leave;
    std::string logged;
};

// The node lock and every name of a node's own beside it gone.
bool NodeLockGone(const SimTempDir& dir) {
    for (int n = 0; n <= NODES; n++) {
        char own[32];
        snprintf(own, sizeof own, "VRLADOOR.%03d", n);
        if (dir.Exists(std::string("HOST/MWORK/") + own)) return false;
    }
    return !dir.Exists("HOST/MWORK/VRLADOOR.LCK");
}

// One trial; returns what is wrong with its end ("" when nothing).
std::string Trial(unsigned seed, const LeftLock* left = nullptr) {
    std::mt19937 random(seed);
    SimTempDir dir;
    WriteSite(dir);
    dir.Write("VRLAUSER.DAT", "");
    if (left) left->leave(dir);
    const std::string before = dir.Read(kWhosOn);
    int target[PAGERS + 1] = {};
    std::vector<SimRunHandle> runs;
    // Once every node is at its prompt, after any lock left behind was
    // waited for and broken (30 s, at twenty times real pace).
    const uint64_t moment = HostNs() + 300000000ull + (left ? 1600000000ull : 0);
    for (int p = 1; p <= PAGERS; p++) {
        dir.Write("NODE" + std::to_string(p) + ".CFG", Config(p));
        dir.Write("NODE" + std::to_string(p) + "/TRIBBS.SYS", TribbsSys(p));
        // Group chat half the time, else any other node, the listeners included.
        int choice = (int)(random() % (2 * NODES));
        target[p] = choice >= NODES || choice + 1 == p ? 0 : choice + 1;
        uint64_t atNs = moment + random() % 100000;
        runs.push_back(SimRunStart(NodeRun(dir, p, target[p] ? std::to_string(target[p]) + "\r" : "G\r", atNs)));
    }
    std::map<int, std::map<std::string, int>> told;   // ring's node -> notice -> times
    std::string wrong;
    for (int p = 1; p <= PAGERS; p++) {
        SimRunResult r = SimRunWait(runs[p - 1]);
        if (!r.exited || r.exitCode != 0)
            wrong += "node " + std::to_string(p) + " ended with " + std::to_string(r.exitCode) + ": " +
                     r.stdoutText + "; ";
        for (int record : OthersWritten(r, p)) told[record][Notice(p, target[p])]++;
    }
    const std::string after = dir.Read(kWhosOn);
    if (after.size() != before.size()) return wrong + "the node file's length changed";
    for (int n = 1; n <= NODES; n++) {
        const std::string was = RecordOf(before, n), now = RecordOf(after, n);
        const std::string node = "node " + std::to_string(n) + ": ";
        int status = GetLe16(now, OFF_STATUS), chat = GetLe16(now, OFF_CHAT), head = GetLe16(now, OFF_HEAD);
        if (n <= PAGERS) {
            int want = target[n] ? NS_CHATTING : NS_GROUP_CHAT;
            if (status != want || chat != target[n])
                wrong += node + "status " + std::to_string(status) + " with node " + std::to_string(chat) +
                         ", not its choice; ";
        } else {
            if (status != NS_AVAILABLE) wrong += node + "status changed; ";
            // Every group chatter and every pager that chose it tells it, once.
            std::map<std::string, int> owed;
            for (int p = 1; p <= PAGERS; p++)
                if (target[p] == 0 || target[p] == n) owed[Notice(p, target[p])]++;
            if (told[n] != owed) wrong += node + "the writers' logs say they told it other than the model; ";
        }
        std::string torn;
        std::map<std::string, int> found = NoticesIn(now, head, &torn);
        if (!torn.empty()) wrong += node + "torn text in the ring: " + torn + "; ";
        if (found != told[n]) wrong += node + "the ring holds other notices than were written to it; ";
        size_t written = 0;
        for (auto& f : found) written += f.first.size() * f.second;
        if (torn.empty() && (size_t)head != written) wrong += node + "head past the notices; ";
        if (now.compare(OFF_RING + head, 1024 - head, was, OFF_RING + head, 1024 - head) != 0)
            wrong += node + "bytes past the head changed; ";
        if (now.substr(0, OFF_RING) != was.substr(0, OFF_RING) || GetLe16(now, OFF_TAIL) != GetLe16(was, OFF_TAIL))
            wrong += node + "name or tail changed; ";
    }
    if (!NodeLockGone(dir)) wrong += "the node lock was left behind; ";
    const std::string logged = dir.Read("VRLAERR.LOG");
    if (logged != (left ? left->logged : "")) wrong += "log: " + logged;
    return wrong;
}

TEST(Race, NodesPagingAtOnceWithoutTheSharingModuleLoseNothing) {
    int failed = 0;
    for (unsigned trial = 1; trial <= TRIALS; trial++) {
        std::string wrong = Trial(trial);
        if (!wrong.empty()) {
            failed++;
            ADD_FAILURE() << "trial " << trial << ": " << wrong;
        }
    }
    EXPECT_EQ(0, failed) << "of " << TRIALS << " trials";
}

// Nodes that meet a lock left behind all wait for it together: exactly one
// of them breaks it (one line in the log), the others see that and wait
// for the breaker as for any holder, and nothing is lost. The lock of a
// door before the lock had markers (an empty directory), of a node killed
// inside its update that does not come back, and of one that does: that
// one breaks its own lock at once.
TEST(Race, NodesMeetingALockLeftBehindBreakItOnceAndLoseNothing) {
    const std::string broken = "Lock C:\\HOST\\MWORK\\VRLADOOR.LCK broken after 30 s.\r\n";
    const LeftLock cases[] = {
        {"an empty lock directory", [](SimTempDir& d) { mkdir((d.path + "/HOST/MWORK/VRLADOOR.LCK").c_str(), 0755); },
         broken},
        {"a listener's node killed inside its update", [](SimTempDir& d) { KillANodeHoldingTheLock(d, 6); }, broken},
        {"a pager's node killed inside its update and run again",
         [](SimTempDir& d) { KillANodeHoldingTheLock(d, 2); },
         "Lock C:\\HOST\\MWORK\\VRLADOOR.LCK left by this node: broken.\r\n"},
    };
    enum { LEFT_TRIALS = 4 };
    int failed = 0;
    for (const LeftLock& left : cases) {
        for (unsigned trial = 1; trial <= LEFT_TRIALS; trial++) {
            std::string wrong = Trial(100 + trial, &left);
            if (!wrong.empty()) {
                failed++;
                ADD_FAILURE() << left.what << ", trial " << trial << ": " << wrong;
            }
        }
    }
    EXPECT_EQ(0, failed) << "of " << 3 * LEFT_TRIALS << " trials";
}

// A node that ended inside its update left the lock directory behind: the
// next door run waits for it 30 seconds, breaks it with a line in its log,
// and pages as it would have.
TEST(Race, ALockLeftBehindIsBrokenAndTheRunCompletes) {
    SimTempDir dir;
    const std::string before = WriteSite(dir);
    dir.Write("HOST/MWORK/VRLADOOR.LCK/X", "");
    unlink((dir.path + "/HOST/MWORK/VRLADOOR.LCK/X").c_str());
    dir.Write("NODE1.CFG", Config(1));
    dir.Write("NODE1/TRIBBS.SYS", TribbsSys(1));
    SimRunSpec plan = NodeRun(dir, 1, "G\r", 0);
    plan.realTime = false;
    plan.setup = [] { SimLineSendAt(1, 2000000, "G\r"); };
    SimRunResult r = SimRun(plan);
    ASSERT_TRUE(r.exited) << r.stdoutText;
    EXPECT_EQ(0, r.exitCode) << r.stdoutText;
    EXPECT_GE(r.virtualUs, 29u * 1000000);   // the first update, at the own-node check, waited
    EXPECT_EQ("Lock C:\\HOST\\MWORK\\VRLADOOR.LCK broken after 30 s.\r\n", dir.Read("VRLAERR.LOG"));
    EXPECT_FALSE(dir.Exists("HOST/MWORK/VRLADOOR.LCK"));
    const std::string after = dir.Read(kWhosOn);
    EXPECT_EQ(Marked(RecordOf(before, 1), NS_GROUP_CHAT, 0), RecordOf(after, 1));
    for (int n = 2; n <= NODES; n++)
        EXPECT_EQ(Appended(RecordOf(before, n), Notice(1, 0)), RecordOf(after, n)) << "node " << n;
}

}  // namespace
