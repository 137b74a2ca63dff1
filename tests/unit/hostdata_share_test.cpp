// Sharing opens, locked transfers and path joining against the simulated
// DOS, its file-sharing module and its byte-range locks.
#include "tests/support/hostdata_test.h"
#include "platform/dosserv.h"

#include <string>
#include <vector>

using namespace hostdata_test;

namespace {

// Drives the sharing open, the locked transfers and the path joining on a simulated clock that
// counts microseconds, so a minute of waiting can be checked in bounds of a second or two. A test
// turns the sharing module on or off and calls DetectShare to carry that into ShareLoaded before
// it makes locked transfers. The second network node is simply another stream on the same file,
// holding a deny-all open or a byte-range lock that a scheduled event can give up while the call
// under test is waiting. HoldRecordLock and the DOS call counters are state shared by the calls,
// which is why tests compare counts before and after.
const uint64_t kSecond = 1000000;

class ShareTest : public HostDataTest {
protected:
    // Opens directly, without the waiting of SharedOpen, so a refused open shows at once as null
    // and the clock does not move before a test starts timing.
    Stream* OpenDenyNone(const std::string& rel, const char* mode = "r+b") {
        return StreamOpen(Dos(rel).c_str(), mode, SHARE_DENY_NONE);
    }
    // A running total of requests, refused ones included; callers keep the value from before a
    // step and compare the difference.
    static uint32_t Locks() { return SimDosCallCount(SIMDOS_LOCK); }
    static uint32_t Unlocks() { return SimDosCallCount(SIMDOS_UNLOCK); }
};

// Another node's stream, closed (or its lock given back) by a clock event.
struct Holder {
    // The event gets a bare pointer to this object, so it has to live until the event has fired;
    // the tests keep it as a local around the waiting call. Offset and length matter to
    // UnlockHolder alone and must repeat the range that was locked.
    Stream* stream = nullptr;
    uint32_t offset = 0, length = 0;
};
// The stream is gone after this event, so a test that schedules it must not close the holder's
// stream again. UnlockHolder leaves the stream open, and there the test closes it.
void CloseHolder(void* ctx) { StreamClose(static_cast<Holder*>(ctx)->stream); }
void UnlockHolder(void* ctx) {
    Holder* h = static_cast<Holder*>(ctx);
    DosUnlockRegion(StreamHandle(h->stream), h->offset, h->length);
}

// The answer is stored at the time of the call: changing the simulated module does nothing to
// ShareLoaded until DetectShare runs again. The last round checks that a former 1 is cleared, not
// just that a 0 can become 1.
TEST_F(ShareTest, DetectShareFollowsTheInstallationAnswer) {
    DetectShare();
    EXPECT_EQ(ShareLoaded, 0);
    SimDosSetShare(true);
    DetectShare();
    EXPECT_EQ(ShareLoaded, 1);
    SimDosSetShare(false);
    DetectShare();
    EXPECT_EQ(ShareLoaded, 0);
}

TEST_F(ShareTest, SharedOpenOfAMissingFileReturnsAtOnce) {
    SimDosSetShare(true);
    uint64_t start = SimNowUs();
    // Waiting helps only when a file is busy. A missing file and a missing directory must each
    // cost a single open and no second of waiting.
    EXPECT_EQ(SharedOpen(Dos("NOFILE.DAT").c_str(), "r+b", SHARE_DENY_NONE), nullptr);
    EXPECT_EQ(SharedOpen(Dos("NODIR\\X.DAT").c_str(), "r+b", SHARE_DENY_NONE), nullptr);
    EXPECT_LT(SimNowUs() - start, kSecond);
    EXPECT_EQ(SimDosCallCount(SIMDOS_OPEN), 2u);
}

TEST_F(ShareTest, SharedOpenWaitsAboutSixtySecondsForABusyFile) {
    SimDosSetShare(true);
    dir.Write("BUSY.DAT", "data");
    // Deny-all refuses every further open of a file that does exist, which is the failure
    // SharedOpen is meant to wait out.
    Stream* other = StreamOpen(Dos("BUSY.DAT").c_str(), "r+b", SHARE_DENY_ALL);
    ASSERT_NE(other, nullptr);
    uint64_t start = SimNowUs();
    EXPECT_EQ(SharedOpen(Dos("BUSY.DAT").c_str(), "r+b", SHARE_DENY_NONE), nullptr);
    uint64_t waited = SimNowUs() - start;
    EXPECT_GE(waited, 59 * kSecond);
    EXPECT_LE(waited, 61 * kSecond);
    // One open before each of the 60 one-second waits, and the one that
    // took the file busy in the first place.
    EXPECT_EQ(SimDosCallCount(SIMDOS_OPEN), 61u);
}

TEST_F(ShareTest, SharedOpenGetsTheFileOnceTheOtherNodeLetsGo) {
    SimDosSetShare(true);
    dir.Write("BUSY.DAT", "data");
    Holder h;
    h.stream = StreamOpen(Dos("BUSY.DAT").c_str(), "r+b", SHARE_DENY_ALL);
    ASSERT_NE(h.stream, nullptr);
    uint64_t start = SimNowUs();
    // The extra half second puts the release between two attempts made a second apart: the try at
    // about 10 seconds still fails and the one at about 11 succeeds, so the wait must lie between
    // 10 and 12.
    SimSchedule(start + 10 * kSecond + 500000, CloseHolder, &h);
    Stream* s = SharedOpen(Dos("BUSY.DAT").c_str(), "r+b", SHARE_DENY_NONE);
    ASSERT_NE(s, nullptr);
    uint64_t waited = SimNowUs() - start;
    EXPECT_GE(waited, 10 * kSecond);
    EXPECT_LE(waited, 12 * kSecond);
    StreamClose(s);
}

// With the sharing module absent the transfers are the plain ones, and
// with it present a transfer of nothing asks for no lock either.
TEST_F(ShareTest, NoLockRequestWithoutShareOrWithoutBytes) {
    dir.Write("REC.DAT", std::string(8, 'a'));
    struct Case {
        bool share;
        uint16_t size, count;
        uint16_t expected;
    } cases[] = {{false, 4, 1, 1}, {false, 4, 2, 2}, {true, 0, 3, 0}, {true, 4, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "share " << c.share << " size " << c.size
                                        << " count " << c.count);
        SimDosSetShare(c.share);
        // ShareLoaded still holds the answer of the case before, so it has to be fetched again for
        // each one.
        DetectShare();
        Stream* s = OpenDenyNone("REC.DAT");
        ASSERT_NE(s, nullptr);
        uint32_t locks = Locks(), unlocks = Unlocks();
        char buffer[8] = {0};
        // Asking to hold a lock where none is taken must not leave the flag set, or a later,
        // unrelated read would keep its lock.
        HoldRecordLock = 1;
        EXPECT_EQ(LockedRead(buffer, c.size, c.count, s), c.expected);
        // The read has moved the position. Without going back, the four bytes of the first case
        // would land at offset 4.
        StreamSeek(s, 0, STREAM_SEEK_SET);
        EXPECT_EQ(LockedWrite("bbbbbbbb", c.size, c.count, s), c.expected);
        EXPECT_EQ(HoldRecordLock, 0);
        EXPECT_EQ(Locks(), locks);
        EXPECT_EQ(Unlocks(), unlocks);
        StreamClose(s);
    }
    // The results count items, not bytes. The first case writes 4 bytes and gives "bbbbaaaa", the
    // second writes 2 items of 4 and fills the file; the two empty transfers change nothing.
    EXPECT_EQ(HostRead("REC.DAT"), "bbbbbbbb");
}

TEST_F(ShareTest, TransferLocksExactlyItsBytesAndUnlocksThem) {
    SimDosSetShare(true);
    DetectShare();
    dir.Write("REC.DAT", "0123456789");
    Stream* s = OpenDenyNone("REC.DAT");
    ASSERT_NE(s, nullptr);
    // Tracing starts after the open, so the trace holds just the calls made by the seeks and the
    // two transfers.
    SimTraceEnable(true);
    StreamSeek(s, 4, STREAM_SEEK_SET);
    char buffer[3];
    EXPECT_EQ(LockedRead(buffer, 3, 1, s), 1);
    EXPECT_EQ(std::string(buffer, 3), "456");
    StreamSeek(s, 2, STREAM_SEEK_SET);
    EXPECT_EQ(LockedWrite("xy", 1, 2, s), 2);
    EXPECT_EQ(SimDosLocksHeld(), 0);
    EXPECT_EQ(HostRead("REC.DAT"), "01xy456789");

    // The write reaches DOS between the lock and the unlock, and is made
    // visible there: a seek where the handle is, then a commit.
    int n = 0;
    const SimTraceEntry* t = SimTrace(&n);
    std::vector<uint32_t> calls;
    for (int i = 0; i < n; ++i)
        if (t[i].kind == 'I' && t[i].number == 0x21) calls.push_back(t[i].value);
    std::vector<uint32_t> tail(calls.end() - 5, calls.end());
    // The high byte is the DOS function: 5C locks (low byte 0) or unlocks (1), 40 writes, 42 with
    // 01 seeks from the current position and 68 commits. Were the unlock to come before the write,
    // another node could lock the range and still read the old bytes. The read made lock calls
    // too, so only the last five entries are compared.
    EXPECT_EQ(tail, (std::vector<uint32_t>{0x5C00, 0x4000, 0x4201, 0x6800, 0x5C01}));
    StreamClose(s);
}

TEST_F(ShareTest, RangeHeldPastSixtySecondsGivesZeroAndLeavesTheFile) {
    SimDosSetShare(true);
    DetectShare();
    dir.Write("REC.DAT", "0123456789");
    Stream* other = OpenDenyNone("REC.DAT");
    Stream* s = OpenDenyNone("REC.DAT");
    ASSERT_TRUE(other && s);
    // Holds bytes 2 to 5. The transfers below cover bytes 5 to 8, so byte 5 alone is in dispute.
    ASSERT_EQ(DosLockRegion(StreamHandle(other), 2, 4), 0);

    for (bool writing : {false, true}) {
        SCOPED_TRACE(writing ? "write" : "read");
        // Overlapping the held range at one end is enough to be refused.
        StreamSeek(s, 5, STREAM_SEEK_SET);
        uint32_t locks = Locks();
        uint64_t start = SimNowUs();
        char buffer[4] = {0};
        uint16_t moved = writing ? LockedWrite("zzzz", 1, 4, s) : LockedRead(buffer, 1, 4, s);
        EXPECT_EQ(moved, 0);
        // A count of 0 can also mean that the data ran short; this flag is what tells a refused
        // lock from that, as the short held read further down shows.
        EXPECT_TRUE(LastTransferLockRefused());
        EXPECT_EQ(Locks() - locks, 60u);
        uint64_t waited = SimNowUs() - start;
        EXPECT_GE(waited, 59 * kSecond);
        EXPECT_LE(waited, 61 * kSecond);
        EXPECT_EQ(std::string(buffer, 4), std::string(4, '\0'));
    }
    EXPECT_EQ(HostRead("REC.DAT"), "0123456789");
    StreamClose(s);
    StreamClose(other);
}

TEST_F(ShareTest, TransferGoesThroughOnceTheHolderUnlocks) {
    SimDosSetShare(true);
    DetectShare();
    dir.Write("REC.DAT", "0123456789");
    Holder h;
    h.stream = OpenDenyNone("REC.DAT");
    h.offset = 0;
    h.length = 10;
    Stream* s = OpenDenyNone("REC.DAT");
    ASSERT_TRUE(h.stream && s);
    ASSERT_EQ(DosLockRegion(StreamHandle(h.stream), 0, 10), 0);
    uint64_t start = SimNowUs();
    // The lock goes at 20.5 seconds, between two requests, so the one at about 21 seconds is
    // granted.
    SimSchedule(start + 20 * kSecond + 500000, UnlockHolder, &h);
    EXPECT_EQ(LockedWrite("AB", 1, 2, s), 2);
    uint64_t waited = SimNowUs() - start;
    EXPECT_GE(waited, 20 * kSecond);
    EXPECT_LE(waited, 22 * kSecond);
    EXPECT_EQ(HostRead("REC.DAT"), "AB23456789");
    StreamClose(s);
    StreamClose(h.stream);
}

TEST_F(ShareTest, HeldReadKeepsItsLockForTheWrite) {
    SimDosSetShare(true);
    DetectShare();
    dir.Write("REC.DAT", "0123456789");
    Stream* s = OpenDenyNone("REC.DAT");
    Stream* other = OpenDenyNone("REC.DAT");
    ASSERT_TRUE(s && other);

    // Set before the read, the flag makes it keep its lock and stays 1 until the matching write
    // uses that lock, gives it up and clears the flag.
    HoldRecordLock = 1;
    StreamSeek(s, 3, STREAM_SEEK_SET);
    char buffer[4];
    ASSERT_EQ(LockedRead(buffer, 4, 1, s), 1);
    EXPECT_EQ(HoldRecordLock, 1);
    EXPECT_EQ(SimDosLocksHeld(), 1);
    // Another node meets the range locked between the read and the write.
    EXPECT_EQ(DosLockRegion(StreamHandle(other), 4, 1), DOSERR_LOCK_VIOLATION);

    uint32_t locks = Locks();
    // The read ended at offset 7. The write has to cover the same bytes 3 to 6, because it takes
    // no lock of its own and relies on the one already held.
    StreamSeek(s, 3, STREAM_SEEK_SET);
    EXPECT_EQ(LockedWrite("WXYZ", 4, 1, s), 1);
    EXPECT_EQ(Locks(), locks) << "the write asked for a lock of its own";
    EXPECT_EQ(HoldRecordLock, 0);
    EXPECT_EQ(SimDosLocksHeld(), 0);
    // The same request that was refused above now succeeds, so the range is free for another node
    // and not merely gone from the simulator's count.
    EXPECT_EQ(DosLockRegion(StreamHandle(other), 4, 1), 0);
    DosUnlockRegion(StreamHandle(other), 4, 1);
    EXPECT_EQ(HostRead("REC.DAT"), "012WXYZ789");
    StreamClose(s);
    StreamClose(other);
}

TEST_F(ShareTest, HeldReadIsGivenBackWithoutAWrite) {
    SimDosSetShare(true);
    DetectShare();
    dir.Write("REC.DAT", "0123456789");
    Stream* s = OpenDenyNone("REC.DAT");
    ASSERT_NE(s, nullptr);
    HoldRecordLock = 1;
    char buffer[5];
    ASSERT_EQ(LockedRead(buffer, 5, 1, s), 1);
    EXPECT_EQ(SimDosLocksHeld(), 1);
    // The read left the position at 5. It goes back to the start of the held range first, since
    // LockedRelease is given a size and a count but no offset.
    StreamSeek(s, 0, STREAM_SEEK_SET);
    LockedRelease(5, 1, s);
    EXPECT_EQ(SimDosLocksHeld(), 0);
    EXPECT_EQ(HoldRecordLock, 0);
    StreamClose(s);
}

// A held read that finds less than it asked for keeps no lock: there is
// nothing to write back.
TEST_F(ShareTest, ShortHeldReadKeepsNoLock) {
    SimDosSetShare(true);
    DetectShare();
    dir.Write("REC.DAT", "012");
    Stream* s = OpenDenyNone("REC.DAT");
    ASSERT_NE(s, nullptr);
    HoldRecordLock = 1;
    char buffer[8];
    // Three bytes do not make one item of 8, so the result is 0 although the lock was granted.
    EXPECT_EQ(LockedRead(buffer, 8, 1, s), 0);
    EXPECT_FALSE(LastTransferLockRefused());
    EXPECT_EQ(SimDosLocksHeld(), 0);
    EXPECT_EQ(HoldRecordLock, 0);
    StreamClose(s);
}

TEST(JoinPathTest, OneBackslashBetweenDirectoryAndName) {
    struct Case {
        const char* directory;
        const char* name;
        const char* expected;
    } cases[] = {
        {"C:\\BBS", "SYSDAT1.DAT", "C:\\BBS\\SYSDAT1.DAT"},
        {"C:\\BBS\\", "MWORK\\USERS.DAT", "C:\\BBS\\MWORK\\USERS.DAT"},
        {"", "SYSDAT1.DAT", "\\SYSDAT1.DAT"},
        {"C:\\100%S\\%d", "X", "C:\\100%S\\%d\\X"},
        {"bbs/", "x", "bbs/\\x"},
    };
    // An empty directory gives a path from the root, a closing backslash is not doubled, and
    // percent signs are copied as text. A forward slash does not count as a separator, so "bbs/"
    // still gets its backslash.
    for (const Case& c : cases) {
        char buffer[82];
        EXPECT_STREQ(JoinPath(buffer, sizeof buffer, c.directory, c.name), c.expected)
            << c.directory;
    }
}

TEST(JoinPathTest, ResultThatDoesNotFitIsRefusedWhole) {
    // "C:\AB" + "\" + "C.D" is 9 characters: it needs 10 bytes.
    char buffer[16];
    for (size_t size : {9, 10}) {
        memset(buffer, 'z', sizeof buffer);
        char* joined = JoinPath(buffer, size, "C:\\AB", "C.D");
        if (size == 10) {
            EXPECT_STREQ(joined, "C:\\AB\\C.D");
        } else {
            EXPECT_EQ(joined, nullptr);
            // Besides the null result the buffer holds an empty string, so no cut path is left in
            // it that could name another file.
            EXPECT_EQ(buffer[0], '\0');
        }
        // The byte just past the stated size still has its fill value; at size 10 the terminator
        // sits in buffer[9].
        EXPECT_EQ(buffer[size], 'z') << "wrote past " << size << " bytes";
    }
}

}  // namespace
