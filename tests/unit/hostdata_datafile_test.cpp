// Record files: opening and creating, counting, record transfers with their
// retries, and the reports that end the program.
#include "tests/support/hostdata_test.h"
#include "platform/dosserv.h"

#include <string>

using namespace hostdata_test;

namespace {

const uint64_t kSecond = 1000000;

struct Rec16 { uint8_t bytes[16]; };
struct Rec4096 { uint8_t bytes[4096]; };

class DataFileTest : public HostDataTest {
protected:
    DATAFILE<Rec16> file;
    void TearDown() override {
        file.Close();
        HostDataTest::TearDown();
    }
    // n records of 16 bytes, the first all 'a', the next all 'b', ...
    static std::string Records(int n) {
        std::string text;
        for (int i = 0; i < n; ++i) text += std::string(16, (char)('a' + i));
        return text;
    }
    std::string RecordText() const { return std::string((const char*)file.record.bytes, 16); }
    void UseShare() {
        SimDosSetShare(true);
        DetectShare();
    }
};

void CloseStream(void* ctx) { StreamClose(static_cast<Stream*>(ctx)); }

struct HeldRange {
    Stream* stream;
    uint32_t offset, length;
};
void Unlock(void* ctx) {
    HeldRange* h = static_cast<HeldRange*>(ctx);
    DosUnlockRegion(StreamHandle(h->stream), h->offset, h->length);
}

TEST_F(DataFileTest, MissingFileIsCreatedEmptyAndFailsTheRecordCheck) {
    ASSERT_EQ(file.Open("c:\\new.dat"), 1);
    EXPECT_STREQ(file.fileName, "C:\\NEW.DAT");
    EXPECT_TRUE(dir.Exists("NEW.DAT"));
    EXPECT_EQ(HostRead("NEW.DAT"), "");
    EXPECT_EQ(file.RecordCount(), 0);
    file.CheckRecords(0);
    EXPECT_TRUE(gReports.empty());
    file.CheckRecords(1);
    EXPECT_EQ(gReports, (std::vector<std::string>{"Possibly Corrupted Data File: C:\\NEW.DAT"}));
}

TEST_F(DataFileTest, FileThatCannotBeCreatedIsReportedAtOnce) {
    uint64_t start = SimNowUs();
    EXPECT_EQ(file.Open("C:\\nodir\\x.dat"), 0);
    EXPECT_EQ(file.isOpen, 0);
    EXPECT_EQ(gReports, (std::vector<std::string>{"Unable to open: C:\\NODIR\\X.DAT"}));
    EXPECT_LT(SimNowUs() - start, kSecond);
    // A closed file passes the record check and reads nothing.
    file.CheckRecords(5);
    file.ReadRecord(1);
    EXPECT_EQ(gReports.size(), 1u);
}

TEST_F(DataFileTest, PathIsStoredUpperCaseLettersOnly) {
    dir.Write("MWORK/USERS.DAT", "");
    ASSERT_EQ(file.Open("c:\\mWork\\users.dat"), 1);
    EXPECT_STREQ(file.fileName, "C:\\MWORK\\USERS.DAT");
    file.Close();
    EXPECT_STREQ(file.fileName, "C:\\MWORK\\USERS.DAT") << "kept after Close";
}

TEST_F(DataFileTest, RecordCountCountsWholeRecordsOnly) {
    DATAFILE<Rec4096> big;
    struct Case {
        size_t bytes;
        int32_t records16, records4096;
    } cases[] = {{0, 0, 0}, {15, 0, 0}, {16, 1, 0}, {4095, 255, 0},
                 {4096, 256, 1}, {4096 + 2000, 381, 1}, {3 * 4096, 768, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        dir.Write("R.DAT", std::string(c.bytes, 'x'));
        ASSERT_EQ(file.Open("C:\\R.DAT"), 1);
        ASSERT_EQ(big.Open("C:\\R.DAT"), 1);
        EXPECT_EQ(file.RecordCount(), c.records16);
        EXPECT_EQ(big.RecordCount(), c.records4096);
        file.Close();
        big.Close();
    }
    EXPECT_EQ(file.RecordCount(), 0) << "closed";
    EXPECT_TRUE(gReports.empty());
}

TEST_F(DataFileTest, ReopeningClosesTheOldStream) {
    dir.Write("A.DAT", Records(1));
    dir.Write("B.DAT", Records(2));
    ASSERT_EQ(file.Open("C:\\A.DAT"), 1);
    ASSERT_EQ(file.Open("C:\\B.DAT"), 1);
    EXPECT_EQ(SimDosOpenHandles(), 1);
    EXPECT_EQ(file.RecordCount(), 2);
    file.Close();
    file.Close();
    EXPECT_EQ(SimDosOpenHandles(), 0);
}

TEST_F(DataFileTest, NeverOpenedFileLeavesTheRecordAlone) {
    memset(file.record.bytes, 'q', sizeof file.record.bytes);
    uint32_t calls = SimDosCallCount(SIMDOS_ANY);
    EXPECT_EQ(file.ReadRecord(1), 0);
    EXPECT_EQ(file.WriteRecord(1), 0);
    EXPECT_EQ(RecordText(), std::string(16, 'q'));
    EXPECT_EQ(SimDosCallCount(SIMDOS_ANY), calls);
    EXPECT_TRUE(gReports.empty());
}

TEST_F(DataFileTest, RecordsMoveByNumberAndWritingPastTheEndExtends) {
    for (bool share : {false, true}) {
        SCOPED_TRACE(share ? "share" : "no share");
        SimDosSetShare(share);
        DetectShare();
        dir.Write("R.DAT", Records(2));
        ASSERT_EQ(file.Open("C:\\R.DAT"), 1);
        ASSERT_EQ(file.ReadRecord(2), 1);
        EXPECT_EQ(RecordText(), std::string(16, 'b'));
        memset(file.record.bytes, 'Z', 16);
        ASSERT_EQ(file.WriteRecord(1), 1);
        ASSERT_EQ(file.WriteRecord(3), 1);
        EXPECT_EQ(file.RecordCount(), 3);
        EXPECT_EQ(HostRead("R.DAT"), std::string(16, 'Z') + std::string(16, 'b') +
                                         std::string(16, 'Z'));
        EXPECT_EQ(SimDosLocksHeld(), 0);
        file.Close();
    }
    EXPECT_TRUE(gReports.empty());
}

// Retrying a record that cannot exist would never end: such a number is
// reported, the record buffer and the file stay as they were.
TEST_F(DataFileTest, RecordNumbersOutsideTheFileAreReported) {
    struct Case {
        bool writing;
        int32_t n;
    } cases[] = {{false, 0}, {false, -1}, {false, 3}, {false, 0x7FFFFFFF},
                 {true, 0}, {true, -7}, {true, 0x7FFFFFFF}};
    UseShare();
    dir.Write("R.DAT", Records(2) + "partial");
    ASSERT_EQ(file.Open("c:\\r.dat"), 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.writing ? "write " : "read ") << c.n);
        gReports.clear();
        memset(file.record.bytes, 'q', 16);
        HoldRecordLock = 1;
        uint64_t start = SimNowUs();
        EXPECT_EQ(c.writing ? file.WriteRecord(c.n) : file.ReadRecord(c.n), 0);
        EXPECT_LT(SimNowUs() - start, kSecond);
        EXPECT_EQ(gReports, (std::vector<std::string>{"Possibly Corrupted Data File: C:\\R.DAT"}));
        EXPECT_EQ(RecordText(), std::string(16, 'q'));
        EXPECT_EQ(HoldRecordLock, 0);
        EXPECT_EQ(SimDosLocksHeld(), 0);
    }
    EXPECT_EQ(HostRead("R.DAT"), Records(2) + "partial");
}

TEST_F(DataFileTest, PathLongerThanEightyCharactersIsRefusedWhole) {
    std::string name80 = "C:\\" + std::string(73, 'N') + ".DAT";  // 80 characters
    ASSERT_EQ(name80.size(), 80u);
    ASSERT_EQ(file.Open(name80.c_str()), 1);
    EXPECT_EQ(std::string(file.fileName), name80);
    file.Close();

    std::string name81 = "c:\\" + std::string(74, 'n') + ".dat";
    uint32_t opens = SimDosCallCount(SIMDOS_OPEN) + SimDosCallCount(SIMDOS_CREATE);
    EXPECT_EQ(file.Open(name81.c_str()), 0);
    EXPECT_EQ(file.isOpen, 0);
    std::string upper = "C:\\" + std::string(74, 'N') + ".DAT";
    EXPECT_EQ(gReports, (std::vector<std::string>{"Unable to open: " + upper}));
    EXPECT_EQ(SimDosCallCount(SIMDOS_OPEN) + SimDosCallCount(SIMDOS_CREATE), opens)
        << "no DOS call for a path that would have been cut";
}

// The user file another node keeps busy must come through the open intact,
// whenever it frees up; waiting out both rounds reports it, still intact.
TEST_F(DataFileTest, BusyFileIsNeverEmptiedByTheOpen) {
    UseShare();
    struct Case {
        int freeAfterSeconds;   // 0: stays busy
        bool opens;
    } cases[] = {{30, true}, {90, true}, {0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.freeAfterSeconds);
        gReports.clear();
        dir.Write("MWORK/USERS.DAT", Records(3));
        Stream* other = StreamOpen("C:\\MWORK\\USERS.DAT", "r+b", SHARE_DENY_ALL);
        ASSERT_NE(other, nullptr);
        uint64_t start = SimNowUs();
        if (c.freeAfterSeconds)
            SimSchedule(start + (uint64_t)c.freeAfterSeconds * kSecond + 500000, CloseStream,
                        other);
        EXPECT_EQ(file.Open("C:\\MWORK\\USERS.DAT"), c.opens ? 1 : 0);
        uint64_t waited = SimNowUs() - start;
        if (c.opens) {
            EXPECT_TRUE(gReports.empty());
            EXPECT_GE(waited, (uint64_t)c.freeAfterSeconds * kSecond);
            EXPECT_LE(waited, (uint64_t)(c.freeAfterSeconds + 2) * kSecond);
            EXPECT_EQ(file.RecordCount(), 3);
        } else {
            EXPECT_EQ(gReports,
                      (std::vector<std::string>{"Unable to open: C:\\MWORK\\USERS.DAT"}));
            EXPECT_GE(waited, 118 * kSecond);
            EXPECT_LE(waited, 122 * kSecond);
            StreamClose(other);
        }
        EXPECT_EQ(HostRead("MWORK/USERS.DAT"), Records(3));
        file.Close();
    }
}

// A record another node keeps locked past one round of 60 requests: the file
// is closed and reopened and the read goes on waiting until it is free.
TEST_F(DataFileTest, RecordLockedByAnotherNodeIsWaitedForWithoutLimit) {
    UseShare();
    dir.Write("R.DAT", Records(3));
    HeldRange h = {StreamOpen("C:\\R.DAT", "r+b", SHARE_DENY_NONE), 16, 16};
    ASSERT_NE(h.stream, nullptr);
    ASSERT_EQ(DosLockRegion(StreamHandle(h.stream), 16, 16), 0);
    ASSERT_EQ(file.Open("C:\\R.DAT"), 1);
    uint32_t opens = SimDosCallCount(SIMDOS_OPEN);
    uint64_t start = SimNowUs();
    SimSchedule(start + 150 * kSecond + 500000, Unlock, &h);
    ASSERT_EQ(file.ReadRecord(2), 1);
    uint64_t waited = SimNowUs() - start;
    EXPECT_GE(waited, 150 * kSecond);
    EXPECT_LE(waited, 153 * kSecond);
    EXPECT_EQ(RecordText(), std::string(16, 'b'));
    EXPECT_EQ(SimDosCallCount(SIMDOS_OPEN) - opens, 2u) << "one reopen per round of 60";
    EXPECT_TRUE(gReports.empty());
    EXPECT_EQ(SimDosOpenHandles(), 2);
    StreamClose(h.stream);
}

// After a reopen the old handle's lock is gone: a held read followed by a
// write that needed a reopen takes a lock of its own again.
TEST_F(DataFileTest, WriteAfterAReopenTakesItsOwnLock) {
    UseShare();
    dir.Write("R.DAT", Records(2));
    ASSERT_EQ(file.Open("C:\\R.DAT"), 1);
    HoldRecordLock = 1;
    ASSERT_EQ(file.ReadRecord(1), 1);
    SimDosFailNext(SIMDOS_WRITE, 1, 5);
    uint32_t locks = SimDosCallCount(SIMDOS_LOCK);
    memset(file.record.bytes, 'W', 16);
    ASSERT_EQ(file.WriteRecord(1), 1);
    EXPECT_EQ(SimDosCallCount(SIMDOS_LOCK) - locks, 1u);
    EXPECT_EQ(SimDosLocksHeld(), 0);
    EXPECT_EQ(HostRead("R.DAT"), std::string(16, 'W') + std::string(16, 'b'));
}

// A held read that is not written back gives its lock up by record number.
TEST_F(DataFileTest, HeldRecordIsReleasedWithoutAWrite) {
    UseShare();
    dir.Write("R.DAT", Records(3));
    ASSERT_EQ(file.Open("C:\\R.DAT"), 1);
    HoldRecordLock = 1;
    ASSERT_EQ(file.ReadRecord(2), 1);
    EXPECT_EQ(SimDosLocksHeld(), 1);
    uint32_t writes = SimDosCallCount(SIMDOS_WRITE);
    file.ReleaseRecord(2);
    EXPECT_EQ(SimDosLocksHeld(), 0);
    EXPECT_EQ(HoldRecordLock, 0);
    EXPECT_EQ(SimDosCallCount(SIMDOS_WRITE), writes);
    // The next transfer of that record locks and unlocks on its own again.
    ASSERT_EQ(file.WriteRecord(2), 1);
    EXPECT_EQ(SimDosLocksHeld(), 0);
    EXPECT_TRUE(gReports.empty());
}

// Failures that are not a held lock get a few reopens, then a report: a
// full disk or a damaged handle never keeps the door in a loop.
TEST_F(DataFileTest, TransferThatKeepsFailingIsReported) {
    struct Case {
        SimDosCall kind;
        uint32_t failures;
        bool moved;
    } cases[] = {{SIMDOS_WRITE, 1, true}, {SIMDOS_WRITE, 1000, false},
                 {SIMDOS_SEEK, 1000, false}, {SIMDOS_READ, 2, true},
                 {SIMDOS_READ, 1000, false}};
    for (bool writing : {false, true})
        for (const Case& c : cases) {
            if ((c.kind == SIMDOS_WRITE && !writing) || (c.kind == SIMDOS_READ && writing))
                continue;
            SCOPED_TRACE(testing::Message() << "kind " << c.kind << " x" << c.failures
                                            << (writing ? " write" : " read"));
            gReports.clear();
            dir.Write("R.DAT", Records(2));
            ASSERT_EQ(file.Open("C:\\R.DAT"), 1);
            memset(file.record.bytes, 'W', 16);
            SimDosFailNext(c.kind, c.failures, 39);
            uint64_t start = SimNowUs();
            EXPECT_EQ(writing ? file.WriteRecord(2) : file.ReadRecord(2), c.moved ? 1 : 0);
            EXPECT_LT(SimNowUs() - start, kSecond);
            SimDosClearFaults();
            if (c.moved)
                EXPECT_TRUE(gReports.empty());
            else
                EXPECT_EQ(gReports,
                          (std::vector<std::string>{"Possibly Corrupted Data File: C:\\R.DAT"}));
            file.Close();
        }
}

// The default handler: the text as formatted, no line end, then the normal
// program exit (exit routines run) with code 1. A path with a percent sign
// is an argument, never a format.
void SayExitRoutine() { ConPuts("<exit routine>"); }

TEST(DataFileErrorTest, DefaultHandlerPrintsTheLineAndExitsWithOne) {
    static std::string argument;
    for (const std::string& a : {std::string("C:\\100%D\\%S.DAT"), std::string(600, 'P')}) {
        SCOPED_TRACE(a.size());
        argument = a;
        ResetHostData();
        ChildResult r = RunInChild([] {
            PlatAtExit(SayExitRoutine);
            DataFileError("Unable to open: %s", argument.c_str());
            ConPuts("returned");
        });
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, "Unable to open: " + a + "<exit routine>");
    }
    ResetHostData();
}

}  // namespace
