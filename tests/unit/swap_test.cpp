// The door swapped out for the sysop's shell on the simulated PC: each
// medium, the fall back from one to the next and to the shell with the door
// in memory, and the way out when the image cannot come back.
#include "comm/com.h"
#include "console/shell.h"
#include "console/swap.h"
#include "door/door.h"
#include "door/startup.h"
#include "platform/sim/bios.h"
#include "platform/sim/dos.h"
#include "platform/sim/dosmem.h"
#include "platform/sim/ems.h"
#include "platform/sim/runner/run.h"
#include "platform/sim/serial.h"
#include "platform/sim/sim.h"
#include "platform/sim/xms.h"
#include "platform/stream.h"
#include "platform/uartregs.h"
#include "screen/screen.h"
#include "terminal/output.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>
#include <filesystem>
#include <regex>
#include <string>

#include "tests/unit/chatview.h"

namespace {

using chatview::CallerScreen;
using chatview::ExpectSameWindow;
using chatview::LocalWindow;
using chatview::ScreenWindow;

const uint16_t kImageParas = SIM_DOOR_PARAS - SIM_DOOR_RESIDENT;

SimTempDir* root = nullptr;

// The swap files anywhere under the root, as "DIR/NAME" (sorted).
std::vector<std::string> SwapFiles() {
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root->path)) {
        std::string name = e.path().filename().string();
        if (name.size() > 4 && name.substr(name.size() - 4) == ".SWP")
            found.push_back(std::filesystem::relative(e.path(), root->path).string());
    }
    std::sort(found.begin(), found.end());
    return found;
}
std::string SwapFile() {
    std::vector<std::string> found = SwapFiles();
    return found.size() == 1 ? found[0] : "";
}

// What the shell found while it ran.
struct During {
    int calls = 0;
    uint16_t doorParas = 0;
    uint16_t largestFree = 0;
    int xmsHandles = 0, emsHandles = 0;
    std::string swapName;           // the swap file, "DIR/NAME" under the root
    std::string swapFile;           // its bytes
    bool image = true;              // the door's image still in place
};
During during;

// The action the test's shell takes before it ends.
void (*shellAction)() = nullptr;

int Shell(const char*, const char*, int*) {
    During& d = during;
    ++d.calls;
    d.doorParas = SimDosBlockParas(SIM_DOOR_PSP);
    d.largestFree = SimDosLargestFree();
    d.xmsHandles = SimXmsHandlesInUse();
    d.emsHandles = SimEmsHandlesInUse();
    d.swapName = SwapFile();
    d.swapFile = d.swapName.empty() ? "" : root->Read(d.swapName);
    d.image = SimDosImageIntact();
    if (shellAction) shellAction();
    return 0;
}

char argv0[] = "C:\\DOOR\\VRLADOOR.EXE";
char argv1[] = "NODE3.CFG";
char* argv[] = {argv0, argv1, nullptr};

class SwapTest : public ::testing::Test {
protected:
    void SetUp() override {
        SimReset();
        ProgramReset();
        during = During();
        shellAction = nullptr;
        root = &c_;
        c_.Write("DOS/COMMAND.COM", "shell");
        c_.Write("DOOR/VRLA.CFG", "");
        c_.Write("TEMP/README", "");
        SimDosSetRoot(c_.path.c_str());
        SimDosSetCurrentDir("\\DOOR");
        SimSetSpawnHook(Shell);
        DoorSaveArguments(2, argv);
        DoorReport.failureLog = "VRLAERR.LOG";
        DoorReport.callerKnown = true;
        DoorContext.nodeNumber = 3;
        DoorCopyText(DoorContext.callerName, "ANNA LEE");
        DoorContext.comPort = 1;
        DoorContext.baudRate = 19200;
        ComOpen(1);
        ComSetParams(19200, 8, 0, 1);
        ScreenFill(1, 1, 25, 80, ' ', 0x07);
        CursorMove(1, 1);
    }
    void TearDown() override { ComClose(); }

    static void Media(bool xms, bool ems) {
        SimXmsSetPresent(xms);
        SimEmsSetPresent(ems);
    }
    static void ExpectWholeAndNothingHeld() {
        EXPECT_TRUE(SimDosImageIntact());
        EXPECT_EQ(SIM_DOOR_PARAS, SimDosBlockParas(SIM_DOOR_PSP));
        EXPECT_EQ(0, SimXmsHandlesInUse());
        EXPECT_EQ(0, SimEmsHandlesInUse());
        EXPECT_EQ(0u, SimDosStrayVectors());
    }
    // The local screen's lines, line ends as "\n".
    static std::string Local() {
        std::string text;
        for (char ch : SimDosStdout())
            if (ch != '\r') text += ch;
        return text;
    }

    SimTempDir c_;
};

// A swap file goes where TEMP says, or where the door is when TEMP names
// no directory that takes it (the line on the local screen names the one
// tried); its name is the node's and the run's, and it opens with the run's
// token.
TEST_F(SwapTest, EachMediumHoldsTheImageWhileTheShellHasTheMemory) {
    const struct {
        const char* name;
        bool xms, ems;
        const char* temp;
        uint8_t medium;
        const char* dir;     // where the swap file is while the shell runs
        const char* said;    // on the local screen
    } cases[] = {
        {"XMS first", true, true, nullptr, SWAP_XMS, nullptr, ""},
        {"EMS without XMS", false, true, nullptr, SWAP_EMS, nullptr, ""},
        {"the door's directory", false, false, nullptr, SWAP_FILE, "DOOR", ""},
        {"TEMP when set", false, false, "C:\\TEMP", SWAP_FILE, "TEMP", ""},
        {"TEMP without drive or backslash", false, false, "TEMP\\", SWAP_FILE, "DOOR/TEMP", ""},
        {"TEMP naming no directory: the door's", false, false, "C:\\NOSUCH", SWAP_FILE, "DOOR",
         "Cannot swap to disk in C:\\NOSUCH\\: create failed, DOS error 3h.\n"},
        {"TEMP too long: the door's", false, false, "C:\\" "TEMP\\" "0123456789012345678901234567890123456789012345678901234567890123456789",
         SWAP_FILE, "DOOR", "Cannot swap to disk in TEMP: its name is too long.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        c_.Write("DOOR/TEMP/README", "");
        Media(c.xms, c.ems);
        if (c.temp) SimSetEnv("TEMP", c.temp);
        int dosError = 0;
        EXPECT_EQ(0, SwapRunProgram("C:\\DOS\\COMMAND.COM", "", &dosError));
        ASSERT_EQ(1, during.calls);
        EXPECT_EQ(SIM_DOOR_RESIDENT, during.doorParas);
        EXPECT_EQ(SIM_MEMORY_TOP - SIM_DOOR_PSP - SIM_DOOR_RESIDENT - 1, during.largestFree);
        EXPECT_FALSE(during.image);   // the shell wrote over the given-back memory
        EXPECT_EQ(c.medium == SWAP_XMS, during.xmsHandles == 1);
        EXPECT_EQ(c.medium == SWAP_EMS, during.emsHandles == 1);
        if (c.dir) {
            EXPECT_TRUE(std::regex_match(during.swapName, std::regex(std::string(c.dir) + "/VR0003[A-P][A-P]\\.SWP")))
                << during.swapName;
            ASSERT_EQ((size_t)kImageParas * 16 + 4, during.swapFile.size());
            uint32_t token;
            memcpy(&token, during.swapFile.data(), 4);
            EXPECT_EQ(SwapState.record.token, token);
        } else {
            EXPECT_EQ("", during.swapName);
        }
        EXPECT_EQ(std::vector<std::string>(), SwapFiles());   // deleted once read back
        EXPECT_EQ(c.medium, SwapState.lastMedium);
        ExpectWholeAndNothingHeld();
        EXPECT_EQ(c.said, Local());
        ComClose();
        SimSetEnv("TEMP", nullptr);
    }
}

// Two nodes configured with one number run the door at once: a swap file
// of the name this run would take is the other's, and stays as it is.
TEST_F(SwapTest, ASwapFileOfAnotherRunIsNeverOpened) {
    Media(false, false);
    int dosError = 0;
    SwapRunProgram("C:\\DOS\\COMMAND.COM", "", &dosError);
    const std::string first = during.swapName;
    ASSERT_NE("", first);
    ComClose();
    SetUp();   // the same run again: the same clock, the same token
    Media(false, false);
    const std::string other = "the other node's image";
    c_.Write(first, other);
    SwapRunProgram("C:\\DOS\\COMMAND.COM", "", &dosError);
    EXPECT_EQ(SWAP_FILE, SwapState.lastMedium);
    EXPECT_NE(first, SwapState.record.path);
    EXPECT_EQ(other, c_.Read(first));
    EXPECT_EQ(std::vector<std::string>{first}, SwapFiles());
    ExpectWholeAndNothingHeld();
}

// DOS's exec leaves int 22h pointing into whoever ran the program: a shell
// run with the door in memory must not keep the next Alt-D from swapping.
TEST_F(SwapTest, AShellRunBesideTheDoorLeavesTheNextOneFreeToSwap) {
    const uint32_t terminate = VectorGet(0x22);
    Media(false, false);
    SimDosFailCreates(2, 5);   // TEMP's and the door's directory
    SimSetEnv("TEMP", "C:\\TEMP");
    int dosError = 0;
    SwapRunProgram("C:\\DOS\\COMMAND.COM", "", &dosError);
    ASSERT_EQ(SWAP_NONE, SwapState.lastMedium);
    EXPECT_NE(std::string::npos, Local().find("The shell runs with the door in memory.\n"));
    EXPECT_EQ(terminate, VectorGet(0x22));
    SimSetEnv("TEMP", nullptr);
    Media(true, false);
    SwapRunProgram("C:\\DOS\\COMMAND.COM", "", &dosError);
    EXPECT_EQ(SWAP_XMS, SwapState.lastMedium);
    EXPECT_EQ(std::string::npos, Local().find("a vector points into the door")) << Local();
    EXPECT_EQ(terminate, VectorGet(0x22));
    EXPECT_EQ(2, during.calls);
    ExpectWholeAndNothingHeld();
}

// A medium that fails while the door is still whole hands over to the next;
// with none left the shell runs with the door in memory.
TEST_F(SwapTest, FailuresBeforeTheSwapFallBackAndSaySo) {
    const struct {
        const char* name;
        void (*inject)();
        uint8_t medium;
        const char* said;
    } cases[] = {
        {"XMS too small", [] { SimXmsSetFreeKb(40); }, SWAP_EMS, "Cannot swap to XMS: not enough free.\n"},
        {"XMS allocation refused", [] { SimXmsFailNth(0x09, 1, 0xA0); }, SWAP_EMS,
         "Cannot swap to XMS: allocation failed, error A0h.\n"},
        {"XMS write fails", [] { SimXmsFailNth(0x0B, 1, 0xA6); }, SWAP_EMS,
         "Cannot swap to XMS: write failed, error A6h.\n"},
        {"EMS too small", [] { Media(false, true); SimEmsSetPages(4); }, SWAP_FILE,
         "Cannot swap to EMS: not enough free.\n"},
        {"EMS status bad", [] { Media(false, true); SimEmsFailNth(0x40, 1, 0x80); }, SWAP_FILE,
         "Cannot swap to EMS: manager error 80h.\n"},
        {"EMS allocation refused", [] { Media(false, true); SimEmsFailNth(0x43, 1, 0x88); }, SWAP_FILE,
         "Cannot swap to EMS: allocation failed, error 88h.\n"},
        {"EMS map fails on the third page", [] { Media(false, true); SimEmsFailNth(0x44, 3, 0x80); }, SWAP_FILE,
         "Cannot swap to EMS: write failed, error 80h.\n"},
        {"file not created", [] { Media(false, false); SimDosFailCreates(1, 5); }, SWAP_NONE,
         "Cannot swap to disk in C:\\DOOR\\: create failed, DOS error 5h.\n"},
        {"the token's write fails", [] { Media(false, false); SimDosFailNth(SIMDOS_WRITE, 1, 29); }, SWAP_NONE,
         ": write failed, DOS error 1Dh.\n"},
        {"the image's write fails", [] { Media(false, false); SimDosFailNth(SIMDOS_WRITE, 2, 29); }, SWAP_NONE,
         ": write failed, DOS error 1Dh.\n"},
        {"block does not shrink", [] { SimDosMemFailNth(0x4A, 1, 7); }, SWAP_NONE,
         "Cannot swap: the door's memory would not shrink.\n"},
        {"a vector into the image", [] { SimDosSetResidentParas(0x10); }, SWAP_NONE,
         "Cannot swap: a vector points into the door.\n"},
        // Last: the files stay for the rest of the table.
        {"every name taken", [] {
             Media(false, false);
             for (char a = 'A'; a <= 'P'; ++a)
                 for (char b = 'A'; b <= 'P'; ++b) root->Write(std::string("DOOR/VR0003") + a + b + ".SWP", "");
         }, SWAP_NONE, "Cannot swap to disk in C:\\DOOR\\: create failed, DOS error 50h.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        c.inject();
        int dosError = 0;
        SwapRunProgram("C:\\DOS\\COMMAND.COM", "", &dosError);
        ASSERT_EQ(1, during.calls);
        EXPECT_NE(std::string::npos, Local().find(c.said)) << Local();
        EXPECT_EQ(c.medium, SwapState.lastMedium);
        if (c.medium == SWAP_NONE) {
            EXPECT_EQ(SIM_DOOR_PARAS, during.doorParas);   // the shell ran beside the door
            EXPECT_TRUE(during.image);
            EXPECT_NE(std::string::npos, Local().find("The shell runs with the door in memory.\n"));
        } else {
            EXPECT_EQ(SIM_DOOR_RESIDENT, during.doorParas);
        }
        EXPECT_EQ(0, during.xmsHandles);                   // a failed medium is given back at once
        EXPECT_EQ(c.medium == SWAP_EMS, during.emsHandles == 1);
        std::vector<std::string> left = SwapFiles();
        EXPECT_TRUE(left.empty() || left.size() == 256u) << left[0];   // only those the test made
        ExpectWholeAndNothingHeld();
        ComClose();
    }
}

// What the way out did, seen by the exit hook of the run it ended.
std::string wayOutReport;

void ReportWayOut(int code) {
    std::string r = "code=" + std::to_string(code);
    r += " block=" + std::to_string(SimDosBlockParas(SIM_DOOR_PSP));
    r += " xms=" + std::to_string(SimXmsHandlesInUse()) + " ems=" + std::to_string(SimEmsHandlesInUse());
    r += " swapfile=" + std::to_string(SwapFiles().size());
    r += " vector=" + std::to_string(VectorGet(0x0C) == ComPortState.savedVector);
    r += " ier=" + std::to_string(PortIn(0x3F8 + UART_IER));
    r += " out2=" + std::to_string((PortIn(0x3F8 + UART_MCR) & MCR_OUT2) != 0);
    r += " exitroutine=" + std::to_string(root->Exists("EXITRAN"));
    SimAdvanceUs(200000);
    FILE* f = fopen((root->path + "/REPORT").c_str(), "wb");
    fprintf(f, "%s\n--caller--\n%s\n--local--\n%s", r.c_str(), SimLineSent(1).c_str(), SimDosStdout().c_str());
    fclose(f);
}

// The image cannot come back: the run ends as a failed start does, from
// the resident part alone, without the door's exit routines, which are in
// the memory that did not come back.
TEST_F(SwapTest, ImageThatCannotComeBackEndsTheRun) {
    const struct {
        const char* name;
        void (*inject)();
        void (*shell)();
        const char* reason;
    } cases[] = {
        {"a program stays in the memory", [] {}, [] {
             CpuRegs r;
             CpuRegsClear(&r);
             r.eax = 0x4800;
             r.ebx = 0x40;
             CpuInterrupt(0x21, &r);
         }, "a program left in memory holds the door's memory"},
        {"XMS read fails", [] { SimXmsFailNth(0x0B, 2, 0xA3); }, [] {}, "XMS read failed, error A3h"},
        {"EMS map fails on reading", [] { Media(false, true); SimEmsFailNth(0x44, kImageParas / 1024 + 3, 0x80); },
         [] {}, "EMS read failed, error 80h"},
        {"swap file gone", [] { Media(false, false); }, [] { remove((root->path + "/" + SwapFile()).c_str()); },
         "swap file open failed, DOS error 02h"},
        {"swap file cut short before the image", [] { Media(false, false); },
         [] { root->Write(SwapFile(), "X\r\n"); }, "swap file read failed, DOS error 1Eh"},
        // Two nodes of one number: the other one's image in this run's file
        // is never read in.
        {"another run's image in the swap file", [] { Media(false, false); },
         [] {
             std::string other = root->Read(SwapFile());
             other[0] ^= 0x5A;
             root->Write(SwapFile(), other);
         },
         "the swap file is another run's"},
        {"swap file read fails", [] { Media(false, false); }, [] { SimDosFailNth(SIMDOS_READ, 2, 30); },
         "swap file read failed, DOS error 1Eh"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        c.inject();
        shellAction = c.shell;
        SimSetExitHook(ReportWayOut);
        PlatAtExit([] { root->Write("EXITRAN", ""); });
        EXPECT_EXIT(SysopDosShell(), ::testing::ExitedWithCode(1), "");
        std::string report = c_.Read("REPORT");
        EXPECT_NE(std::string::npos,
                  report.find("code=1 block=" + std::to_string(SIM_DOOR_RESIDENT) +
                              " xms=0 ems=0 swapfile=0 vector=1 ier=0 out2=0 exitroutine=0\n"))
            << report;
        size_t callerAt = report.find("--caller--"), localAt = report.find("--local--");
        std::string caller = report.substr(callerAt, localAt - callerAt);
        EXPECT_NE(std::string::npos, caller.find("Your sysop has dropped to DOS"));
        EXPECT_NE(std::string::npos,
                  caller.find("\r\n\r\nThe door could not come back from DOS. Returning you to the BBS...\r\n"));
        EXPECT_NE(std::string::npos,
                  report.find(std::string("The door could not come back from DOS: ") + c.reason + "\r\n"))
            << report;
        std::string log = c_.Read("DOOR/VRLAERR.LOG");
        EXPECT_EQ(std::string("12-21-2026 10:00:") , log.substr(0, 17)) << log;
        EXPECT_NE(std::string::npos,
                  log.find(std::string(" node 3 (NODE3.CFG) could not come back from DOS: ") + c.reason + "\r\n"))
            << log;
        ComClose();
    }
}

// The caller's bytes typed while the door is out wait in the receive ring
// and come after the shell in the order typed; the screens come back as
// they do when the door stays in memory.
TEST_F(SwapTest, SwappedShellLeavesTheCallAsTheUnswappedOneDoes) {
    struct Result {
        std::string caller, local, typed;
        ScreenWindow window;
        uint8_t medium = 0;
    };
    auto run = [this](bool swappable) {
        SetUp();
        SimDosSetSwappable(swappable);
        DoorSetColor(10, 1);
        DoorGotoXY(3, 5);
        DoorPuts("Vorla Doorway: the roster");
        shellAction = [] {
            SimLineSend(1, "ab");
            SimAdvanceUs(30000);
            SimLineSend(1, "cdefgh");
            SimAdvanceUs(30000);
            ScreenFill(1, 1, 25, 80, '#', 0x4F);
        };
        SysopDosShell();
        SimAdvanceUs(20000);
        Result r;
        r.medium = SwapState.lastMedium;
        r.caller = SimLineSent(1);
        r.local = SimScreenText();
        r.window = LocalWindow();
        while (ComCharReady()) r.typed += (char)ComReceiveByte();
        ComClose();
        return r;
    };
    Result in = run(false), out = run(true);
    EXPECT_EQ(SWAP_NONE, in.medium);
    EXPECT_EQ(SWAP_XMS, out.medium);
    EXPECT_EQ("abcdefgh", out.typed);
    EXPECT_EQ(in.typed, out.typed);
    EXPECT_EQ(in.caller, out.caller);
    EXPECT_EQ(in.local, out.local);
    ExpectSameWindow(in.window, out.window);
    ExpectWholeAndNothingHeld();
}

}  // namespace

namespace {

// What the caller types while the shell runs is all kept; past what the
// rings hold he is held back with RTS, and when his end sends on regardless
// both screens say how much was lost. The interrupt entry keeps 1 KB while
// the door is out, the receive ring 4 KB while it stays in.
TEST_F(SwapTest, WhatTheCallerTypesInTheShellIsKeptHeldBackOrReported) {
    const struct {
        const char* name;
        bool swapped, farEndObeysRts;
        size_t typed, kept;
        bool rtsDown;   // while the shell ran
    } cases[] = {
        {"swapped, 400 typed", true, false, 400, 400, false},
        {"swapped, 1,500 typed, the far end obeys RTS", true, true, 1500, 1500, true},
        {"swapped, 1,500 typed, the far end sends on", true, false, 1500, IRQ_STUB_RING, true},
        {"beside the door, 5,000 typed, the far end sends on", false, false, 5000, COM_RING_SIZE - 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        SimDosSetSwappable(c.swapped);
        SimLineSetPeerFlowControl(1, c.farEndObeysRts);
        static std::string text;
        static bool rtsDown;
        text.clear();
        for (size_t i = 0; i < c.typed; ++i) text += (char)('a' + i % 26);
        rtsDown = false;
        shellAction = [] {
            SimLineSend(1, text);
            SimAdvanceUs(4000000);   // 5,000 bytes take 2.6 s at 19,200 bit/s
            rtsDown = !SimLineRts(1);
        };
        SysopDosShell();
        EXPECT_EQ(c.swapped ? SWAP_XMS : SWAP_NONE, SwapState.lastMedium);
        EXPECT_EQ(c.rtsDown, rtsDown);
        std::string got;
        for (int i = 0; i < 100; ++i) {
            SimAdvanceUs(20000);
            while (ComCharReady()) got += (char)ComReceiveByte();
        }
        EXPECT_TRUE(SimLineRts(1));
        EXPECT_EQ(text.substr(0, c.kept), got);
        const std::string notice = "(" + std::to_string(c.typed - c.kept) +
                                   " characters you typed while your sysop was in DOS were lost.)";
        EXPECT_EQ(c.kept < c.typed, SimLineSent(1).find(notice) != std::string::npos) << notice;
        EXPECT_EQ(c.kept < c.typed, SimScreenText().find(notice) != std::string::npos) << SimScreenText();
        ComClose();
    }
}

// Bytes the caller sent before the shell are read first, then those the
// interrupt entry kept while the door was out, through the XON/XOFF filter
// as any byte is.
TEST_F(SwapTest, BytesKeptWhileOutFollowThoseBeforeAndPassTheFlowFilter) {
    ComPortState.xonFlow = 1;
    SimLineSend(1, "ab");
    SimAdvanceUs(20000);
    shellAction = [] {
        SimLineSend(1, std::string("cd") + (char)COM_XOFF);
        SimAdvanceUs(20000);
    };
    int dosError = 0;
    SwapRunProgram("C:\\DOS\\COMMAND.COM", "", &dosError);
    ASSERT_EQ(SWAP_XMS, SwapState.lastMedium);
    std::string typed;
    while (ComCharReady()) typed += (char)ComReceiveByte();
    EXPECT_EQ("abcd", typed);
    EXPECT_EQ(1, ComPortState.transmitPaused);
}

// Another program's page in the EMS frame is there again after the door's
// image went out and came back through the same frame.
TEST_F(SwapTest, EmsLeavesTheFrameAsAnotherProgramMappedIt) {
    Media(false, true);
    CpuRegs r;
    CpuRegsClear(&r);
    r.eax = 0x4300;
    r.ebx = 1;
    CpuInterrupt(0x67, &r);
    ASSERT_EQ(0, RegHigh(r.eax));
    uint16_t other = (uint16_t)r.edx;
    CpuRegsClear(&r);
    r.eax = 0x4400;
    r.edx = other;
    CpuInterrupt(0x67, &r);
    ASSERT_EQ(0, RegHigh(r.eax));
    const char mark[] = "another program's page";
    for (uint16_t i = 0; i < sizeof mark; ++i) FarWrite8(SIM_EMS_FRAME, i, (uint8_t)mark[i]);

    int dosError = 0;
    EXPECT_EQ(0, SwapRunProgram("C:\\DOS\\COMMAND.COM", "", &dosError));
    ASSERT_EQ(SWAP_EMS, SwapState.lastMedium);
    EXPECT_TRUE(SimDosImageIntact());
    std::string frame;
    for (uint16_t i = 0; i < sizeof mark - 1; ++i) frame += (char)FarRead8(SIM_EMS_FRAME, i);
    EXPECT_EQ(mark, frame);
    EXPECT_EQ(2u, SimEmsCalls(0x48));
    EXPECT_EQ(1, SimEmsHandlesInUse());   // the other program's
}

}  // namespace
