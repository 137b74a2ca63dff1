// FOSSIL.EXE: a small resident FOSSIL driver (revision 5 interface, int 14h)
// for the DOSBox tests, so that the door's FOSSIL path runs end to end. It
// serves one UART as one FOSSIL port:
//   FOSSIL [/P:n] [/B:hhh] [/I:n] [/R:rate] [/T]
//   FOSSIL /Q
//   /P  the FOSSIL port number it answers to (DX), 0 = COM1 (default 0);
//       /P:4 makes the UART the door's "COM5", as a multi-port board would
//   /B  the UART's base port in hex (default 3F8)
//   /I  its IRQ, 2 to 7 (default 4)
//   /R  the rate it starts at, until function 00h sets another (default
//       115200: a rate function 00h cannot name, as a locked port runs)
//   /T  no receive interrupt: the UART's bytes reach the ring on the timer
//       tick (int 1Ch, whose earlier owner runs after it) and when a call
//       looks at the line, as drivers that poll from the tick do; a program
//       that halts sees a byte at the next tick
//   /Q  asks the driver already resident how the program that used it
//       idled, and prints it: "quiet-run N ticks M", the longest run of
//       timer ticks in which it made at most 8 status calls (a program that
//       halts makes a few a tick, one that polls hundreds), and the ticks
//       since the last initialisation (function 04h), which starts both
// Calls for any other port number answer AX = 0 (and no signature from the
// initialisation): the driver has no such port.
//
// Functions 00h to 0Fh. Reception is interrupt-driven into a ring, with
// XON/XOFF and RTS held back when the ring fills, if function 0Fh asked
// for them; transmission waits for the UART's holding register, for CTS and
// while an XOFF stands, as function 0Fh asks; the wait gives up only when
// carrier is lost. Status (03h): AH bit 0 data in the ring, bit 1 the ring
// overflowed, bit 5 room to send, bit 6 nothing left to send; AL the modem
// status, bit 7 carrier, bit 3 always set.
#include "platform/multitask.h"
#include "platform/platform.h"
#include "platform/stream.h"
#include "platform/uartregs.h"
#include "platform/dos/dosrt.h"   // DosIntCall: the earlier int 1Ch owner, called as INT would
#include "tests/dosbox/tools/resident.h"

#include <stddef.h>


struct FossilFrameRecord {
    uint32_t eax, ebx, ecx, edx, esi, edi, ebp;
    uint16_t ds, es, fs, gs, ss, pad;
    uint32_t esp;
};

extern "C" {
FossilFrameRecord FossilFrame;   // the caller's registers (fossilentry.S)
void FossilEntry();              // the int 14h handler, signature at + 6
void FossilService();
}

static_assert(offsetof(FossilFrameRecord, ebp) == 24 && offsetof(FossilFrameRecord, ds) == 28 &&
                  offsetof(FossilFrameRecord, ss) == 36 && offsetof(FossilFrameRecord, esp) == 40,
              "fossilentry.S addresses the frame by these offsets");

namespace {

enum {
    FOSSIL_TOP_FUNCTION = 0x0F,   // the byte after the signature (fossilentry.S)
    FOSSIL_REVISION = 5,
    FOSSIL_SIGNATURE = 0x1954,
    FOSSIL_TEST_QUERY = 0xF0,     // ours, for /Q: AX the longest quiet run, BX the ticks counted
    QUIET_TICK_CALLS = 8,         // status calls a tick that still count as idle

    FLOW_XON_TRANSMIT = 0x01,     // obey the caller's XOFF/XON when sending
    FLOW_CTS_RTS = 0x02,          // send only with CTS; drop RTS when full
    FLOW_XON_RECEIVE = 0x08,      // send XOFF/XON as the ring fills and drains

    STATUS_DATA = 0x01,
    STATUS_OVERRUN = 0x02,
    STATUS_ROOM = 0x20,
    STATUS_EMPTY = 0x40,
    STATUS_TIMEOUT = 0x80,
    MODEM_ALWAYS = 0x08,

    XON = 0x11,
    XOFF = 0x13
};

enum { RING_SIZE = 2048, RING_HIGH = RING_SIZE * 3 / 4, RING_LOW = RING_SIZE / 4 };

struct Driver {
    uint16_t port;          // the FOSSIL port number served
    uint16_t base;
    uint8_t irq;
    uint8_t flow;           // AL of the last function 0Fh
    volatile uint8_t paused;        // an XOFF from the caller stands
    volatile uint8_t heldBack;      // we sent XOFF or dropped RTS
    volatile uint8_t overrun;
    volatile uint16_t head;         // written by the interrupt
    uint16_t tail;                  // written by the service
    uint8_t tickFill;               // /T
    uint32_t earlierTick;           // /T: int 1Ch's owner before us
    uint16_t countedTick;           // the tick the status calls are counted for
    uint16_t callsInTick;
    uint16_t quietRun, longestQuietRun, ticksCounted;
    uint8_t ring[RING_SIZE];
};

Driver d;

uint8_t In(uint8_t reg) { return PortIn((uint16_t)(d.base + reg)); }
void Out(uint8_t reg, uint8_t value) { PortOut((uint16_t)(d.base + reg), value); }

uint16_t Waiting() { return (uint16_t)((d.head - d.tail) & (RING_SIZE - 1)); }
bool Carrier() { return (In(UART_MSR) & MSR_CARRIER) != 0; }

void SendNow(uint8_t c) {
    while (!(In(UART_LSR) & LSR_THR_EMPTY)) {}
    Out(UART_DATA, c);
}

// The ring is filling: ask the caller to stop, as function 0Fh allowed.
void HoldBack() {
    if (d.heldBack || !(d.flow & (FLOW_XON_RECEIVE | FLOW_CTS_RTS))) return;
    d.heldBack = 1;
    if (d.flow & FLOW_CTS_RTS) Out(UART_MCR, (uint8_t)(In(UART_MCR) & ~MCR_RTS));
    if (d.flow & FLOW_XON_RECEIVE) SendNow(XOFF);
}

// Called by the service with interrupts off, after a byte was taken.
void LetGo() {
    if (!d.heldBack || Waiting() > RING_LOW) return;
    d.heldBack = 0;
    if (d.flow & FLOW_CTS_RTS) Out(UART_MCR, (uint8_t)(In(UART_MCR) | MCR_RTS));
    if (d.flow & FLOW_XON_RECEIVE) SendNow(XON);
}

void Take(uint8_t c) {
    if (d.flow & FLOW_XON_TRANSMIT) {
        if (c == XOFF) {
            d.paused = 1;
            return;
        }
        if (c == XON) {
            d.paused = 0;
            return;
        }
    }
    uint16_t next = (uint16_t)((d.head + 1) & (RING_SIZE - 1));
    if (next == d.tail) {
        d.overrun = 1;
        return;
    }
    d.ring[d.head] = c;
    d.head = next;
    if (Waiting() >= RING_HIGH) HoldBack();
}

void ReceiveInterrupt() {
    for (int n = 0; n < 64 && (In(UART_LSR) & LSR_DATA_READY); ++n) Take(In(UART_DATA));
    PortOut(0x20, 0x20);
}

// /T: int 1Ch, called by the BIOS's timer interrupt, which sends the end
// of interrupt itself.
void TickFill() {
    for (int n = 0; n < 64 && (In(UART_LSR) & LSR_DATA_READY); ++n) Take(In(UART_DATA));
    CpuRegs r;
    CpuRegsClear(&r);
    DosIntCall(d.earlierTick, &r);
}

// A byte the UART holds without having interrupted (an emulated 16550 may
// raise no FIFO time-out) is taken here too.
void Collect() {
    CpuDisableInterrupts();
    for (int n = 0; n < 64 && (In(UART_LSR) & LSR_DATA_READY); ++n) Take(In(UART_DATA));
    CpuEnableInterrupts();
}

// A tick with few status calls is one the program spent halted.
void CountStatusCall() {
    uint16_t now = (uint16_t)BiosTicks();
    if (now != d.countedTick) {
        uint16_t gone = (uint16_t)(now - d.countedTick);   // those between had no call at all
        d.quietRun = (uint16_t)(d.callsInTick <= QUIET_TICK_CALLS ? d.quietRun + gone : gone - 1);
        if (d.quietRun > d.longestQuietRun) d.longestQuietRun = d.quietRun;
        d.ticksCounted = (uint16_t)(d.ticksCounted + gone);
        d.countedTick = now;
        d.callsInTick = 0;
    }
    ++d.callsInTick;
}

void StartCounting() {
    d.countedTick = (uint16_t)BiosTicks();
    d.callsInTick = d.quietRun = d.longestQuietRun = d.ticksCounted = 0;
}

uint16_t Status() {
    Collect();
    uint8_t lsr = In(UART_LSR);
    uint8_t ah = 0;
    if (Waiting()) ah |= STATUS_DATA;
    if (d.overrun) ah |= STATUS_OVERRUN;
    d.overrun = 0;
    if (lsr & LSR_THR_EMPTY) ah |= STATUS_ROOM;
    if (lsr & LSR_TX_EMPTY) ah |= STATUS_EMPTY;
    uint8_t al = (uint8_t)((In(UART_MSR) & 0xF0) | MODEM_ALWAYS);
    return (uint16_t)RegMake(ah, al);
}

bool SendBlocked() {
    if ((d.flow & FLOW_CTS_RTS) && !(In(UART_MSR) & MSR_CTS)) return true;
    if ((d.flow & FLOW_XON_TRANSMIT) && d.paused) return true;
    return !(In(UART_LSR) & LSR_THR_EMPTY);
}

// Function 01h. Waits as long as flow control holds the byte; a lost
// carrier drops it (with the time-out bit), so a caller who has gone never
// holds the program.
uint16_t Transmit(uint8_t c) {
    while (SendBlocked()) {
        if (!Carrier()) return (uint16_t)(Status() | (STATUS_TIMEOUT << 8));
        Collect();
    }
    CpuDisableInterrupts();
    Out(UART_DATA, c);
    CpuEnableInterrupts();
    return Status();
}

// Functions 02h and 0Ch: the next byte, taken or left.
int16_t NextByte(bool take) {
    Collect();
    if (!Waiting()) return -1;
    uint8_t c = d.ring[d.tail];
    if (take) {
        CpuDisableInterrupts();
        d.tail = (uint16_t)((d.tail + 1) & (RING_SIZE - 1));
        LetGo();
        CpuEnableInterrupts();
    }
    return c;
}

uint16_t Receive() {
    int16_t c;
    while ((c = NextByte(true)) < 0) {
        if (!Carrier()) return (uint16_t)(STATUS_TIMEOUT << 8);
        CpuHalt();
    }
    return (uint16_t)c;
}

void SetRate(uint8_t code) {
    // Bits 7-5: 19200, 38400, 300, 600, 1200, 2400, 4800, 9600. The low
    // five bits are laid out as the line control register's.
    static const uint16_t kDivisors[8] = {6, 3, 384, 192, 96, 48, 24, 12};
    uint16_t divisor = kDivisors[code >> 5];
    CpuDisableInterrupts();
    Out(UART_LCR, LCR_DIVISOR_LATCH);
    Out(UART_DATA, (uint8_t)divisor);
    Out(UART_IER, (uint8_t)(divisor >> 8));
    Out(UART_LCR, (uint8_t)(code & 0x1F));
    CpuEnableInterrupts();
}

void SetDtr(bool up) {
    uint8_t mcr = In(UART_MCR);
    Out(UART_MCR, (uint8_t)(up ? mcr | MCR_DTR : mcr & ~MCR_DTR));
}

// Functions 0Dh (the next key, left in the buffer; FFFFh when none) and
// 0Eh (the next key, waited for and taken), through the BIOS.
uint16_t Keyboard(uint8_t function) {
    CpuRegs r;
    CpuRegsClear(&r);
    r.eax = RegMake(function, 0);
    CpuInterrupt(0x16, &r);
    if (function == 0x01 && (r.flags & CPU_ZERO)) return 0xFFFF;
    return (uint16_t)r.eax;
}

void SetAx(uint16_t ax) { FossilFrame.eax = (FossilFrame.eax & 0xFFFF0000u) | ax; }
void SetBx(uint16_t bx) { FossilFrame.ebx = (FossilFrame.ebx & 0xFFFF0000u) | bx; }
void SetDx(uint16_t dx) { FossilFrame.edx = (FossilFrame.edx & 0xFFFF0000u) | dx; }

}  // namespace

extern "C" void FossilService() {
    CpuEnableInterrupts();
    uint8_t function = RegHigh(FossilFrame.eax);
    uint8_t al = RegLow(FossilFrame.eax);
    if (function == FOSSIL_TEST_QUERY) {
        SetBx(d.ticksCounted);
        return SetAx(d.longestQuietRun);
    }
    if (function > FOSSIL_TOP_FUNCTION) return;
    if (function == 0x0D) return SetAx(Keyboard(0x01));
    if (function == 0x0E) return SetAx(Keyboard(0x00));
    if (function == 0x07) {
        SetAx(RegMake(18, 0x1C));   // int 1Ch, 18 ticks a second, 55 ms each
        return SetDx(55);
    }
    if ((uint16_t)FossilFrame.edx != d.port) return SetAx(0);
    switch (function) {
    case 0x00: SetRate(al); SetAx(Status()); break;
    case 0x01: SetAx(Transmit(al)); break;
    case 0x02: SetAx(Receive()); break;
    case 0x03:
        CountStatusCall();
        SetAx(Status());
        break;
    case 0x04:
        StartCounting();
        d.paused = 0;   // an XOFF of an earlier call no longer stands
        SetDtr(true);
        SetAx(FOSSIL_SIGNATURE);
        SetBx(RegMake(FOSSIL_REVISION, FOSSIL_TOP_FUNCTION));
        break;
    case 0x05: break;   // DTR stays as it is: the BBS keeps the call
    case 0x06: SetDtr(al != 0); break;
    case 0x08:
        while (!(In(UART_LSR) & LSR_TX_EMPTY) && Carrier()) {}
        break;
    case 0x09: break;   // nothing is buffered past the UART
    case 0x0A:
        CpuDisableInterrupts();
        d.tail = d.head;
        LetGo();
        CpuEnableInterrupts();
        break;
    case 0x0B:
        if (SendBlocked()) {
            SetAx(0);
        } else {
            CpuDisableInterrupts();
            Out(UART_DATA, al);
            CpuEnableInterrupts();
            SetAx(1);
        }
        break;
    case 0x0C: {
        int16_t c = NextByte(false);
        SetAx(c < 0 ? 0xFFFF : (uint16_t)c);
        break;
    }
    case 0x0F: d.flow = (uint8_t)(al & 0x0F); break;
    default: break;
    }
}

namespace {

// "/X:value" with the letter in either case; 0 when the word is another.
const char* Option(const char* word, char letter) {
    if (word[0] != '/' || toupper((unsigned char)word[1]) != letter || word[2] != ':') return 0;
    return word + 3;
}

bool Flag(const char* word, char letter) {
    return word[0] == '/' && toupper((unsigned char)word[1]) == letter && word[2] == 0;
}

uint16_t Hex(const char* text) {
    uint16_t v = 0;
    for (;; ++text) {
        int c = toupper((unsigned char)*text);
        int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (digit < 0) return v;
        v = (uint16_t)(v * 16 + digit);
    }
}

void OpenUart(uint32_t rate) {
    uint16_t divisor = (uint16_t)(115200 / (rate ? rate : 115200));
    Out(UART_IER, 0);
    Out(UART_LCR, LCR_DIVISOR_LATCH);
    Out(UART_DATA, (uint8_t)divisor);
    Out(UART_IER, (uint8_t)(divisor >> 8));
    Out(UART_LCR, 0x03);
    Out(UART_IIR, FCR_ENABLE | FCR_CLEAR_RX | FCR_CLEAR_TX);   // trigger level 1
    while (In(UART_LSR) & LSR_DATA_READY) In(UART_DATA);
    In(UART_IIR);
    In(UART_MSR);
}

void HookInterrupts() {
    uint8_t bit = (uint8_t)(1 << d.irq);
    CpuDisableInterrupts();
    if (d.tickFill) {
        IrqSetBody(TickFill);
        d.earlierTick = VectorGet(0x1C);
        VectorSet(0x1C, IrqEntryAddress());
        Out(UART_MCR, MCR_DTR | MCR_RTS);
    } else {
        IrqSetBody(ReceiveInterrupt);
        VectorSet((uint8_t)(0x08 + d.irq), IrqEntryAddress());
        Out(UART_MCR, MCR_DTR | MCR_RTS | MCR_OUT2);
        Out(UART_IER, IER_RECEIVED_DATA);
        PortOut(0x21, (uint8_t)(PortIn(0x21) & ~bit));
    }
    // Our code segment, from the entry stub's address.
    uint32_t cs = IrqEntryAddress() & 0xFFFF0000u;
    VectorSet(0x14, cs | (uint16_t)(uintptr_t)&FossilEntry);
    CpuEnableInterrupts();
}

// /Q: the resident driver's figures.
int Query() {
    uint32_t handler = VectorGet(0x14);
    if (FarRead16((uint16_t)(handler >> 16), (uint16_t)((uint16_t)handler + 6)) != FOSSIL_SIGNATURE) {
        ConPuts("FOSSIL: no driver is resident\n");
        return 1;
    }
    CpuRegs r;
    CpuRegsClear(&r);
    r.eax = RegMake(FOSSIL_TEST_QUERY, 0);
    CpuInterrupt(0x14, &r);
    ConPrintf("quiet-run %u ticks %u\n", (unsigned)(uint16_t)r.eax, (unsigned)(uint16_t)r.ebx);
    return 0;
}

}  // namespace

void ProgramReset() {
    StreamReset();
    MultitaskReset();
}

int ProgramMain(int argc, char** argv) {
    d.base = 0x3F8;
    d.irq = 4;
    uint32_t rate = 115200;
    for (int i = 1; i < argc; ++i) {
        const char* v;
        if ((v = Option(argv[i], 'P'))) d.port = (uint16_t)atoi(v);
        else if ((v = Option(argv[i], 'B'))) d.base = Hex(v);
        else if ((v = Option(argv[i], 'I'))) d.irq = (uint8_t)atoi(v);
        else if ((v = Option(argv[i], 'R'))) rate = (uint32_t)atol(v);
        else if (Flag(argv[i], 'T')) d.tickFill = 1;
        else if (Flag(argv[i], 'Q')) return Query();
        else {
            ConPrintf("FOSSIL: unknown option %s\n", argv[i]);
            return 1;
        }
    }
    if (d.irq < 2 || d.irq > 7) {
        ConPuts("FOSSIL: the IRQ must be 2 to 7\n");
        return 1;
    }
    OpenUart(rate);
    HookInterrupts();
    StartCounting();
    ConPrintf("FOSSIL test driver: port %u on the UART at %Xh, %s %u\n", (unsigned)d.port, (unsigned)d.base,
              d.tickFill ? "filled from the timer tick, no IRQ; would be" : "IRQ", (unsigned)d.irq);
    StreamFlushAll();
    StayResidentWhole();
    return 1;
}
