// Idle waits on plain DOS: the simulated PC's halt behaves as STI; HLT and
// catches a halt that sleeps past input already there; the door's key wait
// and sysop chat halt until the next interrupt and never miss a key or a
// byte that came before the halt; with a FOSSIL driver (interrupt-driven or
// filling its buffer from the timer tick) the wait halts once the line is
// quiet and polls while the caller types; the multitaskers keep their
// releases.
#include "comm/com.h"
#include "console/status.h"
#include "door/door.h"
#include "platform/multitask.h"
#include "platform/sim/bios.h"
#include "platform/sim/serial.h"
#include "platform/sim/sim.h"
#include "screen/screen.h"
#include "terminal/input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const uint64_t kTickUs = 54925;
const uint64_t kCharUs115200 = 87;

int bodyRuns;
void CountingBody() {
    ++bodyRuns;
    while (PortIn(0x3FD) & 0x01) PortIn(0x3F8);
    PortOut(0x20, 0x20);
}

// COM1 as a 16450 with its receive interrupt on IRQ 4 and a handler that
// counts its runs: one interrupt per byte.
void HookCom1() {
    bodyRuns = 0;
    IrqSetBody(CountingBody);
    VectorSet(0x0C, IrqEntryAddress());
    SimUartSetType(1, SIM_UART_16450);
    PortOut(0x3FB, 0x80);
    PortOut(0x3F8, 1);   // 115200 bit/s
    PortOut(0x3F9, 0);
    PortOut(0x3FB, 0x03);
    PortOut(0x3F9, 0x01);
    PortOut(0x3FC, 0x08);
    PortOut(0x21, SimPicMask(SIM_PIC_MASTER) & ~0x10);
}

// Just past the tick, so that a case has a whole tick ahead of it.
void JustPastATick() {
    uint32_t ticks = BiosTicks();
    while (BiosTicks() == ticks) SimAdvanceUs(10);
    SimAdvanceUs(100);
}

// A caller's key after each pause of a typing pattern: the first after a
// quiet line, two while the caller types (less than the quiet time apart),
// one after a pause. None of the typed ones may halt; the others halt once
// a tick after the quiet time. How late each key came (from its last bit)
// goes to checkLate(halted, us).
struct TypingStep {
    const char* name;
    uint64_t afterUs;   // from the last key returned
    bool halts;
};
const TypingStep kTypingSteps[] = {
    {"first key after a quiet line", 2000000, true},
    {"typing: 60 ms later", 60000, false},
    {"typing: 300 ms later", 300000, false},
    {"a pause of two seconds", 2000000, true},
};

template <typename CheckLate>
void TypeAfterPauses(uint64_t charUs, CheckLate checkLate) {
    for (const TypingStep& step : kTypingSteps) {
        SCOPED_TRACE(step.name);
        uint64_t at = SimNowUs() + step.afterUs + 7919;   // not on a tick
        SimLineSendAt(1, at - charUs, "k");
        uint32_t halts = SimHalts();
        EXPECT_EQ('k', DoorGetKey());
        uint64_t late = SimNowUs() - at;
        if (step.halts) {
            EXPECT_GE(SimHalts() - halts, (step.afterUs - COM_QUIET_TICKS * kTickUs) / kTickUs - 1);
        } else {
            EXPECT_EQ(0u, SimHalts() - halts);
        }
        checkLate(step.halts, late);
    }
    EXPECT_EQ(0u, SimLostWakeups());
}

// The program's own buffer: what the handler took and nobody has read.
bool probeAnswer;
bool Probe() { return probeAnswer || bodyRuns > 0; }

class SimHaltTest : public ::testing::Test {
protected:
    void SetUp() override {
        SimReset();
        SimSetLostWakeupFatal(false);
        probeAnswer = false;
    }
};

// CLI, a look, then STI; HLT: asleep until the first interrupt taken (a
// byte's, a key's), the next timer tick at the latest; one that came
// under CLI is taken at once.
TEST_F(SimHaltTest, HaltWakesOnTheFirstInterruptOrTheTick) {
    struct Case {
        const char* name;
        bool byte, key, pendingUnderCli;
        uint64_t atUs;   // when the byte is in, or the key is pressed
    } cases[] = {
        {"nothing comes", false, false, false, 0},
        {"a byte 3 ms in", true, false, false, 3000},
        {"a key 20 ms in", false, true, false, 20000},
        {"a byte that came under CLI", true, false, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        HookCom1();
        JustPastATick();
        uint64_t start = SimNowUs();
        if (c.pendingUnderCli) {
            CpuDisableInterrupts();
            SimLineSend(1, "x");
            SimAdvanceUs(2 * kCharUs115200);
            EXPECT_EQ(0, bodyRuns);
        } else if (c.byte) {
            SimLineSendAt(1, start + c.atUs - kCharUs115200, "x");
        } else if (c.key) {
            SimKeyPushAt(start + c.atUs, SimAsciiKey('k'));
        }
        uint32_t ticks = BiosTicks();
        uint64_t before = SimNowUs();
        CpuDisableInterrupts();   // the look
        CpuHalt();
        EXPECT_TRUE(SimInterruptFlag());
        uint64_t slept = SimNowUs() - before;
        if (c.pendingUnderCli) {
            EXPECT_EQ(1, bodyRuns);
            EXPECT_LE(slept, 20u);
        } else if (c.byte || c.key) {
            EXPECT_EQ(c.byte ? 1 : 0, bodyRuns);
            EXPECT_GE(SimNowUs() - start, c.atUs - 20);
            EXPECT_LE(SimNowUs() - start, c.atUs + 20);
            EXPECT_EQ(ticks, BiosTicks());
        } else {
            EXPECT_EQ(ticks + 1, BiosTicks());
            EXPECT_LE(slept, kTickUs);
        }
        EXPECT_EQ(0u, SimLostWakeups());
    }
}

// A halt must not sleep past input that has already come. A byte that comes
// after the look is caught when the program looked with interrupts on (its
// interrupt may be taken before the HLT), and is no fault when it looked
// with them off (the interrupt then ends the halt at once).
TEST_F(SimHaltTest, HaltPastInputAlreadyThereIsALostWakeup) {
    struct Case {
        const char* name;
        bool cli;          // interrupts off from before the look
        bool byteInWindow; // the byte's interrupt comes between look and HLT
        bool keyQueued;    // a key already in the BIOS buffer
        bool probe;        // the program's own buffer holds input
        uint32_t lost;
    } cases[] = {
        {"look with interrupts on, the byte before the tick", false, true, false, false, 1},
        {"CLI, look, byte in the window", true, true, false, false, 0},
        {"key already in the BIOS buffer", true, false, true, false, 1},
        {"input in the program's ring", true, false, false, true, 1},
        {"nothing there", true, false, false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        HookCom1();
        SimSetInputWaiting(Probe);
        probeAnswer = c.probe;
        if (c.keyQueued) SimKeyPush(SimAsciiKey('k'));
        if (c.cli) CpuDisableInterrupts();
        if (c.byteInWindow) {
            SimLineSend(1, "x");
            SimAdvanceUs(kCharUs115200 - 30);   // it is in 30 us from now
            EXPECT_EQ(0, bodyRuns);
        }
        uint64_t before = SimNowUs();
        CpuHalt();
        EXPECT_EQ(c.lost, SimLostWakeups());
        if (c.cli && c.byteInWindow) {
            EXPECT_EQ(1, bodyRuns);
            EXPECT_LE(SimNowUs() - before, 40u);
        }
        SimKeyClear();
    }
}

// ---- the door --------------------------------------------------------------

// The door's caller on COM1 at 115200 with the probe watching the door's
// own buffers: the ring the handler fills and the byte the reader holds.
bool DoorInputWaiting() {
    return ComPortState.ringHead != ComPortState.ringTail || InputState.lookahead >= 0;
}

enum UartModel { UART_16550, UART_16550_NO_TIMEOUT_DOSBOX };

class DoorIdleTest : public ::testing::TestWithParam<UartModel> {
protected:
    void SetUp() override {
        SimReset();
        if (GetParam() == UART_16550_NO_TIMEOUT_DOSBOX) {
            SimUartSetDosboxReceive(1, true);
            SimUartSetCharacterTimeout(1, false);
        }
        ProgramReset();
        SimSetLostWakeupFatal(false);   // counted, and each test wants none
        SimSetInputWaiting(DoorInputWaiting);
        DoorCopyText(DoorContext.callerName, "ANNA LEE");
        DoorMarkStartTime();
    }
    void TearDown() override {
        ComClose();
        SimSetInputWaiting(nullptr);
    }
    static void ConnectCaller() {
        DoorContext.comPort = 1;
        DoorContext.baudRate = 115200;
        ComDetectFossil();
        ComOpen(1);
        ComSetParams(115200, 8, 0, 1);
    }
    static int Int16Looks() {
        int n = 0, looks = 0;
        const SimTraceEntry* t = SimTrace(&n);
        for (int i = 0; i < n; ++i)
            if (t[i].kind == 'I' && t[i].number == 0x16 && (t[i].value >> 8) == 0x01) ++looks;
        return looks;
    }
};

INSTANTIATE_TEST_SUITE_P(Uart, DoorIdleTest, ::testing::Values(UART_16550, UART_16550_NO_TIMEOUT_DOSBOX),
                         [](const ::testing::TestParamInfo<UartModel>& info) {
                             return std::string(info.param == UART_16550 ? "Real16550" : "DosboxNoTimeout");
                         });

// With no multitasker the wait halts until the next interrupt: a second of
// idling is a halt and a look for each tick, not a spin (after a caller's
// byte the wait polls for the quiet time first); and a caller's byte or a
// local key that comes anywhere within a tick is returned within a few
// character times of its arrival, never at the next tick.
TEST_P(DoorIdleTest, IdleWaitHaltsAndTakesEachKeyAsItComes) {
    ConnectCaller();
    ASSERT_EQ(MT_NONE, DetectMultitasker());
    bool afterCallerByte = false;
    for (int i = 0; i < 12; ++i) {
        bool fromCaller = i % 2 == 0;
        char key = (char)('a' + i);
        uint64_t offset = 1000000 + (uint64_t)i * kTickUs * 7 / 12;   // a second, then across a tick
        uint64_t at = SimNowUs() + offset;
        if (fromCaller)
            SimLineSendAt(1, at - kCharUs115200, std::string(1, key));
        else
            SimKeyPushAt(at, SimAsciiKey((uint8_t)key));
        uint32_t halts = SimHalts();
        SimTraceClear();
        SimTraceEnable(true);
        int16_t got = DoorGetKey();
        SimTraceEnable(false);
        SCOPED_TRACE(testing::Message() << (fromCaller ? "caller byte " : "local key ") << key);
        EXPECT_EQ(key, got);
        // A real 16550 hands a lone byte over on its character time-out,
        // four character times after it came.
        EXPECT_LT(SimNowUs() - at, 6 * kCharUs115200);
        EXPECT_GE(SimHalts() - halts, afterCallerByte ? 18u - COM_QUIET_TICKS - 1 : 18u);
        if (!afterCallerByte) {
            EXPECT_LT(Int16Looks(), 200);
        }
        afterCallerByte = fromCaller;
    }
    EXPECT_EQ(0u, SimLostWakeups());
}

// While the caller types (keys less than the quiet time apart) the wait
// polls the UART and takes a lone byte as it comes, before the FIFO's
// character time-out (or without one, on a UART that raises none); the
// first key after a quiet line comes with the interrupt, and once the
// line has been quiet again the wait halts.
TEST_P(DoorIdleTest, PollsWhileTheCallerTypesAndHaltsOnAQuietLine) {
    ConnectCaller();
    ASSERT_EQ(MT_NONE, DetectMultitasker());
    TypeAfterPauses(kCharUs115200, [&](bool halted, uint64_t late) {
        if (!halted) {
            EXPECT_LT(late, 2 * kCharUs115200);
        } else if (GetParam() == UART_16550) {
            EXPECT_LT(late, 6 * kCharUs115200);
        }
    });
}

// Bytes that come back to back, a key typed in the middle of them and a
// burst that ends below the FIFO's trigger level: every one is returned,
// in order, and no halt sleeps past one already there.
TEST_P(DoorIdleTest, BurstsAndKeysTogetherAreNeverSleptPast) {
    ConnectCaller();
    DetectMultitasker();
    uint64_t start = SimNowUs();
    const std::string burst = "0123456789abcdefghijklmnopqrs";
    SimLineSendAt(1, start + 200000, burst);
    SimKeyPushAt(start + 200000 + 10 * kCharUs115200, SimAsciiKey('K'));
    std::string got;
    while (got.size() < burst.size() + 1) got += (char)DoorGetKey();
    size_t key = got.find('K');
    ASSERT_NE(std::string::npos, key);
    got.erase(key, 1);
    EXPECT_EQ(burst, got);
    EXPECT_LT(SimNowUs() - start, 200000 + kTickUs / 5);
    EXPECT_EQ(0u, SimLostWakeups());
}

// Sysop chat waits for either side by itself, and halts on plain DOS too.
TEST_P(DoorIdleTest, SysopChatHaltsWhileNobodyTypes) {
    ConnectCaller();
    DetectMultitasker();
    uint64_t start = SimNowUs();
    SimKeyPush(SIMKEY_F10);
    SimLineSendAt(1, start + 1000000, "hi");
    SimKeyPushAt(start + 2000000, SIMKEY_ESC);
    SimKeyPushAt(start + 3000000, SimAsciiKey('z'));
    SimTraceClear();
    SimTraceEnable(true);
    EXPECT_EQ('z', DoorGetKey());
    SimTraceEnable(false);
    EXPECT_NE(std::string::npos, SimLineSent(1).find("hi"));
    EXPECT_GE(SimHalts(), 30u);
    EXPECT_LT(Int16Looks(), 1200);   // the quiet time after "hi" polls
    EXPECT_EQ(0u, SimLostWakeups());
}

// A multitasker gets its own release instead of a halt, with a FOSSIL
// driver or without.
TEST_P(DoorIdleTest, MultitaskersReleaseInsteadOfHalting) {
    for (bool fossil : {false, true}) {
        SCOPED_TRACE(fossil ? "FOSSIL" : "UART");
        SetUp();
        if (fossil) SimFossilInstall();
        SimSetWindowsAnswer(0x03);
        DetectMultitasker();
        ConnectCaller();
        SimLineSendAt(1, SimNowUs() + 500000, "q");
        EXPECT_EQ('q', DoorGetKey());
        EXPECT_EQ(0u, SimHalts());
        EXPECT_GT(SimReleases().windowsIdle, 20u);
        TearDown();
    }
}

// A modem that loses the caller drops carrier and then puts its own result
// text in the line ("NO CARRIER", after a CR LF): the byte that ends the
// halt must not be taken for the caller's Enter. The call ends with exit
// code 0 and no key returned, on either path and with either kind of
// FOSSIL driver.
TEST(IdleHangUpTest, AModemsNoCarrierAfterAHangUpIsNoKey) {
    const struct {
        const char* name;
        bool fossil, tickFill;
    } cases[] = {
        {"UART", false, false},
        {"FOSSIL, interrupt-driven", true, false},
        {"FOSSIL, filled from the tick", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimReset();
        ProgramReset();
        DoorCopyText(DoorContext.callerName, "ANNA LEE");
        DoorMarkStartTime();
        if (c.fossil) {
            SimFossilInstall();
            SimFossilSetTickFill(c.tickFill);
        }
        DoorContext.comPort = 1;
        DoorContext.baudRate = 115200;
        ComDetectFossil();
        ComOpen(1);
        ComSetParams(115200, 8, 0, 1);
        DetectMultitasker();
        JustPastATick();
        uint64_t at = SimNowUs() + 1000000;
        SimSchedule(at, [](void*) { SimLineSetCarrier(1, false); }, nullptr);
        SimLineSendAt(1, at + 100, "\r\nNO CARRIER\r\n");
        EXPECT_EXIT(
            {
                int16_t key = DoorGetKey();
                fprintf(stderr, "key %d\n", key);
                exit(3);
            },
            ::testing::ExitedWithCode(0), "");
        ComClose();
    }
}

// ---- the FOSSIL path ---------------------------------------------------------

// The two kinds of FOSSIL driver: one whose receive interrupt takes each
// byte as it comes (and that enables interrupts inside its calls, the worst
// case for a look), and one that takes bytes from the UART only on the
// timer tick or when it is called.
enum FossilKind { FOSSIL_INTERRUPT, FOSSIL_TICK_FILL };

bool FossilInputWaiting() { return SimFossilPeek(1).rxCount > 0 || InputState.lookahead >= 0; }

class FossilIdleTest : public ::testing::TestWithParam<FossilKind> {
protected:
    void SetUp() override {
        SimReset();
        ProgramReset();
        SimSetLostWakeupFatal(false);
        SimSetInputWaiting(FossilInputWaiting);
        DoorCopyText(DoorContext.callerName, "ANNA LEE");
        DoorMarkStartTime();
        SimFossilInstall();
        SimFossilSetTickFill(GetParam() == FOSSIL_TICK_FILL);
        DoorContext.comPort = 1;
        DoorContext.baudRate = 19200;
        ComDetectFossil();
        ComOpen(1);
        ComSetParams(19200, 8, 0, 1);
        ASSERT_EQ(MT_NONE, DetectMultitasker());
    }
    void TearDown() override {
        ComClose();
        SimSetInputWaiting(nullptr);
    }
};

INSTANTIATE_TEST_SUITE_P(Driver, FossilIdleTest, ::testing::Values(FOSSIL_INTERRUPT, FOSSIL_TICK_FILL),
                         [](const ::testing::TestParamInfo<FossilKind>& info) {
                             return std::string(info.param == FOSSIL_INTERRUPT ? "Interrupt" : "TickFill");
                         });

const uint64_t kCharUs19200 = 521;

// A quiet line: the wait halts once a tick, and the caller's first byte is
// returned as it comes through an interrupt-driven driver, at the next tick
// through a tick-filling one. While the caller types (keys less than the
// quiet time apart) the wait polls and never halts; once the line has been
// quiet for the quiet time it halts again.
TEST_P(FossilIdleTest, HaltsOnAQuietLineAndPollsWhileTheCallerTypes) {
    TypeAfterPauses(kCharUs19200, [&](bool halted, uint64_t late) {
        if (halted && GetParam() == FOSSIL_INTERRUPT) {
            EXPECT_LT(late, 2 * kCharUs19200);
        } else if (halted) {
            EXPECT_LE(late, kTickUs + 100);
        }
    });
}

// The byte comes at every moment of the look after a tick's wake-up (each
// case a few microseconds later than the one before): between CLI and the
// driver's call, inside it, and between the call and the HLT. It is
// returned without a lost wake-up, and through an interrupt-driven driver
// long before the next tick.
TEST_P(FossilIdleTest, AByteThatComesDuringTheLookIsNeverSleptThrough) {
    for (uint64_t offset = 0; offset < 400; offset += 4) {
        SCOPED_TRACE(testing::Message() << offset << " us after the tick");
        SetUp();
        JustPastATick();
        uint32_t ticks = BiosTicks();
        while (BiosTicks() == ticks) SimAdvanceUs(1);   // on the tick itself
        uint64_t tick = SimNowUs() + kTickUs;            // the one the door wakes on
        uint64_t at = tick + offset;
        SimLineSendAt(1, at - kCharUs19200, "z");
        EXPECT_EQ('z', DoorGetKey());
        EXPECT_EQ(0u, SimLostWakeups());
        if (GetParam() == FOSSIL_INTERRUPT) {
            EXPECT_LT(SimNowUs() - at, kTickUs / 4);
        }
        TearDown();
    }
}

// Sysop chat idles the same way: a quiet line halts, and the caller's
// words come through.
TEST_P(FossilIdleTest, SysopChatHaltsOnAQuietLine) {
    uint64_t start = SimNowUs();
    SimKeyPush(SIMKEY_F10);
    SimLineSendAt(1, start + 1000000, "hi");
    SimKeyPushAt(start + 3000000, SIMKEY_ESC);
    SimKeyPushAt(start + 4000000, SimAsciiKey('z'));
    EXPECT_EQ('z', DoorGetKey());
    EXPECT_NE(std::string::npos, SimLineSent(1).find("hi"));
    EXPECT_GE(SimHalts(), 40u);
    EXPECT_EQ(0u, SimLostWakeups());
}

}  // namespace
