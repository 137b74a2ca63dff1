// The serial port to the caller. One set of operations, carried out through
// a FOSSIL driver (int 14h) when ComDetectFossil found one, else by the
// door's own interrupt-driven UART driver. With a connection rate of 0 in
// DoorContext (a local logon) the byte, status and DTR operations touch
// nothing and answer as an idle line with carrier present. On the UART path
// a port that is not open (never opened, or a port number outside 1 to 4)
// gives the same answers and no I/O port is touched.
#ifndef COMM_COM_H
#define COMM_COM_H

#include "platform/libc.h"

// A power of two. Holds at most COM_RING_SIZE - 1 unread bytes: a screenful of a caller's
// paste (80 x 23) with room to spare while the door echoes it.
enum { COM_RING_SIZE = 4096 };
// Hardware flow control of what the caller sends: RTS goes down once this
// many bytes are unread, leaving room for what a modem or a UART at the far
// end still sends after it (a few bytes, a FIFO's 16), and up again once
// the door has read the ring down to COM_RTS_RAISE_AT.
enum { COM_RTS_LOWER_AT = COM_RING_SIZE - 512, COM_RTS_RAISE_AT = COM_RING_SIZE / 2 };

// The transmit budget in BIOS tick changes (about 118.6 seconds): how long
// a byte may wait for CTS, or for a FOSSIL driver to take it, and how long
// output the line has taken may stay unsent (ComOutputWatch).
enum { COM_SEND_BUDGET_TICKS = 2160 };
// How long the transmit holding register may take to empty (about one
// second). It depends on nothing outside the PC: at 300 bit/s a character
// takes 40 ms, so a register still full after a second never empties.
enum { COM_EMPTY_BUDGET_TICKS = 18 };
// How long an XOFF may hold output (about three minutes, the door's
// inactivity limit): a caller who stays silent that long has gone.
enum { COM_PAUSE_BUDGET_TICKS = 3300 };
// Most bytes taken from the UART in one go, past its 16-byte FIFO: a port
// with no UART behind it answers "data ready" for ever.
enum { COM_DRAIN_LIMIT = 32 };

enum { COM_XON = 0x11, COM_XOFF = 0x13 };
// How long the line must have been quiet before a wait halts on the FOSSIL
// path (about half a second): a caller typing by hand leaves less between
// keys.
enum { COM_QUIET_TICKS = 9 };

// Output the line has not sent yet. A line that keeps it past the send
// budget is dead, also when the door has nothing more to send (an emulated
// nullmodem that swallowed the last byte, a FOSSIL driver that buffered
// it): ComCarrier looks once a tick while anything is unsent.
struct ComOutputWatch {
    uint8_t unsent;           // 1 from a byte the line took until the line shows empty
    uint8_t emptySeen;        // the line has shown empty once: its empty bit can be trusted
    uint8_t lastLine;         // the line status (LSR, or FOSSIL status AH) at the last look
    uint16_t lookTick;        // the BIOS tick of the last look
    // Looks (one a tick) since the line last showed it moves: room coming
    // back, a byte taken after the line had refused or held one, a byte
    // from the caller.
    uint16_t stuckTicks;
};

struct ComPortStateRecord {
    int16_t fossil;           // 1: every operation goes to the FOSSIL driver
    int16_t open;
    int16_t irqOverride;      // 0: the port's standard IRQ; 1 to 15: this one
    uint16_t basePort;        // 3F8h, 2F8h, 3E8h or 2E8h; 0 until opened
    uint8_t vector;           // hooked by ComOpen
    int16_t slavePic;         // 1 when the IRQ is 8 to 15
    uint16_t picCommandPort;  // 20h or A0h; the mask register is at + 1
    uint8_t irqMaskBit;       // 1 << (IRQ mod 8)
    uint32_t savedVector;     // segment:offset that owned the vector before
    int16_t ctsFlow;          // 1: wait for CTS before sending
    int16_t xonFlow;          // 1: honour XON/XOFF from the caller
    int16_t missing;          // 1: ComOpen found no UART at the port
    int16_t irqWasMasked;     // the IRQ's mask bit before ComOpen
    // 1 once a byte could not be sent within its budget (on either path):
    // the caller has gone, ComCarrier answers 0 and nothing more is sent.
    int16_t lineDead;
    // FOSSIL path: 1 when the driver has transmit-without-wait (0Bh), so
    // that a byte it holds can be given up after the budget.
    int16_t fossilNoWait;
    // Written by UartReceiveInterrupt, and with interrupts disabled by
    // ComOpen (head) and by ComCharReady when it takes bytes the UART still
    // holds; the main line reads them afresh on every test.
    volatile int16_t transmitPaused;
    volatile uint16_t ringHead;
    uint16_t ringTail;        // written only by the main line
    // 1 while RTS is held down because the ring is nearly full; set by the
    // handler, cleared by the main line with interrupts disabled.
    volatile int16_t rtsHeld;
    volatile uint16_t receiveLost;   // bytes dropped on a full ring (stops at FFFFh)
    uint8_t txDepth;          // bytes the transmitter takes when empty: 16 with its FIFO on, else 1; 0 not yet known
    uint8_t txRoom;           // bytes it takes now without a look at LSR
    uint32_t lastReceiveTick; // the BIOS tick count when the caller's last byte was read
    uint16_t heldMasks;       // FOSSIL path: both controllers' masks (slave high) while a look holds them
    ComOutputWatch watch;
};

extern ComPortStateRecord ComPortState;
extern volatile uint8_t ReceiveRing[COM_RING_SIZE];

// Sets the FOSSIL flag from the signature word 1954h at the int 14h
// vector's offset + 6. Call once, before ComOpen.
void ComDetectFossil();

// Opens port 1 to 4, or through a FOSSIL driver any port from 1 up (any
// other number leaves the port closed); a second open while open does
// nothing. On the UART path a port whose registers
// read as no UART is left closed with the missing flag set.
void ComOpen(int16_t port);
// While the door is swapped out the interrupt entry keeps the caller's
// bytes itself (IrqStubStart), holding him back with RTS once its ring is
// nearly full; once the door is back they join the ring, through the
// XON/XOFF filter, in the order they came, before any byte that comes
// after, and RTS goes up again unless the ring itself holds it down.
// ComSwapEnd returns how many bytes the entry had to drop. Both do nothing
// (and return 0) unless the door's own UART driver is open.
void ComSwapBegin();
uint16_t ComSwapEnd();

// Gives back the vector and the IRQ, whose mask bit is left as ComOpen
// found it; DTR is left as it is so that the modem keeps the call. Does
// nothing unless open.
void ComClose();

// When open: ComSetBaud, then ComSetLine.
void ComSetParams(int32_t rate, int16_t dataBits, int16_t parity, int16_t stopBits);
void ComSetBaud(int32_t rate);                 // 0 does nothing
// Data bits 5 to 8; parity 0 none, 1 even, 2 odd; stop bits 1 or 2. A value
// out of range leaves the line settings as they were.
void ComSetLine(int16_t dataBits, int16_t parity, int16_t stopBits);
void ComSetFifo(int16_t triggerLevel);         // 1, 4, 8, 14; other: FIFO off

// Sends one byte. On the UART path it returns when the byte is in the
// transmit holding register, or drops it when CTS, the transmitter or an
// XOFF holds it past its budget; the line is then dead (see lineDead). On
// the FOSSIL path the same, once the driver has taken it or held it past
// COM_SEND_BUDGET_TICKS (a driver without transmit-without-wait waits as it
// does itself).
void ComSendByte(uint8_t c);
void ComSendString(const char* text);
// ComSendByte when ComCarrier would answer 1, else nothing: on the UART
// path one MSR read tells both carrier and CTS.
void ComSendByteIfCarrier(uint8_t c);
// ComSendByteIfCarrier for each byte of the text, a line feed followed by a
// carriage return (door output's form); the port is chosen once for all.
void ComSendTextIfCarrier(const char* text, int length);
// Call only after ComCharReady answered 1. The byte 0 to 255; on the UART
// path -1 when the ring is empty; 0 in local mode or on a FOSSIL time-out.
int16_t ComReceiveByte();
// 1 or 0. On the UART path an empty ring is first topped up with bytes the
// UART still holds.
int16_t ComCharReady();
// 1 or 0; 0 on a dead line. Also the dead-line rule for what the door has
// already given: output the line has kept unsent for COM_SEND_BUDGET_TICKS
// with no sign that it moves makes the line dead (looked at once a tick;
// on the FOSSIL path the status call that tells carrier tells it too).
int16_t ComCarrier();
// 1 when a wait for the caller may halt until the next interrupt: in local
// mode always, on a line once nothing has come from the caller for
// COM_QUIET_TICKS. While the caller types the wait polls, so that a key is
// taken as it comes: a FOSSIL driver may take its bytes from the UART only
// on the timer tick or when it is called (a halt would cost a tick a key),
// and the door's own UART hands a lone byte below its FIFO's trigger level
// over only with the character time-out. Only the first key after a quiet
// line waits for its interrupt.
int16_t ComIdleMayHalt();
// The caller's side of the closed look before a halt, called with
// interrupts disabled around the look: on the FOSSIL path every interrupt
// request is held at the controllers in between. A driver may enable
// interrupts inside its call, and a byte taken there after the driver
// looked would be slept through; held, its request stays pending and ends
// the halt at once. Nothing on the UART path.
void ComLookBegin();
void ComLookEnd();
void ComSetDTR(int16_t raise);

// The built-in UART path's pieces, public for the interrupt entry and tests.
void UartReceiveInterrupt();   // the body behind IrqEntryAddress()
void UartTransmit(uint8_t c);
void UartTransmitIfCarrier(uint8_t c);
int16_t RingRead();            // next unread byte, or -1 when empty
// RTS up again once a held ring has been read down to COM_RTS_RAISE_AT.
void UartReleaseRtsWhenDrained();

// Puts ComPortState and the ring back to their program-start values, without
// touching the machine (for a fresh run in the same process).
void ComPortReset();

#endif
