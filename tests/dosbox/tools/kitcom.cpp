// KITCOM.EXE MODE CONFIG: door start-up from CONFIG and its drop file (the
// port opened and programmed by the door itself), then a serial exchange
// with the caller through the door's own driver. Prints the divisor and the
// line settings the port was left with, and writes what it received to
// RECV.DAT. Modes:
//   ALL    sends every byte value 0 to 255 and "\r\nSEND\r\n", then
//          receives until 256 bytes came or the line went quiet;
//   RAW    the same with XON/XOFF flow control off;
//   BURST  sends "HI\n" and takes 300 bytes (so that the burst runs past
//          the end of the ring), sends "GO\n", then writes 50 lines of door
//          output while the caller's burst comes in unread, then "DONE\n",
//          prints how many bytes wait unread, then collects 1000.
#include "comm/com.h"
#include "door/door.h"
#include "platform/platform.h"
#include "platform/stream.h"
#include "terminal/output.h"

namespace {

uint8_t received[1300];

enum { LCR = 3, DLAB = 0x80, QUIET_TICKS = 55 };

void PrintPortSettings() {
    uint16_t base = ComPortState.basePort;
    CpuDisableInterrupts();
    uint8_t line = PortIn(base + LCR);
    PortOut(base + LCR, line | DLAB);
    uint16_t divisor = (uint16_t)(PortIn(base) | (PortIn(base + 1) << 8));
    PortOut(base + LCR, line);
    CpuEnableInterrupts();
    ConPrintf("divisor %u line %02x\n", (unsigned)divisor, (unsigned)line);
}

// Stores from received[n] on until it holds count bytes, or none came for
// about three seconds; returns how many it holds.
int Receive(int n, int count) {
    uint32_t last = BiosTicks();
    while (n < count && BiosTicks() - last < QUIET_TICKS) {
        if (!ComCharReady()) continue;
        received[n++] = (uint8_t)ComReceiveByte();
        last = BiosTicks();
    }
    return n;
}

void SendAllValues() {
    for (int value = 0; value < 256; ++value) ComSendByte((uint8_t)value);
    ComSendString("\r\nSEND\r\n");
}

void BusyWriting() {
    DoorPuts("GO\n");
    for (int line = 0; line < 50; ++line)
        DoorPrintf("%02d the door is busy writing this line while the caller's bytes come in.\n", line);
    DoorPuts("DONE\n");
}

}  // namespace

void ProgramReset() { KitReset(); }

int ProgramMain(int argc, char** argv) {
    if (argc < 3) return 2;
    char* doorArgv[] = {argv[0], argv[2]};
    DoorStart(2, doorArgv);
    PrintPortSettings();
    int n;
    if (!strcmp(argv[1], "BURST")) {
        DoorPuts("HI\n");
        n = Receive(0, 300);
        BusyWriting();
        // Unread bytes in the ring: what came in while the door was writing.
        ConPrintf("waiting %u\n", (unsigned)((ComPortState.ringHead - ComPortState.ringTail) & (COM_RING_SIZE - 1)));
        n = Receive(n, n + 1000);
    } else {
        if (!strcmp(argv[1], "RAW")) ComPortState.xonFlow = 0;
        SendAllValues();
        n = Receive(0, 256);
    }
    ConPrintf("received %d\n", n);
    Stream* out = StreamOpen("RECV.DAT", "wb", SHARE_DENY_NONE);
    if (!out) return 3;
    StreamWrite(received, 1, (uint16_t)n, out);
    StreamClose(out);
    return 0;
}
