// The dead-line rule for output the line has taken and not sent, on every
// serial path: the door's UART, a FOSSIL driver that writes straight to its
// UART, and one that keeps held bytes in an output buffer. A wait that only
// looks at carrier (as the key wait and both chats do) must end the call
// once that output has stayed unsent for the send budget, and must not end
// a call whose output is merely slow.
#include "comm/com.h"
#include "door/door.h"
#include "platform/sim/serial.h"
#include "platform/sim/sim.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const uint64_t kTickUs = 54925;
const uint64_t kSecondUs = 1000000;
const uint64_t kBudgetUs = COM_SEND_BUDGET_TICKS * kTickUs;

struct Path {
    const char* name;
    bool fossil;
    size_t outputBuffer;   // the FOSSIL driver's, for bytes CTS holds
};

const Path kPaths[] = {
    {"Uart", false, 0},
    {"Fossil", true, 0},
    {"FossilWithOutputBuffer", true, 512},
};

class OutputWatch : public ::testing::TestWithParam<Path> {
protected:
    void SetUp() override {
        SimReset();
        ProgramReset();
        DoorContext.baudRate = 19200;
        DoorContext.comPort = 1;
        if (GetParam().fossil) {
            SimFossilInstall();
            SimFossilSetOutputBuffer(GetParam().outputBuffer);
        }
        ComDetectFossil();
        ComOpen(1);
        ComSetParams(19200, 8, 0, 1);
        received.clear();
        // The call so far: output that went, and a wait that saw it go.
        ComSendString("Chat mode entered..........\n");
        WaitWhileCarrier(kSecondUs);
        ASSERT_EQ("Chat mode entered..........\n", SimLineSent(1));
    }

    // A wait as the door's: carrier once a pass, and the caller's bytes
    // read as they come. Returns how long the line stayed up.
    uint64_t WaitWhileCarrier(uint64_t limitUs) {
        const uint64_t start = SimNowUs();
        while (SimNowUs() - start < limitUs) {
            if (!ComCarrier()) break;
            while (ComCharReady()) received += (char)ComReceiveByte();
        }
        return SimNowUs() - start;
    }

    std::string received;
};

// After a nullmodem hang-up (carrier stays up) the next byte the door sends
// is taken and never leaves: the sysop's one key in line chat. Nothing more
// is sent, and the wait alone must end the call one budget later.
TEST_P(OutputWatch, AByteTheLineNeverSendsEndsTheWaitAfterTheBudget) {
    SimLineHangUp(1, SIM_HANGUP_NULLMODEM);
    ComSendByte('z');
    const uint64_t lasted = WaitWhileCarrier(3 * kBudgetUs);
    EXPECT_GE(lasted, kBudgetUs - kTickUs);
    EXPECT_LE(lasted, kBudgetUs + 2 * kTickUs);
    EXPECT_EQ(1, ComPortState.lineDead);
}

// A slow line: CTS held for most of a budget while output waits (in the
// driver's buffer, or in the door's own send), then back. The output goes,
// and the line stays up through waits far longer than the budget.
TEST_P(OutputWatch, OutputHeldForLessThanTheBudgetKeepsTheLine) {
    SimLineSetCts(1, false);
    SimSchedule(SimNowUs() + 100 * kSecondUs, [](void*) { SimLineSetCts(1, true); }, nullptr);
    ComSendString("abc");
    EXPECT_GE(WaitWhileCarrier(2 * kBudgetUs), 2 * kBudgetUs);
    EXPECT_EQ("abc", SimLineSent(1).substr(SimLineSent(1).size() - 3));
    EXPECT_EQ(0, ComPortState.lineDead);
}

INSTANTIATE_TEST_SUITE_P(Paths, OutputWatch, ::testing::ValuesIn(kPaths),
                         [](const ::testing::TestParamInfo<Path>& info) { return info.param.name; });

// With a buffering driver the sysop's later keys are taken too, into the
// buffer: they are no sign that the line moves, and the budget runs from
// the first byte the line kept. A caller's byte is such a sign: a caller
// who holds output back (CTS, XOFF) for minutes while he types is there.
class BufferedOutputWatch : public OutputWatch {};

TEST_P(BufferedOutputWatch, LaterKeysDoNotRestartTheBudgetButTheCallersBytesDo) {
    SimLineHangUp(1, SIM_HANGUP_NULLMODEM);
    const uint64_t firstKeyAt = SimNowUs();
    ComSendByte('z');
    for (int key = 1; key <= 3; ++key) {
        ASSERT_GE(WaitWhileCarrier(30 * kSecondUs), 30 * kSecondUs);
        ComSendByte((uint8_t)('z' - key));
    }
    EXPECT_EQ(3u, SimFossilPeek(1).txCount);
    WaitWhileCarrier(3 * kBudgetUs);
    EXPECT_GE(SimNowUs() - firstKeyAt, kBudgetUs - kTickUs);
    EXPECT_LE(SimNowUs() - firstKeyAt, kBudgetUs + 2 * kTickUs);
    EXPECT_EQ(1, ComPortState.lineDead);

    SetUp();
    SimLineSetCts(1, false);
    ComSendString("held");
    const uint64_t start = SimNowUs();
    for (int n = 1; n <= 5; ++n) SimLineSendAt(1, start + n * 60 * kSecondUs, "k");
    const uint64_t lastByteAt = 5 * 60 * kSecondUs;
    const uint64_t lasted2 = WaitWhileCarrier(lastByteAt + 3 * kBudgetUs);
    EXPECT_EQ("kkkkk", received);
    EXPECT_GE(lasted2, lastByteAt + kBudgetUs - kTickUs);
    EXPECT_LE(lasted2, lastByteAt + kBudgetUs + 3 * kTickUs);
    EXPECT_EQ(1, ComPortState.lineDead);
}

INSTANTIATE_TEST_SUITE_P(Paths, BufferedOutputWatch, ::testing::Values(kPaths[2]),
                         [](const ::testing::TestParamInfo<Path>& info) { return info.param.name; });

}  // namespace
