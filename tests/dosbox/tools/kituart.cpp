// KITUART.EXE: prints what COM1's UART, the interrupt controller's mask for
// IRQ 4 and the int 0Ch vector hold, for a batch file to run before and
// after a program that used the port.
#include "door/door.h"
#include "platform/platform.h"
#include "platform/stream.h"

namespace {

const uint16_t kBase = 0x3F8;
enum { DLL = 0, DLM = 1, IER = 1, IIR = 2, LCR = 3, MCR = 4, DLAB = 0x80, IRQ4_BIT = 0x10 };

}  // namespace

void ProgramReset() { KitReset(); }

int ProgramMain(int, char**) {
    CpuDisableInterrupts();
    uint8_t line = PortIn(kBase + LCR);
    PortOut(kBase + LCR, line | DLAB);
    unsigned divisor = PortIn(kBase + DLL) | (PortIn(kBase + DLM) << 8);
    PortOut(kBase + LCR, line & ~DLAB);
    unsigned ier = PortIn(kBase + IER);
    unsigned fifo = PortIn(kBase + IIR) & 0xC0;   // both bits: FIFO on
    unsigned mcr = PortIn(kBase + MCR);
    PortOut(kBase + LCR, line);
    bool masked = PortIn(0x21) & IRQ4_BIT;
    CpuEnableInterrupts();
    ConPrintf("divisor %u line %02x ier %02x fifo %02x mcr %02x irq4 %s vector %08lx\n", divisor,
              (unsigned)line, ier, fifo, mcr, masked ? "masked" : "open", (unsigned long)VectorGet(0x0C));
    return 0;
}
