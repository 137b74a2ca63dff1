// The serial driver on the simulated PC: the built-in UART path against the
// register-level UART and 8259 models, and local mode.
#include "comm/com.h"
#include "door/door.h"
#include "platform/sim/serial.h"
#include "platform/sim/sim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

const uint64_t kCharUs115200 = 87;        // 10 bits at 115200 bit/s, rounded up
const uint64_t kTickUs = 54925;           // one BIOS tick

std::vector<SimTraceEntry> TraceNow() {
    int n = 0;
    const SimTraceEntry* t = SimTrace(&n);
    return std::vector<SimTraceEntry>(t, t + n);
}

// Values written to one port, in order, since the trace was cleared.
std::vector<uint8_t> WritesTo(uint16_t port) {
    std::vector<uint8_t> values;
    for (const SimTraceEntry& e : TraceNow())
        if (e.kind == 'o' && e.number == port) values.push_back((uint8_t)e.value);
    return values;
}

std::vector<uint16_t> PicCommandWrites() {
    std::vector<uint16_t> ports;
    for (const SimTraceEntry& e : TraceNow())
        if (e.kind == 'o' && (e.number == 0x20 || e.number == 0xA0)) ports.push_back(e.number);
    return ports;
}

std::string ReadRing() {
    std::string s;
    while (ComCharReady()) s += (char)ComReceiveByte();
    return s;
}

std::string AllByteValues() {
    std::string s;
    for (int i = 0; i < 256; ++i) s += (char)i;
    return s;
}

std::string Pattern(size_t n, int seed) {
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        char c = (char)((i * 7 + (size_t)seed) % 256);
        if (c == 0x11 || c == 0x13) c = '.';
        s += c;
    }
    return s;
}

class ComUartTest : public ::testing::Test {
protected:
    void SetUp() override {
        SimReset();
        ProgramReset();
        DoorContext.baudRate = 115200;
        DoorContext.comPort = 1;
    }
    void TearDown() override { SimTraceEnable(false); }

    void OpenAt115200(int16_t port) {
        DoorContext.comPort = port;
        ComDetectFossil();
        ComOpen(port);
        ComSetParams(115200, 8, 0, 1);
    }

    void StartTrace() {
        SimTraceClear();
        SimTraceEnable(true);
    }
};

// The flow-control and input tests run on both kinds of 16550: one that
// raises the FIFO character time-out, and one that never does (DOSBox's,
// some clones), where bytes below the trigger level stay in the FIFO until
// the door reads the UART itself.
class ComUartFlowTest : public ComUartTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        ComUartTest::SetUp();
        SimUartSetCharacterTimeout(1, Timeout());
    }
    bool Timeout() const { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(CharacterTimeout, ComUartFlowTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Raised" : "NeverRaised");
                         });

TEST_F(ComUartTest, LocalModeTouchesNothingAndAnswersAnIdleLineWithCarrier) {
    for (bool fossil : {false, true}) {
        SCOPED_TRACE(fossil ? "FOSSIL loaded" : "built-in UART");
        SetUp();
        if (fossil) SimFossilInstall();
        SimLineSend(1, "waiting");
        OpenAt115200(1);
        SimAdvanceUs(10000);
        DoorContext.baudRate = 0;
        StartTrace();
        EXPECT_EQ(0, ComCharReady());
        EXPECT_EQ(0, ComReceiveByte());
        EXPECT_EQ(1, ComCarrier());
        ComSendByte('x');
        ComSendString("abc");
        ComSetDTR(0);
        EXPECT_TRUE(TraceNow().empty());
        SimAdvanceUs(10000);
        EXPECT_EQ("", SimLineSent(1));
        EXPECT_TRUE(SimLineDtr(1));
    }
}

TEST_F(ComUartTest, PortOutsideOneToFourNeverOpensAndTouchesNoPort) {
    for (int16_t port : {0, 5, -1, 255}) {
        SCOPED_TRACE(port);
        SetUp();
        DoorContext.comPort = port;
        StartTrace();
        ComDetectFossil();
        ComOpen(port);
        EXPECT_EQ(0, ComPortState.open);
        ComSetParams(19200, 8, 0, 1);
        ComSetBaud(9600);
        ComSetLine(7, 1, 1);
        ComSetFifo(14);
        EXPECT_EQ(0, ComCharReady());
        EXPECT_EQ(0, ComReceiveByte());
        EXPECT_EQ(1, ComCarrier());
        ComSendString("abc");
        ComSetDTR(1);
        ComClose();
        EXPECT_TRUE(TraceNow().empty());
    }
}

struct OpenCase {
    int16_t port;
    int16_t irqOverride;
    uint16_t base;
    uint8_t vector;
    uint16_t maskPort;
    uint8_t maskBit;
};

// Programs the UART and the one controller that serves it; a received byte
// comes in through the installed vector and ends with EOI to the slave (for
// IRQ 8 to 15) and then the master; close gives everything back but DTR.
TEST_F(ComUartTest, OpenReceiveAndCloseProgramTheHardware) {
    const OpenCase cases[] = {
        {1, 0, 0x3F8, 0x0C, 0x21, 0x10},
        {2, 0, 0x2F8, 0x0B, 0x21, 0x08},
        {3, 0, 0x3E8, 0x0C, 0x21, 0x10},
        {4, 0, 0x2E8, 0x0B, 0x21, 0x08},
        {2, 5, 0x2F8, 0x0D, 0x21, 0x20},
        {1, 10, 0x3F8, 0x72, 0xA1, 0x04},
    };
    for (const OpenCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "COM" << c.port << " IRQ override " << c.irqOverride);
        SetUp();
        if (c.irqOverride) SimUartSetIrq(c.port, c.irqOverride);
        const uint32_t previous = 0xC800123Au;
        VectorSet(c.vector, previous);
        PortOut(0x21, 0xFB);   // everything masked but the cascade
        PortOut(0xA1, 0xFF);
        const uint16_t otherMaskPort = c.maskPort == 0x21 ? 0xA1 : 0x21;
        const uint8_t otherMask = PortIn(otherMaskPort);
        const uint8_t maskBefore = PortIn(c.maskPort);

        ComPortState.irqOverride = c.irqOverride;
        OpenAt115200(c.port);
        ASSERT_EQ(1, ComPortState.open);
        EXPECT_EQ(IrqEntryAddress(), VectorGet(c.vector));
        EXPECT_EQ(maskBefore & ~c.maskBit, PortIn(c.maskPort));
        EXPECT_EQ(otherMask, PortIn(otherMaskPort));
        SimUartView open = SimUartPeek(c.port);
        EXPECT_EQ(0x01, open.ier);
        EXPECT_EQ(0xC1, open.fcr);
        EXPECT_EQ(0x0B, open.mcr & 0x0B);

        StartTrace();
        SimLineSend(c.port, "Q");
        SimAdvanceUs(10 * kCharUs115200);
        EXPECT_EQ("Q", ReadRing());
        std::vector<uint16_t> expectedEoi = {0x20};
        if (c.maskPort == 0xA1) expectedEoi = {0xA0, 0x20};
        EXPECT_EQ(expectedEoi, PicCommandWrites());
        EXPECT_EQ(0, SimPicInService(SIM_PIC_MASTER));
        EXPECT_EQ(0, SimPicInService(SIM_PIC_SLAVE));

        ComClose();
        EXPECT_EQ(0, ComPortState.open);
        SimUartView closed = SimUartPeek(c.port);
        EXPECT_EQ(0x00, closed.ier);
        EXPECT_EQ(0x00, closed.fcr);
        EXPECT_EQ(0x01, closed.mcr & 0x0B);   // DTR still up, RTS and OUT2 off
        EXPECT_EQ(previous, VectorGet(c.vector));
        EXPECT_EQ(maskBefore, PortIn(c.maskPort));   // masked before, masked again
        EXPECT_EQ(otherMask, PortIn(otherMaskPort));

        SimTraceClear();
        ComClose();
        ComOpen(c.port);   // reopening works once closed
        EXPECT_EQ(1, ComPortState.open);
        SimTraceClear();
        ComOpen(c.port);                     // but not while open
        EXPECT_TRUE(TraceNow().empty());
    }
}

// For every IRQ (0: the port's standard one), from the BIOS's masks and from
// masks with everything open: open clears only the IRQ's own bit, close puts
// both controllers back as found. On IRQ 2 the bit is the master's cascade,
// which the slave's IRQs 8 to 15 need.
TEST_F(ComUartTest, MastersAndSlavesMasksAfterOpenAndCloseForEveryIrq) {
    const struct { uint8_t master, slave; } startMasks[] = {{0xB8, 0xFF}, {0x00, 0x00}, {0xFB, 0xBF}};
    for (int irq = 0; irq <= 15; ++irq) {
        for (const auto& m : startMasks) {
            SCOPED_TRACE(testing::Message() << "IRQ " << irq << " masks " << std::hex << (int)m.master
                                            << "/" << (int)m.slave);
            SetUp();
            const int wired = irq ? irq : 4;
            SimUartSetIrq(1, wired);
            PortOut(0x21, m.master);
            PortOut(0xA1, m.slave);
            ComPortState.irqOverride = (int16_t)irq;
            OpenAt115200(1);
            const uint8_t bit = (uint8_t)(1 << (wired % 8));
            EXPECT_EQ(wired < 8 ? (m.master & ~bit) : m.master, SimPicMask(SIM_PIC_MASTER));
            EXPECT_EQ(wired >= 8 ? (m.slave & ~bit) : m.slave, SimPicMask(SIM_PIC_SLAVE));
            ComClose();
            EXPECT_EQ(m.master, SimPicMask(SIM_PIC_MASTER));
            EXPECT_EQ(m.slave, SimPicMask(SIM_PIC_SLAVE));
        }
    }
}

TEST_F(ComUartTest, CloseLeavesALoweredDtrDown) {
    OpenAt115200(2);
    ComSetDTR(0);
    EXPECT_FALSE(SimLineDtr(2));
    ComClose();
    EXPECT_FALSE(SimLineDtr(2));
    EXPECT_FALSE(SimLineRts(2));
}

TEST_F(ComUartTest, DivisorForEachRateAndTheLatchClosedAfterwards) {
    const struct { int32_t rate; uint16_t divisor; } cases[] = {
        {300, 384}, {2400, 48}, {9600, 12}, {19200, 6}, {38400, 3}, {57600, 2}, {115200, 1}, {14400, 8},
        {230400, 1}, {2147483647, 1}, {1, 0xFFFF},
    };
    OpenAt115200(1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        ComSetParams(c.rate, 8, 0, 1);
        EXPECT_EQ(c.divisor, SimUartPeek(1).divisor);
        EXPECT_EQ(0x03, SimUartPeek(1).lcr);
    }
    const uint16_t divisor = SimUartPeek(1).divisor;
    for (int32_t rate : {0, -2400}) {
        SCOPED_TRACE(rate);
        StartTrace();
        ComSetBaud(rate);
        EXPECT_TRUE(TraceNow().empty());
        EXPECT_EQ(divisor, SimUartPeek(1).divisor);
    }
}

TEST_F(ComUartTest, LineControlValuesAndOutOfRangeSettingsLeaveLcrAlone) {
    OpenAt115200(1);
    const struct { int16_t data, parity, stop; uint8_t lcr; } cases[] = {
        {8, 0, 1, 0x03}, {7, 1, 1, 0x1A}, {8, 2, 2, 0x0F}, {5, 0, 1, 0x00}, {6, 1, 2, 0x1D},
        {9, 0, 1, 0x1D}, {4, 0, 1, 0x1D}, {8, 3, 1, 0x1D}, {8, -1, 1, 0x1D}, {8, 0, 0, 0x1D}, {8, 0, 3, 0x1D},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.data << "/" << c.parity << "/" << c.stop);
        ComSetLine(c.data, c.parity, c.stop);
        EXPECT_EQ(c.lcr, SimUartPeek(1).lcr);
    }
}

TEST_F(ComUartTest, FifoTriggerLevels) {
    OpenAt115200(1);
    const struct { int16_t level; uint8_t fcr; } cases[] = {
        {1, 0x01}, {4, 0x41}, {8, 0x81}, {14, 0xC1}, {0, 0x00}, {2, 0x00}, {16, 0x00},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        StartTrace();
        ComSetFifo(c.level);
        EXPECT_EQ(std::vector<uint8_t>{c.fcr}, WritesTo(0x3FA));
    }
}

struct FlowCase {
    const char* burst;
    int16_t xonFlow;
    const char* stored;
    int16_t paused;
};

// Each burst arrives back to back, so a 16550 hands it to one run of the
// handler, or, without the character time-out, to the reader's first look.
TEST_P(ComUartFlowTest, XonAndXoffSteerOutputAndNeverReachTheRing) {
    const FlowCase cases[] = {
        {"\x13", 1, "", 1},
        {"\x13\x11", 1, "", 0},
        {"\x13" "A", 1, "A", 0},
        {"A\x13", 1, "A", 1},
        {"\x11\x13\x13", 1, "", 1},
        {"\x13" "B\x11", 0, "\x13" "B\x11", 0},
    };
    for (const FlowCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.burst)));
        SetUp();
        OpenAt115200(1);
        ComPortState.xonFlow = c.xonFlow;
        uint32_t runs = SimIrqBodyCalls();
        SimLineSend(1, c.burst);
        SimAdvanceUs(20 * kCharUs115200);
        EXPECT_EQ(Timeout() ? 1u : 0u, SimIrqBodyCalls() - runs);
        EXPECT_EQ(c.stored, ReadRing());
        EXPECT_EQ(c.paused, ComPortState.transmitPaused);
    }
}

TEST_F(ComUartTest, FourteenByteBurstIsDrainedByOneInterrupt) {
    OpenAt115200(1);
    uint32_t runs = SimIrqBodyCalls();
    SimLineSend(1, "0123456789ABCD");
    SimAdvanceUs(14 * kCharUs115200 + 5);
    EXPECT_EQ(1u, SimIrqBodyCalls() - runs);
    EXPECT_EQ("0123456789ABCD", ReadRing());
}

// Fewer bytes than the trigger level raise the character time-out (IIR
// CCh) four character times after the last; the handler takes it as data.
TEST_F(ComUartTest, ShortBurstComesInOnTheCharacterTimeout) {
    OpenAt115200(1);
    PortOut(0x21, SimPicMask(SIM_PIC_MASTER) | 0x10);   // hold the IRQ to look at IIR
    SimLineSend(1, "hey");
    SimAdvanceUs(3 * kCharUs115200 + 2 * kCharUs115200);
    EXPECT_EQ(0xC1, SimUartPeek(1).iir);
    SimAdvanceUs(3 * kCharUs115200);
    EXPECT_EQ(0xCC, SimUartPeek(1).iir);
    uint32_t runs = SimIrqBodyCalls();
    PortOut(0x21, SimPicMask(SIM_PIC_MASTER) & ~0x10);
    EXPECT_EQ(1u, SimIrqBodyCalls() - runs);
    EXPECT_EQ(0, SimUartPeek(1).rxCount);
    EXPECT_EQ("hey", ReadRing());
    EXPECT_EQ(0xC1, SimUartPeek(1).iir);
}

// A 16550 that never raises the character time-out leaves a short burst,
// or the tail of a longer one, in its FIFO; the bytes still reach the reader
// in order and once each, with XON/XOFF still honoured.
TEST_F(ComUartTest, BytesBelowTheTriggerLevelArriveWithoutTheTimeout) {
    struct Case {
        std::string sent;
        uint32_t interrupts;
        std::string read;
        int16_t paused;
    } cases[] = {
        {"1\r", 0, "1\r", 0},
        {"0123456789ABCDEFG", 1, "0123456789ABCDEFG", 0},
        {"hey\x13", 0, "hey", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sent);
        SetUp();
        SimUartSetCharacterTimeout(1, false);
        OpenAt115200(1);
        uint32_t runs = SimIrqBodyCalls();
        SimLineSend(1, c.sent);
        SimAdvanceUs(40 * kCharUs115200);
        EXPECT_EQ(c.interrupts, SimIrqBodyCalls() - runs);
        EXPECT_EQ(c.read, ReadRing());
        EXPECT_EQ(c.paused, ComPortState.transmitPaused);
        EXPECT_EQ(0, SimUartPeek(1).rxCount);
    }
}

// DOSBox's 16550 raises no receive interrupt at all once FCR is written
// after IER's receive enable. The door turns the FIFO on first, so the
// handler takes a lone byte as it comes, with or without the character
// time-out, and the FIFO keeps its trigger level of 14.
TEST_F(ComUartTest, OnDosboxsUartTheHandlerTakesALoneByte) {
    for (bool timeout : {true, false}) {
        SCOPED_TRACE(timeout ? "character time-out raised" : "never raised");
        SetUp();
        SimUartSetDosboxReceive(1, true);
        SimUartSetCharacterTimeout(1, timeout);
        OpenAt115200(1);
        EXPECT_EQ(0xC1, SimUartPeek(1).fcr);
        for (char key : std::string("ab")) {
            uint32_t runs = SimIrqBodyCalls();
            SimLineSend(1, std::string(1, key));
            SimAdvanceUs(kCharUs115200 + 5);
            EXPECT_EQ(1u, SimIrqBodyCalls() - runs);
            EXPECT_EQ(0, SimUartPeek(1).rxCount);
            EXPECT_EQ(1, (ComPortState.ringHead - ComPortState.ringTail + COM_RING_SIZE) % COM_RING_SIZE);
            EXPECT_EQ(std::string(1, key), ReadRing());
        }
    }
}

// A key typed at a prompt is ready for the reader one character time after
// it left the caller, on both kinds of 16550: the wait looks in the UART on
// every pass, not once a tick (which made the caller's echo wait up to 55 ms).
TEST_P(ComUartFlowTest, ALoneKeyIsReadyAsSoonAsItArrives) {
    OpenAt115200(1);
    for (char key : std::string("ab")) {
        EXPECT_EQ(0, ComCharReady());
        SimLineSend(1, std::string(1, key));
        uint64_t start = SimNowUs();
        while (!ComCharReady() && SimNowUs() - start < 2 * kTickUs) SimAdvanceUs(10);
        EXPECT_LT(SimNowUs() - start, (Timeout() ? 6 : 2) * kCharUs115200);
        EXPECT_EQ(key, ComReceiveByte());
    }
}

// A port with no UART behind it reads FFh everywhere: open leaves it closed
// and marked missing, touching neither the vector nor the controllers.
TEST_F(ComUartTest, AbsentUartIsFoundMissingAtOpenAndNothingIsHooked) {
    for (int16_t port : {1, 3, 4}) {
        SCOPED_TRACE(port);
        SetUp();
        SimUartSetType(port, SIM_UART_ABSENT);
        const uint32_t vector = VectorGet(0x0C);
        StartTrace();
        OpenAt115200(port);
        EXPECT_EQ(0, ComPortState.open);
        EXPECT_EQ(1, ComPortState.missing);
        for (const SimTraceEntry& e : TraceNow()) EXPECT_NE('o', e.kind) << std::hex << e.number;
        EXPECT_EQ(vector, VectorGet(0x0C));
        EXPECT_EQ(0xB8, SimPicMask(SIM_PIC_MASTER));
        EXPECT_EQ(0, ComCharReady());
        ComClose();
    }
    SetUp();
    OpenAt115200(2);
    EXPECT_EQ(0, ComPortState.missing);
}

// A card that stops answering while open (or a bus that reads FFh) says
// "data ready" for ever: the reader, the handler and the transmitter each
// take a bounded run of bytes and go on, with interrupts enabled again.
TEST_F(ComUartTest, ReadingAPortThatAlwaysAnswersDataReadyIsBounded) {
    OpenAt115200(1);
    ComPortState.xonFlow = 0;
    SimUartSetType(1, SIM_UART_ABSENT);
    EXPECT_EQ(1, ComCharReady());
    EXPECT_TRUE(SimInterruptFlag());
    int n = 0;
    while (ComCharReady() && n < 10000) {
        EXPECT_EQ(0xFF, ComReceiveByte());
        ++n;
    }
    EXPECT_EQ(10000, n);   // it never ends, but each look does
    UartReceiveInterrupt();
    ComSendByte('x');
    EXPECT_TRUE(SimInterruptFlag());
}

TEST_F(ComUartTest, UartWithoutFifoTakesOneInterruptPerByte) {
    SimUartSetType(1, SIM_UART_16450);
    OpenAt115200(1);
    EXPECT_EQ(0x01, SimUartPeek(1).iir);
    uint32_t runs = SimIrqBodyCalls();
    SimLineSend(1, "abcd");
    SimAdvanceUs(6 * kCharUs115200);
    EXPECT_EQ(4u, SimIrqBodyCalls() - runs);
    EXPECT_EQ("abcd", ReadRing());
    EXPECT_EQ(0u, SimUartOverruns(1));
}

// The door is busy (reads nothing) while the caller sends to a line that
// ignores RTS: the ring's size less one fit; what comes on top is dropped,
// counted, and the unread bytes are kept; the indices then wrap to 0
// without losing order.
TEST_F(ComUartTest, RingHoldsItsSizeLessOneKeepsThemWhenFullAndWraps) {
    OpenAt115200(1);
    const size_t fits = COM_RING_SIZE - 1;
    const std::string first = Pattern(fits, 0);
    SimLineSend(1, first + "overflow");
    SimAdvanceUs((fits + 8 + 10) * kCharUs115200);
    EXPECT_EQ(0u, SimUartOverruns(1));
    EXPECT_EQ(8, ComPortState.receiveLost);
    EXPECT_FALSE(SimLineRts(1));   // lowered, in vain
    EXPECT_EQ(first, ReadRing());
    EXPECT_EQ(-1, RingRead());
    EXPECT_EQ(fits, ComPortState.ringHead);
    EXPECT_TRUE(SimLineRts(1));

    const std::string second = Pattern(600, 3);
    SimLineSend(1, second);
    SimAdvanceUs((600 + 10) * kCharUs115200);
    EXPECT_EQ(599, ComPortState.ringHead);
    EXPECT_EQ(second, ReadRing());
}

// A paste of three rings' worth to a busy door on a line with hardware
// flow control: RTS goes down once COM_RTS_LOWER_AT bytes are unread, the
// peer holds the rest, and RTS comes up once the door has read the ring
// down to COM_RTS_RAISE_AT, not before. Sending in between leaves RTS down.
// Nothing is lost and the order is kept.
TEST_F(ComUartTest, RtsHoldsAPasteWhileTheRingIsNearlyFull) {
    OpenAt115200(1);
    SimLineSetPeerFlowControl(1, true);
    const std::string paste = Pattern(3 * COM_RING_SIZE, 5);
    SimLineSend(1, paste);
    std::string read;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        SimAdvanceUs(COM_RING_SIZE * kCharUs115200);
        EXPECT_FALSE(SimLineRts(1));
        uint16_t unread = (uint16_t)((ComPortState.ringHead - ComPortState.ringTail) & (COM_RING_SIZE - 1));
        EXPECT_GE(unread, COM_RTS_LOWER_AT);
        EXPECT_LE(unread, COM_RTS_LOWER_AT + 16);   // the FIFO's batch, and the byte on the line
        ComSendByte('x');
        EXPECT_FALSE(SimLineRts(1));
        while (SimLineRts(1) == false && ComCharReady()) {
            unread = (uint16_t)((ComPortState.ringHead - ComPortState.ringTail) & (COM_RING_SIZE - 1));
            read += (char)ComReceiveByte();
        }
        EXPECT_EQ(COM_RTS_RAISE_AT + 1, unread);   // up after the read that left COM_RTS_RAISE_AT
    }
    for (int round = 0; round < 20 && read.size() < paste.size(); ++round) {
        SimAdvanceUs(COM_RING_SIZE * kCharUs115200);
        read += ReadRing();
    }
    EXPECT_EQ(paste.size(), read.size());
    EXPECT_TRUE(paste == read);
    EXPECT_EQ(0, ComPortState.receiveLost);
    EXPECT_EQ(0u, SimUartOverruns(1));
    EXPECT_EQ(0u, SimLinePending(1));
}

// Output to a 16550 with its FIFO on: once the holding register shows
// empty, 16 bytes go without another look at LSR, so the line stays busy
// while the door does other work; a UART without a FIFO is looked at for
// every byte. Either way every byte arrives, in order.
TEST_F(ComUartTest, TransmitFifoTakesSixteenBytesAtALook) {
    const struct { SimUartType type; size_t run; } cases[] = {
        {SIM_UART_16550, 16},
        {SIM_UART_16450, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        SetUp();
        SimUartSetType(1, c.type);
        OpenAt115200(1);
        const std::string text = Pattern(200, 9);
        StartTrace();
        for (char ch : text) ComSendByteIfCarrier((uint8_t)ch);
        SimTraceEnable(false);
        // The longest run of bytes written between two looks at LSR.
        size_t thrWrites = 0, run = 0, longest = 0;
        for (const SimTraceEntry& e : TraceNow()) {
            if (e.kind == 'i' && e.number == 0x3FD) run = 0;
            if (e.kind == 'o' && e.number == 0x3F8) longest = std::max(longest, ++run), thrWrites++;
        }
        EXPECT_EQ(text.size(), thrWrites);
        EXPECT_EQ(c.run, longest);
        SimAdvanceUs(300 * kCharUs115200);
        EXPECT_TRUE(text == SimLineSent(1));
        EXPECT_EQ(0u, SimUartOverruns(1));
        ComClose();
    }
}

TEST_F(ComUartTest, EveryByteValueCrossesBothWays) {
    OpenAt115200(1);
    ComPortState.xonFlow = 0;
    SimLineSend(1, AllByteValues());
    for (int i = 0; i < 256; ++i) ComSendByte((uint8_t)i);
    SimAdvanceUs(300 * kCharUs115200);
    EXPECT_EQ(AllByteValues(), SimLineSent(1));
    EXPECT_EQ(AllByteValues(), ReadRing());
}

TEST_F(ComUartTest, SendStringStopsAtTheNul) {
    OpenAt115200(3);
    ComSendString("Hello\r\n");
    SimAdvanceUs(10 * kCharUs115200);
    EXPECT_EQ("Hello\r\n", SimLineSent(3));
}

// Without CTS the byte waits 2160 tick changes and is dropped, and the line
// counts as dead: carrier reads as lost and later bytes go nowhere at once
// instead of each waiting its own budget. CTS coming up inside the budget
// lets the byte through.
TEST_F(ComUartTest, CtsLowDropsTheByteAfterTheTickBudgetAndTheLineIsDead) {
    OpenAt115200(1);
    SimLineSetCts(1, false);
    uint64_t start = SimNowUs();
    ComSendByte('X');
    uint64_t waited = SimNowUs() - start;
    EXPECT_GE(waited, (COM_SEND_BUDGET_TICKS - 1) * kTickUs);
    EXPECT_LE(waited, (COM_SEND_BUDGET_TICKS + 1) * kTickUs);
    EXPECT_EQ(0, ComCarrier());
    start = SimNowUs();
    ComSendString("more");
    EXPECT_LT(SimNowUs() - start, kTickUs);
    SimLineSetCts(1, true);
    ComSendByte('Y');
    SimAdvanceUs(1000);
    EXPECT_EQ("", SimLineSent(1));

    SetUp();
    OpenAt115200(1);
    SimLineSetCts(1, false);
    SimSchedule(SimNowUs() + 100000000ull, [](void*) { SimLineSetCts(1, true); }, nullptr);
    start = SimNowUs();
    ComSendByte('Y');
    EXPECT_GE(SimNowUs() - start, 100000000ull);
    SimAdvanceUs(1000);
    EXPECT_EQ("Y", SimLineSent(1));
    EXPECT_EQ(1, ComCarrier());
}

// The caller hangs up while the door sends. An emulated nullmodem keeps
// carrier and takes one more byte, then holds CTS low for ever: the next
// byte waits one budget and ends the line. Without CTS flow control the
// transmitter that stops emptying ends it after about a second. A modem
// switched off drops carrier and CTS together.
TEST_F(ComUartTest, HangUpDuringOutputCostsOneByteBudgetAtMost) {
    const struct {
        const char* name;
        SimHangUp style;
        int16_t ctsFlow;
        uint64_t minUs, maxUs;
        int16_t carrierAfter;
    } cases[] = {
        {"nullmodem", SIM_HANGUP_NULLMODEM, 1, (COM_SEND_BUDGET_TICKS - 1) * kTickUs,
         (COM_SEND_BUDGET_TICKS + 1) * kTickUs, 0},
        {"nullmodem without CTS flow", SIM_HANGUP_NULLMODEM, 0, (COM_EMPTY_BUDGET_TICKS - 1) * kTickUs,
         (COM_EMPTY_BUDGET_TICKS + 1) * kTickUs, 0},
        {"modem off", SIM_HANGUP_MODEM, 1, (COM_SEND_BUDGET_TICKS - 1) * kTickUs,
         (COM_SEND_BUDGET_TICKS + 1) * kTickUs, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        OpenAt115200(1);
        ComPortState.ctsFlow = c.ctsFlow;
        ComSendString("before");
        SimAdvanceUs(10 * kCharUs115200);
        SimLineHangUp(1, c.style);
        uint64_t start = SimNowUs();
        for (int i = 0; i < 100; ++i) ComSendByte('x');
        uint64_t waited = SimNowUs() - start;
        EXPECT_GE(waited, c.minUs);
        EXPECT_LE(waited, c.maxUs);
        EXPECT_EQ(c.carrierAfter, ComCarrier());
        EXPECT_EQ("before", SimLineSent(1).substr(0, 6));
    }
}

struct ReleaseCase {
    const char* name;
    void (*release)(void*);
    const char* ring;
};

// An XOFF holds output (100 s is close to the transmit budget) until XON,
// any other byte, or the loss of carrier; the held byte is then sent at
// once. A lone XON below the trigger level counts too: the wait looks in
// the UART (before, it spun until the backstop at 10 s more).
TEST_P(ComUartFlowTest, XoffHoldsOutputUntilXonAnotherByteOrCarrierLoss) {
    const ReleaseCase cases[] = {
        {"XON", [](void*) { SimLineSend(1, "\x11"); }, ""},
        {"other byte", [](void*) { SimLineSend(1, "A"); }, "A"},
        {"carrier lost", [](void*) { SimLineSetCarrier(1, false); }, ""},
    };
    const uint64_t holdUs = 100000000ull;
    for (const ReleaseCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        OpenAt115200(1);
        SimLineSend(1, "\x13");
        SimAdvanceUs(10 * kCharUs115200);
        EXPECT_EQ(0, ComCharReady());
        ASSERT_EQ(1, ComPortState.transmitPaused);
        uint64_t start = SimNowUs();
        SimSchedule(start + holdUs, c.release, nullptr);
        SimSchedule(start + holdUs + 10000000ull, [](void*) { SimLineSetCarrier(1, false); }, nullptr);
        ComSendByte('Z');
        EXPECT_GE(SimNowUs() - start, holdUs);
        EXPECT_LT(SimNowUs() - start, holdUs + 20 * kCharUs115200);
        SimAdvanceUs(10 * kCharUs115200);
        EXPECT_EQ("Z", SimLineSent(1));
        EXPECT_EQ(c.ring, ReadRing());
    }
}

// A caller who stays silent behind an XOFF for longer than the door's
// inactivity limit has gone: the byte is dropped and the line is dead.
TEST_F(ComUartTest, XoffHeldPastThePauseBudgetEndsTheLine) {
    OpenAt115200(1);
    SimLineSend(1, "\x13");
    SimAdvanceUs(10 * kCharUs115200);
    uint64_t start = SimNowUs();
    SimSchedule(start + 240000000ull, [](void*) { SimLineSetCarrier(1, false); }, nullptr);
    ComSendByte('Z');
    EXPECT_GE(SimNowUs() - start, (COM_PAUSE_BUDGET_TICKS - 1) * kTickUs);
    EXPECT_LE(SimNowUs() - start, (COM_PAUSE_BUDGET_TICKS + 1) * kTickUs);
    EXPECT_EQ(0, ComCarrier());
    EXPECT_EQ("", SimLineSent(1));
}

size_t gSentBeforeXon;

// The caller's XOFF arrives while the door sends a long text (a 30-node
// roster): output pauses within the FIFO's depth of it, on a 16550 without
// the character time-out too, and resumes at the XON.
TEST_P(ComUartFlowTest, XoffDuringOutputPausesItWithinTheFifoDepth) {
    OpenAt115200(1);
    const uint64_t xoffAt = SimNowUs() + 100 * kCharUs115200;
    SimLineSendAt(1, xoffAt, "\x13");
    SimLineSendAt(1, xoffAt + 5000000ull, "\x11");
    SimSchedule(xoffAt + 5000000ull, [](void*) { gSentBeforeXon = SimLineSent(1).size(); }, nullptr);
    const std::string text = Pattern(1600, 5);
    const uint64_t xoffArrived = xoffAt + kCharUs115200;
    size_t sentAtXoff = std::string::npos;
    for (char c : text) {
        ComSendByte((uint8_t)c);
        if (sentAtXoff == std::string::npos && SimNowUs() >= xoffArrived) sentAtXoff = SimLineSent(1).size();
    }
    SimAdvanceUs(20 * kCharUs115200);
    ASSERT_NE(std::string::npos, sentAtXoff);
    EXPECT_GE(SimNowUs(), xoffAt + 5000000ull);
    EXPECT_EQ(text, SimLineSent(1));
    EXPECT_LE(gSentBeforeXon, sentAtXoff + 16);
}

TEST_F(ComUartTest, CarrierAndDtrFollowTheModemLines) {
    OpenAt115200(2);
    EXPECT_EQ(1, ComCarrier());
    SimLineSetCarrier(2, false);
    EXPECT_EQ(0, ComCarrier());
    ComSetDTR(0);
    EXPECT_FALSE(SimLineDtr(2));
    ComSendByte('.');   // every byte raises DTR again
    EXPECT_TRUE(SimLineDtr(2));
    ComSetDTR(0);
    ComSetDTR(1);
    EXPECT_TRUE(SimLineDtr(2));
}

// Virtual time, so the figure does not depend on the machine: a stream of
// ComSendByte keeps the transmitter busy, and a full-rate stream the other
// way at the same time loses nothing.
TEST_F(ComUartTest, SendingKeepsTheLineFullWhileReceivingAtLineRate) {
    OpenAt115200(1);
    const std::string incoming = Pattern(1000, 1);
    SimLineSend(1, incoming);
    std::string received;
    uint64_t start = SimNowUs();
    for (int i = 0; i < 2000; ++i) {
        ComSendByte((uint8_t)('a' + i % 26));
        while (ComCharReady()) received += (char)ComReceiveByte();
    }
    uint64_t elapsed = SimNowUs() - start;
    SimAdvanceUs(20 * kCharUs115200);
    received += ReadRing();
    double lineRate = 11520.0;
    double sendRate = 1999.0 * 1e6 / (double)elapsed;
    printf("[ figures  ] ComSendByte at 115200 bit/s: %.0f bytes/s, %.1f %% of line rate\n",
           sendRate, 100.0 * sendRate / lineRate);
    EXPECT_GE(sendRate, 0.98 * lineRate);
    EXPECT_EQ(2000u, SimLineSent(1).size());
    EXPECT_EQ(incoming, received);
}

}  // namespace

namespace {

int bodyRuns;
void BodyWithoutEoi() {
    ++bodyRuns;
    PortIn(0x3F8);
}

void BodyWithEoi() {
    ++bodyRuns;
    while (PortIn(0x3FD) & 0x01) PortIn(0x3F8);
    PortOut(0x20, 0x20);
}

// The model must catch a driver that forgets its end of interrupt, and an
// IRQ that reaches a vector nobody hooked is masked as the BIOS does.
TEST(SimSerialModel, MissingEoiBlocksTheIrqAndAStrayIrqGetsMasked) {
    SimReset();
    bodyRuns = 0;
    IrqSetBody(BodyWithoutEoi);
    VectorSet(0x0C, IrqEntryAddress());
    SimUartSetType(1, SIM_UART_16450);
    PortOut(0x3F9, 0x01);
    PortOut(0x3FC, 0x08);
    PortOut(0x21, 0x00);
    SimLineSend(1, "ab");
    SimAdvanceUs(10000);
    EXPECT_EQ(1, bodyRuns);
    EXPECT_EQ(0x10, SimPicInService(SIM_PIC_MASTER));
    PortOut(0x20, 0x20);
    EXPECT_EQ(2, bodyRuns);

    VectorSet(0x0C, 0xF000FF53u);
    PortOut(0x20, 0x20);
    SimLineSend(1, "c");
    SimAdvanceUs(10000);
    EXPECT_EQ(2, bodyRuns);
    EXPECT_EQ(0x10, SimPicMask(SIM_PIC_MASTER));
    EXPECT_EQ(0, SimPicInService(SIM_PIC_MASTER));
}

// The model's switch for DOSBox's receiver: the order of the set-up decides
// whether receive interrupts come at all, and the trigger level does not
// hold them back.
TEST(SimSerialModel, DosboxReceiverDependsOnTheOrderOfFcrAndIer) {
    struct Case {
        const char* name;
        bool fcrFirst;
        int runs;
    } cases[] = {{"FCR, then IER", true, 3}, {"IER, then FCR", false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimReset();
        bodyRuns = 0;
        IrqSetBody(BodyWithEoi);
        VectorSet(0x0C, IrqEntryAddress());
        SimUartSetDosboxReceive(1, true);
        SimUartSetCharacterTimeout(1, false);
        PortOut(0x3FC, 0x08);
        PortOut(0x21, 0x00);
        if (c.fcrFirst) PortOut(0x3FA, 0xC1);
        PortOut(0x3F9, 0x01);
        if (!c.fcrFirst) PortOut(0x3FA, 0xC1);
        for (char b : std::string("abc")) {
            SimLineSend(1, std::string(1, b));
            SimAdvanceUs(2000);
        }
        EXPECT_EQ(c.runs, bodyRuns);
        EXPECT_EQ(c.runs ? 0 : 3, SimUartPeek(1).rxCount);
        EXPECT_EQ(0xC1, SimUartPeek(1).iir & 0xCF);
    }
}

}  // namespace
