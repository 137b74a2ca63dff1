// ECHOPOLL.EXE: the least a program can do to echo a caller's key, for the
// echo-latency figure of make bench. Polls COM1's UART at 115200 bit/s
// with no interrupts: after a second, sends "ECHO-READY", then sends back each byte as it
// arrives, until a 'q' or 30 seconds.
#include "platform/multitask.h"
#include "platform/platform.h"
#include "platform/stream.h"
#include "platform/uartregs.h"
#include "tests/dosbox/tools/polledcom.h"

void ProgramReset() {
    StreamReset();
    MultitaskReset();
}

int ProgramMain(int, char**) {
    PolledComOpen(0xC1);
    DelayMs(1000);   // DOSBox takes the caller's connection at its next look
    PolledComSendText("ECHO-READY");
    uint32_t start = BiosTicks();
    while (BiosTicks() - start < 546) {
        if (!(PortIn(kPolledComBase + UART_LSR) & LSR_DATA_READY)) continue;
        uint8_t c = PortIn(kPolledComBase + UART_DATA);
        PolledComSend(c);
        if (c == 'q') break;
    }
    PolledComDrain();
    DelayMs(200);
    return 0;
}
