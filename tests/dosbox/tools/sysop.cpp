// SYSOP.EXE: the sysop at the console, for the DOSBox tests of whole calls.
// Stays resident and serves a polled UART on COM2 from the timer tick
// (int 1Ch), so a test can press keys and read the local screen while a
// program runs. Requests, one at a time, each answered before the next:
//   'P'            -> 'p'                      (are you there)
//   'K' ascii scan -> 'k' and 0, or 1 when the BIOS key buffer was full
//   'S'            -> 'S', the 4000 bytes of text page 0 at B800h, then the
//                     cursor's row and column (0-based)
// The tick handler never waits for a request; a request's bytes may come
// over several ticks. Before it goes resident the tool waits for the test:
// it answers 'P' and stays until 'G' (answered 'g'), so that the test can
// connect the caller's line first and the program after it loses nothing.
#include "platform/multitask.h"
#include "platform/stream.h"
#include "platform/platform.h"
#include "platform/uartregs.h"
#include "tests/dosbox/tools/resident.h"


namespace {

const uint16_t kBase = 0x2F8;

uint8_t request[3];
int requestLength;

void Send(uint8_t b) {
    while (!(PortIn(kBase + UART_LSR) & LSR_THR_EMPTY)) {}
    PortOut(kBase + UART_DATA, b);
}

int RequestSize(uint8_t first) { return first == 'K' ? 3 : 1; }

void StuffKey(uint8_t ascii, uint8_t scan) {
    CpuRegs r;
    CpuRegsClear(&r);
    r.eax = 0x0500;
    r.ecx = RegMake(scan, ascii);
    CpuInterrupt(0x16, &r);
    Send('k');
    Send(RegLow(r.eax) ? 1 : 0);
}

void SendScreen() {
    Send('S');
    for (uint16_t i = 0; i < 4000; ++i) Send(FarRead8(0xB800, i));
    Send(FarRead8(0x40, 0x51));
    Send(FarRead8(0x40, 0x50));
}

void Serve() {
    switch (request[0]) {
    case 'P': Send('p'); break;
    case 'K': StuffKey(request[1], request[2]); break;
    case 'S': SendScreen(); break;
    default: break;   // noise on the line: dropped
    }
}

void Tick() {
    while (PortIn(kBase + UART_LSR) & LSR_DATA_READY) {
        request[requestLength++] = PortIn(kBase + UART_DATA);
        if (requestLength == RequestSize(request[0])) {
            Serve();
            requestLength = 0;
        }
    }
}

void OpenPort() {
    PortOut(kBase + UART_IER, 0);
    PortOut(kBase + UART_LCR, LCR_DIVISOR_LATCH);
    PortOut(kBase + UART_DATA, 1);
    PortOut(kBase + UART_IER, 0);
    PortOut(kBase + UART_LCR, 0x03);
    PortOut(kBase + UART_IIR, FCR_ENABLE | FCR_CLEAR_RX | FCR_CLEAR_TX);
    PortOut(kBase + UART_MCR, MCR_DTR | MCR_RTS);
    while (PortIn(kBase + UART_LSR) & LSR_DATA_READY) PortIn(kBase + UART_DATA);
}

}  // namespace

// Until the test says go.
void WaitForGo() {
    for (;;) {
        if (!(PortIn(kBase + UART_LSR) & LSR_DATA_READY)) {
            CpuHalt();
            continue;
        }
        uint8_t b = PortIn(kBase + UART_DATA);
        if (b == 'P') Send('p');
        if (b == 'G') break;
    }
    Send('g');
}

void ProgramReset() {
    StreamReset();
    MultitaskReset();
}

int ProgramMain(int, char**) {
    OpenPort();
    WaitForGo();
    IrqSetBody(Tick);
    VectorSet(0x1C, IrqEntryAddress());
    StayResidentWhole();
    return 1;
}
