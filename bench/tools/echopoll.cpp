// ECHOPOLL.EXE [/F] [/H]: the least a program can do to echo a caller's key,
// for the echo-latency figures of make bench. Polls COM1's UART at 115200
// bit/s with no interrupts, or with /F the FOSSIL driver's port 0 (its
// status call, then receive and transmit); with /H it halts (STI; HLT)
// after each look that found nothing, as a door that sleeps between keys:
// after a second, sends "ECHO-READY", then sends back each byte as it
// arrives, until a 'q' or 30 seconds.
#include "platform/multitask.h"
#include "platform/platform.h"
#include "platform/stream.h"
#include "platform/uartregs.h"
#include "tests/dosbox/tools/polledcom.h"

namespace {

uint16_t Fossil(uint8_t function, uint8_t al) {
    CpuRegs r;
    CpuRegsClear(&r);
    r.eax = RegMake(function, al);
    CpuInterrupt(0x14, &r);
    return (uint16_t)r.eax;
}

bool viaFossil;

int ReceivedByte() {
    if (viaFossil) return Fossil(0x03, 0) & 0x0100 ? Fossil(0x02, 0) & 0xFF : -1;
    if (!(PortIn(kPolledComBase + UART_LSR) & LSR_DATA_READY)) return -1;
    return PortIn(kPolledComBase + UART_DATA);
}

void Send(uint8_t c) {
    if (viaFossil)
        Fossil(0x01, c);
    else
        PolledComSend(c);
}

}  // namespace

void ProgramReset() {
    StreamReset();
    MultitaskReset();
}

int ProgramMain(int argc, char** argv) {
    bool halts = false;
    for (int i = 1; i < argc; ++i) {
        char option = (char)toupper((unsigned char)argv[i][1]);
        viaFossil = viaFossil || option == 'F';
        halts = halts || option == 'H';
    }
    if (viaFossil)
        Fossil(0x04, 0);
    else
        PolledComOpen(0xC1);
    DelayMs(1000);   // DOSBox takes the caller's connection at its next look
    for (const char* t = "ECHO-READY"; *t; ++t) Send((uint8_t)*t);
    uint32_t start = BiosTicks();
    while (BiosTicks() - start < 546) {
        int c = ReceivedByte();
        if (c < 0) {
            if (halts) CpuHalt();
            continue;
        }
        Send((uint8_t)c);
        if (c == 'q') break;
    }
    if (!viaFossil) PolledComDrain();
    DelayMs(200);
    return 0;
}
