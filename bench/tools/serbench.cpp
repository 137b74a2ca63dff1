// SERBENCH.EXE CONFIG: serial throughput of the door kit. Starts like the
// door (DoorStart with the configuration and the caller's drop file), then
//   1. sends text through DoorPuts (local screen and line, as every door
//      character goes),
//   2. sends as many bytes straight through ComSendByte,
//   3. sends "RECV-READY" and takes what the caller sends back: letters A
//      to Z over and over, until RECEIVE_BYTES came or the line was quiet
//      for five seconds.
// Prints "name value" lines: bytes on the line and BIOS ticks for each
// send (the transmitter emptied before the clock stops), and for the
// receive the bytes taken, the breaks in the sequence and the ticks from
// the first byte to the last.
#include "comm/com.h"
#include "door/door.h"
#include "doorway/entry.h"
#include "platform/platform.h"
#include "platform/stream.h"
#include "terminal/output.h"

namespace {

enum { SEND_LINES = 750, RECEIVE_BYTES = 30000, QUIET_TICKS = 91, LSR = 5, LSR_EMPTY = 0x40 };

// 78 characters and a line feed, which goes out as LF CR: 80 on the line.
const char kLine[] = "The door's own line of text, as a roster or a menu sends it to the caller.....\n";
static_assert(sizeof kLine - 1 == 79, "79 characters a line");

void WaitTransmitterEmpty() {
    if (ComPortState.fossil || !ComPortState.open) return;
    uint32_t start = BiosTicks();
    while (!(PortIn((uint16_t)(ComPortState.basePort + LSR)) & LSR_EMPTY) && BiosTicks() - start < 18) {}
}

uint32_t SendThroughDoor() {
    uint32_t start = BiosTicks();
    for (int i = 0; i < SEND_LINES; ++i) DoorPuts(kLine);
    WaitTransmitterEmpty();
    return BiosTicks() - start;
}

uint32_t SendRaw() {
    uint32_t start = BiosTicks();
    for (int i = 0; i < SEND_LINES; ++i)
        for (const char* p = kLine; *p; ++p) {
            ComSendByte((uint8_t)*p);
            if (*p == '\n') ComSendByte('\r');
        }
    WaitTransmitterEmpty();
    return BiosTicks() - start;
}

void Receive() {
    int32_t taken = 0, breaks = 0;
    uint8_t expected = 'A';
    uint32_t first = 0, last = BiosTicks();
    while (taken < RECEIVE_BYTES && BiosTicks() - last < QUIET_TICKS) {
        if (!ComCharReady()) continue;
        int16_t c = ComReceiveByte();
        if (c < 0) continue;
        last = BiosTicks();
        if (!taken) first = last;
        ++taken;
        if ((uint8_t)c != expected) ++breaks;
        expected = (uint8_t)((uint8_t)c == 'Z' ? 'A' : c + 1);
    }
    ConPrintf("receive-bytes %ld\r\nreceive-breaks %ld\r\nreceive-ticks %lu\r\n", (long)taken, (long)breaks,
              (unsigned long)(taken ? last - first : 0));
}

}  // namespace

int DoorwayMain(int argc, char** argv) {
    DoorStart(argc, argv);
    ConPrintf("fossil %d\r\nrate %ld\r\n", ComPortState.fossil,
              (long)(DoorContext.lockedBaudRate ? DoorContext.lockedBaudRate : DoorContext.baudRate));
    uint32_t doorTicks = SendThroughDoor();
    uint32_t rawTicks = SendRaw();
    ConPrintf("send-bytes %ld\r\ndoor-ticks %lu\r\nraw-ticks %lu\r\n", (long)SEND_LINES * 80,
              (unsigned long)doorTicks, (unsigned long)rawTicks);
    DoorPuts("\nRECV-READY\n");
    Receive();
    return 0;
}
