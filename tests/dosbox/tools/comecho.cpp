// COMECHO.EXE: a polled UART on COM1 for the harness's own test. Sends
// "HELLO" and a byte FFh, reads one line from the caller (up to CR, for at
// most five seconds), prints it in hex on standard output, answers "BYE".
#include "platform/multitask.h"
#include "platform/platform.h"
#include "platform/stream.h"
#include "platform/uartregs.h"
#include "tests/dosbox/tools/polledcom.h"

namespace {

void Send(const char* text, int n) {
    for (int i = 0; i < n; ++i) PolledComSend((uint8_t)text[i]);
}

}  // namespace

void ProgramReset() {
    StreamReset();
    MultitaskReset();
}

int ProgramMain(int, char**) {
    PolledComOpen(0);
    Send("HELLO\xFF\r\n", 8);
    char line[64];
    int n = 0;
    uint32_t start = BiosTicks();
    while (n < (int)sizeof line && BiosTicks() - start < 91) {
        if (!(PortIn(kPolledComBase + UART_LSR) & LSR_DATA_READY)) continue;
        char c = (char)PortIn(kPolledComBase + UART_DATA);
        if (c == '\r') break;
        line[n++] = c;
    }
    ConPrintf("got");
    for (int i = 0; i < n; ++i) ConPrintf(" %02x", (unsigned)(uint8_t)line[i]);
    ConPrintf("\n");
    Send("BYE\r\n", 5);
    PolledComDrain();
    DelayMs(100);
    return n ? 0 : 3;
}
