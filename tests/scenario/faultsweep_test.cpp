// One failing DOS call at a time, in the way of a countdown fault
// simulation: for a whole call that pages a node (with and without the
// sharing module), a group chat and a refused call, the Nth open, create, read, write, seek, lock, unlock or close fails, for
// every N the clean run reaches. Every run ends (never hangs: virtual time
// bounds it, and the door's retries run in it), with the message and exit
// code the door gives for that failure or, where the door retries or the
// failure does not matter, exactly as the clean run ends; and every record
// of the node status file is either as before or as the clean run writes
// it, never half written.
#include "tests/support/dos_call_log.h"
#include "tests/support/doorway_fixture.h"
#include "tests/support/hostdata_test.h"
#include "tests/support/site.h"

#include "door/dropfile.h"

#include "platform/sim/runner/run.h"
#include "tools/installation.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

const char* const kWhosOn = kSiteWhosOn;
const char kLog[] = "VRLAERR.LOG";

// Longer than one read of the stream's buffer (line 9 is cut by the end of
// the first), and one line more than the reader needs, as some BBSes write.
std::string LongLinedTribbsSys() {
    InstallTribbsLines t = SiteCaller("BOB", 2);
    t.otherLines = {{3, std::string(200, 'p')}, {8, std::string(200, '5')}, {9, std::string(200, 'L')},
                    {20, "extra"}};
    return InstallTribbsText(t);
}

// Node 2's caller BOB; ANN on node 1 and DAN on node 4 available, node 3
// empty. The whole call pages node 1, the group chat tells nodes 1 and 4;
// the refused call finds the system busy and a rule that never lets BOB
// chat.
struct Scenario {
    const char* name;
    std::string full;          // configuration line 8
    std::string rules;         // "" for no rules file
    std::string typed;         // what the caller types two seconds in
    int exitCode;
    const char* callerSees;    // the end of the clean run, as the caller sees it
    bool share = true;         // the file-sharing module loaded
};

const Scenario kPaging = {"whole call", "4", "", "1\r", 0,
                          "\nANN will be notified you want to chat, be patient...\n\nLoading the Vorla program.\n"};
const Scenario kGroup = {"group chat", "4", "", "G\r", 0, "\nLoading the Vorla program.\n"};
// As DOSBox runs it: no sharing module, so no lock is ever asked for.
Scenario WithoutShare(Scenario s) {
    s.name = "whole call without the sharing module";
    s.share = false;
    return s;
}
const Scenario kRefused = {"refused call", "3", "LEVEL=10,1-2\r\nbob=8-8\r\n", "", 2,
                           "You may NEVER chat at your current security level.\n\nReturning you to the BBS.\n"};

// The four-node site with the scenario's line 8 and rules, and Bob's
// long-lined drop file.
struct Site {
    SimTempDir dir;
    std::string whosOn = NodeFileBytes(SiteFourNodes());
    explicit Site(const Scenario& s) {
        TestSite site;
        site.config.full = s.full;
        site.rules = s.rules;
        site.extra["NODE2/TRIBBS.SYS"] = LongLinedTribbsSys();
        site.WriteTo(dir);
    }
};


struct Fault {
    SimDosCall kind = SIMDOS_ANY;  // SIMDOS_ANY: no fault
    uint32_t n = 0;
    uint16_t error = 0;
};

// The error each kind of call fails with: what DOS gives when another node
// or the disk gets in the way.
uint16_t ErrorFor(SimDosCall kind) {
    switch (kind) {
    case SIMDOS_OPEN: return DOSERR_SHARING_VIOLATION;
    case SIMDOS_CREATE: return DOSERR_ACCESS_DENIED;
    case SIMDOS_READ: return 30;     // read fault
    case SIMDOS_WRITE: return 29;    // write fault
    case SIMDOS_SEEK: return 25;     // seek error
    case SIMDOS_LOCK:
    case SIMDOS_UNLOCK: return DOSERR_LOCK_VIOLATION;
    case SIMDOS_CLOSE: return 6;     // invalid handle
    case SIMDOS_MKDIR: return DOSERR_ACCESS_DENIED;   // there already, or the disk refuses
    case SIMDOS_RMDIR: return DOSERR_ACCESS_DENIED;
    case SIMDOS_RENAME: return DOSERR_ACCESS_DENIED;   // the new name is there
    case SIMDOS_DELETE: return DOSERR_ACCESS_DENIED;
    case SIMDOS_COMMIT: return 1;    // invalid function: DOS before 3.3
    default: return 0;
    }
}

SimRunSpec CallSpec(const Site& site, const Scenario& s, const Fault& fault) {
    SimRunSpec plan;
    plan.root = site.dir.path;
    plan.share = s.share;
    plan.args = {"NODE2.CFG"};
    plan.virtualLimitUs = 30ull * 60 * 1000000;
    plan.wallLimitMs = 60000;
    std::string typed = s.typed;
    plan.setup = [typed, fault] {
        doslog::Install();
        if (!typed.empty()) SimLineSendAt(1, 2000000, typed);
        if (fault.kind != SIMDOS_ANY) SimDosFailNth(fault.kind, fault.n, fault.error);
    };
    plan.collect = [](SimRunBlobs& blobs) {
        blobs["caller"] = PlainText(SimLineSent(1));
        blobs["calls"] = doslog::Serialize();
    };
    return plan;
}

// What a run with the failure must end like.
struct Expected {
    bool asClean = true;         // exit code, caller's text, files as the clean run
    int exitCode = 0;
    std::string stdoutText;      // the whole of standard output, when not asClean
    std::string callerHas;       // a text the caller must have seen
    bool hostUntouched = false;  // the node status file exactly as before
};

const char kNotify[] = "\nProblems with the configuration of this door, notify sysop!\n";

Expected EndsWith(int code, const std::string& out) {
    Expected e;
    e.asClean = false;
    e.exitCode = code;
    e.stdoutText = out;
    e.hostUntouched = true;
    return e;
}

Expected DoorwayGivesUp(const std::string& callerHas) {
    Expected e;
    e.asClean = false;
    e.exitCode = 2;
    e.callerHas = callerHas;
    e.hostUntouched = true;
    return e;
}

// The failure's end, by the file and the step of the run the failed call
// belongs to. Everything not listed is retried by the door (the host files'
// opens, locks and transfers), or does not matter to the run (a close, the
// handles' own bookkeeping), and ends as the clean run does.
Expected ExpectedFor(const Scenario& s, const doslog::Call& c) {
    const bool kitConfig = c.path == "NODE2.CFG" && c.use == 1;
    const bool doorwayConfig = c.path == "NODE2.CFG" && c.use == 2;
    if (kitConfig && c.kind == SIMDOS_OPEN) return EndsWith(1, "\376 ERROR: Unable to open file: NODE2.CFG!\a\a\r\n");
    if (kitConfig && c.kind == SIMDOS_READ) return EndsWith(1, "\376 Error reading file: NODE2.CFG!\r\n\a\a");
    if (c.path == "C:\\NODE2\\TRIBBS.SYS" && c.kind == SIMDOS_OPEN)
        return EndsWith(1, "\376 ERROR opening file: C:\\NODE2\\TRIBBS.SYS!\a\a\r\n");
    if (c.path == "C:\\NODE2\\TRIBBS.SYS" && c.kind == SIMDOS_READ)
        return EndsWith(1, "\376 Error reading file: C:\\NODE2\\TRIBBS.SYS!\r\n\a\a");
    if (doorwayConfig && c.kind == SIMDOS_OPEN)
        return DoorwayGivesUp("HEY!  Can't find my configuration file (NODE2.CFG)!");
    if (doorwayConfig && c.kind == SIMDOS_READ) return DoorwayGivesUp(kNotify);
    // A missing rules file is made by an append open: its open probe, the
    // create, the close of the created handle and the reopen after it, each
    // tried again a second later when it fails. A close that fails leaves
    // the created handle open in compatibility mode, which, with the sharing
    // module loaded, keeps every later deny-none open of that file out.
    const bool makingRules = s.rules.empty() && c.path == kRulesFileName && c.use <= 3;
    const bool closingCreated = c.kind == SIMDOS_CLOSE && c.created;
    if (makingRules && closingCreated && s.share) {
        Expected e = DoorwayGivesUp(kNotify);
        e.stdoutText = "Cannot create user file.\r\n";
        return e;
    }
    if (closingCreated && s.share && c.path.rfind("C:\\HOST\\", 0) == 0) {
        return EndsWith(1, "Unable to open: " + c.path);
    }
    // The rules cannot be read: the door cannot tell whose hours they set,
    // so it gives up rather than let everyone chat.
    if (c.path == kRulesFileName && c.kind == SIMDOS_READ) {
        Expected e = DoorwayGivesUp(kNotify);
        e.stdoutText = "Cannot read user data file VRLAUSER.DAT.\r\n";
        return e;
    }
    return Expected();
}

std::string Describe(const Fault& f, const doslog::Call* c) {
    std::string text = std::string(doslog::KindName(f.kind)) + " #" + std::to_string(f.n);
    if (c) text += " (" + c->path + " open " + std::to_string(c->use) + ", at " + std::to_string(c->offset) + ")";
    return text;
}

// Which records differ between two node files ("" when none).
std::string RecordsDiffering(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return "the file's length";
    std::string nodes;
    for (int node = 1; node <= 4; node++)
        if (RecordOf(a, node) != RecordOf(b, node)) nodes += " " + std::to_string(node);
    return nodes.empty() ? "" : "records" + nodes;
}

// Every record either as before or as the clean run wrote it.
std::string RecordsNotWhole(const std::string& before, const std::string& clean, const std::string& now) {
    if (before.size() != now.size()) return "the file's length changed";
    std::string nodes;
    for (int node = 1; node <= 4; node++) {
        std::string r = RecordOf(now, node);
        if (r != RecordOf(before, node) && r != RecordOf(clean, node)) nodes += " " + std::to_string(node);
    }
    return nodes.empty() ? "" : "records" + nodes + " neither as before nor as the door writes them";
}

std::string Shown(const std::string& text) {
    std::string out;
    for (char c : text.substr(0, 160)) {
        if (c == '\r') out += "\\r";
        else if (c == '\n') out += "\\n";
        else if ((unsigned char)c < 32 || (unsigned char)c > 126) {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02X", (unsigned char)c);
            out += hex;
        } else {
            out += c;
        }
    }
    return "\"" + out + (text.size() > 160 ? "...\"" : "\"");
}

struct CleanRun {
    SimRunResult result;
    std::string whosOn, log;
    uint32_t counts[SIMDOS_ANY] = {};
};

CleanRun RunClean(const Scenario& s) {
    Site site(s);
    CleanRun clean;
    clean.result = SimRun(CallSpec(site, s, Fault()));
    clean.whosOn = site.dir.Read(kWhosOn);
    clean.log = site.dir.Read(kLog);
    for (const doslog::Call& c : doslog::Parse(clean.result.Blob("calls"))) clean.counts[c.kind]++;
    return clean;
}

// One line for each way the run's end differs from what it must be.
void CheckFaultedRun(const Scenario& s, const CleanRun& clean, const Site& site, const Fault& f,
                     const SimRunResult& r) {
    std::vector<doslog::Call> calls = doslog::Parse(r.Blob("calls"));
    const doslog::Call* failed = doslog::NthOfKind(calls, f.kind, f.n);
    const std::string what = Describe(f, failed);
    ASSERT_FALSE(r.hung) << what;
    ASSERT_FALSE(r.crashed) << what;
    ASSERT_TRUE(r.exited) << what;
    ASSERT_TRUE(failed && failed->failed && failed->error == f.error) << what << ": the call did not fail";

    Expected e = ExpectedFor(s, *failed);
    const std::string whosOn = site.dir.Read(kWhosOn);
    const std::string log = site.dir.Read(kLog);
    std::vector<std::string> wrong;
    std::string broken = RecordsNotWhole(site.whosOn, clean.whosOn, whosOn);
    if (!broken.empty()) wrong.push_back(broken);
    int code = e.asClean ? clean.result.exitCode : e.exitCode;
    if (r.exitCode != code) wrong.push_back("exit code " + std::to_string(r.exitCode) + ", not " + std::to_string(code));
    if (e.asClean) {
        if (r.stdoutText != clean.result.stdoutText) wrong.push_back("console " + Shown(r.stdoutText));
        if (r.Blob("caller") != clean.result.Blob("caller"))
            wrong.push_back("caller saw " + Shown(r.Blob("caller")));
        std::string differs = RecordsDiffering(clean.whosOn, whosOn);
        if (!differs.empty()) wrong.push_back("node file differs from the clean run's in " + differs);
        // The refusal log loses its line only to a failure of its own.
        bool logOk = log == clean.log || (failed->path == kRefusalLogName && log.empty());
        if (!logOk) wrong.push_back("refusal log " + Shown(log));
    } else {
        if ((!e.stdoutText.empty() || e.exitCode == 1) && r.stdoutText != e.stdoutText)
            wrong.push_back("console " + Shown(r.stdoutText) + ", not " + Shown(e.stdoutText));
        if (!e.callerHas.empty() && r.Blob("caller").find(e.callerHas) == std::string::npos)
            wrong.push_back("caller did not see " + Shown(e.callerHas));
        std::string differs = RecordsDiffering(site.whosOn, whosOn);
        if (e.hostUntouched && !differs.empty()) wrong.push_back("node file changed in " + differs);
    }
    for (const std::string& w : wrong) ADD_FAILURE() << s.name << ", " << what << ": " << w;
}

// Every N of every kind, eight runs at a time.
void Sweep(const Scenario& s) {
    CleanRun clean = RunClean(s);
    ASSERT_TRUE(clean.result.exited);
    ASSERT_EQ(s.exitCode, clean.result.exitCode) << clean.result.stdoutText;
    ASSERT_NE(std::string::npos, clean.result.Blob("caller").find(s.callerSees)) << clean.result.Blob("caller");

    struct Pending {
        Fault fault;
        std::unique_ptr<Site> site;
        SimRunHandle handle;
    };
    std::vector<Fault> faults;
    for (int k = SIMDOS_OPEN; k < SIMDOS_ANY; k++)
        for (uint32_t n = 1; n <= clean.counts[k]; n++)
            faults.push_back(Fault{(SimDosCall)k, n, ErrorFor((SimDosCall)k)});
    const size_t kParallel = 8;
    for (size_t first = 0; first < faults.size(); first += kParallel) {
        std::vector<Pending> batch;
        for (size_t i = first; i < faults.size() && i < first + kParallel; i++) {
            Pending p;
            p.fault = faults[i];
            p.site.reset(new Site(s));
            p.handle = SimRunStart(CallSpec(*p.site, s, p.fault));
            batch.push_back(std::move(p));
        }
        for (Pending& p : batch) {
            SimRunResult r = SimRunWait(p.handle);
            CheckFaultedRun(s, clean, *p.site, p.fault, r);
        }
    }
    ::testing::Test::RecordProperty("runs", (int)faults.size());
}

TEST(FaultSweep, WholeCallPagingANode) { Sweep(kPaging); }

TEST(FaultSweep, GroupChatTellingTwoNodes) { Sweep(kGroup); }

TEST(FaultSweep, WholeCallWithoutTheSharingModule) { Sweep(WithoutShare(kPaging)); }

// Three node-lock rounds (own node, two notices): the lock directory's
// creates and removes failing one at a time.
TEST(FaultSweep, GroupChatWithoutTheSharingModule) {
    Scenario s = WithoutShare(kGroup);
    s.name = "group chat without the sharing module";
    Sweep(s);
}

TEST(FaultSweep, RefusedCall) { Sweep(kRefused); }

// ---- what the sweep found, one failing call each ----------------------------

class FaultFinding : public hostdata_test::HostDataTest {};

// A read that fails after the first buffer of a drop file used to hand the
// reader the line it had cut, and the line's rest as the next line, so
// every later value came from the line before it.
TEST_F(FaultFinding, DropFileReadFailingMidLineEndsTheRun) {
    dir.Write("NODE2/TRIBBS.SYS", LongLinedTribbsSys());
    hostdata_test::ChildResult r = hostdata_test::RunInChild([] {
        DoorContextReset();
        DoorCopyText(DoorContext.dropFileDir, "C:\\NODE2\\");
        SimDosFailNth(SIMDOS_READ, 2, 30);
        ReadTribbsDropFile();
    });
    EXPECT_EQ(1, r.exitCode);
    EXPECT_EQ("\376 Error reading file: C:\\NODE2\\TRIBBS.SYS!\r\n\a\a", r.out);
}

}  // namespace

namespace {

// A seek DOS refused while a record file's length was being found counted
// the file as holding no records: a good file was reported corrupted and
// the run ended, for a failure a second try gets past.
TEST_F(FaultFinding, SeekFailingWhileCountingRecordsIsTriedAgain) {
    std::string file(2 * 4096, '\0');
    file.replace(4096, 3, "BOB");
    dir.Write("MWORK/WHOSON.DAT", file);
    for (uint32_t n = 1; n <= 3; n++) {
        for (bool check : {false, true}) {
            SCOPED_TRACE((check ? "CheckRecords, seek #" : "ReadRecord, seek #") + std::to_string(n));
            hostdata_test::gReports.clear();
            memset(&WhosOn.file.record, 0, sizeof WhosOn.file.record);
            ASSERT_TRUE(WhosOn.Open());
            SimDosFailNth(SIMDOS_SEEK, n, 25);
            if (check)
                WhosOn.file.CheckRecords(2);
            else
                WhosOn.file.ReadRecord(2);
            SimDosClearFaults();
            EXPECT_TRUE(hostdata_test::gReports.empty()) << hostdata_test::gReports[0];
            if (!check) {
                EXPECT_STREQ("BOB", WhosOn.file.record.userName);
            }
            WhosOn.file.Close();
        }
    }
}

class RulesFault : public DoorwayTest {};

// Rules that could not be read counted as no rules: a caller whom they
// never let chat got the roster.
TEST_F(RulesFault, RulesThatCannotBeReadEndTheDoorway) {
    root.Write("VRLAUSER.DAT", "ANNA LEE=8-8\r\n");
    for (uint32_t n : {1u, 2u}) {
        SCOPED_TRACE("read #" + std::to_string(n));
        SimDosClearStdout();
        DoorwayState = DW_STARTING;
        OpenAccessRules();
        SimDosFailNth(SIMDOS_READ, n, 30);
        ParseAccessRules();
        CloseAccessRules();
        EXPECT_EQ(DW_QUIT, DoorwayState);
        EXPECT_EQ("Cannot read user data file VRLAUSER.DAT.\n", ConsoleText());
    }
}

}  // namespace
