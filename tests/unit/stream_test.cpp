// The stream layer on the simulated PC: text mode, line reads, positions,
// sharing, locks within and across processes, injected faults.
#include "platform/stream.h"

#include "platform/dosserv.h"
#include "platform/sim/dos.h"
#include "platform/sim/runner/run.h"
#include "platform/sim/sim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

class StreamTest : public ::testing::Test {
protected:
    SimTempDir dir;

    void SetUp() override {
        SimReset();
        SimDosSetRoot(dir.path.c_str());
    }
    void TearDown() override { StreamCloseAll(); }

    Stream* Open(const char* path, const char* mode, uint16_t sharing = SHARE_DENY_NONE) {
        return StreamOpen(path, mode, sharing);
    }
    std::string ReadAll(Stream* s) {
        std::string text;
        char buf[64];
        uint16_t n;
        while ((n = StreamRead(buf, 1, sizeof buf, s)) > 0) text.append(buf, n);
        return text;
    }
};

// ---- text mode ---------------------------------------------------------------

TEST_F(StreamTest, TextWriteTurnsLineFeedsIntoCrLfAndCreatesUpperCaseName) {
    Stream* s = Open("c:\\notes.txt", "w");
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(0, StreamPuts("one\ntwo\n\nthree", s));
    EXPECT_EQ(0, StreamClose(s));
    EXPECT_EQ("one\r\ntwo\r\n\r\nthree", dir.Read("NOTES.TXT"));
    EXPECT_FALSE(dir.Exists("notes.txt"));
}

TEST_F(StreamTest, TextWriteLongerThanTheBufferConvertsEveryLine) {
    std::string text, expected;
    for (int i = 0; i < 400; ++i) {
        text += "ab\n";
        expected += "ab\r\n";
    }
    Stream* s = Open("LONG.TXT", "wt");
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(text.size(), StreamWrite(text.data(), 1, (uint16_t)text.size(), s));
    EXPECT_EQ((int32_t)expected.size(), StreamTell(s));
    StreamClose(s);
    EXPECT_EQ(expected, dir.Read("LONG.TXT"));
}

// Lines of every length from 1 to 7, so that the buffer's end falls in
// every place of a line, CR LF pairs included.
TEST_F(StreamTest, TextWriteSplitsAtTheBufferWithoutBreakingALine) {
    for (int length = 1; length <= 7; ++length) {
        std::string text, expected;
        for (int i = 0; i < 300; ++i) {
            std::string line(length, (char)('a' + i % 26));
            text += line + "\n";
            expected += line + "\r\n";
        }
        Stream* s = Open("SPLIT.TXT", "wt");
        ASSERT_NE(nullptr, s);
        EXPECT_EQ(text.size(), StreamWrite(text.data(), 1, (uint16_t)text.size(), s)) << length;
        StreamClose(s);
        EXPECT_EQ(expected, dir.Read("SPLIT.TXT")) << length;
        s = Open("SPLIT.TXT", "r");
        ASSERT_NE(nullptr, s);
        EXPECT_EQ(text, ReadAll(s)) << length;
        StreamClose(s);
    }
}

TEST_F(StreamTest, TextReadDropsCrAndStopsAtCtrlZ) {
    dir.Write("IN.TXT", std::string("one\r\ntwo\r\n") + '\x1A' + "after\r\n");
    Stream* s = Open("IN.TXT", "r");
    ASSERT_NE(nullptr, s);
    EXPECT_EQ("one\ntwo\n", ReadAll(s));
    EXPECT_TRUE(StreamEof(s));
    char line[16];
    EXPECT_EQ(nullptr, StreamReadLine(line, sizeof line, s));
    // The position names the Ctrl-Z; a seek back reads again.
    EXPECT_EQ(10, StreamTell(s));
    EXPECT_EQ(0, StreamSeek(s, 0, STREAM_SEEK_SET));
    EXPECT_FALSE(StreamEof(s));
    EXPECT_STREQ("one", StreamReadLine(line, sizeof line, s));
}

TEST_F(StreamTest, BinaryReadKeepsEveryByte) {
    std::string bytes("a\r\nb\x1A" "c", 6);
    dir.Write("BIN.DAT", bytes);
    Stream* s = Open("BIN.DAT", "rb");
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(bytes, ReadAll(s));
    // Line reads take the file as text: a CR LF is a line end, a Ctrl-Z
    // ends it.
    char line[16];
    StreamSeek(s, 0, STREAM_SEEK_SET);
    EXPECT_STREQ("a", StreamReadLine(line, sizeof line, s));
    EXPECT_STREQ("b", StreamReadLine(line, sizeof line, s));
    EXPECT_EQ(nullptr, StreamReadLine(line, sizeof line, s));
    EXPECT_TRUE(StreamEof(s));
}

// ---- line reads ----------------------------------------------------------------

// A line is one line whatever its length: what does not fit is skipped up
// to its line end, never returned as a line of its own.
TEST_F(StreamTest, LongLinesAreCutAndTheirRestSkipped) {
    struct Case {
        std::string file;
        const char* mode;
        int size;
        std::vector<std::string> lines;
    };
    const std::string far(1000, 'f');
    const Case cases[] = {
        {"abc\ndef\n", "r", 5, {"abc", "def"}},           // size - 1
        {"abcd\ndef\n", "r", 5, {"abcd", "def"}},         // exactly
        {"abcde\ndef\n", "r", 5, {"abcd", "def"}},        // plus one
        {far + "\r\ndef\r\n", "r", 5, {"ffff", "def"}}, // far beyond, across refills
        {"abcd\r\ndef", "rb", 5, {"abcd", "def"}},        // byte mode: CR LF is a line end
        {"abc\r\n", "rb", 5, {"abc"}},
        {"ab\r\ncd", "r", 16, {"ab", "cd"}},              // last line without a line end
        {"\n\n", "r", 16, {"", ""}},
        {"", "r", 16, {}},
        {"xyz\nz", "r", 1, {"", ""}},                      // no room: lines still counted
        {"one\x1A\ntwo\n", "r", 16, {"one"}},             // Ctrl-Z in a line ends the file
        {"one\r\n\x1A", "rb", 16, {"one"}},              // also in byte mode
        {"\x1A" "one\n", "rb", 16, {}},
        {far + "\x1Atwo\n", "rb", 5, {"ffff"}},          // Ctrl-Z in the skipped rest
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("file \"" + c.file.substr(0, 20) + "\" mode " + c.mode + " size " +
                     std::to_string(c.size));
        dir.Write("LINES.TXT", c.file);
        Stream* s = Open("LINES.TXT", c.mode);
        ASSERT_NE(nullptr, s);
        char buf[32];
        memset(buf, 'Z', sizeof buf);
        std::vector<std::string> got;
        while (StreamReadLine(buf, c.size, s)) {
            ASSERT_LT(strlen(buf), (size_t)c.size);
            got.push_back(buf);
            if (got.size() > 10) break;
        }
        EXPECT_EQ(c.lines, got);
        // Never a byte written past the given size.
        for (size_t i = (size_t)c.size; i < sizeof buf; ++i) ASSERT_EQ('Z', buf[i]);
        StreamClose(s);
    }
}

// A line ends in LF, CR LF or a CR alone, in either mode; CRs doubled
// before a LF are one line end with it, CRs without one are each a line
// end. The end of file is not met while empty lines are still to come.
TEST_F(StreamTest, LineEndsOfEveryKind) {
    const std::string wide(190, 'w');   // puts a line end across a buffer refill
    const struct {
        std::string file;
        std::vector<std::string> lines;
    } cases[] = {
        {"one\rtwo\rthree", {"one", "two", "three"}},
        {"one\r\rthree\r", {"one", "", "three"}},
        {"one\r\r\ntwo\r\r\r\n", {"one", "two"}},
        {"one\r\n\r\ntwo\n\rthree", {"one", "", "two", "", "three"}},
        {"one\r\r", {"one", ""}},
        {"one\r\x1Atwo\r", {"one"}},
        {"\r", {""}},
        {wide + "\r\ntwo\r", {wide, "two"}},
        {wide + "x\r\ntwo", {wide + "x", "two"}},
        {wide + "x\r\r\rtwo", {wide + "x", "", "", "two"}},
    };
    for (const char* mode : {"r", "rb"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(mode) + " \"" + c.file.substr(c.file.size() > 20 ? 188 : 0) + "\"");
            dir.Write("ENDS.TXT", c.file);
            Stream* s = Open("ENDS.TXT", mode);
            ASSERT_NE(nullptr, s);
            char buf[256];
            std::vector<std::string> got;
            while (!StreamEof(s) && StreamReadLine(buf, sizeof buf, s) && got.size() < 10) got.push_back(buf);
            EXPECT_EQ(c.lines, got);
            EXPECT_EQ(nullptr, StreamReadLine(buf, sizeof buf, s));
            StreamClose(s);
        }
    }
    // A seek forgets the empty lines a CR run left to come.
    dir.Write("ENDS.TXT", "a\r\r\rb");
    Stream* s = Open("ENDS.TXT", "r");
    char buf[16];
    EXPECT_STREQ("a", StreamReadLine(buf, sizeof buf, s));
    EXPECT_EQ(0, StreamSeek(s, 0, STREAM_SEEK_SET));
    EXPECT_STREQ("a", StreamReadLine(buf, sizeof buf, s));
    EXPECT_EQ(0, StreamSeek(s, 4, STREAM_SEEK_SET));
    EXPECT_STREQ("b", StreamReadLine(buf, sizeof buf, s));
}

TEST_F(StreamTest, LinesLongerThanTheStreamBufferComeBackWhole) {
    std::string file, line(700, 'x');
    for (int i = 0; i < 5; ++i) file += line + std::to_string(i) + "\r\n";
    dir.Write("WIDE.TXT", file);
    Stream* s = Open("WIDE.TXT", "r");
    ASSERT_NE(nullptr, s);
    std::vector<std::string> got;
    char buf[800];
    while (StreamReadLine(buf, sizeof buf, s)) got.push_back(buf);
    ASSERT_EQ(5u, got.size());
    for (int i = 0; i < 5; ++i) EXPECT_EQ(line + std::to_string(i), got[i]);
}

// The line buffers are a small pool: readers beyond it, and a text write
// while every buffer is held, still get every byte right; a closed
// reader's buffer serves the next one (a whole buffer per DOS read again).
TEST_F(StreamTest, MoreTextStreamsAtOnceThanBuffersEachReadTheirOwnLines) {
    const int kReaders = 6;
    Stream* readers[kReaders];
    std::string expected[kReaders], got[kReaders];
    for (int r = 0; r < kReaders; ++r) {
        std::string file, name = "R" + std::to_string(r) + ".TXT";
        for (int i = 0; i < 40; ++i) {
            std::string line = "file " + std::to_string(r) + " line " + std::to_string(i) + std::string(i * 7 % 30, '.');
            file += line + "\r\n";
            expected[r] += line + "\n";
        }
        dir.Write(name, file + "\x1a\r\nnever read\r\n");
        readers[r] = Open(name.c_str(), r % 2 ? "rb" : "r");
        ASSERT_NE(nullptr, readers[r]);
    }
    std::string written, writtenExpected;
    for (int i = 0; i < 100; ++i) written += "w" + std::to_string(i) + "\n", writtenExpected += "w" + std::to_string(i) + "\r\n";
    char buf[64];
    for (bool more = true; more;) {
        more = false;
        for (int r = 0; r < kReaders; ++r)
            if (StreamReadLine(buf, sizeof buf, readers[r])) {
                got[r] += std::string(buf) + "\n";
                more = true;
            }
        if (got[kReaders - 1].size() > 200 && written.size()) {
            Stream* w = Open("W.TXT", "w");
            ASSERT_NE(nullptr, w);
            EXPECT_EQ(0, StreamPuts(written.c_str(), w));
            StreamClose(w);
            written.clear();
        }
    }
    for (int r = 0; r < kReaders; ++r) {
        std::string in = got[r];
        // "rb" keeps the CR of each line.
        if (r % 2) in.erase(std::remove(in.begin(), in.end(), '\r'), in.end());
        EXPECT_EQ(expected[r], in) << "reader " << r;
        StreamClose(readers[r]);
    }
    EXPECT_EQ(writtenExpected, dir.Read("W.TXT"));

    dir.Write("BIG.TXT", std::string(1900, 'b'));
    uint32_t reads = SimDosCallCount(SIMDOS_READ);
    Stream* big = Open("BIG.TXT", "r");
    EXPECT_EQ(std::string(1900, 'b'), ReadAll(big));
    EXPECT_LT(SimDosCallCount(SIMDOS_READ) - reads, 20u);   // 950 with a two-byte buffer
}

// ---- positions and switching direction -------------------------------------------

TEST_F(StreamTest, TellAccountsForReadAheadAndWritesLandThere) {
    std::string bytes;
    for (int i = 0; i < 1000; ++i) bytes += (char)('0' + i % 10);
    bytes[9] = '\n';
    dir.Write("POS.DAT", bytes);
    Stream* s = Open("POS.DAT", "r+b");
    ASSERT_NE(nullptr, s);
    char line[32];
    ASSERT_STREQ("012345678", StreamReadLine(line, sizeof line, s));  // fills the buffer
    EXPECT_EQ(10, StreamTell(s));
    ASSERT_EQ(1u, StreamWrite("XY", 2, 1, s));
    EXPECT_EQ(12, StreamTell(s));
    char two[2];
    ASSERT_EQ(1u, StreamRead(two, 2, 1, s));
    EXPECT_EQ(std::string("23"), std::string(two, 2));
    EXPECT_EQ(0, StreamSeek(s, -4, STREAM_SEEK_CUR));
    EXPECT_EQ(10, StreamTell(s));
    EXPECT_EQ(0, StreamSeek(s, -1, STREAM_SEEK_END));
    EXPECT_EQ(999, StreamTell(s));
    EXPECT_EQ(-1, StreamSeek(s, -2000, STREAM_SEEK_CUR));
    StreamClose(s);
    std::string expected = bytes;
    expected.replace(10, 2, "XY");
    EXPECT_EQ(expected, dir.Read("POS.DAT"));
}

TEST_F(StreamTest, TextTellCountsTheBytesInTheFile) {
    dir.Write("T.TXT", "ab\r\ncd\r\n");
    Stream* s = Open("T.TXT", "r");
    char line[16];
    StreamReadLine(line, sizeof line, s);
    EXPECT_EQ(4, StreamTell(s));
}

TEST_F(StreamTest, WriteReachesDosBeforeItReturns) {
    Stream* bin = Open("REC.DAT", "w+b");
    Stream* text = Open("LOG.TXT", "w");
    ASSERT_NE(nullptr, bin);
    ASSERT_NE(nullptr, text);
    StreamWrite("rec1", 4, 1, bin);
    StreamPrintf(text, "line %d\n", 1);
    // No flush or close yet, and the stream keeps nothing back: what DOS
    // holds for the handle is all there is.
    SimDosPublishAll();
    EXPECT_EQ("rec1", dir.Read("REC.DAT"));
    EXPECT_EQ("line 1\r\n", dir.Read("LOG.TXT"));
}

// Another node makes the file between the append open's look and its
// create: the create leaves that file alone and the open takes it as it is.
TEST_F(StreamTest, AppendOpenNeverEmptiesAFileMadeMeanwhile) {
    dir.Write("RULES.DAT", "made by another node\n");
    SimDosFailNth(SIMDOS_OPEN, 1, DOSERR_FILE_NOT_FOUND);   // the look found nothing
    Stream* s = Open("RULES.DAT", "ab");
    ASSERT_NE(nullptr, s);
    StreamWrite("+", 1, 1, s);
    StreamClose(s);
    EXPECT_EQ("made by another node\n+", dir.Read("RULES.DAT"));
}

TEST_F(StreamTest, OpenModes) {
    dir.Write("OLD.TXT", "old contents");
    Stream* w = Open("OLD.TXT", "w");
    ASSERT_NE(nullptr, w);
    StreamClose(w);
    EXPECT_EQ("", dir.Read("OLD.TXT"));

    // "a" creates, and every write goes to the end whatever the position.
    Stream* a = Open("new.log", "a+");
    ASSERT_NE(nullptr, a);
    StreamPuts("first\n", a);
    StreamSeek(a, 0, STREAM_SEEK_SET);
    char line[16];
    EXPECT_STREQ("first", StreamReadLine(line, sizeof line, a));
    StreamSeek(a, 0, STREAM_SEEK_SET);
    StreamPuts("second\n", a);
    StreamClose(a);
    EXPECT_EQ("first\r\nsecond\r\n", dir.Read("NEW.LOG"));

    // "r" never creates; "r" cannot write.
    EXPECT_EQ(nullptr, Open("MISSING.TXT", "r"));
    EXPECT_EQ(DOSERR_FILE_NOT_FOUND, StreamLastError());
    EXPECT_EQ(nullptr, Open("NODIR\\X.TXT", "w"));
    EXPECT_EQ(DOSERR_PATH_NOT_FOUND, StreamLastError());
    Stream* r = Open("NEW.LOG", "r");
    EXPECT_EQ(0u, StreamWrite("x", 1, 1, r));
    EXPECT_EQ("first\r\nsecond\r\n", dir.Read("NEW.LOG"));
    EXPECT_EQ(nullptr, Open("NEW.LOG", "x"));
}

TEST_F(StreamTest, TextAppendDropsATrailingCtrlZ) {
    dir.Write("ERR.LOG", "old\r\n\x1A");
    Stream* a = Open("ERR.LOG", "a");
    ASSERT_NE(nullptr, a);
    StreamPuts("new\n", a);
    StreamClose(a);
    EXPECT_EQ("old\r\nnew\r\n", dir.Read("ERR.LOG"));
}

TEST_F(StreamTest, NoMoreThanTheStreamTableHolds) {
    dir.Write("F.DAT", "x");
    int opened = 0;
    while (Open("F.DAT", "rb") && opened < 40) ++opened;
    EXPECT_GE(opened, 8);
    EXPECT_LT(opened, 40);
    EXPECT_EQ(DOSERR_TOO_MANY_OPEN, StreamLastError());
    StreamCloseAll();
    EXPECT_EQ(0, SimDosOpenHandles());
    EXPECT_NE(nullptr, Open("F.DAT", "rb"));
}

// ---- console -------------------------------------------------------------------

TEST_F(StreamTest, ConsoleOutputIsTextOnHandleOne) {
    ConPrintf("%s %d\n", "node", 3);
    ConPuts("100% sure\n");  // caller text is never a format
    std::string longText(400, 'y');
    ConPrintf("%s", longText.c_str());
    EXPECT_EQ("node 3\r\n100% sure\r\n" + std::string(255, 'y'), SimDosStdout());
}

// ---- clock, drive and directory ----------------------------------------------------

TEST_F(StreamTest, TimeAndDateComeFromTheMachineClock) {
    SimSetWallClock(2024, 2, 29, 23, 59, 58);
    DelayMs(1500);
    DosTime t;
    DosDate d;
    DosGetTime(&t);
    DosGetDate(&d);
    EXPECT_EQ(23, t.hour);
    EXPECT_EQ(59, t.minute);
    EXPECT_EQ(59, t.second);
    EXPECT_EQ(2024, d.year);
    EXPECT_EQ(2, d.month);
    EXPECT_EQ(29, d.day);
    EXPECT_EQ(4, d.weekday);  // Thursday
    DelayMs(1000);
    DosGetDate(&d);
    EXPECT_EQ(3, d.month);
    EXPECT_EQ(1, d.day);
    EXPECT_EQ(5, d.weekday);
}

TEST_F(StreamTest, CurrentDirectoryIsFoundInAnyCaseAndPathsFollowIt) {
    dir.Write("Bbs/Node1/Door.Cfg", "cfg");
    char cwd[64];
    EXPECT_EQ(2, DosGetDrive());
    ASSERT_TRUE(DosGetDir(cwd));
    EXPECT_STREQ("", cwd);
    ASSERT_TRUE(DosSetDir("bbs\\node1"));
    ASSERT_TRUE(DosGetDir(cwd));
    EXPECT_STREQ("BBS\\NODE1", cwd);
    EXPECT_TRUE(DosFileExists("DOOR.CFG"));
    EXPECT_TRUE(DosFileExists("..\\NODE1\\door.cfg"));
    EXPECT_TRUE(DosFileExists("C:\\BBS\\NODE1\\DOOR.CFG"));
    EXPECT_TRUE(DosFileExists("c:/bbs/node1/door.cfg"));
    EXPECT_FALSE(DosFileExists("C:\\BBS"));  // a directory is not a file
    EXPECT_FALSE(DosFileExists("NONE.CFG"));
    EXPECT_FALSE(DosFileExists("D:\\DOOR.CFG"));  // no such drive
    EXPECT_FALSE(DosSetDir("\\NOWHERE"));
    ASSERT_TRUE(DosGetDir(cwd));
    EXPECT_STREQ("BBS\\NODE1", cwd);
    DosSetDrive(3);  // not mapped: stays on C:
    EXPECT_EQ(2, DosGetDrive());
    Stream* s = Open("door.cfg", "r");
    ASSERT_NE(nullptr, s);
    EXPECT_EQ("cfg", ReadAll(s));
}

// ---- sharing ---------------------------------------------------------------------

TEST_F(StreamTest, SharingModesAreEnforcedBetweenHandles) {
    SimDosSetShare(true);
    dir.Write("USERS.DAT", "data");
    struct Case {
        const char* mode1;
        uint16_t share1;
        const char* mode2;
        uint16_t share2;
        bool allowed;
    };
    const Case cases[] = {
        {"r+b", SHARE_DENY_NONE, "r+b", SHARE_DENY_NONE, true},
        {"rb", SHARE_DENY_WRITE, "rb", SHARE_DENY_NONE, true},
        {"rb", SHARE_DENY_WRITE, "r+b", SHARE_DENY_NONE, false},   // second writes
        {"r+b", SHARE_DENY_NONE, "rb", SHARE_DENY_WRITE, false},   // first writes
        {"rb", SHARE_DENY_READ, "rb", SHARE_DENY_NONE, false},
        {"r+b", SHARE_DENY_ALL, "rb", SHARE_DENY_NONE, false},
        {"rb", SHARE_DENY_NONE, "rb", SHARE_DENY_ALL, false},
        {"rb", SHARE_COMPAT, "rb", SHARE_COMPAT, true},             // one process
        {"rb", SHARE_COMPAT, "rb", SHARE_DENY_NONE, false},
        {"r+b", SHARE_DENY_NONE, "w+b", SHARE_DENY_NONE, false},    // create is compatibility mode
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode1) + "/" + std::to_string(c.share1) + " then " + c.mode2 + "/" +
                     std::to_string(c.share2));
        Stream* a = Open("USERS.DAT", c.mode1, c.share1);
        ASSERT_NE(nullptr, a);
        Stream* b = Open("users.dat", c.mode2, c.share2);
        EXPECT_EQ(c.allowed, b != nullptr);
        if (!b) {
            EXPECT_EQ(DOSERR_SHARING_VIOLATION, StreamLastError());
        }
        StreamCloseAll();
        EXPECT_EQ("data", dir.Read("USERS.DAT"));  // a refused create empties nothing
    }
    // Without the sharing module the modes are accepted and not enforced.
    SimDosSetShare(false);
    Stream* a = Open("USERS.DAT", "r+b", SHARE_DENY_ALL);
    EXPECT_NE(nullptr, Open("USERS.DAT", "r+b", SHARE_DENY_ALL));
    StreamClose(a);
}

// ---- locks -----------------------------------------------------------------------

TEST_F(StreamTest, LocksBelongToTheirHandleAndRefuseEveryOverlap) {
    SimDosSetShare(true);
    dir.Write("WHOSON.DAT", std::string(300, '\0'));
    Stream* a = Open("WHOSON.DAT", "r+b");
    Stream* b = Open("WHOSON.DAT", "r+b");
    uint16_t ha = StreamHandle(a), hb = StreamHandle(b);
    ASSERT_EQ(0, DosLockRegion(ha, 100, 100));
    struct Case {
        uint16_t handle;
        uint32_t offset, length;
        int result;
    };
    const Case lockCases[] = {
        {hb, 100, 100, DOSERR_LOCK_VIOLATION},
        {hb, 150, 10, DOSERR_LOCK_VIOLATION},
        {hb, 0, 101, DOSERR_LOCK_VIOLATION},
        {hb, 199, 50, DOSERR_LOCK_VIOLATION},
        {ha, 100, 100, DOSERR_LOCK_VIOLATION},  // also to the holder
        {ha, 120, 1, DOSERR_LOCK_VIOLATION},
        {hb, 0, 100, 0},                        // adjacent ranges are free
        {hb, 200, 100, 0},
    };
    for (const Case& c : lockCases) {
        SCOPED_TRACE("lock " + std::to_string(c.offset) + "+" + std::to_string(c.length));
        EXPECT_EQ(c.result, DosLockRegion(c.handle, c.offset, c.length));
    }
    // An unlock must name exactly a range of its own handle.
    EXPECT_EQ(DOSERR_LOCK_VIOLATION, DosUnlockRegion(ha, 100, 50));
    EXPECT_EQ(DOSERR_LOCK_VIOLATION, DosUnlockRegion(hb, 100, 100));
    EXPECT_EQ(0, DosUnlockRegion(ha, 100, 100));
    EXPECT_EQ(DOSERR_LOCK_VIOLATION, DosUnlockRegion(ha, 100, 100));
    EXPECT_EQ(0, DosLockRegion(ha, 100, 100));
    // Closing a handle drops its locks.
    StreamClose(a);
    EXPECT_EQ(0, DosLockRegion(hb, 100, 100));
    EXPECT_EQ(3, SimDosLocksHeld());
}

TEST_F(StreamTest, TransfersOverAnotherHandlesLockFailButNeighboursDoNot) {
    SimDosSetShare(true);
    std::string records = std::string(100, 'a') + std::string(100, 'b') + std::string(100, 'c');
    dir.Write("REC.DAT", records);
    Stream* holder = Open("REC.DAT", "r+b");
    Stream* other = Open("REC.DAT", "r+b");
    ASSERT_EQ(0, DosLockRegion(StreamHandle(holder), 100, 100));

    char buf[100];
    ASSERT_EQ(0, StreamSeek(other, 100, STREAM_SEEK_SET));
    EXPECT_EQ(0u, StreamRead(buf, 100, 1, other));
    EXPECT_EQ(DOSERR_LOCK_VIOLATION, StreamLastError());
    ASSERT_EQ(0, StreamSeek(other, 150, STREAM_SEEK_SET));
    EXPECT_EQ(0u, StreamWrite("zz", 2, 1, other));
    EXPECT_EQ(records, dir.Read("REC.DAT"));

    // The record before the locked one reads whole: no read-ahead into it.
    ASSERT_EQ(0, StreamSeek(other, 0, STREAM_SEEK_SET));
    EXPECT_EQ(1u, StreamRead(buf, 100, 1, other));
    EXPECT_EQ(std::string(100, 'a'), std::string(buf, 100));
    ASSERT_EQ(0, StreamSeek(other, 200, STREAM_SEEK_SET));
    EXPECT_EQ(1u, StreamRead(buf, 100, 1, other));

    // The holder reads and writes its own locked record.
    ASSERT_EQ(0, StreamSeek(holder, 100, STREAM_SEEK_SET));
    EXPECT_EQ(1u, StreamRead(buf, 100, 1, holder));
    ASSERT_EQ(0, StreamSeek(holder, 100, STREAM_SEEK_SET));
    EXPECT_EQ(1u, StreamWrite(std::string(100, 'B').data(), 100, 1, holder));
    EXPECT_EQ(0, StreamCommit(holder));
    EXPECT_EQ(0, DosUnlockRegion(StreamHandle(holder), 100, 100));
    EXPECT_EQ(std::string(100, 'B'), dir.Read("REC.DAT").substr(100, 100));
}

TEST_F(StreamTest, LockRequestsFailWithoutTheSharingModule) {
    dir.Write("X.DAT", "1234");
    Stream* s = Open("X.DAT", "r+b");
    EXPECT_EQ(1, DosLockRegion(StreamHandle(s), 0, 4));
    EXPECT_EQ(1, DosUnlockRegion(StreamHandle(s), 0, 4));
}

// Another process (a second node) on the same installation. The child
// waits for a byte on `go` before each step and answers on `done`.
struct Node {
    pid_t pid;
    int go, done;
};

Node StartNode(const std::string& root, void (*body)(int go, int done)) {
    int toChild[2], toParent[2];
    EXPECT_EQ(0, pipe(toChild));
    EXPECT_EQ(0, pipe(toParent));
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        close(toChild[1]);
        close(toParent[0]);
        SimReset();
        SimDosSetRoot(root.c_str());
        SimDosSetShare(true);
        body(toChild[0], toParent[1]);
        _exit(0);
    }
    close(toChild[0]);
    close(toParent[1]);
    return Node{pid, toChild[1], toParent[0]};
}

void Step(int fd) {
    char c = 0;
    if (write(fd, &c, 1) != 1) _exit(3);
}

char Await(int fd) {
    char c = 0;
    return read(fd, &c, 1) == 1 ? c : (char)-1;
}

int FinishNode(Node& n) {
    close(n.go);
    int status = 0;
    waitpid(n.pid, &status, 0);
    close(n.done);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(StreamTest, LocksAndSharingHoldBetweenProcesses) {
    SimDosSetShare(true);
    dir.Write("WHOSON.DAT", std::string(200, 'x'));
    Node node = StartNode(dir.path, [](int go, int done) {
        Stream* s = StreamOpen("C:\\WHOSON.DAT", "r+b", SHARE_DENY_NONE);
        char ok = s && DosLockRegion(StreamHandle(s), 0, 100) == 0;
        if (write(done, &ok, 1) != 1) _exit(3);
        Await(go);                           // parent tried the locked range
        DosUnlockRegion(StreamHandle(s), 0, 100);
        Stream* exclusive = StreamOpen("C:\\OTHER.DAT", "w+b", SHARE_DENY_ALL);
        ok = exclusive != nullptr;
        if (write(done, &ok, 1) != 1) _exit(3);
        Await(go);                           // parent tried the busy file
        StreamCloseAll();
        Step(done);
        Await(go);
    });
    ASSERT_EQ(1, Await(node.done));
    Stream* s = Open("WHOSON.DAT", "r+b");
    ASSERT_NE(nullptr, s);
    uint16_t h = StreamHandle(s);
    EXPECT_EQ(DOSERR_LOCK_VIOLATION, DosLockRegion(h, 50, 10));
    EXPECT_EQ(0, DosLockRegion(h, 100, 100));   // the other record is free
    char buf[10];
    EXPECT_EQ(0u, StreamRead(buf, 10, 1, s));   // reading inside the other's lock
    EXPECT_EQ(DOSERR_LOCK_VIOLATION, StreamLastError());
    Step(node.go);
    ASSERT_EQ(1, Await(node.done));
    EXPECT_EQ(0, DosLockRegion(h, 0, 100));     // unlocked there
    EXPECT_EQ(nullptr, Open("OTHER.DAT", "rb", SHARE_DENY_NONE));
    EXPECT_EQ(DOSERR_SHARING_VIOLATION, StreamLastError());
    Step(node.go);
    Await(node.done);
    EXPECT_NE(nullptr, Open("OTHER.DAT", "rb", SHARE_DENY_NONE));
    EXPECT_EQ(0, FinishNode(node));
}

TEST_F(StreamTest, AProcessThatEndsReleasesItsLocks) {
    SimDosSetShare(true);
    dir.Write("WHOSON.DAT", std::string(100, 'x'));
    Node node = StartNode(dir.path, [](int go, int done) {
        Stream* s = StreamOpen("C:\\WHOSON.DAT", "r+b", SHARE_DENY_NONE);
        char ok = s && DosLockRegion(StreamHandle(s), 0, 100) == 0;
        if (write(done, &ok, 1) != 1) _exit(3);
        Await(go);
        // Ends without unlocking or closing.
    });
    ASSERT_EQ(1, Await(node.done));
    Stream* s = Open("WHOSON.DAT", "r+b");
    EXPECT_EQ(DOSERR_LOCK_VIOLATION, DosLockRegion(StreamHandle(s), 0, 1));
    EXPECT_EQ(0, FinishNode(node));
    EXPECT_EQ(0, DosLockRegion(StreamHandle(s), 0, 1));
}

// ---- injected faults ---------------------------------------------------------------

TEST_F(StreamTest, InjectedFaultsGiveTheirDosErrorAndLeaveTheFileAlone) {
    SimDosSetShare(true);
    dir.Write("DATA.DAT", "0123456789");
    Stream* s = Open("DATA.DAT", "r+b");
    ASSERT_NE(nullptr, s);
    char buf[4];

    SimDosFailNth(SIMDOS_READ, 1, 30);
    EXPECT_EQ(0u, StreamRead(buf, 4, 1, s));
    EXPECT_EQ(30, StreamLastError());
    EXPECT_TRUE(StreamError(s));
    EXPECT_EQ(1u, StreamRead(buf, 4, 1, s));  // the next read works

    SimDosFailNth(SIMDOS_WRITE, 1, 29);
    EXPECT_EQ(0u, StreamWrite("abcd", 4, 1, s));
    EXPECT_EQ(29, StreamLastError());
    EXPECT_EQ("0123456789", dir.Read("DATA.DAT"));

    SimDosFailNth(SIMDOS_SEEK, 1, 25);
    EXPECT_EQ(-1, StreamSeek(s, 0, STREAM_SEEK_SET));
    EXPECT_EQ(25, StreamLastError());

    SimDosRefuseLocks(2);
    EXPECT_EQ(DOSERR_LOCK_VIOLATION, DosLockRegion(StreamHandle(s), 0, 4));
    EXPECT_EQ(DOSERR_LOCK_VIOLATION, DosLockRegion(StreamHandle(s), 0, 4));
    EXPECT_EQ(0, DosLockRegion(StreamHandle(s), 0, 4));
    SimDosFailNth(SIMDOS_UNLOCK, 1, 33);
    EXPECT_EQ(DOSERR_LOCK_VIOLATION, DosUnlockRegion(StreamHandle(s), 0, 4));
    EXPECT_EQ(0, DosUnlockRegion(StreamHandle(s), 0, 4));

    SimDosFailOpen(2);
    Stream* first = Open("DATA.DAT", "rb");
    EXPECT_NE(nullptr, first);
    EXPECT_EQ(nullptr, Open("DATA.DAT", "rb"));
    EXPECT_EQ(DOSERR_SHARING_VIOLATION, StreamLastError());
    EXPECT_NE(nullptr, Open("DATA.DAT", "rb"));

    SimDosFailCreates(1);
    EXPECT_EQ(nullptr, Open("NEW.DAT", "w+b"));
    EXPECT_EQ(DOSERR_ACCESS_DENIED, StreamLastError());
    EXPECT_FALSE(dir.Exists("NEW.DAT"));
    EXPECT_NE(nullptr, Open("NEW.DAT", "w+b"));

    SimDosFailNth(SIMDOS_CLOSE, 1, 6);
    EXPECT_EQ(-1, StreamClose(first));
    EXPECT_EQ(6, StreamLastError());
}

TEST_F(StreamTest, CallsAreCountedPerKindAndTheNthOfAnyKindFails) {
    uint32_t before[SIMDOS_KINDS];
    for (int k = 0; k < SIMDOS_KINDS; ++k) before[k] = SimDosCallCount((SimDosCall)k);
    // "w+b" with deny-none: create, close, reopen with the sharing mode.
    Stream* s = Open("C.DAT", "w+b");
    ASSERT_NE(nullptr, s);
    StreamWrite("ab", 2, 1, s);
    StreamSeek(s, 0, STREAM_SEEK_SET);
    ConPuts("not counted\n");
    StreamClose(s);
    const uint32_t expected[SIMDOS_KINDS] = {1, 1, 0, 1, 1, 0, 0, 2, 0, 0, 0, 0, 0, 6};
    for (int k = 0; k < SIMDOS_KINDS; ++k)
        EXPECT_EQ(expected[k], SimDosCallCount((SimDosCall)k) - before[k]) << "kind " << k;

    // The third call of the sequence is the reopen.
    SimDosFailNth(SIMDOS_ANY, 3, 32);
    EXPECT_EQ(nullptr, Open("C.DAT", "w+b"));
    EXPECT_EQ(DOSERR_SHARING_VIOLATION, StreamLastError());
    EXPECT_EQ(0, SimDosOpenHandles());
}

}  // namespace
