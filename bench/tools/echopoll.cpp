// ECHOPOLL.EXE: the least a program can do to echo a caller's key, for the
// echo-latency figure of make bench. Polls COM1's UART at 115200 bit/s
// with no interrupts: after a second, sends "ECHO-READY", then sends back each byte as it
// arrives, until a 'q' or 30 seconds.
#include "platform/multitask.h"
#include "platform/platform.h"
#include "platform/stream.h"

namespace {

const uint16_t kBase = 0x3F8;
enum { DATA = 0, IER = 1, FCR = 2, LCR = 3, MCR = 4, LSR = 5 };
enum { LSR_READY = 0x01, LSR_THR_EMPTY = 0x20, LSR_IDLE = 0x40 };

void Send(uint8_t c) {
    while (!(PortIn(kBase + LSR) & LSR_THR_EMPTY)) {
    }
    PortOut(kBase + DATA, c);
}

}  // namespace

void ProgramReset() {
    StreamReset();
    MultitaskReset();
}

int ProgramMain(int, char**) {
    PortOut(kBase + IER, 0);
    PortOut(kBase + LCR, 0x80);
    PortOut(kBase + DATA, 1);
    PortOut(kBase + IER, 0);
    PortOut(kBase + LCR, 0x03);
    PortOut(kBase + FCR, 0xC1);
    PortOut(kBase + MCR, 0x0B);
    DelayMs(1000);   // DOSBox takes the caller's connection at its next look
    for (const char* p = "ECHO-READY"; *p; ++p) Send((uint8_t)*p);
    uint32_t start = BiosTicks();
    while (BiosTicks() - start < 546) {
        if (!(PortIn(kBase + LSR) & LSR_READY)) continue;
        uint8_t c = PortIn(kBase + DATA);
        Send(c);
        if (c == 'q') break;
    }
    while (!(PortIn(kBase + LSR) & LSR_IDLE)) {
    }
    DelayMs(200);
    return 0;
}
