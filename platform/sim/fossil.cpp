// A FOSSIL driver a test can install: int 14h functions 00h to 06h, 0Bh and 0Fh
// for ports 0 to 3 (COM1 to COM4), and ports up to 7 that a test maps to a
// line (a multi-port board), answering from the same line peer as the
// UARTs. Its transmit puts the byte on the line at once while flow control
// lets it; while CTS holds the line (if asked to) the byte waits in the
// driver's output buffer, which a test can give room for (none after
// reset: the byte is refused, as by the test driver FOSSIL.EXE, which
// writes straight to the UART). Held bytes go, oldest first, at the next
// call once CTS is back (the transmit interrupt's timing is not modelled).
// A byte put on a line whose far end has gone (a nullmodem hang-up) sticks
// in the UART, so status never again answers "output buffer empty". Its
// receive buffer takes what the peer sends, through the driver's
// receive interrupt or, in tick-fill mode, from the timer tick and its own
// calls. Transmit-without-wait (0Bh) answers AX = 0 while flow control
// holds the byte and the output buffer has no room for it. The top
// function the initialisation answers can be set lower, as an old
// driver's, which then has no 0Bh.
#include "platform/sim/serial.h"
#include "platform/sim/serialhw.h"
#include "platform/sim/sim.h"

#include <deque>
#include <utility>

namespace {

const uint16_t kHandlerSegment = 0xF100;
const uint16_t kHandlerOffset = 0x0100;
const size_t kBufferSize = 4096;
const int kDriverPorts = 8;
const uint8_t kFlowCts = 0x02;   // function 0Fh: send only while CTS is up

struct FossilPort {
    int initCalls, deinitCalls, rateCalls;
    uint8_t rateCode, flowControl;
    bool dtr;
    bool overrun;
    uint32_t quietCalls;     // status calls in a row with nothing received or sent
    std::deque<uint8_t> rx;
    std::deque<uint8_t> tx;  // the output buffer: bytes CTS still holds
    bool txStuck;            // a byte sent after a nullmodem hang-up sits in the UART for ever
    // Bytes still in the UART, not yet taken by the driver, with the BIOS
    // tick count when each came.
    std::deque<std::pair<uint8_t, uint32_t>> held;
};

struct Fossil {
    bool installed;
    bool tickFill;                // no receive interrupt: see SimFossilSetTickFill
    uint8_t topFunction;          // BL of the initialisation's answer
    size_t txBufferSize;          // bytes the output buffer holds while CTS is low
    FossilPort ports[4];          // by line, COM1 to COM4
    int lineOf[kDriverPorts];     // the line behind each driver port; 0: none
};

Fossil fossil;

const uint8_t kLineIrqs[4] = {4, 3, 4, 3};

// Read without the clock step a BIOS call's tick read makes.
uint32_t TickCount() {
    const uint8_t* t = SimMemory() + 0x46C;
    return t[0] | t[1] << 8 | t[2] << 16 | (uint32_t)t[3] << 24;
}

// The driver's receive interrupt is held back at the controller.
bool IrqHeld(int com) { return (SimPicMask(SIM_PIC_MASTER) >> kLineIrqs[com - 1]) & 1; }

void TakeHeld(FossilPort& p, bool all) {
    uint32_t now = TickCount();
    while (!p.held.empty() && (all || p.held.front().second != now)) {
        p.rx.push_back(p.held.front().first);
        p.held.pop_front();
    }
}

// What the driver's interrupts have done by the time the program looks:
// its receive interrupt has taken the held bytes once the interrupt flag
// and the controller let it; in tick-fill mode the timer tick has taken
// those that came before the tick.
void Settle(FossilPort& p, int com) {
    if (fossil.tickFill)
        TakeHeld(p, false);
    else if (SimInterruptFlag() && !IrqHeld(com))
        TakeHeld(p, true);
}

// After a call has answered: the driver enables interrupts inside its call,
// as most do, and takes an interrupt that was pending when it was called at
// the worst moment, after it looked (a program that looked with interrupts
// disabled then halts with the byte already in the driver's buffer), unless
// the controller holds the request.
void AfterCall(FossilPort& p, int com) {
    if (!fossil.tickFill && !IrqHeld(com)) TakeHeld(p, true);
}

bool SendHeld(const FossilPort& p, int com) { return (p.flowControl & kFlowCts) && !SimLineCtsUp(com); }

bool TxFull(const FossilPort& p) { return fossil.txBufferSize > 0 && p.tx.size() >= fossil.txBufferSize; }

// Puts on the line what flow control lets go, oldest first.
void DrainOutput(FossilPort& p, int com) {
    while (!p.tx.empty() && !SendHeld(p, com)) {
        if (!SimLineDeliverToPeer(com, p.tx.front())) p.txStuck = true;
        p.tx.pop_front();
    }
}

// A byte to send: on the line at once when flow control lets it, else kept
// while the output buffer has room; false when it is refused.
bool TakeForSending(FossilPort& p, int com, uint8_t c) {
    DrainOutput(p, com);
    if (SendHeld(p, com) && p.tx.size() >= fossil.txBufferSize) return false;
    p.tx.push_back(c);
    DrainOutput(p, com);
    return true;
}

// AH of the status answers: data ready, overrun, room in the output buffer
// (bit 5: the UART's holding register when there is no buffer), output
// buffer empty with nothing left in the UART (bit 6).
uint8_t LineStatus(FossilPort& p) {
    uint8_t ah = 0;
    if (!TxFull(p)) ah |= 0x20;
    if (p.tx.empty() && !p.txStuck) ah |= 0x40;
    if (!p.rx.empty()) ah |= 0x01;
    if (p.overrun) ah |= 0x02;
    p.overrun = false;
    return ah;
}

// AL: bit 7 carrier, bit 3 always set.
uint8_t ModemStatus(int com) { return (uint8_t)(0x08 | (SimLineCarrierUp(com) ? 0x80 : 0)); }

void SetAx(CpuRegs* regs, uint8_t ah, uint8_t al) {
    regs->eax = (regs->eax & 0xFFFF0000u) | RegMake(ah, al);
}

// The UART behind the port as the driver programs it for an AH=00h code.
void ProgramRate(int com, uint8_t code) {
    static const uint16_t divisors[8] = {6, 3, 384, 192, 96, 48, 24, 12};
    // The low five bits are laid out as LCR's: length, stop bits, parity.
    SimUartProgram(com, divisors[code >> 5], (uint8_t)(code & 0x1F));
}

// Receive with wait: the driver waits with interrupts enabled (and in
// tick-fill mode looks at the UART), and virtual time runs on while bytes
// are on their way.
void WaitForByte(FossilPort& p, int com) {
    while (p.rx.empty() && p.held.empty() && SimLinePending(com) > 0) SimWaitForInterrupt();
    TakeHeld(p, true);
}

bool Int14(CpuRegs* regs) {
    if (!fossil.installed) return false;
    uint16_t dx = (uint16_t)regs->edx;
    uint8_t function = RegHigh(regs->eax);
    int com = dx < kDriverPorts ? fossil.lineOf[dx] : 0;
    if (com == 0) {
        if (function != 0x04) SetAx(regs, 0, 0);
        return true;
    }
    FossilPort& p = fossil.ports[com - 1];
    Settle(p, com);
    DrainOutput(p, com);
    // In tick-fill mode the driver looks at the UART when asked for bytes.
    if (fossil.tickFill && function == 0x03) TakeHeld(p, true);
    switch (function) {
    case 0x00:
        ++p.rateCalls;
        p.rateCode = RegLow(regs->eax);
        ProgramRate(com, p.rateCode);
        SetAx(regs, LineStatus(p), ModemStatus(com));
        break;
    case 0x01:
        p.quietCalls = 0;
        // While flow control holds the byte and the buffer has no room for
        // it, the call waits, and gives up only when carrier drops (as the
        // test driver FOSSIL.EXE does): AH bit 7 then, and the byte is not
        // sent.
        while (SendHeld(p, com) && p.tx.size() >= fossil.txBufferSize && SimLineCarrierUp(com)) SimWaitForInterrupt();
        if (!TakeForSending(p, com, RegLow(regs->eax))) {
            SetAx(regs, (uint8_t)(LineStatus(p) | 0x80), ModemStatus(com));
            break;
        }
        SetAx(regs, LineStatus(p), ModemStatus(com));
        break;
    case 0x02:
        WaitForByte(p, com);
        if (p.rx.empty()) {
            SetAx(regs, 0x80, 0);
        } else {
            SetAx(regs, 0, p.rx.front());
            p.rx.pop_front();
        }
        break;
    case 0x03:
        SetAx(regs, LineStatus(p), ModemStatus(com));
        // A door that keeps asking and gets nothing is waiting.
        if (!p.rx.empty())
            p.quietCalls = 0;
        else if (++p.quietCalls > 8)
            SimIdlePoll();
        break;
    case 0x04:
        ++p.initCalls;
        // The driver's receive interrupt on, as it leaves it from now on.
        if (!fossil.tickFill)
            SimPicPortOut(0x21, (uint8_t)(SimPicMask(SIM_PIC_MASTER) & ~(1 << kLineIrqs[com - 1])));
        p.dtr = true;
        SimUartSetDtrLine(com, true);
        SimUartSetRtsLine(com, true);
        SimSerialNoteLineInUse(com);
        regs->eax = (regs->eax & 0xFFFF0000u) | 0x1954;
        regs->ebx = (regs->ebx & 0xFFFF0000u) | RegMake(0x05, fossil.topFunction);  // revision, top function
        break;
    case 0x05:
        ++p.deinitCalls;
        break;
    case 0x06:
        p.dtr = RegLow(regs->eax) != 0;
        SimUartSetDtrLine(com, p.dtr);
        break;
    case 0x0B:
        if (fossil.topFunction < 0x0B) break;
        // Refused while CTS holds the line and the buffer is full: a door
        // that keeps asking is waiting.
        if (!TakeForSending(p, com, RegLow(regs->eax))) {
            SetAx(regs, 0, 0);
            if (++p.quietCalls > 8) SimIdlePoll();
            break;
        }
        p.quietCalls = 0;
        SetAx(regs, 0, 1);
        break;
    case 0x0F:
        p.flowControl = RegLow(regs->eax);
        break;
    default:
        break;
    }
    AfterCall(p, com);
    return true;
}

}  // namespace

bool SimFossilService(CpuRegs* regs) { return Int14(regs); }

void SimFossilReset() {
    fossil = Fossil();
    fossil.topFunction = 0x1B;
    for (int dx = 0; dx < 4; ++dx) fossil.lineOf[dx] = dx + 1;
}

void SimFossilMapPort(int dx, int com) {
    if (dx >= 0 && dx < kDriverPorts && com >= 0 && com <= 4) fossil.lineOf[dx] = com;
}

bool SimFossilOwnsLines() { return fossil.installed; }

void SimFossilSetTopFunction(uint8_t top) { fossil.topFunction = top; }

void SimFossilSetOutputBuffer(size_t bytes) { fossil.txBufferSize = bytes; }

void SimFossilReceive(int com, uint8_t c) {
    if (com < 1 || com > 4) return;
    FossilPort& p = fossil.ports[com - 1];
    if (p.rx.size() + p.held.size() >= kBufferSize) {
        p.overrun = true;
        return;
    }
    if (fossil.tickFill) {
        p.held.push_back({c, TickCount()});   // no interrupt: it waits for the tick
        return;
    }
    if (SimInterruptFlag() && !IrqHeld(com))
        p.rx.push_back(c);   // the driver's own handler took it from the UART
    else
        p.held.push_back({c, TickCount()});
    SimNoteBiosInterrupt();   // its interrupt ends a halt, at once or once let in
}

void SimFossilSetTickFill(bool on) { fossil.tickFill = on; }

void SimFossilInstall(uint16_t signature) {
    // Without the signature the vector leads to some other int 14h service,
    // and the UARTs keep their lines.
    fossil.installed = signature == 0x1954;
    VectorSet(0x14, ((uint32_t)kHandlerSegment << 16) | kHandlerOffset);
    FarWrite16(kHandlerSegment, (uint16_t)(kHandlerOffset + 6), signature);
}

SimFossilView SimFossilPeek(int com) {
    SimFossilView v = {};
    v.installed = fossil.installed;
    if (com < 1 || com > 4) return v;
    FossilPort& p = fossil.ports[com - 1];
    Settle(p, com);
    DrainOutput(p, com);
    v.initCalls = p.initCalls;
    v.deinitCalls = p.deinitCalls;
    v.rateCalls = p.rateCalls;
    v.rateCode = p.rateCode;
    v.flowControl = p.flowControl;
    v.dtr = p.dtr;
    v.rxCount = p.rx.size();
    v.txCount = p.tx.size();
    return v;
}
