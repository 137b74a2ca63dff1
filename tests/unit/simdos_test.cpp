// The simulated DOS at register level, and the whole-program runner.
#include "platform/sim/dos.h"
#include "platform/sim/dosmem.h"

#include "platform/dosserv.h"
#include "platform/sim/runner/run.h"
#include "platform/sim/sim.h"
#include "platform/stream.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Each test starts from a reset machine whose root is a temporary host directory. Tests drive DOS
// through interrupt registers and then look at the host files through dir, so both sides of a call
// can be checked.
class SimDosTest : public ::testing::Test {
protected:
    SimTempDir dir;
    void SetUp() override {
        SimReset();
        SimDosSetRoot(dir.path.c_str());
    }
    void TearDown() override { StreamCloseAll(); }

    // Issues one INT 21h from cleared registers and returns them as DOS left them. The pointer
    // goes into nearDx, never into edx, so a call that takes a number in DX, or a pointer in SI or
    // DI, has to fill its own CpuRegs.
    static CpuRegs Call(uint32_t ax, uint32_t bx = 0, uint32_t cx = 0, void* dx = nullptr) {
        CpuRegs r;
        CpuRegsClear(&r);
        r.eax = ax;
        r.ebx = bx;
        r.ecx = cx;
        r.nearDx = dx;
        CpuInterrupt(0x21, &r);
        return r;
    }
    static bool Carry(const CpuRegs& r) { return r.flags & CPU_CARRY; }
    static uint16_t Ax(const CpuRegs& r) { return (uint16_t)r.eax; }
    // Mode is the AL of function 3Dh: the low bits are the access (0 read, 1 write, 2 both) and
    // 40h is deny-none sharing. A refused open fails the test but does not stop it, and the error
    // code is then returned in place of a handle.
    uint16_t OpenHandle(const char* path, uint8_t mode) {
        CpuRegs r = Call(0x3D00 | mode, 0, 0, (void*)path);
        EXPECT_FALSE(Carry(r)) << path << " error " << Ax(r);
        return Ax(r);
    }
};

TEST_F(SimDosTest, SharingModuleAnswersOnlyWhenPresent) {
    for (bool present : {false, true}) {
        SimDosSetShare(present);
        // INT 2Fh with AX=1000h is the installation check of SHARE: AL comes back as FFh when it
        // is resident and stays 0 otherwise.
        CpuRegs r;
        CpuRegsClear(&r);
        r.eax = 0x1000;
        CpuInterrupt(0x2F, &r);
        EXPECT_EQ(present ? 0xFF : 0x00, RegLow(r.eax));
    }
}

TEST_F(SimDosTest, RefusedCallsGiveTheDosErrorCodes) {
    dir.Write("RO.DAT", "12345");
    dir.Write("SUB/X.DAT", "x");
    // Both handles stay open on one file, which deny-none sharing permits. One may only read and
    // the other only write, so each can be asked for what its access forbids.
    uint16_t ro = OpenHandle("RO.DAT", 0x40);
    uint16_t wo = OpenHandle("RO.DAT", 0x41);
    char buf[8];
    struct Case {
        const char* what;
        CpuRegs regs;
        uint16_t error;
    };
    // The calls run while the table is being built, in the order listed, and the loop below only
    // inspects the saved registers. In the seek case CX:DX is FFFF:0000, that is -65536 from
    // position 0, so the target lies before the start of the file.
    const Case cases[] = {
        {"open access code 3", Call(0x3D03, 0, 0, (void*)"RO.DAT"), 12},
        {"open sharing code 50h", Call(0x3D50, 0, 0, (void*)"RO.DAT"), 12},
        {"open a directory", Call(0x3D00, 0, 0, (void*)"SUB"), 5},
        {"open missing file", Call(0x3D00, 0, 0, (void*)"SUB\\NONE.DAT"), 2},
        {"open in missing directory", Call(0x3D00, 0, 0, (void*)"NONE\\X.DAT"), 3},
        {"open through a file", Call(0x3D00, 0, 0, (void*)"RO.DAT\\X.DAT"), 3},
        {"open above the root", Call(0x3D00, 0, 0, (void*)"..\\RO.DAT"), 3},
        {"open on unmapped drive", Call(0x3D00, 0, 0, (void*)"E:\\RO.DAT"), 3},
        {"create a directory's name", Call(0x3C00, 0, 0, (void*)"SUB"), 5},
        {"close unknown handle", Call(0x3E00, 17), 6},
        {"read write-only handle", Call(0x3F00, wo, 4, buf), 5},
        {"write read-only handle", Call(0x4000, ro, 4, buf), 5},
        {"seek before the start", Call(0x4201, ro, 0xFFFF, (void*)(uintptr_t)0), 25},
        {"lock without the module", Call(0x5C00, ro), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(Carry(c.regs));
        EXPECT_EQ(c.error, Ax(c.regs));
    }
    CpuRegs r;
    CpuRegsClear(&r);
    r.eax = 0x4700;
    // Get current directory counts drives from 0 for the default and 1 for A:, so 5 means E:,
    // which has no root here. The buffer pointer belongs in SI, which Call cannot set.
    r.edx = 5;  // E:
    char cwd[64];
    r.nearSi = cwd;
    CpuInterrupt(0x21, &r);
    EXPECT_TRUE(Carry(r));
    EXPECT_EQ(15, Ax(r));
    // The write refused on the read-only handle must not have reached the file.
    EXPECT_EQ("12345", dir.Read("RO.DAT"));
}

TEST_F(SimDosTest, ZeroByteWriteSetsTheFileSize) {
    dir.Write("T.DAT", "0123456789");
    uint16_t h = OpenHandle("T.DAT", 0x42);
    CpuRegs r;
    CpuRegsClear(&r);
    // Seek from the start (AL=0) to CX:DX = 4. DX is a number here, so the registers are filled by
    // hand.
    r.eax = 0x4200;
    r.ebx = h;
    r.edx = 4;
    CpuInterrupt(0x21, &r);
    ASSERT_FALSE(Carry(r));
    EXPECT_EQ(4, Ax(r));
    // Writing zero bytes cuts the file at the pointer: ten bytes with the pointer at 4 leave
    // "0123".
    r = Call(0x4000, h, 0, (void*)"");
    EXPECT_FALSE(Carry(r));
    EXPECT_EQ("0123", dir.Read("T.DAT"));
    // And past the end it extends the file.
    CpuRegsClear(&r);
    // The file is now 4 bytes long, so position 6 lies past its end. The zero-byte write that
    // follows grows it by two zero bytes.
    r.eax = 0x4200;
    r.ebx = h;
    r.edx = 6;
    CpuInterrupt(0x21, &r);
    Call(0x4000, h, 0, (void*)"");
    // The length 6 is spelled out because a string built from the bare literal would end at its
    // first NUL.
    EXPECT_EQ(std::string("0123\0\0", 6), dir.Read("T.DAT"));
}

// As DOSBox keeps them: another handle (of this process or another) sees a
// handle's writes only after that handle seeks, commits or closes; the
// writer itself reads them at once.
TEST_F(SimDosTest, WrittenBytesReachOtherHandlesOnlyAtASeekACommitOrAClose) {
    dir.Write("T.DAT", "..........");
    uint16_t writer = OpenHandle("T.DAT", 0x42);
    uint16_t reader = OpenHandle("T.DAT", 0x40);
    // Rewinds the reader before reading, so each call shows the whole file as that handle sees it
    // now. The returned string is as long as the byte count in AX.
    auto readerSees = [&] {
        char buf[16] = {};
        CpuRegs r;
        CpuRegsClear(&r);
        r.eax = 0x4200;
        r.ebx = reader;
        CpuInterrupt(0x21, &r);
        r = Call(0x3F00, reader, 10, buf);
        return std::string(buf, Ax(r));
    };
    // A seek of 0 bytes from the current position moves nothing, yet it counts as the seek that
    // hands over the writer's bytes. It returns the position, 2 after "ab".
    auto seekHere = [&] {
        CpuRegs r;
        CpuRegsClear(&r);
        r.eax = 0x4201;
        r.ebx = writer;
        CpuInterrupt(0x21, &r);
        return Ax(r);
    };
    ASSERT_FALSE(Carry(Call(0x4000, writer, 2, (void*)"ab")));
    EXPECT_EQ("..........", readerSees());
    EXPECT_EQ("..........", dir.Read("T.DAT"));
    EXPECT_EQ(2, seekHere());
    EXPECT_EQ("ab........", readerSees());

    // The pointer still stands at 2, so "cd" lands behind "ab". This time function 68h, commit,
    // publishes the bytes.
    ASSERT_FALSE(Carry(Call(0x4000, writer, 2, (void*)"cd")));
    EXPECT_EQ("ab........", readerSees());
    EXPECT_FALSE(Carry(Call(0x6800, writer)));
    EXPECT_EQ("abcd......", readerSees());

    // The third way out is closing the handle: "ef" goes to offsets 4 and 5 and is missing from
    // the host file until then.
    ASSERT_FALSE(Carry(Call(0x4000, writer, 2, (void*)"ef")));
    EXPECT_EQ("abcd......", dir.Read("T.DAT"));
    EXPECT_FALSE(Carry(Call(0x3E00, writer)));
    EXPECT_EQ("abcdef....", readerSees());

    // A read on the writing handle hands its bytes over too (DOSBox seeks
    // between a write and a read).
    writer = OpenHandle("T.DAT", 0x42);
    // The reopened handle starts at 0, so "gh" replaces "ab" and the read continues at offset 2
    // with "cd". That read is what lets the other handle see "gh", with no seek asked for by the
    // test.
    ASSERT_FALSE(Carry(Call(0x4000, writer, 2, (void*)"gh")));
    char next[2] = {};
    EXPECT_EQ(2, Ax(Call(0x3F00, writer, 2, next)));
    EXPECT_EQ("cd", std::string(next, 2));
    EXPECT_EQ("ghcdef....", readerSees());
}

// Runs call(k) in kRacers child processes released at the same moment;
// the answer of each (its exit status), in the order the children started.
const int kRacers = 6;
// The children block on a pipe into which nothing is written. When the last write end is closed,
// read returns 0 in all of them and they go on together. The answer travels as an exit status, so
// call must return a value from 0 to 255.
template <typename Call>
std::vector<int> AtOnceInChildren(Call call) {
    int go[2];
    EXPECT_EQ(0, pipe(go));
    std::vector<pid_t> kids;
    for (int k = 0; k < kRacers; ++k) {
        // Empties the stdio buffers before the fork, so a child does not hold a copy of output the
        // parent has yet to write.
        fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            // A child must drop its own copy of the write end; while one copy stays open, the end
            // of file that starts the race never comes.
            close(go[1]);
            char c;
            if (read(go[0], &c, 1) < 0) _exit(90);
            // _exit skips destructors and exit handlers, so the child does not tear down the
            // fixture or the test program it was copied from.
            _exit(call(k));
        }
        kids.push_back(pid);
    }
    close(go[0]);
    close(go[1]);   // all start at once
    std::vector<int> answers;
    for (pid_t pid : kids) {
        int status = 0;
        // Waiting in start order keeps answers[k] the result of child k, whichever finished first.
        // A child ended by a signal counts as -1.
        waitpid(pid, &status, 0);
        answers.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    }
    return answers;
}

// Directory create is the host's mkdir: of several processes creating one
// directory at the same moment exactly one succeeds; the rest get error 5.
TEST_F(SimDosTest, DirectoryCreateSucceedsForExactlyOneProcess) {
    // The file brings its parent directory MWORK into being and later serves as the file that a
    // directory remove must refuse.
    dir.Write("MWORK/X.DAT", "x");
    std::vector<int> answers = AtOnceInChildren([](int) {
        CpuRegs r = Call(0x3900, 0, 0, (void*)"C:\\MWORK\\LOCK.DIR");
        return Carry(r) ? (int)Ax(r) : 0;
    });
    EXPECT_EQ(1, std::count(answers.begin(), answers.end(), 0));
    EXPECT_EQ(kRacers - 1, std::count(answers.begin(), answers.end(), (int)DOSERR_ACCESS_DENIED));

    // The directory was made by a child process, yet this process finds it too, through a relative
    // name in lower case.
    CpuRegs r = Call(0x3900, 0, 0, (void*)"mwork\\lock.dir");
    EXPECT_TRUE(Carry(r));
    EXPECT_EQ(DOSERR_ACCESS_DENIED, Ax(r));
    EXPECT_FALSE(Carry(Call(0x3A00, 0, 0, (void*)"MWORK\\LOCK.DIR")));
    r = Call(0x3A00, 0, 0, (void*)"MWORK\\LOCK.DIR");
    // A call that wrongly succeeds is turned into 0 here, so it shows up as a mismatch with the
    // expected error code.
    EXPECT_EQ(DOSERR_PATH_NOT_FOUND, Carry(r) ? Ax(r) : 0);
    EXPECT_FALSE(Carry(Call(0x3900, 0, 0, (void*)"MWORK\\LOCK.DIR")));
    // A directory that holds something, or a file, is not removed.
    r = Call(0x3A00, 0, 0, (void*)"MWORK");
    EXPECT_EQ(DOSERR_ACCESS_DENIED, Carry(r) ? Ax(r) : 0);
    r = Call(0x3A00, 0, 0, (void*)"MWORK\\X.DAT");
    EXPECT_EQ(DOSERR_ACCESS_DENIED, Carry(r) ? Ax(r) : 0);
    r = Call(0x3900, 0, 0, (void*)"NOWHERE\\LOCK.DIR");
    EXPECT_EQ(DOSERR_PATH_NOT_FOUND, Carry(r) ? Ax(r) : 0);
}

// Rename (56h), as in emulators that map a drive to a host directory: of
// several processes renaming one directory to names of their own at the
// same moment exactly one succeeds, and a new name that exists when the
// rename looks is refused, also when it is an empty directory. A directory
// keeps its parent; a file may move.
TEST_F(SimDosTest, RenameSucceedsForExactlyOneProcessAndReplacesNothing) {
    // Writing X and then unlinking it leaves MARK as an empty directory inside LOCK.DIR. MARK
    // later shows which new name received the real directory.
    dir.Write("MWORK/LOCK.DIR/MARK/X", "");
    unlink((dir.path + "/MWORK/LOCK.DIR/MARK/X").c_str());
    std::vector<int> answers = AtOnceInChildren([](int k) {
        // Each child has a target of its own, so the losers fail because the source is gone (error
        // 2) and not because the new name is taken. The string must live until the interrupt
        // returns, since the register holds only a pointer into it.
        std::string to = "C:\\MWORK\\LOCK." + std::to_string(k);
        CpuRegs r;
        CpuRegsClear(&r);
        r.eax = 0x5600;
        r.nearDx = (void*)"C:\\MWORK\\LOCK.DIR";
        r.nearDi = (void*)to.c_str();
        CpuInterrupt(0x21, &r);
        return Carry(r) ? (int)Ax(r) : 0;
    });
    EXPECT_EQ(1, std::count(answers.begin(), answers.end(), 0));
    EXPECT_EQ(kRacers - 1, std::count(answers.begin(), answers.end(), (int)DOSERR_FILE_NOT_FOUND));
    EXPECT_FALSE(dir.Exists("MWORK/LOCK.DIR"));

    // Returns 0 for success or the DOS error code. Function 56h takes the new name in DI, which
    // Call does not set.
    auto Rename = [](const char* from, const char* to) {
        CpuRegs r;
        CpuRegsClear(&r);
        r.eax = 0x5600;
        r.nearDx = (void*)from;
        r.nearDi = (void*)to;
        CpuInterrupt(0x21, &r);
        return Carry(r) ? Ax(r) : 0;
    };
    ASSERT_FALSE(Carry(Call(0x3900, 0, 0, (void*)"MWORK\\EMPTY.DIR")));
    dir.Write("MWORK/A.DAT", "a");
    dir.Write("MWORK/B.DAT", "b");
    int holders = 0;   // the one renamed directory, with what it held
    // Adds up one bool for each of LOCK.0 to LOCK.5; a sum of 1 means the directory arrived under
    // a single name with its contents.
    for (int k = 0; k < kRacers; ++k) holders += dir.Exists("MWORK/LOCK." + std::to_string(k) + "/MARK");
    EXPECT_EQ(1, holders);
    EXPECT_EQ(DOSERR_ACCESS_DENIED, Rename("MWORK\\A.DAT", "mwork\\b.dat"));
    EXPECT_EQ("b", dir.Read("MWORK/B.DAT"));
    EXPECT_EQ(DOSERR_ACCESS_DENIED, Rename("MWORK\\A.DAT", "MWORK\\EMPTY.DIR"));
    EXPECT_EQ(DOSERR_FILE_NOT_FOUND, Rename("MWORK\\NONE.DAT", "MWORK\\C.DAT"));
    EXPECT_EQ(DOSERR_PATH_NOT_FOUND, Rename("MWORK\\A.DAT", "NOWHERE\\C.DAT"));
    EXPECT_EQ(DOSERR_ACCESS_DENIED, Rename("MWORK\\EMPTY.DIR", "EMPTY.DIR"));
    EXPECT_EQ(0, Rename("MWORK\\A.DAT", "C.DAT"));
    EXPECT_EQ("a", dir.Read("C.DAT"));
    EXPECT_EQ(0, Rename("mwork\\empty.dir", "MWORK\\NEW.DIR"));
    EXPECT_TRUE(dir.Exists("MWORK/NEW.DIR"));

    // Delete (41h) takes files only.
    CpuRegs r = Call(0x4100, 0, 0, (void*)"MWORK\\NEW.DIR");
    EXPECT_EQ(DOSERR_ACCESS_DENIED, Carry(r) ? Ax(r) : 0);
    EXPECT_FALSE(Carry(Call(0x4100, 0, 0, (void*)"c.dat")));
    EXPECT_FALSE(dir.Exists("C.DAT"));
    r = Call(0x4100, 0, 0, (void*)"C.DAT");
    EXPECT_EQ(DOSERR_FILE_NOT_FOUND, Carry(r) ? Ax(r) : 0);
}

// Between a rename's check that the new name is free and its move, another
// process may make that name: an empty directory there is replaced, as the
// host's rename does under DOSBox; one that holds something is not.
std::string gRaceTarget;
// Selects whether the directory made in the gap gets an entry of its own, which decides if the
// host's rename may replace it.
bool gRaceFull;
// Step hook that plays the other process. It acts only on a step inside a call, and it uses the
// host's mkdir directly, so it makes no DOS call itself. Should it run again, mkdir merely fails
// on the name that exists.
void MakeTheTargetInTheGap(const CpuRegs&, bool inside) {
    if (!inside) return;
    mkdir(gRaceTarget.c_str(), 0755);
    if (gRaceFull) mkdir((gRaceTarget + "/X").c_str(), 0755);
}

TEST_F(SimDosTest, RenameChecksTheNewNameAndMovesAStepLater) {
    for (bool full : {false, true}) {
        SCOPED_TRACE(full ? "a directory with something in it" : "an empty directory");
        // Clears what the previous pass left, X before its parent because rmdir takes only empty
        // directories. On the first pass there is nothing to remove and the failures are ignored.
        rmdir((dir.path + "/NEW.DIR/X").c_str());
        rmdir((dir.path + "/NEW.DIR").c_str());
        rmdir((dir.path + "/OLD.DIR").c_str());
        ASSERT_FALSE(Carry(Call(0x3900, 0, 0, (void*)"OLD.DIR")));
        gRaceTarget = dir.path + "/NEW.DIR";
        gRaceFull = full;
        // Installed only after OLD.DIR has been created and taken out right after the rename, so
        // the hook meddles with that one call alone.
        SimDosSetStep(MakeTheTargetInTheGap);
        EXPECT_EQ(full ? DOSERR_ACCESS_DENIED : 0, DosRename("OLD.DIR", "NEW.DIR"));
        SimDosSetStep(nullptr);
        // When the target was full, the refused rename leaves OLD.DIR and the other process's X in
        // place. When it was empty, OLD.DIR has become NEW.DIR and there is no X.
        EXPECT_EQ(full, dir.Exists("OLD.DIR"));
        EXPECT_EQ(full, dir.Exists("NEW.DIR/X"));
    }
}

// Find first and next list a directory's names that match a pattern, with
// "." and ".." in a subdirectory when directories are asked for; a
// directory's stamp is its last change in DOS's two-second steps, on the
// clock the processes share when one is given. DOSBox takes no path of 80
// characters or more from the root.
uint64_t gSharedClockUs;
// The clock hook takes no argument, so the test sets the time through a global.
uint64_t SharedClock() { return gSharedClockUs; }

TEST_F(SimDosTest, FindListsNamesWithTwoSecondStampsAndLongPathsFail) {
    dir.Write("D/A.TXT", "a");
    dir.Write("D/B.DAT", "b");
    ASSERT_FALSE(Carry(Call(0x3900, 0, 0, (void*)"D\\SUB")));
    std::vector<std::string> names;
    DosFound f;
    // The search state travels in f from the first call to the next ones, and a nonzero code ends
    // the loop. Attribute 10h adds directories to the plain files; the search with 0 below leaves
    // them out.
    for (int e = DosFindFirst("D\\*.*", 0x10, &f); e == 0; e = DosFindNext(&f)) names.push_back(f.name);
    EXPECT_EQ((std::vector<std::string>{".", "..", "A.TXT", "B.DAT", "SUB"}), names);
    names.clear();
    for (int e = DosFindFirst("D\\*.TXT", 0, &f); e == 0; e = DosFindNext(&f)) names.push_back(f.name);
    EXPECT_EQ(std::vector<std::string>{"A.TXT"}, names);
    EXPECT_EQ(DOSERR_NO_MORE_FILES, DosFindFirst("D\\*.XYZ", 0x10, &f));

    SimDosSetFileClock(SharedClock);
    uint16_t stamps[3];
    const uint64_t at[3] = {5000000, 5900000, 7000000};   // 10:00:05, :05.9 and :07
    for (int i = 0; i < 3; i++) {
        gSharedClockUs = at[i];
        // L is removed so that it can be created again; creating it is the change that gives its
        // parent SUB a new stamp at the time just set.
        rmdir((dir.path + "/D/SUB/L").c_str());
        ASSERT_FALSE(Carry(Call(0x3900, 0, 0, (void*)"D\\SUB\\L")));
        ASSERT_EQ(0, DosFindFirst("D\\SUB", 0x10, &f));
        EXPECT_EQ(0x10, f.attributes);
        stamps[i] = f.time;
    }
    SimDosSetFileClock(nullptr);
    // A DOS time packs hours from bit 11, minutes from bit 5 and half the seconds below. Second 5
    // gives 5 / 2 = 2, second 5.9 gives 2 as well, and second 7 gives 3.
    EXPECT_EQ(10 << 11 | 0 << 5 | 2, stamps[0]);   // seconds 5 shown as 4
    EXPECT_EQ(stamps[0], stamps[1]);
    EXPECT_EQ(10 << 11 | 0 << 5 | 3, stamps[2]);

    const std::string longest(79, 'X');
    EXPECT_FALSE(Carry(Call(0x3900, 0, 0, (void*)("\\" + longest.substr(0, 8)).c_str())));
    // Builds a chain of eight-letter directories, since no single DOS name could fill the length.
    // The path grows by 9 from 8 to 17 and so on up to 71, where another step would make 80.
    std::string path = longest.substr(0, 8);
    while (path.size() + 9 <= 79) path += "\\" + longest.substr(0, 8), Call(0x3900, 0, 0, (void*)path.c_str());
    // From 71 characters, a backslash and 79 - 71 - 1 = 7 letters bring the path to exactly 79,
    // the longest accepted. Adding "\Z" makes 81, which is refused.
    path += "\\" + std::string(79 - path.size() - 1, 'Y');
    ASSERT_EQ(79u, path.size());
    EXPECT_FALSE(Carry(Call(0x3900, 0, 0, (void*)path.c_str())));
    CpuRegs r = Call(0x3900, 0, 0, (void*)(path + "\\Z").c_str());
    EXPECT_EQ(DOSERR_PATH_NOT_FOUND, Carry(r) ? Ax(r) : 0);
}

// 5Bh never empties a file that exists.
TEST_F(SimDosTest, CreateNewRefusesANameThatExists) {
    dir.Write("OLD.DAT", "keep me");
    CpuRegs r = Call(0x5B00, 0, 0, (void*)"old.dat");
    EXPECT_TRUE(Carry(r));
    // 80 is the DOS code for a file that already exists.
    EXPECT_EQ(80, Ax(r));
    EXPECT_EQ("keep me", dir.Read("OLD.DAT"));
    r = Call(0x5B00, 0, 0, (void*)"NEW.DAT");
    ASSERT_FALSE(Carry(r));
    EXPECT_TRUE(dir.Exists("NEW.DAT"));
    EXPECT_FALSE(Carry(Call(0x3E00, Ax(r))));
}

TEST_F(SimDosTest, HandleTableRunsOutAfterFifteenFiles) {
    dir.Write("F.DAT", "x");
    // A DOS process has 20 handles by default and the first five, 0 to 4, are the standard
    // devices, so 15 remain and the first file gets handle 5. Closing 5 below makes room for
    // exactly one more open.
    for (int i = 0; i < 15; ++i) OpenHandle("F.DAT", 0x40);
    CpuRegs r = Call(0x3D40, 0, 0, (void*)"F.DAT");
    EXPECT_TRUE(Carry(r));
    EXPECT_EQ(4, Ax(r));
    EXPECT_EQ(15, SimDosOpenHandles());
    ASSERT_FALSE(Carry(Call(0x3E00, 5)));
    EXPECT_FALSE(Carry(Call(0x3D40, 0, 0, (void*)"F.DAT")));
}

TEST_F(SimDosTest, PathsMapCaseInsensitivelyAndNewNamesAreUpperCase) {
    dir.Write("Bbs/MWork/WhosOn.Dat", "");
    // A part that exists keeps the host's own spelling; only the last name may be missing, and it
    // is then given in upper case. A missing directory on the way yields an empty path.
    EXPECT_EQ(dir.path + "/Bbs/MWork/WhosOn.Dat", SimDosHostPath("C:\\BBS\\MWORK\\WHOSON.DAT"));
    EXPECT_EQ(dir.path + "/Bbs/MWork/NEW.DAT", SimDosHostPath("\\bbs\\mwork\\new.dat"));
    EXPECT_EQ("", SimDosHostPath("\\NONE\\NEW.DAT"));
    SimTempDir other;
    SimDosSetDriveRoot('d', other.path.c_str());
    // Without a backslash after the colon the name is relative to the current directory of D:,
    // which is its root here.
    EXPECT_EQ(other.path + "/X.TXT", SimDosHostPath("D:x.txt"));
    CpuRegs r = Call(0x3C00, 0, 0, (void*)"c:\\bbs\\mwork\\users.spf");
    ASSERT_FALSE(Carry(r));
    EXPECT_TRUE(dir.Exists("Bbs/MWork/USERS.SPF"));
}

TEST_F(SimDosTest, StandardHandlesAreCapturedOrSwallowed) {
    // Handles 1 and 2 end up in one captured text in the order written, while the output to 3 and
    // 4 is accepted and dropped. Reading handle 0 gives end of file, not an error, and none of
    // this traffic enters the call count.
    Call(0x4000, 1, 3, (void*)"out");
    Call(0x4000, 2, 3, (void*)"err");
    Call(0x4000, 3, 3, (void*)"aux");
    Call(0x4000, 4, 3, (void*)"prn");
    char buf[4];
    CpuRegs r = Call(0x3F00, 0, 4, buf);
    EXPECT_FALSE(Carry(r));
    EXPECT_EQ(0, Ax(r));
    EXPECT_EQ("outerr", SimDosStdout());
    EXPECT_EQ(0u, SimDosCallCount(SIMDOS_ANY));
}

TEST_F(SimDosTest, VectorsMemoryAndUnservedCalls) {
    CpuRegs r;
    CpuRegsClear(&r);
    // Function 25h sets the vector named in AL, here 0Ch, from DS:DX. VectorGet shows the segment
    // in the high half, and function 35h hands the same pair back in ES:BX.
    r.eax = 0x250C;
    r.ds = 0x1234;
    r.edx = 0x5678;
    CpuInterrupt(0x21, &r);
    EXPECT_EQ(0x12345678u, VectorGet(0x0C));
    r = Call(0x350C);
    EXPECT_EQ(0x1234, r.es);
    EXPECT_EQ(0x5678u, r.ebx & 0xFFFF);

    // Function 4Ah resizes the block at ES to BX paragraphs of 16 bytes, so 1000h asks for 64 KB.
    CpuRegsClear(&r);
    r.eax = 0x4A00;
    r.ebx = 0x1000;
    r.es = SIM_DOOR_PSP;
    CpuInterrupt(0x21, &r);
    EXPECT_FALSE(Carry(r));
    EXPECT_EQ(1u, SimDosResizeCalls());

    // A function nobody serves comes back untouched.
    r = Call(0x7700, 0x1111, 0x2222);
    EXPECT_EQ(0x7700u, r.eax);
    EXPECT_EQ(0x1111u, r.ebx);
    EXPECT_EQ(0x2222u, r.ecx);
    EXPECT_EQ(0, r.flags);
}

std::vector<std::pair<CpuRegs, CpuRegs>> watched;
std::vector<uint32_t> comingIn;
// Keeps copies of the registers from before and after the call, so they can be compared once the
// call is over.
void Remember(const CpuRegs& in, const CpuRegs& out) { watched.push_back({in, out}); }
void RememberIn(const CpuRegs& in) { comingIn.push_back(in.eax); }

TEST_F(SimDosTest, WatcherSeesEachCallAsItCameAndAsAnsweredUntilReset) {
    // These lists are globals and outlive a test, so they are emptied before the watch starts.
    watched.clear();
    comingIn.clear();
    SimDosWatch(RememberIn, Remember);
    SimSetDosVersion(6, 22);
    Call(0x3000);
    CpuRegs failed = Call(0x3D00, 0, 0, (void*)"MISSING.DAT");
    ASSERT_EQ(2u, watched.size());
    EXPECT_EQ((std::vector<uint32_t>{0x3000, 0x3D00}), comingIn);
    EXPECT_EQ(0x3000u, watched[0].first.eax);
    // Function 30h returns the major version in AL and the minor in AH: 6.22 is 06h and 16h, read
    // together as 1606h.
    EXPECT_EQ(0x1606u, watched[0].second.eax & 0xFFFF);
    EXPECT_EQ(0x3D00u, watched[1].first.eax);
    EXPECT_EQ(failed.eax, watched[1].second.eax);
    EXPECT_TRUE(Carry(watched[1].second));
    // A call on another vector is not DOS's; a reset ends the watch and
    // gives DOS 5.0 again.
    CpuRegs r;
    CpuRegsClear(&r);
    r.eax = 0x1000;
    CpuInterrupt(0x2F, &r);
    SimReset();
    // The reset also drops the setup the fixture made, so the root is given again before DOS is
    // called. The counts below stay at 2 although this call reaches DOS, because the watch is
    // over.
    SimDosSetRoot(dir.path.c_str());
    EXPECT_EQ(0x0005u, Call(0x3000).eax & 0xFFFF);
    EXPECT_EQ(2u, watched.size());
    EXPECT_EQ(2u, comingIn.size());
}

void PrintAtExit() { ConPuts("exit routine\n"); }

// The exit must happen in a forked child, since function 4Ch ends the whole process. The child's
// simulated stdout goes into a pipe that the parent reads.
TEST_F(SimDosTest, ProgramExitRunsExitRoutinesAndEndsWithTheCode) {
    fflush(stdout);
    int pipeFd[2];
    ASSERT_EQ(0, pipe(pipeFd));
    pid_t pid = fork();
    if (pid == 0) {
        close(pipeFd[0]);
        SimDosStdoutToFd(pipeFd[1]);
        PlatAtExit(PrintAtExit);
        Call(0x4C07);
        _exit(99);  // not reached
    }
    // The parent gives up its write end, otherwise the read loop would never see end of file. The
    // loop drains the pipe before waitpid, so the child cannot get stuck on a full one.
    close(pipeFd[1]);
    std::string out;
    char buf[64];
    ssize_t n;
    while ((n = read(pipeFd[0], buf, sizeof buf)) > 0) out.append(buf, (size_t)n);
    close(pipeFd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(7, WEXITSTATUS(status));
    // The text of the exit routine arrives with its newline turned into CR LF, and the status is
    // the 07h from AL.
    EXPECT_EQ("exit routine\r\n", out);
}

// ---- the runner ----------------------------------------------------------------

void ExitAfterOutput() {
    ConPuts("before\n");
    // Registered before PlatExit and run by it, so its line follows "before" in the output.
    PlatAtExit([] { ConPuts("during exit\n"); });
    PlatExit(5);
}

TEST(SimRunner, CollectsExitCodeOutputFilesAndBlobs) {
    SimTempDir dir;
    dir.Write("IN.TXT", "hello");
    SimRunSpec plan;
    plan.root = dir.path;
    // The setup function stands in for the whole program and ends the run itself through PlatExit.
    plan.setup = [] {
        // Opened for appending in text mode: the text lands behind "hello" and its "\n" is stored
        // as CR LF.
        Stream* s = StreamOpen("in.txt", "a", SHARE_DENY_NONE);
        StreamPuts(" world\n", s);
        StreamClose(s);
        ExitAfterOutput();
    };
    // The NUL in the middle shows that a blob carries its length and is not cut like a C string; a
    // name that was not stored reads as empty.
    plan.collect = [](SimRunBlobs& blobs) { blobs["note"] = std::string("a\0b", 3); };
    SimRunResult r = SimRun(plan);
    EXPECT_TRUE(r.exited);
    EXPECT_FALSE(r.hung);
    EXPECT_EQ(5, r.exitCode);
    EXPECT_EQ("before\r\nduring exit\r\n", r.stdoutText);
    EXPECT_EQ(std::string("a\0b", 3), r.Blob("note"));
    EXPECT_EQ("", r.Blob("absent"));
    EXPECT_EQ("hello world\r\n", dir.Read("IN.TXT"));
}

TEST(SimRunner, StartsInTheGivenCurrentDirectory) {
    SimTempDir dir;
    dir.Write("Node2/README", "");
    SimRunSpec plan;
    plan.root = dir.path;
    plan.currentDir = "\\node2";
    plan.setup = [] {
        char cwd[64];
        DosGetDir(cwd);
        ConPrintf("%s\n", cwd);
        // The relative name is found only if the run really started in Node2; otherwise the exit
        // code is 3.
        PlatExit(DosFileExists("readme") ? 0 : 3);
    };
    SimRunResult r = SimRun(plan);
    EXPECT_EQ("NODE2\r\n", r.stdoutText);
    EXPECT_EQ(0, r.exitCode);
}

TEST(SimRunner, EndsAHangAtTheVirtualLimitAndReportsACrash) {
    SimTempDir dir;
    SimRunSpec plan;
    plan.root = dir.path;
    plan.virtualLimitUs = 3600ull * 1000000;
    plan.setup = [] {
        // Each delay moves the virtual clock without waiting in real time, so the hour allowed
        // above is used up quickly. The clock may pass the limit by part of a step, hence the
        // comparison with GE.
        for (;;) DelaySeconds(1);
    };
    SimRunResult r = SimRun(plan);
    EXPECT_TRUE(r.hung);
    EXPECT_FALSE(r.exited);
    EXPECT_GE(r.virtualUs, plan.virtualLimitUs);

    // Under a sanitizer the report ends the run instead of the signal; the
    // report is expected here, so it goes nowhere.
    plan.setup = [] {
        dup2(open("/dev/null", O_WRONLY), 2);
        raise(SIGSEGV);
    };
    r = SimRun(plan);
    EXPECT_TRUE(r.crashed);
    EXPECT_FALSE(r.exited);
    EXPECT_FALSE(r.hung);
}

TEST(SimRunner, EndsALoopThatNeverWaitsAtTheWallClockLimit) {
    SimTempDir dir;
    SimRunSpec plan;
    plan.root = dir.path;
    plan.wallLimitMs = 200;
    plan.setup = [] {
        // This loop never advances the virtual clock, so only the 200 ms of real time can end it.
        // The volatile counter keeps the compiler from removing a loop without effects.
        for (volatile int i = 0;; i = i + 1) {
        }
    };
    SimRunResult r = SimRun(plan);
    EXPECT_TRUE(r.hung);
    EXPECT_FALSE(r.exited);
}

TEST(SimRunner, ChildStartsFromTheProgramsLoadValues) {
    SimTempDir dir;
    SimReset();
    SimDosSetRoot(dir.path.c_str());
    dir.Write("F.DAT", "x");
    // Fill the stream table here; a fresh program has every slot free.
    int held = 0;
    while (StreamOpen("F.DAT", "rb", SHARE_DENY_NONE) && held < 40) ++held;
    // Stopping short of 40 proves that an open was refused and the table is full; the 40 merely
    // keeps the loop from running on.
    ASSERT_LT(held, 40);
    SimRunSpec plan;
    plan.root = dir.path;
    // With the parent's full table this open would fail and the run would end with 9.
    plan.setup = [] { PlatExit(StreamOpen("G.DAT", "w+b", SHARE_DENY_NONE) ? 0 : 9); };
    SimRunResult r = SimRun(plan);
    // There is no fixture here to close the streams, so the test frees the table for the tests
    // after it.
    StreamCloseAll();
    EXPECT_EQ(0, r.exitCode);
}

TEST(SimRunner, TwoRunsAtOnceMeetInTheirFiles) {
    SimTempDir dir;
    dir.Write("RING.DAT", "");
    SimRunSpec plan;
    plan.root = dir.path;
    // Region locks need the sharing module; without it function 5Ch answers error 1.
    plan.share = true;
    plan.setup = [] {
        Stream* s = StreamOpen("RING.DAT", "r+b", SHARE_DENY_NONE);
        for (int i = 0; i < 200; ++i) {
            // Append one whole line under a lock on a far byte, as nodes do.
            while (DosLockRegion(StreamHandle(s), 0x7FFFFFF0, 1) != 0) DelayMs(1);
            // The end is looked up only once the lock is held, because the other run may have
            // moved it meanwhile. The commit must likewise come before the unlock, or the other
            // run would seek to the old end and write over this line.
            StreamSeek(s, 0, STREAM_SEEK_END);
            StreamWrite("0123456789\n", 11, 1, s);
            // The written line reaches the other run only at a seek or commit.
            StreamCommit(s);
            DosUnlockRegion(StreamHandle(s), 0x7FFFFFF0, 1);
        }
        PlatExit(0);
    };
    SimRunHandle a = SimRunStart(plan);
    // Both runs are started before either is waited for, so that they overlap.
    SimRunHandle b = SimRunStart(plan);
    SimRunResult ra = SimRunWait(a), rb = SimRunWait(b);
    EXPECT_EQ(0, ra.exitCode);
    EXPECT_EQ(0, rb.exitCode);
    std::string ring = dir.Read("RING.DAT");
    // Two runs of 200 lines of 11 bytes make 4400. A line overwritten by the other run would leave
    // the file shorter, and the loop below finds lines that were mixed.
    ASSERT_EQ(400u * 11, ring.size());
    for (size_t i = 0; i < ring.size(); i += 11) ASSERT_EQ("0123456789\n", ring.substr(i, 11)) << i;
}

}  // namespace
