// What the serial models (uart.cpp, pic.cpp, fossil.cpp, tcpline.cpp) tell
// each other. Host code only; tests use serial.h.
#ifndef PLATFORM_SIM_SERIALHW_H
#define PLATFORM_SIM_SERIALHW_H

#include "platform/platform.h"
#include <stdint.h>

// The 16 IRQ input lines of the two 8259s, bit n for IRQ n, as driven now.
void SimPicSetInputs(uint16_t levels);
void SimPicReset();
uint8_t SimPicPortIn(uint16_t port);                 // 20h, 21h, A0h, A1h
void SimPicPortOut(uint16_t port, uint8_t value);

// A byte the peer's line delivers to the driver that owns the port: the
// FOSSIL when one is installed, else the UART's receiver.
bool SimFossilOwnsLines();
void SimFossilReceive(int com, uint8_t c);
void SimFossilReset();
bool SimFossilService(CpuRegs* regs);                // int 14h

// The four UARTs' registers (3F8h, 2F8h, 3E8h, 2E8h, eight each).
uint8_t SimUartPortIn(uint16_t port);
void SimUartPortOut(uint16_t port, uint8_t value);

// The line's side of the FOSSIL: a byte the driver puts on the line, the
// peer's carrier, the programming of the UART behind it. The byte is
// false when it went nowhere: the far end has gone (a nullmodem hang-up),
// and the byte stays in the UART.
bool SimLineDeliverToPeer(int com, uint8_t c);
bool SimLineCarrierUp(int com);
bool SimLineCtsUp(int com);
void SimUartProgram(int com, uint16_t divisor, uint8_t lcr);
void SimUartSetDtrLine(int com, bool on);
// RTS as a FOSSIL driver with hardware flow control keeps it: up while it
// has room for the peer's bytes.
void SimUartSetRtsLine(int com, bool on);

// The line the door is using: the last one whose interrupts it enabled or
// whose FOSSIL port it initialised; 1 before that.
void SimSerialNoteLineInUse(int com);
int SimSerialLineInUse();

// Called for each byte the door puts on a line (after SimLineSent has it).
void SimLineSetOutputHook(void (*hook)(int com, uint8_t c));

#endif
