// KITUART.EXE: prints what COM1's UART, the interrupt controller's mask for
// IRQ 4 and the int 0Ch vector hold, for a batch file to run before and
// after a program that used the port.
#include "door/door.h"
#include "platform/platform.h"
#include "platform/stream.h"
#include "platform/uartregs.h"

namespace {

const uint16_t kBase = 0x3F8;
enum { IRQ4_BIT = 0x10 };

}  // namespace

void ProgramReset() { KitReset(); }

int ProgramMain(int, char**) {
    CpuDisableInterrupts();
    uint8_t line = PortIn(kBase + UART_LCR);
    PortOut(kBase + UART_LCR, line | LCR_DIVISOR_LATCH);
    unsigned divisor = PortIn(kBase + UART_DATA) | (PortIn(kBase + UART_IER) << 8);
    PortOut(kBase + UART_LCR, line & ~LCR_DIVISOR_LATCH);
    unsigned ier = PortIn(kBase + UART_IER);
    unsigned fifo = PortIn(kBase + UART_IIR) & IIR_FIFO_ON;   // both bits: FIFO on
    unsigned mcr = PortIn(kBase + UART_MCR);
    PortOut(kBase + UART_LCR, line);
    bool masked = PortIn(0x21) & IRQ4_BIT;
    CpuEnableInterrupts();
    ConPrintf("divisor %u line %02x ier %02x fifo %02x mcr %02x irq4 %s vector %08lx\n", divisor,
              (unsigned)line, ier, fifo, mcr, masked ? "masked" : "open", (unsigned long)VectorGet(0x0C));
    return 0;
}
