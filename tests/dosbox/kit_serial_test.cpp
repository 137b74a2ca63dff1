// The door's own serial driver on an emulated 16550 (DOSBox has no FOSSIL):
// KITCOM.EXE starts the door from a drop file, so the door picks the rate
// and programs the port itself, then exchanges bytes with the caller on
// the TCP nullmodem.
#include "tests/support/dosbox_harness.h"
#include "tests/dosbox/kit_support.h"

#include "comm/com.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

namespace {

std::string AllValues() {
    std::string all;
    for (int value = 0; value < 256; ++value) all += (char)value;
    return all;
}

std::string Without(std::string bytes, std::initializer_list<char> dropped) {
    for (char c : dropped) bytes.erase(std::remove(bytes.begin(), bytes.end(), c), bytes.end());
    return bytes;
}

// The rate the door must have programmed: the drop file's, or configuration
// line 5's when that locks the port.
struct Line {
    const char* name;
    long dropRate;
    long lockedRate;
    const char* settings;   // what KITCOM.EXE read back from the UART
};

const Line kLines[] = {
    {"115200", 115200, 0, "divisor 1 line 03"},
    {"2400 locked at 19200", 2400, 19200, "divisor 6 line 03"},
};

dosbox::RunSpec KitCom(const char* mode, const Line& line) {
    dosbox::RunSpec plan;
    plan.program = "KITCOM.EXE";
    plan.commandLine = std::string(mode) + " NODE.CFG";
    kit::Call call;
    call.colour = false;
    call.rate = line.dropRate;
    call.lockedRate = line.lockedRate;
    kit::AddCall(call, &plan);
    plan.withCaller = true;
    plan.timeLimitSeconds = 30;
    return plan;
}

// Every byte value out; every value in but XON and XOFF, which the driver
// takes as flow control, and with flow control off all 256 of them.
TEST(DosboxKitSerial, EveryByteValueTravelsBothWays) {
    struct Case {
        const char* mode;
        const Line& line;
        std::string expectedIn;
    } cases[] = {
        {"ALL", kLines[0], Without(AllValues(), {COM_XON, COM_XOFF})},
        {"RAW", kLines[0], AllValues()},
        {"ALL", kLines[1], Without(AllValues(), {COM_XON, COM_XOFF})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " at " + c.line.name);
        dosbox::RunSpec plan = KitCom(c.mode, c.line);
        plan.caller = {{"\r\nSEND\r\n", AllValues()}};
        dosbox::RunResult r = dosbox::Run(plan);
        ASSERT_RAN(r);
        ASSERT_EQ(0, r.exitCode) << r.Describe();
        EXPECT_EQ(AllValues() + "\r\nSEND\r\n", r.received);
        EXPECT_EQ(c.expectedIn, r.files["RECV.DAT"]);
        EXPECT_EQ(std::vector<std::string>({c.line.settings, "received " + std::to_string(c.expectedIn.size())}),
                  r.OutputLines());
    }
}

// 1000 bytes arrive while the door writes 50 lines and reads nothing: the
// interrupt-driven ring keeps every one of them, in order, across its end
// (300 bytes taken before), and the output goes out whole meanwhile.
TEST(DosboxKitSerial, ABurstReceivedWhileTheDoorIsBusyWritingLosesNothing) {
    std::string first, burst;
    for (int i = 0; first.size() < 300; ++i) first += (char)('a' + i % 26);
    for (int i = 0; burst.size() < 1000; ++i) {
        char c = (char)(i * 37 + i / 256);
        if (c != COM_XON && c != COM_XOFF) burst += c;
    }
    std::string lines;
    for (int line = 0; line < 50; ++line) {
        char text[100];
        snprintf(text, sizeof text, "%02d the door is busy writing this line while the caller's bytes come in.\n\r",
                 line);
        lines += text;
    }
    for (const Line& line : kLines) {
        SCOPED_TRACE(line.name);
        dosbox::RunSpec plan = KitCom("BURST", line);
        plan.caller = {{"HI\n\r", first}, {"GO\n\r", burst}};
        dosbox::RunResult r = dosbox::Run(plan);
        ASSERT_RAN(r);
        ASSERT_EQ(0, r.exitCode) << r.Describe();
        EXPECT_EQ("HI\n\rGO\n\r" + lines + "DONE\n\r", r.received);
        EXPECT_EQ(first.size() + burst.size(), r.files["RECV.DAT"].size());
        EXPECT_TRUE(first + burst == r.files["RECV.DAT"]) << "the received bytes differ from what was sent";
        // The burst came in while the door wrote: all of it is in the ring
        // then, but for what the UART's FIFO holds below its trigger level
        // of 14 (DOSBox raises no character time-out for those).
        std::vector<std::string> out = r.OutputLines();
        ASSERT_EQ(3u, out.size()) << r.Describe();
        EXPECT_EQ(line.settings, out[0]);
        int waiting = -1;
        EXPECT_EQ(1, sscanf(out[1].c_str(), "waiting %d", &waiting)) << out[1];
        EXPECT_GE(waiting, 1000 - 13);
        EXPECT_EQ("received 1300", out[2]);
    }
}

}  // namespace
