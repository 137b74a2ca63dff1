// SERBENCH.EXE CONFIG: serial throughput of the door kit. Starts like the
// door (DoorStart with the configuration and the caller's drop file), then
//   1. sends text through DoorPuts (local screen and line, as every door
//      character goes),
//   2. sends as many bytes straight through ComSendByte,
//   3. sends "RECV-READY" and takes what the caller sends back: letters A
//      to Z over and over, until RECEIVE_BYTES came or the line was quiet
//      for five seconds.
// Prints "name value" lines: bytes on the line and the time of each send
// (the transmitter emptied before the clock stops), and for the receive
// the bytes taken, the breaks in the sequence and the time from the first
// byte to the last. Times are in clocks of the timer chip (1,193,182 a
// second): counter 0 runs in mode 2 meanwhile, so that its count falls
// evenly once a tick and can be read between the ticks.
#include "comm/com.h"
#include "door/door.h"
#include "platform/platform.h"
#include "platform/stream.h"
#include "terminal/output.h"

namespace {

enum { SEND_LINES = 750, RECEIVE_BYTES = 30000, QUIET_TICKS = 91, LSR = 5, LSR_EMPTY = 0x40 };

// 78 characters and a line feed, which goes out as LF CR: 80 on the line.
const char kLine[] = "The door's own line of text, as a roster or a menu sends it to the caller.....\n";
static_assert(sizeof kLine - 1 == 79, "79 characters a line");

void TimerMode(uint8_t command) {
    CpuDisableInterrupts();
    PortOut(0x43, command);
    PortOut(0x40, 0);
    PortOut(0x40, 0);
    CpuEnableInterrupts();
}

struct Instant {
    uint32_t ticks;
    uint16_t count;
};

Instant Now() {
    Instant t;
    do {
        t.ticks = BiosTicks();
        CpuDisableInterrupts();
        PortOut(0x43, 0x00);   // latch counter 0
        uint8_t low = PortIn(0x40);
        t.count = (uint16_t)(low | PortIn(0x40) << 8);
        CpuEnableInterrupts();
    } while (BiosTicks() != t.ticks);
    return t;
}

uint32_t ClocksSince(const Instant& start) {
    Instant now = Now();
    return (now.ticks - start.ticks) * 65536u + start.count - now.count;
}

void WaitTransmitterEmpty() {
    if (ComPortState.fossil || !ComPortState.open) return;
    uint32_t start = BiosTicks();
    while (!(PortIn((uint16_t)(ComPortState.basePort + LSR)) & LSR_EMPTY) && BiosTicks() - start < 18) {}
}

uint32_t SendThroughDoor() {
    Instant start = Now();
    for (int i = 0; i < SEND_LINES; ++i) DoorPuts(kLine);
    WaitTransmitterEmpty();
    return ClocksSince(start);
}

uint32_t SendRaw() {
    Instant start = Now();
    for (int i = 0; i < SEND_LINES; ++i)
        for (const char* p = kLine; *p; ++p) {
            ComSendByte((uint8_t)*p);
            if (*p == '\n') ComSendByte('\r');
        }
    WaitTransmitterEmpty();
    return ClocksSince(start);
}

void Receive() {
    int32_t taken = 0, breaks = 0;
    uint8_t expected = 'A';
    uint32_t last = BiosTicks(), clocks = 0;
    Instant first = Now();
    while (taken < RECEIVE_BYTES && BiosTicks() - last < QUIET_TICKS) {
        if (!ComCharReady()) continue;
        int16_t c = ComReceiveByte();
        if (c < 0) continue;
        last = BiosTicks();
        if (!taken) first = Now();
        clocks = ClocksSince(first);
        ++taken;
        if ((uint8_t)c != expected) ++breaks;
        expected = (uint8_t)((uint8_t)c == 'Z' ? 'A' : c + 1);
    }
    ConPrintf("receive-bytes %ld\r\nreceive-breaks %ld\r\nreceive-clocks %lu\r\n", (long)taken, (long)breaks,
              (unsigned long)clocks);
}

}  // namespace

void ProgramReset() { KitReset(); }

int ProgramMain(int argc, char** argv) {
    DoorStart(argc, argv);
    ConPrintf("fossil %d\r\nrate %ld\r\n", ComPortState.fossil,
              (long)(DoorContext.lockedBaudRate ? DoorContext.lockedBaudRate : DoorContext.baudRate));
    TimerMode(0x34);
    uint32_t doorClocks = SendThroughDoor();
    uint32_t rawClocks = SendRaw();
    ConPrintf("send-bytes %ld\r\ndoor-clocks %lu\r\nraw-clocks %lu\r\n", (long)SEND_LINES * 80,
              (unsigned long)doorClocks, (unsigned long)rawClocks);
    DoorPuts("\nRECV-READY\n");
    Receive();
    TimerMode(0x36);
    return 0;
}
