// ECHOPOLL.EXE: the least a program can do to echo a caller's key, for the
// echo-latency figure of make bench. Polls COM1's UART at 115200 bit/s
// with no interrupts: after a second, sends "ECHO-READY", then sends back each byte as it
// arrives, until a 'q' or 30 seconds.
#include "platform/multitask.h"
#include "platform/platform.h"
#include "platform/stream.h"
#include "platform/uartregs.h"

namespace {

const uint16_t kBase = 0x3F8;

void Send(uint8_t c) {
    while (!(PortIn(kBase + UART_LSR) & LSR_THR_EMPTY)) {
    }
    PortOut(kBase + UART_DATA, c);
}

}  // namespace

void ProgramReset() {
    StreamReset();
    MultitaskReset();
}

int ProgramMain(int, char**) {
    PortOut(kBase + UART_IER, 0);
    PortOut(kBase + UART_LCR, LCR_DIVISOR_LATCH);
    PortOut(kBase + UART_DATA, 1);
    PortOut(kBase + UART_IER, 0);
    PortOut(kBase + UART_LCR, 0x03);
    PortOut(kBase + UART_IIR, 0xC1);
    PortOut(kBase + UART_MCR, MCR_DTR | MCR_RTS | MCR_OUT2);
    DelayMs(1000);   // DOSBox takes the caller's connection at its next look
    for (const char* p = "ECHO-READY"; *p; ++p) Send((uint8_t)*p);
    uint32_t start = BiosTicks();
    while (BiosTicks() - start < 546) {
        if (!(PortIn(kBase + UART_LSR) & LSR_DATA_READY)) continue;
        uint8_t c = PortIn(kBase + UART_DATA);
        Send(c);
        if (c == 'q') break;
    }
    while (!(PortIn(kBase + UART_LSR) & LSR_TX_EMPTY)) {
    }
    DelayMs(200);
    return 0;
}
