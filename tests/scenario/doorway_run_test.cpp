// Whole calls through the program's entry, as the caller and the BBS see
// them: the caller's bytes, the exit code, and the host's files afterwards.
#include "tools/installation.h"
#include "tests/support/doorway_fixture.h"
#include "tests/support/site.h"

#include "platform/sim/bios.h"
#include "platform/sim/runner/run.h"

#include <unistd.h>

namespace {

const char* const kWhosOn = kSiteWhosOn;

// Four nodes, by default Ann on node 1 and Dan on node 4 available, Bob on
// node 2 (the caller's), node 3 empty; each node has its configuration
// (three in use make the system busy) and its caller's TRIBBS.SYS.
struct Installation {
    SimTempDir dir;
    std::string whosOn;

    explicit Installation(std::vector<NodeFixture> nodes = SiteFourNodes()) {
        TestSite site;
        site.nodes = nodes;
        site.doorNodes = {1, 2, 3, 4};
        site.config.full = "3";
        whosOn = site.WhosOn();
        site.WriteTo(dir);
    }
    std::string Record(int node) const { return RecordOf(dir.Read(kWhosOn), node); }
};


std::string gTyped;
void TypeLater() { SimLineSendAt(1, 2000000, gTyped); }

// The caller on the node types `typed` two seconds into the call.
SimRunSpec Call(const Installation& site, int node, const std::string& typed) {
    SimRunSpec plan;
    plan.root = site.dir.path;
    plan.share = true;
    plan.args = {"NODE" + std::to_string(node) + ".CFG"};
    plan.setup = [typed] {
        gTyped = typed;
        if (!typed.empty()) TypeLater();
    };
    plan.collect = [](SimRunBlobs& blobs) { blobs["caller"] = PlainText(SimLineSent(1)); };
    return plan;
}

const char kLoading[] = "\nLoading the Vorla program.\n";
const char kReturning[] = "\nReturning you to the BBS.\n";
const char kHeading[] = "Node  Name                            Chat Status\n";
const char kNotify[] = "\nProblems with the configuration of this door, notify sysop!\n";

TEST(DoorwayRun, ChatChosenEndsWithZeroAndLeavesTheChoiceInTheNodeFile) {
    Installation site;
    SimRunResult r = SimRun(Call(site, 2, "1\r"));
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(0, r.exitCode);
    const std::string caller = r.Blob("caller");
    EXPECT_EQ(1, Count(caller, kHeading));
    EXPECT_NE(std::string::npos, caller.find("\nANN will be notified you want to chat, be patient...\n"
                                             "\nLoading the Vorla program.\n"));
    EXPECT_EQ(std::string::npos, caller.find("Returning you to the BBS."));
    EXPECT_EQ(Marked(RecordOf(site.whosOn, 2), NS_CHATTING, 1), site.Record(2));
    EXPECT_EQ(Appended(RecordOf(site.whosOn, 1), "BOB on node 2 wants to chat!\n"), site.Record(1));
    EXPECT_EQ(RecordOf(site.whosOn, 4), site.Record(4));
    EXPECT_EQ("", r.stdoutText);
    // The empty rules file was made for the run; nothing was logged.
    EXPECT_EQ("", site.dir.Read("VRLAUSER.DAT"));
    EXPECT_FALSE(site.dir.Exists("VRLAERR.LOG"));
}

TEST(DoorwayRun, EnterAtThePromptReturnsToTheBbs) {
    Installation site;
    SimRunResult r = SimRun(Call(site, 2, "\r"));
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(2, r.exitCode);
    const std::string caller = r.Blob("caller");
    EXPECT_NE(std::string::npos, caller.find(kReturning));
    EXPECT_EQ(std::string::npos, caller.find("Loading the Vorla program."));
    EXPECT_EQ(site.whosOn, site.dir.Read(kWhosOn));
}

TEST(DoorwayRun, RefusedCallerIsToldAndLogged) {
    Installation site;
    site.dir.Write("NODE2.CFG", SiteConfigText(2, "4", "3"));        // three in use: busy
    site.dir.Write("VRLAUSER.DAT", "LEVEL=10,1-2\r\nbob=8-8\r\n");
    SimRunResult r = SimRun(Call(site, 2, ""));
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(2, r.exitCode);
    const std::string caller = r.Blob("caller");
    EXPECT_EQ(0, Count(caller, kHeading));
    EXPECT_NE(std::string::npos,
              caller.find("\nI am sorry, but you are not allowed to chat at this time.\n"
                          "You may NEVER chat at your current security level.\n"
                          "\nReturning you to the BBS.\n"));
    EXPECT_EQ("BOB could not chat: NEVER; 3 in use, 3 if full.\r\n", site.dir.Read("VRLAERR.LOG"));
    EXPECT_EQ(site.whosOn, site.dir.Read(kWhosOn));
}

TEST(DoorwayRun, OwnNodeLeftChattingIsClearedWithoutRosterOrRules) {
    Installation site({{"ANN", NS_AVAILABLE}, {"BOB", NS_WAITING, 4}, {"", 0}, {"DAN", 0}});
    SimRunResult r = SimRun(Call(site, 2, "1\r"));
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(2, r.exitCode);
    const std::string caller = r.Blob("caller");
    EXPECT_EQ(0, Count(caller, kHeading));
    EXPECT_NE(std::string::npos, caller.find(kReturning));
    EXPECT_FALSE(site.dir.Exists("VRLAUSER.DAT"));
    EXPECT_EQ(Marked(RecordOf(site.whosOn, 2), NS_IN_DOOR, 4), site.Record(2));
    EXPECT_EQ(RecordOf(site.whosOn, 1), site.Record(1));
}

TEST(DoorwayRun, ConfigurationProblemsAreAllShownAndTheHostIsNotTouched) {
    Installation site;
    site.dir.Write("NODE2.CFG", SiteConfigText(2, "0", "1"));
    SimRunResult r = SimRun(Call(site, 2, ""));
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(2, r.exitCode);
    const std::string caller = r.Blob("caller");
    EXPECT_NE(std::string::npos,
              caller.find("HEY!  Maximum nodes must be between 1 and 30!\n\n"
                          "HEY!  The node number (2) is invalid, must be 1 to 0 (30).\n\n"
                          "HEY!  The number of nodes if full (1) is invalid, must be 1 to 0.\n\n"
                          "\nReturning you to the BBS.\n"));
    EXPECT_EQ(0, Count(caller, kHeading));
    EXPECT_EQ(site.whosOn, site.dir.Read(kWhosOn));
    EXPECT_FALSE(site.dir.Exists("HOST/MWORK/USERS.DAT"));
    EXPECT_FALSE(site.dir.Exists("VRLAUSER.DAT"));
}

// The "HEY!" lines flash on the BBS's screen for a second: each one also
// goes to the log, with the date and the node, and a number is shown as
// the drop file or the command line wrote it, not as its 16-bit field
// holds it (once "node number (32767)" for a drop file's 99999).
TEST(DoorwayRun, HeyLinesAreLoggedWithTheNumbersAsWritten) {
    const struct {
        const char* what;
        std::vector<std::string> args;
        std::string node;        // TRIBBS.SYS's node line
        std::string keys;        // at the console, for a local logon
        std::string hey;         // the line, as shown and as logged
        std::string who;
    } cases[] = {
        {"a drop file's node past 16 bits", {"NODE2.CFG"}, "99999", "",
         "HEY!  The node number (99999) is invalid, must be 1 to 4 (30).", "node 99999 (NODE2.CFG)"},
        {"a node past 32 bits", {"NODE2.CFG"}, "99999999999", "",
         "HEY!  The node number (too large) is invalid, must be 1 to 4 (30).", "node 2147483647 (NODE2.CFG)"},
        {"LOCAL with a node past 16 bits", {"NODE2.CFG", "LOCAL", "65537"}, "2", "Sysop\r",
         "HEY!  The node number (65537) is invalid, must be 1 to 4 (30).", "node 65537 (NODE2.CFG)"},
        {"a local logon on a node in use", {"NODE2.CFG", "LOCAL", "1"}, "2", "Sysop\r",
         "HEY!  Node 1 is in use by ANN; give a free node after LOCAL!", "node 1 (NODE2.CFG)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Installation site;
        InstallTribbsLines drop = SiteCaller("BOB", 2);
        std::string text = InstallTribbsText(drop);
        size_t line11 = 0;
        for (int i = 1; i < 11; i++) line11 = text.find("\r\n", line11) + 2;
        text.replace(line11, text.find("\r\n", line11) - line11, c.node);
        site.dir.Write("NODE2/TRIBBS.SYS", text);
        SimRunSpec plan = Call(site, 2, "");
        plan.args = c.args;
        std::string keys = c.keys;
        plan.setup = [keys] {
            SimSetWallClock(2026, 12, 21, 10, 0, 0);
            SimKeyPushText(keys.c_str());
        };
        SimRunResult r = SimRun(plan);
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(2, r.exitCode);
        EXPECT_EQ("12-21-2026 10:00:00 " + c.who + " returned to the BBS: " + c.hey + "\r\n",
                  site.dir.Read("VRLAERR.LOG"));
        EXPECT_EQ(site.whosOn, site.dir.Read(kWhosOn));
    }
}

TEST(DoorwayRun, MalformedRulesAreEachReportedAndEndTheDoorway) {
    Installation site;
    site.dir.Write("VRLAUSER.DAT", "no equal sign\r\nBOB=9 17\r\nANN=9 17\r\nLEVEL=3 4\r\n");
    SimRunResult r = SimRun(Call(site, 2, "1\r"));
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(2, r.exitCode);
    const std::string caller = r.Blob("caller");
    EXPECT_EQ(3, Count(caller, kNotify));
    EXPECT_EQ(0, Count(caller, kHeading));
    EXPECT_NE(std::string::npos, caller.find(kReturning));
    std::string console;
    for (char c : r.stdoutText)
        if (c != '\r') console += c;
    EXPECT_EQ("Equal sign missing in line: \"no equal sign\".\n"
              "Hyphen missing in line: \"BOB=9 17\".\n"
              "Comma missing in security-level line: \"LEVEL=3 4\".\n",
              console);
    EXPECT_EQ(site.whosOn, site.dir.Read(kWhosOn));
}

// Node 2 sits at its roster prompt while node 1 pages it and node 3's
// caller then opens a group chat: three processes on one installation.
TEST(DoorwayRun, NodesPageEachOtherOnOneInstallation) {
    Installation site({{"ANN", NS_AVAILABLE}, {"BOB", NS_AVAILABLE}, {"CAT", NS_AVAILABLE},
                       {"DAN", NS_AVAILABLE}});
    SimRunSpec waiting = Call(site, 2, "");
    waiting.realTime = true;
    waiting.setup = [] {
        SimLineSendAt(1, 3000000, "\r");   // leaves three seconds after its start
    };
    SimRunHandle node2 = SimRunStart(waiting);

    SimRunResult node1 = SimRun(Call(site, 1, "2\r"));
    SimRunResult node3 = SimRun(Call(site, 3, "G\r"));
    SimRunResult two = SimRunWait(node2);
    ASSERT_TRUE(node1.exited && node3.exited && two.exited);
    EXPECT_EQ(0, node1.exitCode);
    EXPECT_EQ(0, node3.exitCode);
    EXPECT_EQ(2, two.exitCode);

    const std::string ring2 = Appended(Appended(RecordOf(site.whosOn, 2), "ANN on node 1 wants to chat!\n"),
                                       "CAT on node 3 just entered chat!\n");
    EXPECT_EQ(ring2, site.Record(2));
    EXPECT_EQ(Appended(RecordOf(site.whosOn, 4), "CAT on node 3 just entered chat!\n"), site.Record(4));
    // Node 1 was chatting by the time of the group chat: no notice.
    EXPECT_EQ(Marked(RecordOf(site.whosOn, 1), NS_CHATTING, 2), site.Record(1));
    EXPECT_EQ(Marked(RecordOf(site.whosOn, 3), NS_GROUP_CHAT, 0), site.Record(3));
}

// A sysop testing at a console with a local logon: the node it acts for
// (node 1, or the number after LOCAL) may be a live caller's.
SimRunSpec LocalCall(const Installation& site, std::vector<std::string> args, const std::string& keys) {
    SimRunSpec plan;
    plan.root = site.dir.path;
    plan.share = true;
    plan.args = std::move(args);
    plan.setup = [keys] { SimKeyPushText(keys.c_str()); };
    return plan;
}

TEST(DoorwayRun, ALocalLogonNeverChangesALiveCallersNode) {
    const struct {
        const char* what;
        std::vector<NodeFixture> nodes;
        std::vector<std::string> args;
        const char* keys;
        int exitCode;
    } cases[] = {
        // Once node 1's group chat was reset to "in another door".
        {"over node 1 in group chat", {{"ANN", NS_GROUP_CHAT}, {"BOB", NS_AVAILABLE}, {"", 0}, {"", 0}},
         {"NODE3.CFG", "LOCAL"}, "Sysop\rG\r", 2},
        // Once node 1 was marked chatting and BOB got a notice in its name.
        {"over node 1 available", {{"ANN", NS_AVAILABLE}, {"BOB", NS_AVAILABLE}, {"", 0}, {"", 0}},
         {"NODE3.CFG", "local"}, "Sysop\r2\r", 2},
        {"over a named live node", {{"", 0}, {"BOB", NS_AVAILABLE}, {"", 0}, {"", 0}},
         {"NODE3.CFG", "LOCAL", "2"}, "Sysop\rG\r", 2},
        {"node number out of range", {{"ANN", NS_AVAILABLE}, {"", 0}, {"", 0}, {"", 0}},
         {"NODE3.CFG", "LOCAL", "9"}, "Sysop\rG\r", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Installation site(c.nodes);
        SimRunResult r = SimRun(LocalCall(site, c.args, c.keys));
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(c.exitCode, r.exitCode);
        EXPECT_EQ(site.whosOn, site.dir.Read(kWhosOn));   // every byte as it was
    }
}

// A local logon is no caller the BBS logged on, and nobody logs it off: at
// the end of its run, however the run ends, its node's record is as it was
// before, and only the notices of its page stay. Once a page left node 3
// "Sysop" in group chat, and the next LOCAL 3 under another name was told
// the node was in use.
void CutNodeFile(void*) {
    ASSERT_EQ(0, truncate(SimDosHostPath("C:\\HOST\\MWORK\\WHOSON.DAT").c_str(), 3 * 4096));
}

// A node's record as the installation made it, with the notice appended;
// the local logon's node (written and put back) only with its reserved
// bytes zeroed, as every write leaves them.
std::string Kept(const Installation& site, int node, const std::string& notice) {
    std::string before = RecordOf(site.whosOn, node);
    if (!notice.empty()) return Appended(before, notice);
    std::string now = site.Record(node);
    bool written = now.compare(OFF_RESERVED, std::string::npos, std::string(NODE_RECORD - OFF_RESERVED, '\0')) == 0;
    return written ? Marked(before, GetLe16(before, OFF_STATUS), GetLe16(before, OFF_CHAT)) : before;
}

TEST(DoorwayRun, ALocalLogonLeavesItsNodesRecordAsItWas) {
    const std::string group3 = "Sysop on node 3 just entered chat!\n";
    const struct {
        const char* what;
        std::vector<std::string> args;
        std::string keys;            // at once; a key later: F9 at 2 s, or the choice after the cut
        bool f9, cutFile;
        int exitCode;
        std::string notice1, notice2;   // left in node 1's and node 2's rings
    } cases[] = {
        {"group chat from a free node", {"NODE1.CFG", "LOCAL", "3"}, "Sysop\rG\r", false, false, 0, group3, group3},
        {"a page of node 1", {"NODE1.CFG", "LOCAL", "3"}, "Sysop\r1\r", false, false, 0,
         "Sysop on node 3 wants to chat!\n", ""},
        {"the sysop's own name on node 1", {"NODE2.CFG", "LOCAL"}, "ann\rG\r", false, false, 0, "",
         "ANN on node 1 just entered chat!\n"},
        {"Enter at the prompt", {"NODE1.CFG", "LOCAL", "3"}, "Sysop\r\r", false, false, 2, "", ""},
        {"F9 at the prompt", {"NODE1.CFG", "LOCAL", "3"}, "Sysop\r", true, false, 0, "", ""},
        // Node 4's record is gone by the paging: exit code 1 after node 3's
        // record was written, and it is still put back.
        {"a host file failing in the paging", {"NODE1.CFG", "LOCAL", "3"}, "Sysop\r", false, true, 1, group3,
         group3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Installation site({{"ANN", NS_AVAILABLE}, {"BOB", NS_AVAILABLE}, {"", 0}, {"", 0}});
        SimRunSpec plan = LocalCall(site, c.args, c.keys);
        static bool f9, cut;
        f9 = c.f9;
        cut = c.cutFile;
        std::string keys = c.keys;
        plan.setup = [keys] {
            SimKeyPushText(keys.c_str());
            if (f9) SimKeyPushAt(2000000, SIMKEY_F9);
            if (cut) {
                SimSchedule(1000000, CutNodeFile, nullptr);
                SimKeyPushAt(2000000, SimAsciiKey('G'));
                SimKeyPushAt(2000000, SimAsciiKey('\r'));
            }
        };
        SimRunResult r = SimRun(plan);
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(c.exitCode, r.exitCode) << r.stdoutText;
        for (int node : {1, 2, 3}) {
            SCOPED_TRACE(node);
            const std::string& notice = node == 1 ? c.notice1 : node == 2 ? c.notice2 : "";
            EXPECT_EQ(Kept(site, node, notice), site.Record(node));
        }
        if (!c.cutFile) {
            EXPECT_EQ(RecordOf(site.whosOn, 4), site.Record(4));
        }
    }
    {
        SCOPED_TRACE("the next local logon on the node, under another name");
        Installation site({{"ANN", NS_AVAILABLE}, {"BOB", NS_AVAILABLE}, {"", 0}, {"", 0}});
        SimRunResult first = SimRun(LocalCall(site, {"NODE1.CFG", "LOCAL", "3"}, "Sysop\rG\r"));
        SimRunResult next = SimRun(LocalCall(site, {"NODE1.CFG", "LOCAL", "3"}, "Jane\rG\r"));
        ASSERT_TRUE(first.exited && next.exited);
        EXPECT_EQ(0, next.exitCode);
        EXPECT_FALSE(site.dir.Exists("VRLAERR.LOG")) << site.dir.Read("VRLAERR.LOG");
        EXPECT_EQ(Appended(Appended(RecordOf(site.whosOn, 1), group3), "Jane on node 3 just entered chat!\n"),
                  site.Record(1));
        EXPECT_EQ(Kept(site, 3, ""), site.Record(3));
    }
}

}  // namespace

namespace {

// A host file that fails in the middle of a call ends it with exit code 1
// and the host layer's message on the console, as at start-up; the log
// says what the call was doing and which record was being moved.
int gRecordsLeft;
void TruncateNodeFile(void*) {
    ASSERT_EQ(0, truncate(SimDosHostPath("C:\\HOST\\MWORK\\WHOSON.DAT").c_str(), (off_t)gRecordsLeft * 4096));
}
void BreakLocks(void*) { SimDosFailNext(SIMDOS_LOCK, 100000, DOSERR_ACCESS_DENIED); }

TEST(DoorwayRun, AHostFileFailureDuringTheCallIsLoggedWithItsStepAndRecord) {
    const std::string whosOn = "Possibly Corrupted Data File: C:\\HOST\\MWORK\\WHOSON.DAT";
    const struct {
        const char* what;
        int records;                  // WHOSON.DAT cut to this many at the start
        void (*later)(void*);         // a fault at the roster prompt, or none
        std::string console;
        std::string logged;
    } cases[] = {
        {"the caller's own record missing", 1, nullptr, whosOn,
         "stopped while checking the caller's node (record 2): " + whosOn},
        {"node 4's record missing", 3, nullptr, whosOn,
         "stopped while reading the node roster (record 4): " + whosOn},
        {"node 3's record gone by the paging", 4, TruncateNodeFile, whosOn,
         "stopped while paging (record 3): " + whosOn},
        {"locks failing by the paging", 4, BreakLocks, "Unable to lock: C:\\HOST\\MWORK\\WHOSON.DAT",
         "stopped while paging (record 2): Unable to lock: C:\\HOST\\MWORK\\WHOSON.DAT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Installation site;
        site.dir.Write(kWhosOn, site.whosOn.substr(0, (size_t)c.records * NODE_RECORD));
        SimRunSpec plan = Call(site, 2, "G\r");
        static void (*later)(void*);
        later = c.later;
        gRecordsLeft = 2;
        plan.setup = [] {
            SimSetWallClock(2026, 12, 21, 10, 0, 0);
            gTyped = "G\r";
            TypeLater();
            if (later) SimSchedule(1900000, later, nullptr);
        };
        SimRunResult r = SimRun(plan);
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(1, r.exitCode);
        EXPECT_EQ(c.console, r.stdoutText);
        const std::string log = site.dir.Read("VRLAERR.LOG");
        // One line: the date and time, then the node, the step and the message.
        ASSERT_GT(log.size(), 19u) << log;
        EXPECT_EQ("12-21-2026 ", log.substr(0, 11));
        EXPECT_EQ(" node 2 (NODE2.CFG) " + c.logged + "\r\n", log.substr(19));
    }
}

}  // namespace
