// ANSWER.EXE: what a BBS does before it starts a door on a modem line:
// waits for the modem's RING, answers it (ATA, typed a character a tick, as
// the modem's command reader takes them), waits until carrier is up, lets
// the modem's result line ("CONNECT ...") arrive and purges it from the
// input. Through the FOSSIL driver (int 14h, port 0 or /P:n), or with /U
// on COM1's UART itself, polled, for a door that then runs its own UART
// driver; /D only raises COM1's DTR and RTS (the modem takes no call while
// DTR is down) and ends. Exit code 0 once answered, 1 when no call came
// within 30 seconds.
#include "platform/multitask.h"
#include "platform/platform.h"
#include "platform/stream.h"
#include "tests/dosbox/tools/polledcom.h"

namespace {

uint16_t port;

uint16_t Fossil(uint8_t function, uint8_t al) {
    CpuRegs r;
    CpuRegsClear(&r);
    r.eax = RegMake(function, al);
    r.edx = port;
    CpuInterrupt(0x14, &r);
    return (uint16_t)r.eax;
}

bool uart;   // /U: COM1's UART, polled

bool Carrier() {
    if (uart) return (PortIn(kPolledComBase + UART_MSR) & MSR_CARRIER) != 0;
    return (Fossil(0x03, 0) & 0x0080) != 0;
}

// The modem's next byte, or -1.
int16_t NextByte() {
    if (uart) return (PortIn(kPolledComBase + UART_LSR) & LSR_DATA_READY) ? PortIn(kPolledComBase + UART_DATA) : -1;
    return Fossil(0x0C, 0) == 0xFFFF ? -1 : (int16_t)(Fossil(0x02, 0) & 0xFF);
}

void SendByte(uint8_t c) {
    if (uart)
        PolledComSend(c);
    else
        Fossil(0x01, c);
}

char last[4];   // the last four bytes the modem sent

// Echoes what the modem says to standard output, for the test's report;
// true when a RING has come.
bool Drain() {
    bool ring = false;
    for (int16_t b; (b = NextByte()) >= 0;) {
        char c[2] = {(char)b, 0};
        if (c[0] != '\r') ConPuts(c);
        memmove(last, last + 1, 3);
        last[3] = c[0];
        if (memcmp(last, "RING", 4) == 0) ring = true;
    }
    return ring;
}

void Type(const char* text) {
    for (; *text; ++text) {
        SendByte((uint8_t)*text);
        DelayMs(60);
    }
}

}  // namespace

void ProgramReset() {
    StreamReset();
    MultitaskReset();
}

int ProgramMain(int argc, char** argv) {
    const char option = argc > 1 && argv[1][0] == '/' ? (char)toupper((unsigned char)argv[1][1]) : 0;
    if (option == 'P' && argv[1][2] == ':') port = (uint16_t)atoi(argv[1] + 3);
    uart = option == 'U' || option == 'D';
    if (uart) {
        PolledComOpen(0x07);   // a FIFO holds the modem's line while the tool looks away
        if (option == 'D') return 0;
    } else if (Fossil(0x04, 0) != 0x1954) {
        ConPuts("ANSWER: no FOSSIL driver for the port\n");
        return 1;
    }
    uint32_t start = BiosTicks();
    bool answered = false;
    while (!Carrier()) {
        if (Drain() && !answered) {
            Type("ATA\r");
            answered = true;
        }
        if (BiosTicks() - start > 30 * 182 / 10) {
            ConPuts("ANSWER: no call\n");
            return 1;
        }
        if (!uart) CpuHalt();
    }
    DelayMs(500);
    Drain();
    if (!uart) Fossil(0x0A, 0);
    return 0;
}
