// The node status record's layout and the message ring append, including
// records that hold garbage or are missing.
#include "tests/support/hostdata_test.h"

#include "door/door.h"
#include "platform/dosserv.h"
#include "tests/support/dos_call_log.h"

#include <dirent.h>

#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace hostdata_test;

namespace {

TEST(WhosOnLayoutTest, FieldsLieAtTheirFileOffsets) {
    EXPECT_EQ(offsetof(WHOSONDATA, userName), 0u);
    EXPECT_EQ(offsetof(WHOSONDATA, messageRing), 61u);
    EXPECT_EQ(offsetof(WHOSONDATA, status), 1085u);
    EXPECT_EQ(offsetof(WHOSONDATA, chatNode), 1087u);
    EXPECT_EQ(offsetof(WHOSONDATA, messageHead), 1089u);
    EXPECT_EQ(offsetof(WHOSONDATA, messageTail), 1091u);
    EXPECT_EQ(offsetof(WHOSONDATA, reserved), 1093u);
    EXPECT_EQ(sizeof(WHOSONDATA), 4096u);
}

class WhosOnTest : public HostDataTest {
protected:
    void SetUp() override {
        HostDataTest::SetUp();
        SetMainDirectory("C:\\bbs");
    }
    void TearDown() override {
        WhosOn.file.Close();
        HostDataTest::TearDown();
    }
    // A record with every byte set, so that a stray write shows.
    static std::string Record(const char* name, uint16_t head, uint16_t tail, int16_t status,
                              char fill = '.') {
        std::string r(4096, fill);
        std::string n(name);
        r.replace(0, n.size() + 1, n.c_str(), n.size() + 1);
        Put16(r, 1085, (uint16_t)status);
        Put16(r, 1087, 3);
        Put16(r, 1089, head);
        Put16(r, 1091, tail);
        return r;
    }
    static void Put16(std::string& r, size_t at, uint16_t v) {
        r[at] = (char)(v & 0xFF);
        r[at + 1] = (char)(v >> 8);
    }
    static uint16_t Get16(const std::string& r, size_t at) {
        return (uint16_t)((uint8_t)r[at] | ((uint8_t)r[at + 1] << 8));
    }
    void WriteNodes(const std::string& content) { dir.Write("bbs/MWORK/WHOSON.DAT", content); }
    std::string Nodes() const { return dir.Read("bbs/MWORK/WHOSON.DAT"); }
    // Expected record after an append: the ring changed as given, the new
    // head, reserved zero, everything else as it was.
    static std::string AfterAppend(std::string r, size_t ringAt, const std::string& stored,
                                   uint16_t head) {
        r.replace(61 + ringAt, stored.size(), stored);
        Put16(r, 1089, head);
        r.replace(1093, 3003, std::string(3003, '\0'));
        return r;
    }
};

TEST_F(WhosOnTest, OpenJoinsTheMainDirectory) {
    WriteNodes("");
    ASSERT_EQ(WhosOn.Open(), 1);
    EXPECT_STREQ(WhosOn.file.fileName, "C:\\BBS\\MWORK\\WHOSON.DAT");
}

TEST_F(WhosOnTest, RecordFieldsReadLittleEndian) {
    WriteNodes(Record("", 0, 0, 0) + Record("SARAH JONES", 0x0304, 0x0506, -2));
    ASSERT_EQ(WhosOn.Open(), 1);
    ASSERT_EQ(WhosOn.file.ReadRecord(2), 1);
    const WHOSONDATA& r = WhosOn.file.record;
    EXPECT_STREQ(r.userName, "SARAH JONES");
    // Read out by value: the packed record's words need not be aligned.
    EXPECT_EQ(+r.status, -2);
    EXPECT_EQ(+r.chatNode, 3);
    EXPECT_EQ(+r.messageHead, 0x0304);
    EXPECT_EQ(+r.messageTail, 0x0506);
    EXPECT_EQ(r.messageRing[0], '.');
    EXPECT_EQ(r.reserved[3002], '.');
}

TEST_F(WhosOnTest, AppendWrapsAtTheEndOfTheRing) {
    std::string node1 = Record("ANN", 0, 0, 0, 'x');
    std::string node2 = Record("BOB", 1020, 17, NS_AVAILABLE);
    WriteNodes(node1 + node2);
    ASSERT_EQ(WhosOn.Open(), 1);
    WhosOn.AppendMessage(2, "ABCDEFGHIJ");
    std::string expected = AfterAppend(AfterAppend(node2, 1020, "ABCD", 6), 0, "EFGHIJ", 6);
    EXPECT_EQ(Nodes(), node1 + expected);
    EXPECT_EQ(HoldRecordLock, 0);
    EXPECT_TRUE(gReports.empty());
}

// Whatever messageHead holds, the text stays inside messageRing; a head
// outside the ring starts it at position 0. Tail and status are written
// back as read, garbage or not.
TEST_F(WhosOnTest, AppendNeverWritesOutsideTheRing) {
    struct Case {
        uint16_t head, tail;
        int16_t status;
        const char* text;
        size_t storedAt;
        uint16_t newHead;
    } cases[] = {
        {5, 9, NS_AVAILABLE, "hi\n", 5, 8},
        {1023, 0, NS_AVAILABLE, "Z", 1023, 0},
        {1024, 0, NS_AVAILABLE, "abc", 0, 3},
        {0xFFFF, 0xFFFF, -1, "abc", 0, 3},
        {40000, 2000, 300, "q", 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.head);
        std::string node = Record("CAL", c.head, c.tail, c.status);
        WriteNodes(node);
        ASSERT_EQ(WhosOn.Open(), 1);
        WhosOn.AppendMessage(1, c.text);
        EXPECT_EQ(Nodes(), AfterAppend(node, c.storedAt, c.text, c.newHead));
        WhosOn.file.Close();
    }
}

TEST_F(WhosOnTest, TextLongerThanTheRingOverwritesInsideIt) {
    std::string node = Record("DEE", 1000, 1001, NS_AVAILABLE);
    WriteNodes(node);
    std::string text;
    for (int i = 0; i < 1500; ++i) text += (char)('A' + i % 26);
    ASSERT_EQ(WhosOn.Open(), 1);
    WhosOn.AppendMessage(1, text.c_str());
    // Position p holds the last character written there.
    std::string ring(1024, '?');
    for (size_t i = 0; i < text.size(); ++i) ring[(1000 + i) % 1024] = text[i];
    std::string expected = AfterAppend(node, 0, ring, (uint16_t)((1000 + 1500) % 1024));
    EXPECT_EQ(Nodes(), expected);
}

TEST_F(WhosOnTest, EmptyTextStillZeroesReservedAndWrites) {
    std::string node = Record("EVE", 77, 70, NS_AVAILABLE);
    WriteNodes(node);
    ASSERT_EQ(WhosOn.Open(), 1);
    uint32_t writes = SimDosCallCount(SIMDOS_WRITE);
    WhosOn.AppendMessage(1, "");
    EXPECT_EQ(SimDosCallCount(SIMDOS_WRITE) - writes, 1u);
    EXPECT_EQ(Nodes(), AfterAppend(node, 0, "", 77));
}

TEST_F(WhosOnTest, AppendHoldsOneLockFromReadToWrite) {
    SimDosSetShare(true);
    DetectShare();
    std::string node1 = Record("ANN", 0, 0, 0), node2 = Record("BOB", 10, 10, 0);
    WriteNodes(node1 + node2);
    ASSERT_EQ(WhosOn.Open(), 1);
    SimTraceEnable(true);
    WhosOn.AppendMessage(2, "hello\n");
    int n = 0;
    const SimTraceEntry* t = SimTrace(&n);
    std::string calls;
    for (int i = 0; i < n; ++i) {
        if (t[i].kind != 'I' || t[i].number != 0x21) continue;
        uint32_t ax = t[i].value;
        if (ax == 0x5C00) calls += "L";
        if (ax == 0x5C01) calls += "U";
        if ((ax >> 8) == 0x3F) calls += "r";
        if ((ax >> 8) == 0x40) calls += "w";
    }
    EXPECT_EQ(calls, "LrwU");
    EXPECT_EQ(SimDosLocksHeld(), 0);
    EXPECT_EQ(Nodes(), node1 + AfterAppend(node2, 10, "hello\n", 16));
}

// A node status file shorter than the node asked for, or ending in part of
// a record: reported, never a hang, never a write.
TEST_F(WhosOnTest, MissingNodeRecordIsReportedAndLeftAlone) {
    struct Case {
        std::string content;
        int16_t node;
    } cases[] = {
        {Record("A", 0, 0, 0) + Record("B", 0, 0, 0), 3},
        {Record("A", 0, 0, 0) + Record("B", 0, 0, 0).substr(0, 4000), 2},
        {"", 1},
        {Record("A", 0, 0, 0), 0},
        {Record("A", 0, 0, 0), -3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.content.size() << " bytes, node " << c.node);
        gReports.clear();
        WriteNodes(c.content);
        ASSERT_EQ(WhosOn.Open(), 1);
        uint64_t start = SimNowUs();
        WhosOn.AppendMessage(c.node, "hello\n");
        EXPECT_LT(SimNowUs() - start, 1000000u);
        EXPECT_EQ(gReports,
                  (std::vector<std::string>{"Possibly Corrupted Data File: C:\\BBS\\MWORK\\WHOSON.DAT"}));
        EXPECT_EQ(Nodes(), c.content);
        EXPECT_EQ(HoldRecordLock, 0);
        WhosOn.file.Close();
    }
}

TEST_F(WhosOnTest, AppendOnAClosedFileDoesNothing) {
    WriteNodes(Record("A", 0, 0, 0));
    WhosOn.AppendMessage(1, "hello\n");
    EXPECT_EQ(HoldRecordLock, 0);
    EXPECT_EQ(Nodes(), Record("A", 0, 0, 0));
    EXPECT_TRUE(gReports.empty());
}

// ---- the node lock without the sharing module ------------------------------

std::vector<std::string> gLogged;
void CaptureLog(const char* format, ...) {
    char line[256];
    va_list ap;
    va_start(ap, format);
    vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    gLogged.push_back(line);
}

class NodeLockTest : public WhosOnTest {
protected:
    const char* kLock = "bbs/MWORK/VRLADOOR.LCK";
    const std::string kLogged = "Lock C:\\bbs\\MWORK\\VRLADOOR.LCK ";
    void SetUp() override {
        WhosOnTest::SetUp();
        gLogged.clear();
        ShareLog = CaptureLog;
        DoorContext.nodeNumber = 3;
        WriteNodes(Record("A", 0, 0, 0) + Record("B", 0, 0, 0));
    }
    void TearDown() override {
        ShareLog = 0;
        DoorContext.nodeNumber = 0;
        WhosOnTest::TearDown();
    }
    // A lock as a node leaves it when it ends inside its update.
    void LeaveLock(const char* marker) {
        mkdir((dir.path + "/" + kLock).c_str(), 0755);
        if (marker) mkdir((dir.path + "/" + kLock + "/" + marker).c_str(), 0755);
    }
    // What MWORK holds besides the node file, names sorted.
    std::vector<std::string> Leftovers() const {
        std::vector<std::string> names;
        DIR* d = opendir((dir.path + "/bbs/MWORK").c_str());
        while (struct dirent* e = d ? readdir(d) : nullptr) {
            std::string name = e->d_name;
            if (name != "." && name != ".." && name != "WHOSON.DAT") names.push_back(name);
        }
        if (d) closedir(d);
        std::sort(names.begin(), names.end());
        return names;
    }
    uint64_t TimedAppend(int16_t node, const char* text) {
        uint64_t start = SimNowUs();
        WhosOn.AppendMessage(node, text);
        return SimNowUs() - start;
    }
};

// The lock is made with one create, this node's marker (its digits) in it
// at once, for the whole read-modify-write, and removed after it; nothing
// else is left, and no rename is made.
TEST_F(NodeLockTest, EachAppendIsMadeUnderTheDirectory) {
    ASSERT_EQ(WhosOn.Open(), 1);
    ASSERT_EQ(WhosOn.ReadHeld(2), 1);
    EXPECT_TRUE(dir.Exists(std::string(kLock) + "/003"));
    WhosOn.WriteHeld(2);
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
    uint32_t made = SimDosCallCount(SIMDOS_MKDIR), removed = SimDosCallCount(SIMDOS_RMDIR);
    WhosOn.AppendMessage(1, "hi");
    EXPECT_EQ(made + 2, SimDosCallCount(SIMDOS_MKDIR));
    EXPECT_EQ(removed + 2, SimDosCallCount(SIMDOS_RMDIR));
    EXPECT_EQ(0u, SimDosCallCount(SIMDOS_RENAME));
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
    EXPECT_TRUE(gLogged.empty());
    EXPECT_EQ(AfterAppend(Record("A", 0, 0, 0), 0, "hi", 2), Nodes().substr(0, 4096));
}

// A node that ended inside its update left the directory: the next update
// waits 30 tries, breaks it with a line in the log, and goes on. Whatever
// marker the lock holds (none from an older door), it goes with it; the
// marker of this very node (the previous release's form too) is an earlier
// run's, broken at once.
TEST_F(NodeLockTest, ALockLeftBehindIsBroken) {
    struct Case {
        const char* marker;
        uint64_t minUs, maxUs;
        const char* logged;
    } cases[] = {
        {nullptr, 29000000, 31000000, "broken after 30 s.\n"},
        {"005", 29000000, 31000000, "broken after 30 s.\n"},
        {"NODE005.1", 29000000, 31000000, "broken after 30 s.\n"},
        {"003", 0, 1000000, "left by this node: broken.\n"},
        {"NODE003.1", 0, 1000000, "left by this node: broken.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.marker ? c.marker : "no marker");
        ShareReset();
        ShareLog = CaptureLog;
        gLogged.clear();
        WriteNodes(Record("A", 0, 0, 0));
        LeaveLock(c.marker);
        ASSERT_EQ(WhosOn.Open(), 1);
        uint64_t waited = TimedAppend(1, "hi");
        EXPECT_GE(waited, c.minUs);
        EXPECT_LT(waited, c.maxUs);
        EXPECT_EQ(gLogged, (std::vector<std::string>{kLogged + c.logged}));
        EXPECT_EQ(Leftovers(), std::vector<std::string>{});
        EXPECT_EQ(AfterAppend(Record("A", 0, 0, 0), 0, "hi", 2), Nodes());
        WhosOn.file.Close();
    }
}

// A lock is told from the next by its marker and its time stamp: this
// node's own lock left by an earlier run, broken at once, and the lock it
// makes next carry the same marker but not the same stamp, so a node that
// watched the leftover sees a new lock.
TEST_F(NodeLockTest, TheLockAfterThisNodesOwnLeftoverLooksNew) {
    LeaveLock("003");
    DosFound before;
    ASSERT_EQ(0, DosFindFirst("C:\\bbs\\MWORK\\VRLADOOR.LCK", 0x10, &before));
    SimAdvanceUs(2000000);
    ASSERT_EQ(WhosOn.Open(), 1);
    ASSERT_EQ(WhosOn.ReadHeld(1), 1);
    DosFound now;
    ASSERT_EQ(0, DosFindFirst("C:\\bbs\\MWORK\\VRLADOOR.LCK", 0x10, &now));
    EXPECT_TRUE(dir.Exists(std::string(kLock) + "/003"));
    EXPECT_NE(before.time | (uint32_t)before.date << 16, now.time | (uint32_t)now.date << 16);
    WhosOn.ReleaseHeld(1);
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
    EXPECT_EQ(gLogged, (std::vector<std::string>{kLogged + "left by this node: broken.\n"}));
}

// The lock this node watched stand still is broken by another node, which
// takes a fresh lock of its own, at the very moment this node breaks it
// too: the late breaker moves the fresh lock, sees it is not the one it
// watched, and puts it back; the fresh lock then stands still 30 s more
// (its node is gone too) and is broken like any other.
std::string gLockHost;
bool gFreshInPlace = true;
void SeeWhetherTheFreshLockIsInPlace() {
    struct stat st;
    gFreshInPlace = stat((gLockHost + "/006").c_str(), &st) == 0;
}
void AnotherNodeBreaksAndTakesTheLock() {
    rmdir((gLockHost + "/005").c_str());
    rmdir(gLockHost.c_str());
    mkdir(gLockHost.c_str(), 0755);
    mkdir((gLockHost + "/006").c_str(), 0755);
    SimDosBeforeNth(SIMDOS_MKDIR, 1, SeeWhetherTheFreshLockIsInPlace);
}

TEST_F(NodeLockTest, ALateBreakerPutsTheFreshLockBack) {
    gLockHost = dir.path + "/" + kLock;
    gFreshInPlace = false;
    LeaveLock("005");
    ASSERT_EQ(WhosOn.Open(), 1);
    // The break's move is the first rename this node makes.
    SimDosBeforeNth(SIMDOS_RENAME, 1, AnotherNodeBreaksAndTakesTheLock);
    uint64_t waited = TimedAppend(1, "hi");
    SimDosClearFaults();
    EXPECT_TRUE(gFreshInPlace);
    EXPECT_GE(waited, 59000000u);   // the fresh lock stood still 30 s more
    EXPECT_EQ(gLogged, (std::vector<std::string>{kLogged + "broken after 30 s.\n"}));
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
    EXPECT_EQ(AfterAppend(Record("A", 0, 0, 0), 0, "hi", 2), Nodes().substr(0, 4096));
}

// A holder stopped past the break (a paused emulator): another node broke
// its lock, appended to its ring and still holds the lock when it comes
// back. Before its write it finds the lock is not its own: it writes
// nothing from the record it read, waits for the other lock like any, and
// makes its update again on the record as it is now, the other node's
// text kept. The log says so before the write.
void AnotherNodeBreaksAppendsAndHolds() {
    rmdir((gLockHost + "/003").c_str());
    rmdir(gLockHost.c_str());
    mkdir(gLockHost.c_str(), 0755);
    mkdir((gLockHost + "/005").c_str(), 0755);
}

TEST_F(NodeLockTest, AHolderWhoseLockWasBrokenWritesNothingStaleAndUpdatesAgain) {
    gLockHost = dir.path + "/" + kLock;
    ASSERT_EQ(WhosOn.Open(), 1);
    ASSERT_EQ(WhosOn.ReadHeld(1), 1);
    WhosOn.file.record.status = NS_GROUP_CHAT;
    AnotherNodeBreaksAppendsAndHolds();
    std::string other = Nodes();
    other.replace(61, 2, "ho");
    other[1089] = 2;
    WriteNodes(other);
    uint32_t writes = SimDosCallCount(SIMDOS_WRITE);
    WhosOn.WriteHeld(1);
    EXPECT_EQ(writes + 1, SimDosCallCount(SIMDOS_WRITE));
    EXPECT_EQ(gLogged, (std::vector<std::string>{kLogged + "taken over by another node: the update is made again.\n",
                                                 kLogged + "broken after 30 s.\n"}));
    const std::string after = Nodes();
    EXPECT_EQ(NS_GROUP_CHAT, after[1085]);
    EXPECT_EQ("ho", after.substr(61, 2));
    EXPECT_EQ(2, after[1089]);
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

// A lock that another node broke and made again after this node's last
// write is that node's now: the give leaves it and says so.
TEST_F(NodeLockTest, TheGiveLeavesALockThatIsNoLongerOurs) {
    gLockHost = dir.path + "/" + kLock;
    ASSERT_EQ(WhosOn.Open(), 1);
    ASSERT_EQ(WhosOn.ReadHeld(1), 1);
    AnotherNodeBreaksAppendsAndHolds();
    DirLockGive();
    EXPECT_TRUE(dir.Exists(std::string(kLock) + "/005"));
    EXPECT_EQ(gLogged, (std::vector<std::string>{kLogged + "taken over by another node.\n"}));
    WhosOn.file.ReleaseRecord(1);
}

// Where no lock can be put in place (every create refused with nothing
// there: error 5, as for a name that exists), one line in the log and every
// update of the run goes on without the lock, with no wait. A lone refusal
// passes, and so does a refused rename (no take makes one).
TEST_F(NodeLockTest, ALockThatCannotBeMadeIsGivenUpAtOnceForTheRun) {
    struct Case {
        SimDosCall refused;
        uint32_t times;
        bool locked;
    } cases[] = {
        {SIMDOS_MKDIR, 1000, false},
        {SIMDOS_RENAME, 1000, true},
        {SIMDOS_MKDIR, 1, true},
        {SIMDOS_RENAME, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(doslog::KindName(c.refused) + std::string(" refused ") + std::to_string(c.times));
        ShareReset();
        ShareLog = CaptureLog;
        gLogged.clear();
        WriteNodes(Record("A", 0, 0, 0) + Record("B", 0, 0, 0));
        SimDosFailNext(c.refused, c.times, DOSERR_ACCESS_DENIED);
        ASSERT_EQ(WhosOn.Open(), 1);
        uint64_t waited = TimedAppend(1, "hi") + TimedAppend(2, "ho");
        SimDosFailNext(c.refused, 0, 0);
        EXPECT_LT(waited, 1000000u);
        if (c.locked) EXPECT_TRUE(gLogged.empty());
        else EXPECT_EQ(gLogged, (std::vector<std::string>{kLogged + "not made: going on without it.\n"}));
        EXPECT_EQ(Leftovers(), std::vector<std::string>{});
        EXPECT_EQ(AfterAppend(Record("A", 0, 0, 0), 0, "hi", 2) + AfterAppend(Record("B", 0, 0, 0), 0, "ho", 2),
                  Nodes());
        WhosOn.file.Close();
    }
}

// A plain file in the lock's place is no node's lock: deleted once, with a
// line in the log, and the lock is taken as usual, with no wait.
TEST_F(NodeLockTest, AFileInTheLocksPlaceIsDeletedOnce) {
    dir.Write(kLock, "");
    ASSERT_EQ(WhosOn.Open(), 1);
    EXPECT_LT(TimedAppend(1, "hi"), 1000000u);
    EXPECT_EQ(gLogged, (std::vector<std::string>{kLogged + "was a file: deleted.\n"}));
    EXPECT_EQ(1u, SimDosCallCount(SIMDOS_DELETE));
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
    // A file that comes back (or cannot be deleted) is not fought over.
    dir.Write(kLock, "");
    SimDosFailNext(SIMDOS_DELETE, 1000, DOSERR_ACCESS_DENIED);
    gLogged.clear();
    EXPECT_LT(TimedAppend(2, "ho") + TimedAppend(2, "ha"), 1000000u);
    EXPECT_EQ(gLogged, (std::vector<std::string>{kLogged + "not made: going on without it.\n"}));
    EXPECT_EQ(Leftovers(), std::vector<std::string>{"VRLADOOR.LCK"});
    EXPECT_EQ(AfterAppend(Record("A", 0, 0, 0), 0, "hi", 2) + AfterAppend(Record("B", 0, 0, 0), 0, "hoha", 4),
              Nodes());
}

// Long main directories still lock: up to 59 characters in MWORK, where
// the lock's marker still fits the 79 characters DOS takes; beyond, where
// the data files still open, in the main directory itself (logged once).
// And where MWORK refuses directories, the main directory serves too.
TEST_F(NodeLockTest, LongMainDirectoriesAndAnMworkWithoutDirectoriesStillLock) {
    struct Case {
        size_t length;
        uint32_t mworkRefusals;
        const char* lockIn;
    } cases[] = {{59, 0, "/MWORK/VRLADOOR.LCK"}, {63, 0, "/VRLADOOR.LCK"}, {20, 3, "/VRLADOOR.LCK"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.length) + " characters, " + std::to_string(c.mworkRefusals) + " refusals");
        ShareReset();
        ShareLog = CaptureLog;
        gLogged.clear();
        const std::string main = std::to_string(c.length) + std::string(c.length - 3 - 2, 'D');
        SetMainDirectory(("C:\\" + main).c_str());
        ASSERT_EQ(strlen(MainDirectory), c.length);
        dir.Write(main + "/MWORK/WHOSON.DAT", Record("A", 0, 0, 0));
        ASSERT_EQ(WhosOn.Open(), 1);
        SimDosFailNext(SIMDOS_MKDIR, c.mworkRefusals, DOSERR_ACCESS_DENIED);
        ASSERT_EQ(WhosOn.ReadHeld(1), 1);
        EXPECT_TRUE(dir.Exists(main + c.lockIn + "/003"));
        WhosOn.WriteHeld(1);
        EXPECT_FALSE(dir.Exists(main + c.lockIn));
        bool fallBack = std::string(c.lockIn) == "/VRLADOOR.LCK";
        if (fallBack)
            EXPECT_EQ(gLogged, (std::vector<std::string>{"Lock C:\\" + main + "\\VRLADOOR.LCK used: MWORK holds none.\n"}));
        else
            EXPECT_TRUE(gLogged.empty());
        WhosOn.file.Close();
    }
}

// With the sharing module the byte-range lock is taken for the BBS's sake
// and the directory lock as well: an emulator's answer to the sharing
// check is no proof that its locks keep another node out.
TEST_F(NodeLockTest, WithTheSharingModuleBothLocksAreTaken) {
    SimDosSetShare(true);
    DetectShare();
    ASSERT_EQ(WhosOn.Open(), 1);
    WhosOn.AppendMessage(1, "hi");
    EXPECT_EQ(2u, SimDosCallCount(SIMDOS_MKDIR));
    EXPECT_EQ(1u, SimDosCallCount(SIMDOS_LOCK));
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

// The sharing module answers, but the drive cannot lock (error 1, as a
// redirected drive without locking answers): record locking stops for the
// run at the first request, with no wait, and the directory lock takes over.
TEST_F(NodeLockTest, ADriveThatCannotLockRecordsFallsBackToTheDirectory) {
    SimDosSetShare(true);
    DetectShare();
    SimDosFailNext(SIMDOS_LOCK, 1000, DOSERR_INVALID_FUNCTION);
    ASSERT_EQ(WhosOn.Open(), 1);
    uint64_t start = SimNowUs();
    WhosOn.AppendMessage(1, "hi");
    WhosOn.AppendMessage(1, "ho");
    EXPECT_LT(SimNowUs() - start, 1000000u);
    EXPECT_EQ(0, ShareLoaded);
    EXPECT_EQ(1u, SimDosCallCount(SIMDOS_LOCK));
    EXPECT_EQ(4u, SimDosCallCount(SIMDOS_MKDIR));   // one lock for each append
    EXPECT_FALSE(dir.Exists(kLock));
    EXPECT_TRUE(gReports.empty());
    EXPECT_EQ(AfterAppend(Record("A", 0, 0, 0), 0, "hiho", 4), Nodes().substr(0, 4096));
}

// Any other failure of the lock call is asked again a second apart; after
// 60 the program ends with "Unable to lock" and the file's name instead of
// trying for ever.
TEST_F(NodeLockTest, ALockCallThatKeepsFailingEndsTheProgram) {
    SimDosSetShare(true);
    DetectShare();
    SimDosFailNext(SIMDOS_LOCK, 1000, 36);   // sharing buffer exceeded
    ASSERT_EQ(WhosOn.Open(), 1);
    uint64_t start = SimNowUs();
    EXPECT_EQ(0, WhosOn.file.ReadRecord(1));
    EXPECT_GE(SimNowUs() - start, 59u * 1000000);
    EXPECT_EQ(60u, SimDosCallCount(SIMDOS_LOCK));
    EXPECT_EQ(gReports, (std::vector<std::string>{"Unable to lock: C:\\BBS\\MWORK\\WHOSON.DAT"}));
    EXPECT_EQ(0, HoldRecordLock);
}

}  // namespace
