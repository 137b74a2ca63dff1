// Whole calls through the program's entry, as the caller and the BBS see
// them: the caller's bytes, the exit code, and the host's files afterwards.
#include "tools/installation.h"
#include "tests/support/doorway_fixture.h"
#include "tests/support/site.h"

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

TEST(DoorwayRun, ALocalLogonActsForItsOwnOrAFreeNode) {
    const std::vector<NodeFixture> nodes = {
        {"ANN", NS_AVAILABLE}, {"BOB", NS_AVAILABLE}, {"", 0}, {"", 0}};
    {
        SCOPED_TRACE("LOCAL 3: a free node");
        Installation site(nodes);
        SimRunResult r = SimRun(LocalCall(site, {"NODE1.CFG", "LOCAL", "3"}, "Sysop\rG\r"));
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(0, r.exitCode);
        // The name typed goes into the free node's record and the notice.
        std::string named = Marked(RecordOf(site.whosOn, 3), NS_GROUP_CHAT, 0);
        named.replace(0, 5, "Sysop");
        EXPECT_EQ(named, site.Record(3));
        EXPECT_EQ(Appended(RecordOf(site.whosOn, 1), "Sysop on node 3 just entered chat!\n"), site.Record(1));
        EXPECT_EQ(Appended(RecordOf(site.whosOn, 2), "Sysop on node 3 just entered chat!\n"), site.Record(2));
    }
    {
        SCOPED_TRACE("the sysop's own name on node 1, in any letter case");
        Installation site(nodes);
        SimRunResult r = SimRun(LocalCall(site, {"NODE2.CFG", "LOCAL"}, "ann\rG\r"));
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(0, r.exitCode);
        EXPECT_EQ(Marked(RecordOf(site.whosOn, 1), NS_GROUP_CHAT, 0), site.Record(1));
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
