// The simulated PC's serial side: four 8250/16450/16550 UARTs at 3F8h, 2F8h,
// 3E8h and 2E8h, the two 8259 interrupt controllers (20h/21h, A0h/A1h,
// cascaded on IRQ 2, vectors 08h and 70h), the line peer at the far end of
// each port, a FOSSIL driver (int 14h) a test can install, and a bridge from
// a line to a TCP port for the interactive run.
//
// Lines are numbered 1 to 4 like the COM ports. Timing follows the programmed
// rate in virtual time: a byte takes (start + data + parity + stop bits) /
// rate to cross the line in either direction. SimReset puts everything in
// its power-on state: 16550 UARTs on their standard IRQs (4, 3, 4, 3) as the
// BIOS leaves them (9600 bit/s, LCR 03h, IER, MCR and FCR 00h), master mask
// B8h, slave mask FFh, the peer idle with carrier, CTS and DSR up, no FOSSIL.
// The TCP bridge outlives a reset.
#ifndef PLATFORM_SIM_SERIAL_H
#define PLATFORM_SIM_SERIAL_H

#include "platform/platform.h"
#include <stddef.h>
#include <stdint.h>
#include <string>

// ---- UARTs --------------------------------------------------------------
enum SimUartType {
    SIM_UART_8250,    // no FIFO, no scratch register
    SIM_UART_16450,   // no FIFO
    SIM_UART_16550,   // 16550A: 16-byte receive FIFO, IIR bits 6-7 set while on
    SIM_UART_ABSENT   // no card behind the port: every register reads FFh,
                      // writes go nowhere, the peer's bytes are lost
};
void SimUartSetType(int com, SimUartType type);
// false: the FIFO character time-out is never raised, so bytes below the
// trigger level wait in the FIFO (as on some emulated 16550s). Until reset.
void SimUartSetCharacterTimeout(int com, bool raised);
// true: the 16550 as DOSBox emulates it. It raises the received-data
// interrupt for every byte, whatever the trigger level, but none at all
// once FCR has been written while IER's received-data enable was on (until
// IER is written with that enable again): a driver that enables the FIFO
// after the interrupt finds its bytes only by polling LSR. Until reset.
void SimUartSetDosboxReceive(int com, bool on);
// The IRQ line the port is wired to (a jumper on the card), 0 to 15.
void SimUartSetIrq(int com, int irq);

// The registers as they stand, read without the side effects of a port read.
struct SimUartView {
    uint8_t ier, iir, fcr, lcr, mcr, lsr, msr, scr;
    uint16_t divisor;
    int rxCount;          // bytes waiting in RBR or the receive FIFO
    bool irqLine;         // the UART's interrupt output, after OUT2
};
SimUartView SimUartPeek(int com);
uint32_t SimUartOverruns(int com);   // bytes lost because the receiver was full

// ---- the line peer ------------------------------------------------------
// Bytes from the peer to the door. They are queued behind what is still on
// the way and cross the line back to back; SimLineSendAt starts them no
// earlier than the given virtual time (SimNowUs() scale).
void SimLineSend(int com, const std::string& bytes);
void SimLineSendAt(int com, uint64_t atUs, const std::string& bytes);
size_t SimLinePending(int com);      // peer bytes not yet arrived
// Bytes the door sent, in order, since reset (or since the last take).
std::string SimLineSent(int com);
std::string SimLineTakeSent(int com);
// The peer's modem signals as the door's UART sees them in MSR.
void SimLineSetCarrier(int com, bool on);
void SimLineSetCts(int com, bool on);
void SimLineSetDsr(int com, bool on);
void SimLineSetRing(int com, bool on);
// The caller goes away. SIM_HANGUP_NULLMODEM as an emulator's TCP nullmodem
// does it: carrier stays up, and from the next byte the door writes CTS is
// low and the transmitter never empties again (a FOSSIL driver's transmit
// takes the bytes and they go nowhere). SIM_HANGUP_MODEM as a modem that is
// switched off, or one with its result codes off (ATQ1): carrier and CTS
// drop together. SIM_HANGUP_MODEM_RESULT as a modem with result codes on (a
// Hayes modem's default, and an emulator's modem): carrier drops, and then
// CR LF "NO CARRIER" CR LF comes from the modem behind what the caller had
// already sent, so the door receives it with carrier already low.
enum SimHangUp { SIM_HANGUP_NULLMODEM, SIM_HANGUP_MODEM, SIM_HANGUP_MODEM_RESULT };
void SimLineHangUp(int com, SimHangUp style);
// true: a modem stands between the door and the line, and watches what the
// door sends for its escape: three '+' sent once a second has passed since
// the last byte from the line (and at any time before the first; there is
// no guard time after them, as on an emulator's modem) put it in command
// mode. From then on the door's bytes go to the modem, not to the caller,
// each CR ending a command; "ATH" (any letter case) drops carrier (with result codes on, the modem answers
// "OK" first). Off after reset.
void SimLineSetModem(int com, bool on, bool resultCodes);
// The commands the modem took from the door's bytes, each ended by "\n".
std::string SimLineModemCommands(int com);
// true: the peer obeys hardware flow control, as a modem or a UART at the
// far end with RTS/CTS on: it starts no byte while the door's RTS is down
// (the byte on the line finishes). Off after reset: the peer sends regardless.
void SimLineSetPeerFlowControl(int com, bool on);
// The door's modem control outputs as the peer sees them.
bool SimLineDtr(int com);
bool SimLineRts(int com);

// ---- interrupt controllers ----------------------------------------------
enum { SIM_PIC_MASTER = 0, SIM_PIC_SLAVE = 1 };
uint8_t SimPicMask(int pic);
uint8_t SimPicRequest(int pic);      // IRR
uint8_t SimPicInService(int pic);    // ISR
uint32_t SimPicEoiCount(int pic);    // end-of-interrupt commands received

// ---- FOSSIL driver ------------------------------------------------------
// Points int 14h at a handler at F100:0100h and writes the signature word
// at its offset + 6 (another word gives a driver the door must not take).
// From then on the driver owns the lines: peer bytes go to its receive
// buffer, and int 14h answers the calls 00h to 06h, 0Bh and 0Fh for ports 0 to 3
// (and those SimFossilMapPort adds).
// Receive with wait (02h) moves virtual time on until a byte arrives; with
// nothing on the way it answers AH bit 7 instead of hanging the test. Its
// receive interrupt (the line's standard IRQ, unmasked by 04h) takes a byte
// as it comes while the interrupt flag and the controller let it, else once
// they do; it enables interrupts inside its calls, and takes an interrupt
// that was pending when called at the worst moment, after it looked.
void SimFossilInstall(uint16_t signature = 0x1954);
// The driver's port dx (0 to 7) answers on line com (1 to 4), as a
// multi-port board serves COM5 and up; com 0: the driver has no such port
// (calls answer AX = 0, the initialisation no signature). Until reset.
void SimFossilMapPort(int dx, int com);
// true: the driver has no receive interrupt. A byte waits in the UART until
// the timer tick after it came, or until a status or receive call looks at
// the line; a program that halts meanwhile sleeps to the tick. Until reset.
void SimFossilSetTickFill(bool on);
struct SimFossilView {
    bool installed;
    int initCalls, deinitCalls;    // AH=04h and AH=05h for this port
    int rateCalls;                 // AH=00h
    uint8_t rateCode;              // AL of the last AH=00h
    uint8_t flowControl;           // AL of the last AH=0Fh
    bool dtr;
    size_t rxCount;                // bytes in the driver's receive buffer (not those the UART still holds)
    size_t txCount;                // bytes in its output buffer, held by CTS
};
SimFossilView SimFossilPeek(int com);

// The top function the driver's initialisation answers in BL (1Bh after
// reset, a revision 5 driver's); below 0Bh it has no transmit-without-wait,
// and a call of it leaves the registers as they were.
void SimFossilSetTopFunction(uint8_t top);
// Room in the driver's output buffer for bytes CTS holds (as most drivers
// have); 0 after reset: a held byte is refused, as by FOSSIL.EXE. Status
// (03h) answers "room" (AH bit 5) while the buffer is not full and
// "output buffer empty" (bit 6) once it is empty and the UART has sent
// everything; a byte sent after a nullmodem hang-up never leaves the UART.
void SimFossilSetOutputBuffer(size_t bytes);

// ---- TCP bridge (interactive run) ---------------------------------------
// Listens on 127.0.0.1:port. While a client is connected the line has
// carrier; bytes from the client arrive at the door as from the peer, and
// bytes the door sends go to the client. Served from an idle hook, so only
// in real-time mode. com 0 follows the line the door opened last (UART or
// FOSSIL), COM1 before that. Port 0 takes a free port (SimSerialTcpPort
// tells which). False when the port cannot be bound.
bool SimSerialListenTcp(int port, int com = 0);
int SimSerialTcpPort();              // the port listened on, or 0
bool SimSerialTcpConnected();
void SimSerialCloseTcp();

#endif
