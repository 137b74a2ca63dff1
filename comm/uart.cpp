// The door's own 8250/16450/16550 driver: interrupt-driven reception into
// ReceiveRing, polled transmission with CTS and XON/XOFF flow control.
#include "comm/drivers.h"
#include "platform/platform.h"

namespace {

// Register offsets from the base port.
enum {
    UART_DATA = 0,   // RBR / THR; DLL while LCR bit 7 is set
    UART_IER = 1,    // DLM while LCR bit 7 is set
    UART_IIR = 2,    // FCR on write
    UART_LCR = 3,
    UART_MCR = 4,
    UART_LSR = 5,
    UART_MSR = 6
};

enum {
    IER_RECEIVED_DATA = 0x01,
    IIR_ID_MASK = 0x07,
    IIR_RECEIVED_DATA = 0x04,   // also the FIFO character time-out (0Ch)
    LCR_DIVISOR_LATCH = 0x80,
    LCR_TWO_STOP = 0x04,
    LCR_PARITY_EVEN = 0x18,
    LCR_PARITY_ODD = 0x08,
    MCR_DTR = 0x01,
    MCR_RTS = 0x02,
    MCR_OUT2 = 0x08,            // gates the interrupt line to the PIC
    MCR_LINE_UP = MCR_DTR | MCR_RTS | MCR_OUT2,
    LSR_DATA_READY = 0x01,
    LSR_THR_EMPTY = 0x20,
    MSR_CTS = 0x10,
    MSR_CARRIER = 0x80,
    PIC_EOI = 0x20,
    PIC_MASTER = 0x20,
    PIC_SLAVE = 0xA0
};

const uint16_t kBasePorts[4] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
const uint8_t kStandardIrqs[4] = {4, 3, 4, 3};
const uint32_t kDivisorClock = 115200;

uint8_t UartIn(uint8_t reg) { return PortIn((uint16_t)(ComPortState.basePort + reg)); }
void UartOut(uint8_t reg, uint8_t value) { PortOut((uint16_t)(ComPortState.basePort + reg), value); }

void ChangeMcr(uint8_t set, uint8_t clear) {
    UartOut(UART_MCR, (uint8_t)((UartIn(UART_MCR) | set) & ~clear));
}

void ChangePicMask(uint8_t set, uint8_t clear) {
    uint16_t maskPort = (uint16_t)(ComPortState.picCommandPort + 1);
    PortOut(maskPort, (uint8_t)((PortIn(maskPort) | set) & ~clear));
}

// Takes one from the budget each time the tick word has moved; false once
// the budget is spent.
bool TickBudgetLeft(uint16_t* lastTick, uint16_t* budget) {
    uint16_t now = (uint16_t)BiosTicks();
    if (now != *lastTick) {
        *lastTick = now;
        if (--*budget == 0) return false;
    }
    return true;
}

void StoreReceived(uint8_t c) {
    uint16_t head = ComPortState.ringHead;
    uint16_t next = (uint16_t)((head + 1) % COM_RING_SIZE);
    // A full ring keeps what the main line has not read yet.
    if (next == ComPortState.ringTail) return;
    ReceiveRing[head] = c;
    ComPortState.ringHead = next;
}

void TakeReceived(uint8_t c) {
    if (ComPortState.xonFlow && c == COM_XOFF) {
        ComPortState.transmitPaused = 1;
    } else if (ComPortState.xonFlow && c == COM_XON) {
        ComPortState.transmitPaused = 0;
    } else {
        ComPortState.transmitPaused = 0;
        StoreReceived(c);
    }
}

}  // namespace

void UartOpen(int16_t port) {
    int16_t n = ComPortState.irqOverride;
    if (n < 0 || n > 15) n = 0;
    ComPortState.slavePic = n > 7;
    ComPortState.picCommandPort = ComPortState.slavePic ? PIC_SLAVE : PIC_MASTER;
    ComPortState.basePort = kBasePorts[port - 1];
    uint8_t irq = n ? (uint8_t)n : kStandardIrqs[port - 1];
    ComPortState.vector = (uint8_t)(irq < 8 ? irq + 0x08 : irq + 0x68);
    ComPortState.irqMaskBit = (uint8_t)(1 << (irq % 8));

    UartIn(UART_DATA);
    UartIn(UART_IIR);
    CpuDisableInterrupts();
    ComPortState.savedVector = VectorGet(ComPortState.vector);
    IrqSetBody(UartReceiveInterrupt);
    VectorSet(ComPortState.vector, IrqEntryAddress());
    ComPortState.ringHead = 0;
    ComPortState.ringTail = 0;
    ComPortState.collectTick = FarRead16(0x40, 0x6C);
    ChangeMcr(MCR_LINE_UP, 0);
    UartOut(UART_IER, IER_RECEIVED_DATA);
    ChangePicMask(0, ComPortState.irqMaskBit);
    CpuEnableInterrupts();
    UartSetFifo(14);
    ComPortState.open = 1;
}

void UartClose() {
    ComPortState.open = 0;
    UartSetFifo(0);
    CpuDisableInterrupts();
    ChangePicMask(ComPortState.irqMaskBit, 0);
    UartOut(UART_IER, 0);
    ChangeMcr(0, MCR_OUT2);
    VectorSet(ComPortState.vector, ComPortState.savedVector);
    CpuEnableInterrupts();
    ChangeMcr(0, MCR_RTS);
}

void UartReceiveInterrupt() {
    if ((UartIn(UART_IIR) & IIR_ID_MASK) == IIR_RECEIVED_DATA) {
        do {
            TakeReceived(UartIn(UART_DATA));
        } while (UartIn(UART_LSR) & LSR_DATA_READY);
    }
    if (ComPortState.slavePic) PortOut(PIC_SLAVE, PIC_EOI);
    PortOut(PIC_MASTER, PIC_EOI);
}

// A 16550 hands over bytes below its trigger level with the character
// time-out interrupt, but not every UART raises it (an emulated one may gate
// it by the wrong IER bit), and those bytes would wait in the FIFO until the
// caller typed enough to reach the level. The main line takes them itself,
// with interrupts off so that it and the handler never store at once. It
// looks once per tick of the BIOS clock, read from memory, so that a busy
// reader adds no port reads between the bytes it sends.
void UartCollectWaiting() {
    uint16_t now = FarRead16(0x40, 0x6C);
    if (now == ComPortState.collectTick) return;
    ComPortState.collectTick = now;
    if (!(UartIn(UART_LSR) & LSR_DATA_READY)) return;
    CpuDisableInterrupts();
    while (UartIn(UART_LSR) & LSR_DATA_READY) TakeReceived(UartIn(UART_DATA));
    CpuEnableInterrupts();
}

void UartTransmit(uint8_t c) {
    uint16_t lastTick = (uint16_t)BiosTicks();
    uint16_t budget = COM_SEND_BUDGET_TICKS;
    ChangeMcr(MCR_LINE_UP, 0);
    if (ComPortState.ctsFlow) {
        while (!(UartIn(UART_MSR) & MSR_CTS))
            if (!TickBudgetLeft(&lastTick, &budget)) return;
    }
    if (ComPortState.xonFlow) {
        // No time limit: an XON, any other byte or carrier loss ends it.
        while (ComPortState.transmitPaused && (UartIn(UART_MSR) & MSR_CARRIER)) {
        }
    }
    while (!(UartIn(UART_LSR) & LSR_THR_EMPTY))
        if (!TickBudgetLeft(&lastTick, &budget)) return;
    CpuDisableInterrupts();
    UartOut(UART_DATA, c);
    CpuEnableInterrupts();
}

void UartSetBaud(int32_t rate) {
    if (!ComPortState.basePort) return;
    uint16_t divisor = (uint16_t)(kDivisorClock / (uint32_t)rate);
    CpuDisableInterrupts();
    uint8_t lcr = UartIn(UART_LCR);
    UartOut(UART_LCR, (uint8_t)(lcr | LCR_DIVISOR_LATCH));
    UartOut(UART_DATA, (uint8_t)divisor);
    UartOut(UART_IER, (uint8_t)(divisor >> 8));
    UartOut(UART_LCR, lcr);
    CpuEnableInterrupts();
}

void UartSetLine(int16_t dataBits, int16_t parity, int16_t stopBits) {
    if (!ComPortState.basePort) return;
    if (parity < 0 || parity > 2 || dataBits < 5 || dataBits > 8 || (stopBits != 1 && stopBits != 2))
        return;
    uint8_t lcr = (uint8_t)(dataBits - 5);
    if (stopBits == 2) lcr |= LCR_TWO_STOP;
    if (parity == 1) lcr |= LCR_PARITY_EVEN;
    if (parity == 2) lcr |= LCR_PARITY_ODD;
    CpuDisableInterrupts();
    UartOut(UART_LCR, lcr);
    CpuEnableInterrupts();
}

void UartSetFifo(int16_t triggerLevel) {
    if (!ComPortState.basePort) return;
    uint8_t fcr = 0x00;
    if (triggerLevel == 1) fcr = 0x01;
    if (triggerLevel == 4) fcr = 0x41;
    if (triggerLevel == 8) fcr = 0x81;
    if (triggerLevel == 14) fcr = 0xC1;
    UartOut(UART_IIR, fcr);
}

int16_t UartCarrier() { return (UartIn(UART_MSR) & MSR_CARRIER) ? 1 : 0; }

void UartSetDTR(int16_t raise) {
    if (raise)
        ChangeMcr(MCR_DTR, 0);
    else
        ChangeMcr(0, MCR_DTR);
}
