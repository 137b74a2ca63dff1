// Host data start-up on installations that are whole, incomplete or broken,
// and the close of every host file at program end.
#include "tests/support/hostdata_test.h"
#include "tools/installation.h"

#include <string>

using namespace hostdata_test;

namespace {

// Lays out an installation on a simulated drive, spoils it where a test needs that, and runs
// OpenHostData on it. The main directory has to be set before that call, as all host file paths
// are built from it. Tests that run in the same process read the collected reports and the global
// file objects; those about the end of the program run in a child, where the printed line, the
// exit code and a note taken after the exit routines are compared. Start-up goes through
// SYSDAT1.DAT first and then the MWORK files, and leaves only the five user files open.
const auto& kMworkFiles = kInstallMworkFiles;

class HostStartTest : public HostDataTest {
protected:
    // A whole installation under C:\BBS; SYSDAT1.DAT of the size given.
    void Install(size_t sysdatBytes = 4096) {
        std::string sysdat(sysdatBytes, 'S');
        // A different first byte lets a test see that the record was read from its start. The
        // check on the size keeps an empty string from being written to.
        if (sysdatBytes) sysdat[0] = '1';
        dir.Write("BBS/SYSDAT1.DAT", sysdat);
        for (const char* name : kMworkFiles) dir.Write(std::string("BBS/MWORK/") + name, "");
        // Written after the loop, so these bytes stand even if the list has created the file
        // empty. A test later compares them to see that start-up did not touch the file.
        dir.Write("BBS/MWORK/USERS.DAT", std::string(2048, 'u'));
    }
    // OpenHostData leaves streams open in global objects that outlive the fixture, so they are
    // closed here, ahead of the base class clean-up.
    void TearDown() override {
        StreamCloseAll();
        HostDataTest::TearDown();
    }
};

TEST_F(HostStartTest, WholeInstallationLeavesExactlyTheFiveUserFilesOpen) {
    Install();
    SimDosSetShare(true);
    SetMainDirectory("c:\\bbs");
    OpenHostData();
    EXPECT_TRUE(gReports.empty());
    // The module was switched on in this test without a call to DetectShare, so start-up must have
    // asked for itself.
    EXPECT_EQ(ShareLoaded, 1);
    EXPECT_EQ(SimDosOpenHandles(), 5);
    EXPECT_EQ(UsersDat.file.isOpen, 1);
    EXPECT_EQ(UsersIdx.file.isOpen, 1);
    EXPECT_EQ(AliasIdx.file.isOpen, 1);
    EXPECT_EQ(UsersSpm.file.isOpen, 1);
    EXPECT_EQ(UsersSpf.file.isOpen, 1);
    EXPECT_EQ(SysDat1.file.isOpen, 0);
    EXPECT_EQ(MconfDat.file.isOpen, 0);
    EXPECT_EQ(FareaDat.file.isOpen, 0);
    EXPECT_STREQ(UsersIdx.file.fileName, "C:\\BBS\\MWORK\\USERS.IDX");
    EXPECT_STREQ(AliasIdx.file.fileName, "C:\\BBS\\MWORK\\ALIAS.IDX");
    EXPECT_STREQ(SysDat1.file.fileName, "C:\\BBS\\SYSDAT1.DAT");
    // SysDat1 is closed by now, but its path and record stay readable. The first and last of the
    // 4096 bytes show that the whole record arrived.
    EXPECT_EQ(SysDat1.file.record.bytes[0], '1');
    EXPECT_EQ(SysDat1.file.record.bytes[4095], 'S');
    EXPECT_EQ(SimDosLocksHeld(), 0);
    EXPECT_EQ(dir.Read("BBS/MWORK/USERS.DAT"), std::string(2048, 'u'));
}

TEST_F(HostStartTest, MissingMworkFilesAreCreatedEmpty) {
    Install();
    SetMainDirectory("C:\\BBS");
    // Two of these stay open after start-up and MCONF.DAT is closed again, so both kinds are
    // created here.
    for (const char* name : {"USERS.SPF", "MCONF.DAT", "ALIAS.IDX"})
        ASSERT_EQ(unlink((dir.path + "/BBS/MWORK/" + name).c_str()), 0);
    OpenHostData();
    EXPECT_TRUE(gReports.empty());
    for (const char* name : {"USERS.SPF", "MCONF.DAT", "ALIAS.IDX"}) {
        EXPECT_TRUE(dir.Exists(std::string("BBS/MWORK/") + name)) << name;
        EXPECT_EQ(dir.Read(std::string("BBS/MWORK/") + name), "") << name;
    }
    EXPECT_EQ(SimDosOpenHandles(), 5);
}

TEST_F(HostStartTest, EmptyMainDirectoryMeansTheRootOfTheDrive) {
    dir.Write("SYSDAT1.DAT", std::string(4096, 'S'));
    // This also puts the MWORK directory in place; an open creates a missing file but not a
    // missing directory.
    dir.Write("MWORK/USERS.DAT", "");
    // With another current directory, a path that lost its leading backslash would miss these
    // files.
    SimDosSetCurrentDir("\\ELSEWHERE");
    SetMainDirectory("");
    OpenHostData();
    EXPECT_TRUE(gReports.empty());
    EXPECT_STREQ(SysDat1.file.fileName, "\\SYSDAT1.DAT");
    EXPECT_STREQ(UsersSpf.file.fileName, "\\MWORK\\USERS.SPF");
    EXPECT_TRUE(dir.Exists("MWORK/USERS.SPF"));
}

TEST(HostStartMainDirectoryTest, LongDirectoryIsCutToEightyCharacters) {
    std::string longDir(100, 'D');
    SetMainDirectory(longDir.c_str());
    EXPECT_EQ(std::string(MainDirectory), longDir.substr(0, 80));
    // A shorter path after a long one must replace it completely, with no tail of the old text.
    SetMainDirectory("C:\\BBS");
    EXPECT_STREQ(MainDirectory, "C:\\BBS");
}

// A directory of 80 characters cannot hold the MWORK paths: they are
// refused with their whole name, never cut to some other file.
TEST_F(HostStartTest, PathsPastEightyCharactersAreRefused) {
    // "C:\" + 65 + "\SYSDAT1.DAT" is 80 characters; the MWORK paths are longer.
    std::string longDir = "C:\\" + std::string(65, 'L');
    dir.Write(std::string(65, 'L') + "/SYSDAT1.DAT", std::string(4096, 'S'));
    SetMainDirectory(longDir.c_str());
    OpenHostData();
    ASSERT_FALSE(gReports.empty());
    // SYSDAT1.DAT just fits and opens, so the first complaint is about MCONF.DAT, whose path has
    // 68 + 16 = 84 characters. Only the first report is compared because the collecting handler
    // returns and start-up can go on to report more files.
    EXPECT_EQ(gReports[0], "Unable to open: " + longDir + "\\MWORK\\MCONF.DAT");
}

// Broken installations, each in its own run of the program's start-up: the
// one line on standard output, exit code 1.
TEST_F(HostStartTest, BrokenInstallationsEndWithTheirMessage) {
    struct Case {
        const char* what;
        void (*breakIt)(const SimTempDir& dir);
        const char* mainDirectory;
        int exitCode;
        const char* out;
    } cases[] = {
        {"whole", [](const SimTempDir&) {}, "c:\\bbs", 0, ""},
        {"no SYSDAT1.DAT", [](const SimTempDir& d) { unlink((d.path + "/BBS/SYSDAT1.DAT").c_str()); },
         "c:\\bbs", 1, "Possibly Corrupted Data File: C:\\BBS\\SYSDAT1.DAT"},
        {"SYSDAT1.DAT 4095 bytes",
         [](const SimTempDir& d) { d.Write("BBS/SYSDAT1.DAT", std::string(4095, 'S')); }, "C:\\BBS", 1,
         "Possibly Corrupted Data File: C:\\BBS\\SYSDAT1.DAT"},
        {"no main directory", [](const SimTempDir&) {}, "C:\\NOBBS", 1,
         "Unable to open: C:\\NOBBS\\SYSDAT1.DAT"},
        {"no MWORK",
         [](const SimTempDir& d) {
             // The files go first because rmdir removes only an empty directory.
             for (const char* name : kMworkFiles)
                 unlink((d.path + "/BBS/MWORK/" + name).c_str());
             rmdir((d.path + "/BBS/MWORK").c_str());
         },
         "c:\\bbs\\", 1, "Unable to open: C:\\BBS\\MWORK\\MCONF.DAT"},
        {"no USERS.SPF", [](const SimTempDir& d) { unlink((d.path + "/BBS/MWORK/USERS.SPF").c_str()); },
         "C:\\BBS", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from fresh state: the drive root is set again after the reset, and
        // Install repairs what the case before has broken. The damage must come after Install, or
        // it would be written over.
        ResetHostData();
        SimDosSetRoot(dir.path.c_str());
        Install();
        c.breakIt(dir);
        SetMainDirectory(c.mainDirectory);
        // The second function supplies r.note, here the number of open handles, so the failed
        // starts are checked for leftover files as well.
        ChildResult r = RunInChild([] { OpenHostData(); },
                                   [] { return std::to_string(SimDosOpenHandles()); });
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.note, "0") << "files left open after the exit routines";
    }
    // The empty SYSDAT1.DAT the failed run created stays.
    ResetHostData();
    SimDosSetRoot(dir.path.c_str());
    Install();
    // The loop's later cases have put SYSDAT1.DAT back, so the failing run is repeated to look at
    // what it leaves. A file of 0 bytes holds no whole record, so the next start would find it and
    // end with the same message.
    unlink((dir.path + "/BBS/SYSDAT1.DAT").c_str());
    SetMainDirectory("C:\\BBS");
    EXPECT_EQ(RunInChild([] { OpenHostData(); }).exitCode, 1);
    EXPECT_TRUE(dir.Exists("BBS/SYSDAT1.DAT"));
    EXPECT_EQ(dir.Read("BBS/SYSDAT1.DAT"), "");
}

// The host files are closed before the exit routines registered earlier
// (the door's own shutdown) run, together with any other open stream.
int handlesSeenByEarlierRoutine = -1;
// The count starts at -1, which keeps a routine that never ran apart from one that saw no open
// handles.
void EarlierExitRoutine() { handlesSeenByEarlierRoutine = SimDosOpenHandles(); }
std::string HandlesSeen() { return std::to_string(handlesSeenByEarlierRoutine); }

TEST_F(HostStartTest, ProgramEndClosesEveryStreamBeforeEarlierExitRoutines) {
    Install();
    dir.Write("VRLAUSER.DAT", "rules\n");
    SetMainDirectory("C:\\BBS");
    ChildResult r = RunInChild(
        [] {
            // Has to be registered before OpenHostData: the test depends on later registrations
            // running first, so that the files are already closed when this routine counts.
            PlatAtExit(EarlierExitRoutine);
            OpenHostData();
            StreamOpen("C:\\VRLAUSER.DAT", "rb+", SHARE_DENY_NONE);
            WhosOn.Open();
            // Five user files, VRLAUSER.DAT and the WhosOn file make seven. A wrong count is
            // printed, which fails the check for empty output; without it, a final 0 could just
            // mean that nothing had been opened.
            if (SimDosOpenHandles() != 7) ConPuts("not seven open");
        },
        HandlesSeen);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.note, "0");
}

}  // namespace
