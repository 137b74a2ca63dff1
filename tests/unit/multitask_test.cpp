// Multitasker detection and time-slice release on the simulated PC.
#include "platform/multitask.h"
#include "platform/sim/bios.h"
#include "platform/sim/dos.h"
#include "platform/sim/sim.h"

#include <gtest/gtest.h>

namespace {

// One simulated machine: the answers its multitasker probes get, and in kind the result
// DetectMultitasker must draw from them.
struct Environment {
    const char* name;
    uint8_t desqview;  // set-date test AL
    uint8_t windows;   // int 2Fh 1600h AL
    uint8_t major, minor;
    int kind;
};

// Order matters here. DetectionStopsAtFirstPresent picks row 3 by index, and ReleasePerKind takes
// the first row of each kind, so new rows belong at the end.
const Environment kEnvironments[] = {
    {"plain DOS", 0xFF, 0x00, 5, 0, MT_NONE},
    {"DOS 6.22", 0xFF, 0x00, 6, 22, MT_NONE},
    {"DESQview", 0x00, 0x00, 5, 0, MT_DESQVIEW},
    {"DESQview over Windows", 0x00, 0x03, 20, 10, MT_DESQVIEW},
    {"Windows 3", 0xFF, 0x03, 5, 0, MT_WINDOWS},
    {"Windows 4", 0xFF, 0x04, 7, 0, MT_WINDOWS},
    {"Windows/386 2.x", 0xFF, 0x01, 5, 0, MT_NONE},
    {"Windows reply 02", 0xFF, 0x02, 5, 0, MT_NONE},
    {"Windows reply 80", 0xFF, 0x80, 5, 0, MT_NONE},
    {"Windows reply FF", 0xFF, 0xFF, 5, 0, MT_NONE},
    {"reply 80 then OS/2", 0xFF, 0x80, 20, 0, MT_OS2_20},
    {"reply 01 then OS/2", 0xFF, 0x01, 20, 30, MT_OS2_21},
    {"OS/2 20.00", 0xFF, 0x00, 20, 0, MT_OS2_20},
    {"OS/2 20.09", 0xFF, 0x00, 20, 9, MT_OS2_20},
    {"OS/2 20.10", 0xFF, 0x00, 20, 10, MT_OS2_21},
    {"OS/2 20.30", 0xFF, 0x00, 20, 30, MT_OS2_21},
    {"OS/2 30.00", 0xFF, 0x00, 30, 0, MT_OS2_20},
    {"OS/2 1.x 10.10", 0xFF, 0x00, 10, 10, MT_NONE},
    {"version 19.99", 0xFF, 0x00, 19, 99, MT_NONE},
    {"version 200.200", 0xFF, 0x00, 200, 200, MT_OS2_21},  // unsigned compares
};

// Resets the simulated PC before setting the three answers, so nothing from the previous row is
// left to be detected.
void Enter(const Environment& e) {
    SimReset();
    SimSetDesqviewAnswer(e.desqview);
    SimSetWindowsAnswer(e.windows);
    SimSetDosVersion(e.major, e.minor);
}

TEST(MultitaskTest, DetectionTable) {
    for (const Environment& e : kEnvironments) {
        SCOPED_TRACE(e.name);
        Enter(e);
        EXPECT_EQ(DetectMultitasker(), e.kind);
        // The result is returned and also kept in this global, and the two must agree.
        EXPECT_EQ(MultitaskerKind, e.kind);
    }
}

TEST(MultitaskTest, DetectionStopsAtFirstPresent) {
    Enter(kEnvironments[3]);  // DESQview, with Windows and OS/2 also answering
    SimTraceEnable(true);
    ASSERT_EQ(DetectMultitasker(), MT_DESQVIEW);
    int n;
    const SimTraceEntry* t = SimTrace(&n);
    // One traced call means the search ended at the DESQview probe, int 21h with AX 2B01h. Asking
    // Windows or DOS for its answer would have added entries.
    ASSERT_EQ(n, 1);
    EXPECT_EQ(t[0].number, 0x21);
    EXPECT_EQ(t[0].value, 0x2B01u);
    SimTraceEnable(false);
}

// What each kind's release does, three passes of the key wait.
TEST(MultitaskTest, ReleasePerKind) {
    // Totals for three passes. DESQview takes three traced calls a pass (begin, pause, end), so 9;
    // the OS/2 2.1 release leaves no trace entry and is counted separately.
    const struct {
        int kind;
        uint32_t dv, windows, os2, calls;
    } expected[] = {
        {MT_NONE, 0, 0, 0, 0},
        {MT_DESQVIEW, 3, 0, 0, 9},
        {MT_WINDOWS, 0, 3, 0, 3},
        {MT_OS2_20, 0, 3, 0, 3},
        {MT_OS2_21, 0, 0, 3, 0},
    };
    for (auto& x : expected) {
        const Environment* env = nullptr;
        for (const Environment& e : kEnvironments)
            if (e.kind == x.kind && !env) env = &e;
        SCOPED_TRACE(env->name);
        Enter(*env);
        ASSERT_EQ(DetectMultitasker(), x.kind);
        // Cleared after detection, so that the probe calls are not counted as releases.
        SimTraceClear();
        SimTraceEnable(true);
        uint32_t os2Before = SimOs2Releases();
        for (int i = 0; i < 3; ++i) {
            // Turned off before every pass, so the flag checked after the loop shows what the last
            // release did.
            CpuDisableInterrupts();
            ReleaseTimeSlice();
        }
        SimTraceEnable(false);
        SimReleaseCounts c = SimReleases();
        EXPECT_EQ(c.dvBegin, x.dv);
        EXPECT_EQ(c.dvPause, x.dv);
        EXPECT_EQ(c.dvEnd, x.dv);
        EXPECT_EQ(c.windowsIdle, x.windows);
        EXPECT_EQ(SimOs2Releases() - os2Before, x.os2);
        int n;
        const SimTraceEntry* t = SimTrace(&n);
        EXPECT_EQ((uint32_t)n, x.calls);
        // The length test keeps a short trace from being read past its end, since the count check
        // above does not stop the test.
        if (x.kind == MT_DESQVIEW && n >= 3) {
            EXPECT_EQ(t[0].value, 0x101Au);
            EXPECT_EQ(t[1].value, 0x1000u);
            EXPECT_EQ(t[2].value, 0x1025u);
        }
        // The OS/2 halt waits for an interrupt, so it must turn them on.
        if (x.kind == MT_OS2_21) {
            EXPECT_TRUE(SimInterruptFlag());
        }
        CpuEnableInterrupts();
    }
}

}  // namespace
