// The door's own 8250/16450/16550 driver: interrupt-driven reception into
// ReceiveRing, polled transmission with CTS and XON/XOFF flow control.
#include "comm/drivers.h"
#include "platform/platform.h"
#include "platform/uartregs.h"

namespace {

// Register offsets from the base port.
enum {
    MCR_LINE_UP = MCR_DTR | MCR_RTS | MCR_OUT2,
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

uint16_t RingUnread() {
    return (uint16_t)((uint16_t)(ComPortState.ringHead - ComPortState.ringTail) & (COM_RING_SIZE - 1));
}

// Interrupts are off here (the handler, or the main line's drain).
void HoldRtsWhenNearlyFull() {
    if (ComPortState.rtsHeld || RingUnread() < COM_RTS_LOWER_AT) return;
    ComPortState.rtsHeld = 1;
    ChangeMcr(0, MCR_RTS);
}

void StoreReceived(uint8_t c) {
    uint16_t head = ComPortState.ringHead;
    uint16_t next = (uint16_t)((head + 1) % COM_RING_SIZE);
    // A full ring keeps what the main line has not read yet; the loss is
    // counted.
    if (next == ComPortState.ringTail) {
        if (ComPortState.receiveLost != 0xFFFF) ComPortState.receiveLost++;
        return;
    }
    ReceiveRing[head] = c;
    ComPortState.ringHead = next;
    HoldRtsWhenNearlyFull();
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

// An empty ISA port reads FFh on every line, which no UART's IIR and LSR
// answer together (IIR bits 4 and 5 are always 0).
bool NoUartAtBase() {
    return UartIn(UART_IIR) == 0xFF && UartIn(UART_LSR) == 0xFF;
}

// Moves what the UART holds into the ring, through the XON/XOFF filter;
// bounded, for a port that never stops answering "data ready".
void DrainReceiver() {
    for (uint8_t n = 0; n < COM_DRAIN_LIMIT && (UartIn(UART_LSR) & LSR_DATA_READY); ++n)
        TakeReceived(UartIn(UART_DATA));
}

// The main line takes bytes itself with interrupts off, so that it and the
// handler never store at once.
void DrainReceiverNow() {
    CpuDisableInterrupts();
    DrainReceiver();
    CpuEnableInterrupts();
}

void DeclareLineDead() { ComPortState.lineDead = 1; }

// Holds the byte while the caller's XOFF stands. A 16550 that raises no
// character time-out keeps a lone XON in its FIFO, so the wait looks in the
// UART itself. No carrier, or no byte for the pause budget, ends it; the
// second is a caller who has gone.
bool WaitWhilePaused(uint16_t* lastTick) {
    uint16_t budget = COM_PAUSE_BUDGET_TICKS;
    while (ComPortState.transmitPaused && (UartIn(UART_MSR) & MSR_CARRIER)) {
        if (UartIn(UART_LSR) & LSR_DATA_READY) DrainReceiverNow();
        if (!TickBudgetLeft(lastTick, &budget)) return false;
    }
    return true;
}

// Waits for an empty holding register. The same LSR reads show bytes the
// UART holds (an XOFF typed during output), which are taken at once, so
// output pauses within the FIFO's depth without extra port reads.
bool WaitForEmptyHolding(uint16_t* lastTick) {
    uint16_t budget = COM_EMPTY_BUDGET_TICKS;
    for (;;) {
        uint8_t lsr = UartIn(UART_LSR);
        if (lsr & LSR_DATA_READY) DrainReceiverNow();
        if (lsr & LSR_THR_EMPTY) return true;
        if (!TickBudgetLeft(lastTick, &budget)) return false;
    }
}

}  // namespace

void UartOpen(int16_t port) {
    int16_t n = ComPortState.irqOverride;
    if (n < 0 || n > 15) n = 0;
    ComPortState.basePort = kBasePorts[port - 1];
    UartIn(UART_DATA);
    if (NoUartAtBase()) {
        ComPortState.basePort = 0;
        ComPortState.missing = 1;
        return;
    }
    ComPortState.slavePic = n > 7;
    ComPortState.picCommandPort = ComPortState.slavePic ? PIC_SLAVE : PIC_MASTER;
    uint8_t irq = n ? (uint8_t)n : kStandardIrqs[port - 1];
    ComPortState.vector = (uint8_t)(irq < 8 ? irq + 0x08 : irq + 0x68);
    ComPortState.irqMaskBit = (uint8_t)(1 << (irq % 8));

    // The FIFO goes on before the receive interrupt is enabled: an emulated
    // 16550 (DOSBox's) that sees FCR written after IER's receive enable
    // raises no receive interrupt at all, and a halted wait would sleep to
    // the timer tick. A real 16550 takes either order and keeps the FIFO
    // and its trigger level.
    UartSetFifo(14);
    CpuDisableInterrupts();
    ComPortState.savedVector = VectorGet(ComPortState.vector);
    IrqSetBody(UartReceiveInterrupt);
    VectorSet(ComPortState.vector, IrqEntryAddress());
    ComPortState.ringHead = 0;
    ComPortState.ringTail = 0;
    ComPortState.rtsHeld = 0;
    ComPortState.txDepth = 0;
    ComPortState.txRoom = 0;
    ComPortState.lineDead = 0;
    ChangeMcr(MCR_LINE_UP, 0);
    UartOut(UART_IER, IER_RECEIVED_DATA);
    ComPortState.irqWasMasked = (PortIn((uint16_t)(ComPortState.picCommandPort + 1)) &
                                 ComPortState.irqMaskBit) != 0;
    ChangePicMask(0, ComPortState.irqMaskBit);
    CpuEnableInterrupts();
    ComPortState.open = 1;
}

// The IRQ's mask bit goes back to what ComOpen found: on IRQ 2 it is the
// master's cascade, and masking it would silence IRQ 8 to 15 (the clock,
// the mouse, the hard disk).
void UartClose() {
    ComPortState.open = 0;
    UartSetFifo(0);
    CpuDisableInterrupts();
    if (ComPortState.irqWasMasked) ChangePicMask(ComPortState.irqMaskBit, 0);
    UartOut(UART_IER, 0);
    ChangeMcr(0, MCR_OUT2);
    VectorSet(ComPortState.vector, ComPortState.savedVector);
    CpuEnableInterrupts();
    ChangeMcr(0, MCR_RTS);
}

void ComSwapBegin() {
    if (ComPortState.open && !ComPortState.fossil) IrqStubStart(ComPortState.basePort, (uint8_t)ComPortState.slavePic);
}

uint16_t ComSwapEnd() {
    if (!ComPortState.open || ComPortState.fossil) return 0;
    uint16_t lost = 0;
    CpuDisableInterrupts();
    uint16_t n = IrqStubStop(&lost);
    for (uint16_t i = 0; i < n; ++i) TakeReceived(IrqStubKept(i));
    DrainReceiver();
    if (!ComPortState.rtsHeld) ChangeMcr(MCR_RTS, 0);
    CpuEnableInterrupts();
    return lost;
}

void UartReceiveInterrupt() {
    if ((UartIn(UART_IIR) & IIR_ID_MASK) == IIR_RECEIVED_DATA) DrainReceiver();
    if (ComPortState.slavePic) PortOut(PIC_SLAVE, PIC_EOI);
    PortOut(PIC_MASTER, PIC_EOI);
}

// A 16550 hands over bytes below its trigger level with the character
// time-out interrupt, but not every UART raises it (an emulated one may gate
// it by the wrong IER bit), and those bytes would wait in the FIFO until the
// caller typed enough to reach the level. The reader takes them itself on
// every look, so a lone key reaches the door at once.
void UartCollectWaiting() {
    if (UartIn(UART_LSR) & LSR_DATA_READY) DrainReceiverNow();
}

// A byte held past its budget by CTS, the transmitter or an XOFF means the
// caller has gone (an emulated nullmodem keeps carrier up after a hang-up
// and holds CTS low for ever): the line is declared dead, so that the door
// ends the call as on carrier loss instead of waiting again for every byte.
// The usual byte: CTS up, the holding register empty, nothing waiting in
// the receiver and no XOFF standing. It goes at once, with the same port
// reads as the first turn of the waits below and no clock read; anything
// else takes the waits.
// A 16550 with its FIFO on takes 16 bytes once its holding register shows
// empty: they are written without another look, so that the line stays busy
// while the door formats the next text or scrolls its screen.
static uint8_t TransmitterDepth() {
    if (!ComPortState.txDepth) ComPortState.txDepth = (UartIn(UART_IIR) & IIR_FIFO_ON) == IIR_FIFO_ON ? 16 : 1;
    return ComPortState.txDepth;
}

static void WriteHolding(uint8_t c) {
    CpuDisableInterrupts();
    UartOut(UART_DATA, c);
    CpuEnableInterrupts();
    ComPortState.watch.unsent = 1;
    if (ComPortState.txRoom) ComPortState.txRoom--;
}

static bool SendAtOnceAfter(uint8_t msr, uint8_t c) {
    if (ComPortState.ctsFlow && !(msr & MSR_CTS)) return false;
    if (ComPortState.xonFlow && ComPortState.transmitPaused) return false;
    if (!ComPortState.txRoom) {
        uint8_t lsr = UartIn(UART_LSR);
        if (!(lsr & LSR_THR_EMPTY) || (lsr & LSR_DATA_READY)) return false;
        ComPortState.txRoom = TransmitterDepth();
        ComPortState.watch.stuckTicks = 0;   // what was written before has left the holding register
    }
    WriteHolding(c);
    return true;
}

void UartReleaseRtsWhenDrained() {
    CpuDisableInterrupts();
    if (ComPortState.rtsHeld && RingUnread() <= COM_RTS_RAISE_AT) {
        ComPortState.rtsHeld = 0;
        ChangeMcr(MCR_RTS, 0);
    }
    CpuEnableInterrupts();
}

// DTR, RTS and OUT2 go up again, RTS only while the ring has room; with
// interrupts off, as the handler may lower RTS between the read and the
// write. Written only when a line is down.
static void RaiseLinesForSending() {
    CpuDisableInterrupts();
    uint8_t want = ComPortState.rtsHeld ? (uint8_t)(MCR_DTR | MCR_OUT2) : (uint8_t)MCR_LINE_UP;
    uint8_t mcr = UartIn(UART_MCR);
    if ((mcr & want) != want) UartOut(UART_MCR, (uint8_t)(mcr | want));
    CpuEnableInterrupts();
}

static void TransmitWaiting(uint8_t c);

// The lines go up again at each look at the transmitter (every byte, or
// every 16 with the FIFO), so a DTR that ComSetDTR lowered comes back with
// the next byte sent.
void UartTransmit(uint8_t c) {
    if (ComPortState.lineDead) return;
    if (!ComPortState.txRoom) RaiseLinesForSending();
    if (!SendAtOnceAfter(UartIn(UART_MSR), c)) TransmitWaiting(c);
}

// Door output's way: the MSR read that tells CTS also tells carrier, and a
// byte without carrier is not sent (a dead line counts as no carrier).
void UartTransmitIfCarrier(uint8_t c) {
    if (ComPortState.lineDead) return;
    uint8_t msr = UartIn(UART_MSR);
    if (!(msr & MSR_CARRIER)) return;
    if (!ComPortState.txRoom) RaiseLinesForSending();
    if (!SendAtOnceAfter(msr, c)) TransmitWaiting(c);
}

static void TransmitWaiting(uint8_t c) {
    uint16_t lastTick = (uint16_t)BiosTicks();
    uint16_t budget = COM_SEND_BUDGET_TICKS;
    if (ComPortState.ctsFlow) {
        while (!(UartIn(UART_MSR) & MSR_CTS))
            if (!TickBudgetLeft(&lastTick, &budget)) return DeclareLineDead();
    }
    if (!WaitForEmptyHolding(&lastTick)) return DeclareLineDead();
    if (ComPortState.xonFlow && !WaitWhilePaused(&lastTick)) return DeclareLineDead();
    ComPortState.txRoom = TransmitterDepth();
    ComPortState.watch.stuckTicks = 0;
    WriteHolding(c);
}

void UartSetBaud(int32_t rate) {
    if (!ComPortState.basePort) return;
    // A rate above the UART's clock would give divisor 0, which the chip
    // takes as 65536: a dead line for a caller whose drop file says 230400.
    uint32_t quotient = kDivisorClock / (uint32_t)rate;
    uint16_t divisor = quotient == 0 ? 1 : quotient > 0xFFFFu ? 0xFFFF : (uint16_t)quotient;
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

uint8_t UartLineStatus() { return UartIn(UART_LSR); }

void UartSetDTR(int16_t raise) {
    ComPortState.txRoom = 0;   // the next byte looks, and raises DTR again
    if (raise)
        ChangeMcr(MCR_DTR, 0);
    else
        ChangeMcr(0, MCR_DTR);
}
