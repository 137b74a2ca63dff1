// The 8250/16450/16550 UART's registers and bits, one spelling for the
// door's driver (comm/uart.cpp) and the simulated PC's model of the chip.
#ifndef PLATFORM_UARTREGS_H
#define PLATFORM_UARTREGS_H

// Register offsets from the port's base.
enum {
    UART_DATA = 0,   // RBR / THR; DLL while LCR bit 7 is set
    UART_IER = 1,    // DLM while LCR bit 7 is set
    UART_IIR = 2,    // FCR on write
    UART_LCR = 3,
    UART_MCR = 4,
    UART_LSR = 5,
    UART_MSR = 6,
    UART_SCR = 7
};

enum {
    IER_RECEIVED_DATA = 0x01,
    IER_THR_EMPTY = 0x02,
    IER_LINE_STATUS = 0x04,
    IER_MODEM_STATUS = 0x08,

    IIR_MODEM_STATUS = 0x00,
    IIR_NONE = 0x01,            // no interrupt pending
    IIR_THR_EMPTY = 0x02,
    IIR_RECEIVED_DATA = 0x04,
    IIR_LINE_STATUS = 0x06,
    IIR_ID_MASK = 0x07,
    IIR_TIMEOUT = 0x0C,         // FIFO character time-out: received data too
    IIR_FIFO_ON = 0xC0,

    FCR_ENABLE = 0x01,
    FCR_CLEAR_RX = 0x02,
    FCR_CLEAR_TX = 0x04,

    LCR_TWO_STOP = 0x04,
    LCR_PARITY_ODD = 0x08,
    LCR_PARITY_EVEN = 0x18,
    LCR_DIVISOR_LATCH = 0x80,

    MCR_DTR = 0x01,
    MCR_RTS = 0x02,
    MCR_OUT1 = 0x04,
    MCR_OUT2 = 0x08,            // gates the interrupt line to the PIC
    MCR_LOOP = 0x10,

    LSR_DATA_READY = 0x01,
    LSR_OVERRUN = 0x02,
    LSR_THR_EMPTY = 0x20,
    LSR_TX_EMPTY = 0x40,        // holding and shift registers both empty

    MSR_DELTA_CTS = 0x01,
    MSR_DELTA_DSR = 0x02,
    MSR_RING_ENDED = 0x04,
    MSR_DELTA_CARRIER = 0x08,
    MSR_CTS = 0x10,
    MSR_DSR = 0x20,
    MSR_RING = 0x40,
    MSR_CARRIER = 0x80
};

#endif
