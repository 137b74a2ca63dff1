// COMECHO.EXE: a polled UART on COM1 for the harness's own test. Sends
// "HELLO" and a byte FFh, reads one line from the caller (up to CR, for at
// most five seconds), prints it in hex on standard output, answers "BYE".
#include "platform/multitask.h"
#include "platform/platform.h"
#include "platform/stream.h"

namespace {

const uint16_t kBase = 0x3F8;
enum { THR = 0, DLL = 0, DLM = 1, IER = 1, FCR = 2, LCR = 3, MCR = 4, LSR = 5 };

void Send(const char* text, int n) {
    for (int i = 0; i < n; ++i) {
        while (!(PortIn(kBase + LSR) & 0x20)) {}
        PortOut(kBase + THR, (uint8_t)text[i]);
    }
}

}  // namespace

void ProgramReset() {
    StreamReset();
    MultitaskReset();
}

int ProgramMain(int, char**) {
    PortOut(kBase + IER, 0);
    PortOut(kBase + LCR, 0x80);
    PortOut(kBase + DLL, 1);
    PortOut(kBase + DLM, 0);
    PortOut(kBase + LCR, 0x03);
    PortOut(kBase + FCR, 0);
    PortOut(kBase + MCR, 0x0B);
    Send("HELLO\xFF\r\n", 8);
    char line[64];
    int n = 0;
    uint32_t start = BiosTicks();
    while (n < (int)sizeof line && BiosTicks() - start < 91) {
        if (!(PortIn(kBase + LSR) & 0x01)) continue;
        char c = (char)PortIn(kBase + THR);
        if (c == '\r') break;
        line[n++] = c;
    }
    ConPrintf("got");
    for (int i = 0; i < n; ++i) ConPrintf(" %02x", (unsigned)(uint8_t)line[i]);
    ConPrintf("\n");
    Send("BYE\r\n", 5);
    // DOSBox gathers sent bytes for a moment before they go out on TCP,
    // and drops what is still gathered when it ends.
    while (!(PortIn(kBase + LSR) & 0x40)) {}
    DelayMs(100);
    return n ? 0 : 3;
}
