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

#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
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
                              const std::string& mainDir = "C:\\HOST", int oldNode = 0,
                              const dosbox::TogetherHooks& hooks = {}) {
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
    std::vector<dosbox::RunResult> runs = dosbox::RunTogether(plans, hooks);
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

// Once the callers have chosen group chat, stops the DOSBox (SIGSTOP) of
// the first node seen holding the lock, its marker in it, and keeps it
// stopped past the break while the other nodes wait on the lock. A stop
// that finds the marker gone (the update ended between the look and the
// stop) is undone at once and the watch goes on.
struct HolderPause {
    int nodes;
    double seconds;
    std::atomic<int> paused{0}, missed{0}, node{0};

    static bool Stopped(int pid) {
        for (int look = 0; look < 1000; look++) {
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
            size_t end = all.rfind(')');
            if (end == std::string::npos || end + 2 >= all.size()) return false;
            if (all[end + 2] == 'T') return true;
            usleep(100);
        }
        return false;
    }

    // The node whose marker is in the lock, or 0.
    int Holder(const std::string& lock) const {
        for (int n = 1; n <= nodes; n++)
            if (access((lock + "/00" + std::to_string(n)).c_str(), F_OK) == 0) return n;
        return 0;
    }

    void Watch(const std::string& drive, const dosbox::Running& running) {
        const std::string lock = drive + "/HOST/MWORK/VRLADOOR.LCK";
        while (!running.Over()) {
            int holder = paused || !running.Met() ? 0 : Holder(lock);
            int pid = holder ? running.DosboxPid(holder) : 0;
            if (!pid || kill(pid, SIGSTOP) != 0) {
                usleep(100);
                continue;
            }
            if (Stopped(pid) && Holder(lock) == holder) {
                node = holder;
                paused++;
                std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
            } else {
                missed++;
            }
            kill(pid, SIGCONT);
        }
    }
};

// Three pagers at once; node 2's DOSBox is stopped while it holds the lock
// for longer than the others wait before breaking it. When it goes on, it
// finds its lock gone and makes its update again on the record as it is
// then: no notice lost or doubled, no status set back. A trial whose
// moment passes uncaught is run again, within the suite's budget.
TEST(MultiNode, AHolderStoppedPastTheBreakWritesNothingStale) {
    pagers = 3;
    const auto start = std::chrono::steady_clock::now();
    int caught = 0, trials = 0, missed = 0;
    while (!caught && trials < 3 && std::chrono::steady_clock::now() - start < std::chrono::seconds(40)) {
        trials++;
        SCOPED_TRACE("trial " + std::to_string(trials));
        HolderPause pause{3, 40};
        dosbox::TogetherHooks hooks;
        hooks.watch = [&](const std::string& drive, const dosbox::Running& running) { pause.Watch(drive, running); };
        std::string log = GroupChatTogether({}, 80, "C:\\HOST", 0, hooks);
        caught = pause.paused;
        missed += pause.missed;
        if (!caught) continue;
        // The others came to the lock at once and waited on it: one broke it,
        // and the stopped node, going on, found it gone before its write.
        const std::string lock = "Lock C:\\HOST\\MWORK\\VRLADOOR.LCK ";
        EXPECT_EQ(lock + "broken after 30 s.\r\n" + lock + "taken over by another node: the update is made again.\r\n", log)
            << "node " << pause.node << " stopped";
    }
    fprintf(stderr, "holder stopped in trial %d of %d (%d stops too late)\n", caught ? trials : 0, trials, missed);
    ASSERT_EQ(1, caught) << "node 2 was never stopped holding the lock";
}

// Sets or clears a directory's immutable flag (no entry made or removed in
// it, even by root; its files' contents stay writable). False when the
// file system or the process's rights refuse.
bool SetImmutable(const std::string& dir, bool on) {
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    done = done && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    close(fd);
    return done;
}

// MWORK refuses every new directory: each of three pagers paging at once
// takes the lock in the main directory instead (and says so once), so
// none goes unlocked and nothing is lost.
TEST(MultiNode, ThreeInstancesWhereMworkRefusesDirectoriesLockInTheMainDirectory) {
    char probe[] = "/tmp/vrla-immutable-XXXXXX";
    ASSERT_TRUE(mkdtemp(probe));
    bool canRefuse = SetImmutable(probe, true);
    SetImmutable(probe, false);
    rmdir(probe);
    if (!canRefuse) GTEST_SKIP() << "this file system or process cannot make a directory refuse new entries";
    pagers = 3;
    dosbox::TogetherHooks hooks;
    bool refused = false;
    hooks.placed = [&](const std::string& drive) {
        // The BBS's files the door makes in MWORK when they are missing.
        for (const char* name : {"ALIAS.IDX", "FAREA.DAT", "MCONF.DAT", "USERS.DAT", "USERS.IDX", "USERS.SPF", "USERS.SPM"})
            std::ofstream(drive + "/HOST/MWORK/" + name);
        refused = SetImmutable(drive + "/HOST/MWORK", true);
    };
    hooks.ended = [&](const std::string& drive) { SetImmutable(drive + "/HOST/MWORK", false); };
    const std::string used = "Lock C:\\HOST\\VRLADOOR.LCK used: MWORK holds none.\r\n";
    for (int trial = 1; trial <= 3; trial++) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        refused = false;
        EXPECT_EQ(used + used + used, GroupChatTogether({}, 40, "C:\\HOST", 0, hooks));
        EXPECT_TRUE(refused);
    }
}
}  // namespace
