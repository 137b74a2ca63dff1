// COM1 driven by polling alone, at 115200 bit/s with no interrupts: the
// least a DOS program can do to talk to the harness's caller. Shared by the
// harness's own echo tool and the bench's echo-latency reference.
#pragma once
#include "platform/platform.h"
#include "platform/uartregs.h"

const uint16_t kPolledComBase = 0x3F8;

// fifoControl goes to the FIFO control register as it is (0: no FIFO).
inline void PolledComOpen(uint8_t fifoControl) {
    PortOut(kPolledComBase + UART_IER, 0);
    PortOut(kPolledComBase + UART_LCR, LCR_DIVISOR_LATCH);
    PortOut(kPolledComBase + UART_DATA, 1);
    PortOut(kPolledComBase + UART_IER, 0);
    PortOut(kPolledComBase + UART_LCR, 0x03);
    PortOut(kPolledComBase + UART_IIR, fifoControl);
    PortOut(kPolledComBase + UART_MCR, MCR_DTR | MCR_RTS | MCR_OUT2);
}

inline void PolledComSend(uint8_t c) {
    while (!(PortIn(kPolledComBase + UART_LSR) & LSR_THR_EMPTY)) {
    }
    PortOut(kPolledComBase + UART_DATA, c);
}

inline void PolledComSendText(const char* text) {
    for (; *text; ++text) PolledComSend((uint8_t)*text);
}

// Waits until the last byte has left the UART: DOSBox gathers sent bytes
// for a moment before they go out on TCP, and drops what is still gathered
// when the program ends.
inline void PolledComDrain() {
    while (!(PortIn(kPolledComBase + UART_LSR) & LSR_TX_EMPTY)) {
    }
}
