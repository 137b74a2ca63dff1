// The serial driver's FOSSIL path against the simulated int 14h driver, and
// the line bridged to TCP for the interactive run.
#include "comm/com.h"
#include "door/door.h"
#include "platform/sim/serial.h"
#include "platform/sim/sim.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// One int 14h call cut down to AX (function in AH, argument in AL) and BX. A FOSSIL call names its
// port in DX, which is not kept, so equal calls may be for different ports; the tests settle that
// through SimFossilPeek.
struct Int14Call {
    uint16_t ax, bx;
    bool operator==(const Int14Call& o) const { return ax == o.ax && bx == o.bx; }
};

// GoogleTest finds this by argument-dependent lookup, so a failed vector comparison lists the
// registers in hex.
void PrintTo(const Int14Call& c, std::ostream* os) {
    *os << std::hex << "AX=" << c.ax << " BX=" << c.bx;
}

// Keeps the order of the trace, so a comparison with the result checks the sequence as well as the
// calls themselves.
std::vector<Int14Call> Int14Calls() {
    int n = 0;
    const SimTraceEntry* t = SimTrace(&n);
    std::vector<Int14Call> calls;
    for (int i = 0; i < n; ++i)
        if (t[i].kind == 'I' && t[i].number == 0x14)
            calls.push_back(Int14Call{(uint16_t)t[i].value, (uint16_t)t[i].bx});
    return calls;
}

// Any entry that is not an interrupt counts as a port access; each comparison adds 0 or 1.
int PortAccesses() {
    int n = 0, ports = 0;
    const SimTraceEntry* t = SimTrace(&n);
    for (int i = 0; i < n; ++i) ports += t[i].kind != 'I';
    return ports;
}

class ComFossilTest : public ::testing::Test {
protected:
    // The rate must not be 0, which means local mode. The table tests also call this themselves,
    // so that each case starts from a fresh machine.
    void SetUp() override {
        SimReset();
        ProgramReset();
        DoorContext.baudRate = 19200;
        DoorContext.comPort = 2;
    }
    void TearDown() override { SimTraceEnable(false); }

    // Starts a new window: calls made before it no longer show up in Int14Calls or PortAccesses.
    void StartTrace() {
        SimTraceClear();
        SimTraceEnable(true);
    }

    // The order matters: detection looks behind the int 14h vector, so the driver has to be
    // installed first, and ComOpen comes after detection has settled which path is used.
    void OpenWithFossil() {
        SimFossilInstall();
        ComDetectFossil();
        ComOpen(2);
    }
};

TEST_F(ComFossilTest, DetectedOnlyByTheSignatureBehindTheVectorAndWithoutACall) {
    // The word belongs at the handler's offset + 6 in the handler's own segment. F100:0100 gives
    // 0106h; F200:FFFC gives 10002h, which wraps to 0002h without moving into the next segment.
    const struct { const char* name; uint32_t vector; uint16_t offsetOfWord; uint16_t word; int16_t fossil; } cases[] = {
        {"signature", 0xF1000100u, 0x0106, 0x1954, 1},
        {"other word", 0xF1000100u, 0x0106, 0x1955, 0},
        {"byte-swapped", 0xF1000100u, 0x0106, 0x5419, 0},
        {"offset + 6 wraps in the segment", 0xF200FFFCu, 0x0002, 0x1954, 1},
        {"signature at the offset itself", 0xF1000100u, 0x0100, 0x1954, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        VectorSet(0x14, c.vector);
        FarWrite16((uint16_t)(c.vector >> 16), c.offsetOfWord, c.word);
        StartTrace();
        ComDetectFossil();
        EXPECT_EQ(c.fossil, ComPortState.fossil);
        EXPECT_TRUE(Int14Calls().empty());
    }
    // With nothing planted, the vector as the reset leaves it must not pass for a FOSSIL driver.
    SetUp();
    ComDetectFossil();
    EXPECT_EQ(0, ComPortState.fossil);
}

TEST_F(ComFossilTest, OpenInitialisesWithFlowControlAndCloseDeinitialises) {
    SimFossilInstall();
    ComDetectFossil();
    StartTrace();
    ComOpen(2);
    // AH=04h initialises the port, then AH=0Fh sets flow control with AL=03h, the value the driver
    // reports below.
    EXPECT_EQ((std::vector<Int14Call>{{0x0400, 0x0000}, {0x0F03, 0x0000}}), Int14Calls());
    EXPECT_EQ(1, SimFossilPeek(2).initCalls);
    EXPECT_EQ(0x03, SimFossilPeek(2).flowControl);
    EXPECT_EQ(1, ComPortState.open);

    StartTrace();
    // The port is already open, so a second open must not initialise it again; line and FIFO
    // settings make no driver call either.
    ComOpen(2);
    ComSetLine(7, 1, 2);
    ComSetFifo(14);
    EXPECT_TRUE(Int14Calls().empty());

    ComClose();
    ComClose();
    // The trace still runs from before the repeated open, so this single 05h call also shows that
    // the second close did nothing.
    EXPECT_EQ((std::vector<Int14Call>{{0x0500, 0x0000}}), Int14Calls());
    EXPECT_EQ(1, SimFossilPeek(2).deinitCalls);
    EXPECT_EQ(0, ComPortState.open);
    EXPECT_EQ(0, PortAccesses());
}

// A FOSSIL driver may serve ports past COM4 (a multi-port board): the door
// initialises any port from 1 up as port - 1, and only port 0 and below
// stay closed.
TEST_F(ComFossilTest, PortsFromOneUpAreInitialisedAsPortMinusOne) {
    const struct { int16_t port; std::vector<Int14Call> calls; } cases[] = {
        {0, {}},
        {-3, {}},
        {5, {{0x0400, 0x0000}, {0x0F03, 0x0000}, {0x0003, 0x0000}}},
        {6, {{0x0400, 0x0000}, {0x0F03, 0x0000}, {0x0003, 0x0000}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port);
        SetUp();
        DoorContext.comPort = c.port;
        SimFossilInstall();
        SimFossilMapPort(4, 1);
        ComDetectFossil();
        StartTrace();
        ComOpen(c.port);
        ComSetParams(19200, 8, 0, 1);
        EXPECT_EQ(c.calls, Int14Calls());
        EXPECT_EQ(c.calls.empty() ? 0 : 1, ComPortState.open);
        // The driver's port 4 is on line 1: only port 5 reaches it.
        EXPECT_EQ(c.port == 5 ? 1 : 0, SimFossilPeek(1).initCalls);
        EXPECT_EQ(c.port == 5 ? 0x03 : 0, SimFossilPeek(1).rateCode);
    }
}

TEST_F(ComFossilTest, RateCodesAndNoCallForRatesOutsideTheTable) {
    // The top three bits of a code select the rate and the low five, 03h, mean 8N1: 2400 is 101
    // 00011, or A3h. For 19200 and 38400 FOSSIL uses 000 and 001. A code of -1 means that no call
    // is expected.
    const struct { int32_t rate; int code; } cases[] = {
        {300, 0x43}, {1200, 0x83}, {2400, 0xA3}, {4800, 0xC3}, {9600, 0xE3}, {19200, 0x03},
        {38400, 0x23}, {57600, -1}, {115200, -1}, {14400, -1}, {0, -1},
    };
    OpenWithFossil();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        StartTrace();
        ComSetParams(c.rate, 8, 0, 1);
        std::vector<Int14Call> expected;
        if (c.code >= 0) expected.push_back(Int14Call{(uint16_t)c.code, 0});
        EXPECT_EQ(expected, Int14Calls());
    }
}

TEST_F(ComFossilTest, BytesStatusAndDtrGoThroughTheDriverOnly) {
    OpenWithFossil();
    ComSetParams(38400, 8, 0, 1);
    StartTrace();
    std::string all;
    // Starts at 1 because ComSendString stops at a NUL. XON and XOFF are among the 255 values and
    // must cross unchanged both ways.
    for (int i = 1; i < 256; ++i) all += (char)i;
    ComSendString(all.c_str());
    EXPECT_EQ(all, SimLineSent(2));

    EXPECT_EQ(0, ComCharReady());
    SimLineSend(2, all);
    std::string received;
    // The poll limit turns a lost byte into a failure instead of a hang. ComCharReady is asked
    // first because ComReceiveByte returns 0 when nothing comes, just as it would for a NUL.
    for (int polls = 0; polls < 100000 && received.size() < all.size(); ++polls)
        if (ComCharReady()) received += (char)ComReceiveByte();
    EXPECT_EQ(all, received);
    EXPECT_EQ(0, ComReceiveByte());   // nothing on the way: the driver's time-out

    EXPECT_EQ(1, ComCarrier());
    SimLineSetCarrier(2, false);
    EXPECT_EQ(0, ComCarrier());
    ComSetDTR(0);
    EXPECT_FALSE(SimFossilPeek(2).dtr);
    ComSetDTR(1);
    EXPECT_TRUE(SimFossilPeek(2).dtr);
    EXPECT_EQ(0, PortAccesses());
}

// A revision 5 driver takes each byte with transmit-without-wait: one call
// a byte, as many as transmit-with-wait took, and a byte flow control held
// a while goes once it may, exactly once.
TEST_F(ComFossilTest, BytesGoWithoutWaitOneCallEachAndOnceWhenHeld) {
    OpenWithFossil();
    StartTrace();
    ComSendString("ab");
    ComSendByteIfCarrier('c');
    EXPECT_EQ((std::vector<Int14Call>{{0x0B61, 0}, {0x0B62, 0}, {0x0300, 0}, {0x0B63, 0}}), Int14Calls());

    SimLineSetCts(2, false);
    const uint64_t held = SimNowUs();
    SimSchedule(held + 5 * 1000000, [](void*) { SimLineSetCts(2, true); }, nullptr);
    ComSendByte('d');
    EXPECT_GE(SimNowUs() - held, 5u * 1000000);
    EXPECT_LT(SimNowUs() - held, 6u * 1000000);
    EXPECT_EQ("abcd", SimLineSent(2));
    EXPECT_EQ(0, ComPortState.lineDead);
    EXPECT_EQ(1, ComCarrier());
}

// A byte the driver still holds after the send budget (a nullmodem's
// hang-up: carrier stays up, CTS low for ever) makes the line dead, as on
// the UART path: no carrier from then on, and nothing sent later waits or
// reaches the driver. Carrier lost while the byte waits ends the wait at
// the next tick, and the line is then simply without carrier.
TEST_F(ComFossilTest, AByteHeldPastTheBudgetMakesTheLineDead) {
    const uint64_t tick = 54925;
    const uint64_t budget = COM_SEND_BUDGET_TICKS * tick;
    // Carrier goes in the end in both, so that a wait without a budget
    // shows as one that lasted until then.
    const struct { const char* name; uint64_t carrierLostAfter, minUs, maxUs; int16_t dead; } cases[] = {
        {"CTS never back", budget + 60 * 1000000, budget - tick, budget + tick, 1},
        {"carrier lost after 10 s", 10 * 1000000, 10 * 1000000, 10 * 1000000 + 2 * tick, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        OpenWithFossil();
        SimLineHangUp(2, SIM_HANGUP_NULLMODEM);
        ComSendByte('a');   // the far end has gone: this one is taken and lost
        SimSchedule(SimNowUs() + c.carrierLostAfter, [](void*) { SimLineSetCarrier(2, false); }, nullptr);
        const uint64_t start = SimNowUs();
        ComSendByte('b');
        EXPECT_GE(SimNowUs() - start, c.minUs);
        EXPECT_LE(SimNowUs() - start, c.maxUs);
        EXPECT_EQ(c.dead, ComPortState.lineDead);
        EXPECT_EQ(0, ComCarrier());
        if (!c.dead) continue;

        StartTrace();
        const uint64_t later = SimNowUs();
        ComSendString("xyz");
        ComSendByteIfCarrier('!');
        ComSendTextIfCarrier("bye\n", 4);
        EXPECT_LT(SimNowUs() - later, tick);
        EXPECT_TRUE(Int14Calls().empty());
    }
}

// The simulated driver's status tells its output as a driver's does: AH
// bit 5 room in the output buffer, bit 6 the buffer empty and the UART
// done. Bytes CTS holds wait in the buffer while it has room (a driver
// without one refuses them) and go once CTS is back; a byte sent after a
// nullmodem hang-up never leaves the UART.
TEST_F(ComFossilTest, TheDriversStatusTellsItsOutputAsItFillsDrainsAndSticks) {
    auto call = [](uint8_t function, uint8_t al) {
        CpuRegs r;
        CpuRegsClear(&r);
        r.eax = RegMake(function, al);
        r.edx = 1;
        CpuInterrupt(0x14, &r);
        return (uint16_t)r.eax;
    };
    auto output = [&] { return (uint8_t)(call(0x03, 0) >> 8) & 0x60; };
    const uint8_t kRoom = 0x20, kEmpty = 0x40;
    for (size_t buffer : {0, 2}) {
        SCOPED_TRACE("output buffer " + std::to_string(buffer));
        SetUp();
        SimFossilSetOutputBuffer(buffer);
        OpenWithFossil();
        EXPECT_EQ(kRoom | kEmpty, output());
        SimLineSetCts(2, false);
        EXPECT_EQ(buffer > 0, call(0x0B, 'a') != 0);
        EXPECT_EQ(buffer > 0 ? kRoom : kRoom | kEmpty, output());
        EXPECT_EQ(buffer > 0, call(0x0B, 'b') != 0);
        EXPECT_EQ(buffer > 0 ? 0 : kRoom | kEmpty, output());
        EXPECT_EQ(0, call(0x0B, 'c'));
        EXPECT_EQ("", SimLineSent(2));
        SimLineSetCts(2, true);
        EXPECT_EQ(kRoom | kEmpty, output());
        EXPECT_EQ(buffer > 0 ? "ab" : "", SimLineSent(2));

        SimLineHangUp(2, SIM_HANGUP_NULLMODEM);
        EXPECT_EQ(1, call(0x0B, 'x'));
        SimAdvanceUs(10 * 1000000);
        EXPECT_EQ(kRoom, output());
        EXPECT_EQ(buffer > 0 ? 1 : 0, call(0x0B, 'y'));
        EXPECT_EQ(buffer > 0 ? "ab" : "", SimLineSent(2));
    }
}

// A driver that does not offer transmit-without-wait (its top function
// below 0Bh, or an initialisation without the signature) is sent to with
// transmit-with-wait, as before.
TEST_F(ComFossilTest, ADriverWithoutTransmitWithoutWaitGetsTransmitWithWait) {
    const struct { const char* name; uint8_t topFunction; bool signature; } cases[] = {
        {"top function 0Ah", 0x0A, true},
        {"top function 0Bh", 0x0B, true},
        {"no signature from the initialisation", 0x1B, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        SimFossilInstall();
        SimFossilSetTopFunction(c.topFunction);
        if (!c.signature) SimFossilMapPort(1, 0);
        ComDetectFossil();
        ComOpen(2);
        StartTrace();
        ComSendString("ab");
        const bool noWait = c.topFunction >= 0x0B && c.signature;
        const uint16_t function = noWait ? 0x0B00 : 0x0100;
        EXPECT_EQ((std::vector<Int14Call>{{(uint16_t)(function | 'a'), 0}, {(uint16_t)(function | 'b'), 0}}),
                  Int14Calls());
        EXPECT_EQ(c.signature ? "ab" : "", SimLineSent(2));
    }
}

// ---- the TCP bridge ------------------------------------------------------

class ComTcpLineTest : public ::testing::Test {
protected:
    // The peer is a real socket, so the machine has to run on real time; TearDown switches it back
    // for the tests that follow.
    void SetUp() override {
        SimReset();
        SimSetRealTime(true);
        ProgramReset();
        DoorContext.baudRate = 115200;
        DoorContext.comPort = 1;
    }
    void TearDown() override {
        // The test sets client to -1 after closing it, so a descriptor is not closed twice.
        if (client >= 0) close(client);
        SimSerialCloseTcp();
        SimSetRealTime(false);
    }

    // Runs the machine (as the door's wait loop does through its key and
    // clock polls) until the condition holds or five seconds pass.
    template <typename F>
    bool PollUntil(F condition) {
        timespec start;
        clock_gettime(CLOCK_MONOTONIC, &start);
        for (;;) {
            SimPoll();
            if (condition()) return true;
            timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            // Only whole seconds are compared, so the limit falls between 5 and 6 s: a start at
            // 10.9 gives up at 16.0, after 5.1 s.
            if (now.tv_sec - start.tv_sec > 5) return false;
            usleep(500);
        }
    }

    int client = -1;
};

TEST_F(ComTcpLineTest, ClientIsTheCallerAndCarrierFollowsTheConnection) {
    // Port 0 lets the system pick a free port, which is read back for the client.
    ASSERT_TRUE(SimSerialListenTcp(0));
    int port = SimSerialTcpPort();
    ASSERT_GT(port, 0);
    ComDetectFossil();
    ComOpen(1);
    ComSetParams(115200, 8, 0, 1);
    EXPECT_EQ(0, ComCarrier());

    client = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons((uint16_t)port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, connect(client, (sockaddr*)&address, sizeof address));
    // connect can return before the simulated machine has taken the connection, so carrier is
    // polled for, not read once.
    EXPECT_TRUE(PollUntil([] { return ComCarrier() == 1; }));

    // The third byte is XOFF: it must pause output and stay out of what the door reads.
    ASSERT_EQ(3, send(client, "hi\x13", 3, 0));
    std::string received;
    EXPECT_TRUE(PollUntil([&] {
        while (ComCharReady()) received += (char)ComReceiveByte();
        return received == "hi";
    }));
    EXPECT_TRUE(PollUntil([] { return ComPortState.transmitPaused == 1; }));
    ASSERT_EQ(1, send(client, "\x11", 1, 0));
    EXPECT_TRUE(PollUntil([] { return ComPortState.transmitPaused == 0; }));

    ComSendString("ok");
    // A recv that blocked for long would keep SimPoll from running and moving the answer to the
    // socket. After 2 ms without data it returns -1, which adds nothing.
    timeval wait = {0, 2000};
    setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    std::string answer;
    EXPECT_TRUE(PollUntil([&] {
        char buffer[16];
        ssize_t n = recv(client, buffer, sizeof buffer, 0);
        if (n > 0) answer.append(buffer, (size_t)n);
        return answer == "ok";
    }));

    close(client);
    client = -1;
    EXPECT_TRUE(PollUntil([] { return ComCarrier() == 0; }));
}

}  // namespace
