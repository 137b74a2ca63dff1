// The four UARTs and the line peer behind each. Registers live in one plain
// struct per UART; a port read or write has the side effects of the real
// chip (reading RBR takes a byte, reading MSR clears the delta bits, reading
// IIR clears a transmitter interrupt), and RefreshIrqLines recomputes every
// interrupt output after each change.
#include "platform/sim/devices.h"
#include "platform/uartregs.h"
#include "platform/sim/serial.h"
#include "platform/sim/serialhw.h"
#include "platform/sim/sim.h"

#include <ctype.h>
#include <deque>
#include <string>

namespace {

const uint16_t kBases[4] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
const int kStandardIrq[4] = {4, 3, 4, 3};
const size_t kFifoSize = 16;

struct PeerByte {
    uint8_t value;
    uint64_t notBeforeUs;
};

struct Uart {
    SimUartType type;
    int irq;
    uint8_t ier, lcr, mcr, scr;
    uint8_t fcr;                  // as last written: bit 0 FIFO on, bits 6-7 trigger
    uint16_t divisor;
    std::deque<uint8_t> rx;       // RBR, or the receive FIFO while it is on
    bool overrunPending;          // LSR bit 1 until LSR is read
    bool timeoutPending;          // FIFO character time-out
    bool timeoutNeverRaised;      // a 16550 whose character time-out never comes
    bool dosboxReceive;           // DOSBox's receiver: see SimUartSetDosboxReceive
    bool receiveInterruptDead;    // DOSBox's: FCR was written after IER's receive enable
    uint64_t timeoutGeneration;
    bool thrFull, tsrBusy;        // thrFull: THR, or the transmit FIFO, holds a byte
    uint8_t thr, tsr;
    std::deque<uint8_t> tx;       // the transmit FIFO while it is on (16550), behind the shift register
    uint64_t shiftDoneAtUs;       // when the byte in the shift register has gone
    bool thrInterrupt;            // THR became empty; cleared by IIR read or THR write
    uint8_t msrDelta;             // bits 0-3 of MSR
    uint8_t lastMsrRead;
    uint32_t quietReads;          // status reads in a row that found nothing new
    uint32_t overruns;
    bool irqOut;
    // The peer.
    std::deque<PeerByte> peerQueue;
    bool arrivalScheduled;
    uint64_t lineFreeAtUs;        // when the byte now crossing has arrived
    std::string sent;
    bool dcd, cts, dsr, ri;
    bool peerGone;                // nullmodem hang-up: the next byte sticks
    bool peerFlowControl;         // the peer holds its bytes while RTS is down
    bool peerHasSent;             // a byte has come from the line since reset
    uint64_t lastArrivalUs;       // when the last one came
    // The modem between the door and the line (SimLineSetModem).
    bool modem;
    bool modemResults;            // result codes on: it answers its commands
    bool modemCommandMode;        // its escape was taken: the door's bytes are commands
    int plusRun;                  // '+' sent in a row
    std::string modemCommand;     // the command being sent, up to its CR
    std::string modemCommands;    // those taken, each ended by "\n"
};

Uart uarts[4];
int lineInUse = 1;
void (*outputHook)(int, uint8_t);

Uart* UartOf(int com) { return (com >= 1 && com <= 4) ? &uarts[com - 1] : nullptr; }
int ComOf(const Uart* u) { return (int)(u - uarts) + 1; }

// The core sends only the four UARTs' ports here, so the port is always one of them.
Uart& UartAtPort(uint16_t port) {
    for (int i = 0; i < 3; ++i)
        if ((port & ~7u) == kBases[i]) return uarts[i];
    return uarts[3];
}

bool FifoOn(const Uart& u) { return u.type == SIM_UART_16550 && (u.fcr & FCR_ENABLE); }

size_t TriggerLevel(const Uart& u) {
    static const size_t levels[4] = {1, 4, 8, 14};
    return levels[u.fcr >> 6];
}

// One character on the line: start bit, data bits, parity, stop bits.
uint64_t CharTimeUs(const Uart& u) {
    uint64_t bits = 1 + 5 + (u.lcr & 3) + ((u.lcr & 0x08) ? 1 : 0) + ((u.lcr & 0x04) ? 2 : 1);
    uint64_t divisor = u.divisor ? u.divisor : 65536;
    return (bits * divisor * 1000000ull + 115199) / 115200;
}

// The modem inputs as MSR bits 4-7: the peer's, or the UART's own outputs
// in loopback.
uint8_t ModemInputs(const Uart& u) {
    if (u.mcr & MCR_LOOP) {
        return (uint8_t)(((u.mcr & MCR_RTS) ? MSR_CTS : 0) | ((u.mcr & MCR_DTR) ? MSR_DSR : 0) |
                         ((u.mcr & MCR_OUT1) ? MSR_RING : 0) | ((u.mcr & MCR_OUT2) ? MSR_CARRIER : 0));
    }
    return (uint8_t)((u.cts ? MSR_CTS : 0) | (u.dsr ? MSR_DSR : 0) | (u.ri ? MSR_RING : 0) |
                     (u.dcd ? MSR_CARRIER : 0));
}

bool RdaPending(const Uart& u) {
    if (u.rx.empty() || u.receiveInterruptDead) return false;
    if (u.dosboxReceive) return true;   // every byte, whatever the trigger level
    return FifoOn(u) ? u.rx.size() >= TriggerLevel(u) : true;
}

// The interrupt identification, highest priority first.
uint8_t InterruptId(const Uart& u) {
    if ((u.ier & IER_LINE_STATUS) && u.overrunPending) return IIR_LINE_STATUS;
    if ((u.ier & IER_RECEIVED_DATA) && RdaPending(u)) return IIR_RECEIVED_DATA;
    if ((u.ier & IER_RECEIVED_DATA) && u.timeoutPending && !u.receiveInterruptDead) return IIR_TIMEOUT;
    if ((u.ier & IER_THR_EMPTY) && u.thrInterrupt) return IIR_THR_EMPTY;
    if ((u.ier & IER_MODEM_STATUS) && u.msrDelta) return IIR_MODEM_STATUS;
    return IIR_NONE;
}

void RefreshIrqLines() {
    uint16_t levels = 0;
    for (Uart& u : uarts) {
        u.irqOut = InterruptId(u) != IIR_NONE && (u.mcr & MCR_OUT2) && !(u.mcr & MCR_LOOP);
        if (u.irqOut && u.irq >= 0 && u.irq < 16) levels |= (uint16_t)(1u << u.irq);
    }
    SimPicSetInputs(levels);
}

// ---- events: the context carries the UART index and a generation --------
void* EventContext(const Uart& u, uint64_t generation) {
    return (void*)(uintptr_t)((generation << 2) | (uint64_t)(ComOf(&u) - 1));
}
Uart& EventUart(void* ctx) { return uarts[(uintptr_t)ctx & 3]; }
uint64_t EventGeneration(void* ctx) { return (uint64_t)(uintptr_t)ctx >> 2; }

void CharacterTimeout(void* ctx) {
    Uart& u = EventUart(ctx);
    if (EventGeneration(ctx) != u.timeoutGeneration || !FifoOn(u) || u.rx.empty() ||
        u.timeoutNeverRaised)
        return;
    u.timeoutPending = true;
    RefreshIrqLines();
}

// Something moved through the receive FIFO: the time-out starts again.
void RestartTimeout(Uart& u) {
    u.timeoutPending = false;
    ++u.timeoutGeneration;
    if (FifoOn(u) && !u.rx.empty())
        SimSchedule(SimNowUs() + 4 * CharTimeUs(u), CharacterTimeout,
                    EventContext(u, u.timeoutGeneration));
}

void ReceiveIntoUart(Uart& u, uint8_t c) {
    size_t room = FifoOn(u) ? kFifoSize : 1;
    if (u.rx.size() >= room) {
        u.overrunPending = true;
        ++u.overruns;
        // The 8250 overwrites RBR; the 16550 keeps its FIFO and loses the new byte.
        if (!FifoOn(u)) u.rx.back() = c;
    } else {
        u.rx.push_back(c);
    }
    RestartTimeout(u);
    RefreshIrqLines();
}

void ScheduleArrival(Uart& u);

void Arrival(void* ctx) {
    Uart& u = EventUart(ctx);
    u.arrivalScheduled = false;
    if (u.peerQueue.empty()) return;
    uint8_t c = u.peerQueue.front().value;
    u.peerQueue.pop_front();
    u.peerHasSent = true;
    u.lastArrivalUs = SimNowUs();
    if (SimFossilOwnsLines())
        SimFossilReceive(ComOf(&u), c);
    else if (!(u.mcr & MCR_LOOP) && u.type != SIM_UART_ABSENT)
        ReceiveIntoUart(u, c);
    ScheduleArrival(u);
}

bool PeerHeldByRts(const Uart& u) {
    return u.peerFlowControl && (!(u.mcr & MCR_RTS) || (u.mcr & MCR_LOOP));
}

void ScheduleArrival(Uart& u) {
    if (u.arrivalScheduled || u.peerQueue.empty() || PeerHeldByRts(u)) return;
    uint64_t start = SimNowUs();
    if (u.lineFreeAtUs > start) start = u.lineFreeAtUs;
    if (u.peerQueue.front().notBeforeUs > start) start = u.peerQueue.front().notBeforeUs;
    u.lineFreeAtUs = start + CharTimeUs(u);
    u.arrivalScheduled = true;
    SimSchedule(u.lineFreeAtUs, Arrival, EventContext(u, 0));
}

void StartShifting(Uart& u);

void ShiftDone(void* ctx) {
    Uart& u = EventUart(ctx);
    u.tsrBusy = false;
    if (u.mcr & MCR_LOOP)
        ReceiveIntoUart(u, u.tsr);
    else
        SimLineDeliverToPeer(ComOf(&u), u.tsr);
    if (!u.tx.empty()) {
        u.tsr = u.tx.front();
        u.tx.pop_front();
        u.thrFull = !u.tx.empty();
        StartShifting(u);
        if (!u.thrFull) u.thrInterrupt = true;
    } else if (u.thrFull) {
        u.thrFull = false;
        u.tsr = u.thr;
        StartShifting(u);
        u.thrInterrupt = true;
    }
    RefreshIrqLines();
}

void StartShifting(Uart& u) {
    u.tsrBusy = true;
    // After a nullmodem hang-up the byte never leaves the shift register.
    if (u.peerGone) return;
    u.shiftDoneAtUs = SimNowUs() + CharTimeUs(u);
    SimSchedule(u.shiftDoneAtUs, ShiftDone, EventContext(u, 0));
}

void SetModemInput(int com, bool Uart::*signal, uint8_t delta, bool on);

void WriteThr(Uart& u, uint8_t c) {
    SimNoteActivity();
    u.quietReads = 0;
    u.thrInterrupt = false;
    if (u.peerGone) SetModemInput(ComOf(&u), &Uart::cts, MSR_DELTA_CTS, false);
    if (!u.tsrBusy) {
        u.tsr = c;
        StartShifting(u);
        u.thrInterrupt = true;   // THR is empty again at once
    } else if (FifoOn(u)) {
        // The transmit FIFO takes 16 bytes; one more is lost.
        if (u.tx.size() < kFifoSize) u.tx.push_back(c);
        u.thrFull = true;
    } else {
        u.thr = c;               // a byte written while THR is full replaces it
        u.thrFull = true;
    }
}

uint8_t ReadRbr(Uart& u) {
    if (u.rx.empty()) return 0;
    uint8_t c = u.rx.front();
    u.rx.pop_front();
    SimNoteActivity();
    u.quietReads = 0;
    RestartTimeout(u);
    return c;
}

uint8_t Lsr(const Uart& u) {
    uint8_t lsr = 0;
    if (!u.rx.empty()) lsr |= LSR_DATA_READY;
    if (u.overrunPending) lsr |= LSR_OVERRUN;
    if (!u.thrFull) lsr |= LSR_THR_EMPTY;
    if (!u.thrFull && !u.tsrBusy) lsr |= LSR_TX_EMPTY;
    return lsr;
}

uint8_t Iir(const Uart& u) {
    return (uint8_t)(InterruptId(u) | (FifoOn(u) ? IIR_FIFO_ON : 0));
}

// A main line that keeps polling status and finds nothing new is waiting:
// the clock may run on to the next event or tick (in real time: sleep a
// little). A status read while bytes are moving is not a wait, and inside
// the handler time stands still.
void NoteStatusRead(Uart& u, bool quiet) {
    if (!quiet) {
        u.quietReads = 0;
        return;
    }
    if (++u.quietReads > 8 && SimInterruptFlag()) SimIdlePoll();
}

// A main line polling for the holding register to empty waits for the byte
// on the line, which raises no interrupt: the clock goes on to that moment.
void NoteTransmitterWait(Uart& u, bool waiting) {
    if (!waiting || !u.tsrBusy || u.peerGone || u.shiftDoneAtUs <= SimNowUs()) {
        NoteStatusRead(u, waiting);
        return;
    }
    if (++u.quietReads > 8 && SimInterruptFlag()) SimAdvanceUs(u.shiftDoneAtUs - SimNowUs());
}

uint8_t UartRead(uint16_t port) {
    Uart& u = UartAtPort(port);
    uint8_t value = 0xFF;
    if (u.type == SIM_UART_ABSENT) {
        NoteStatusRead(u, true);
        return value;
    }
    switch (port & 7) {
    case UART_DATA:
        value = (u.lcr & LCR_DIVISOR_LATCH) ? (uint8_t)u.divisor : ReadRbr(u);
        break;
    case UART_IER:
        value = (u.lcr & LCR_DIVISOR_LATCH) ? (uint8_t)(u.divisor >> 8) : u.ier;
        break;
    case UART_IIR:
        value = Iir(u);
        if ((value & 0x0F) == IIR_THR_EMPTY) u.thrInterrupt = false;
        break;
    case UART_LCR: value = u.lcr; break;
    case UART_MCR: value = u.mcr; break;
    case UART_LSR:
        value = Lsr(u);
        u.overrunPending = false;
        NoteTransmitterWait(u, !(value & LSR_THR_EMPTY));
        break;
    case UART_MSR:
        value = (uint8_t)(ModemInputs(u) | u.msrDelta);
        u.msrDelta = 0;
        NoteStatusRead(u, value == u.lastMsrRead);
        u.lastMsrRead = value;
        break;
    case UART_SCR: value = u.type == SIM_UART_8250 ? 0xFF : u.scr; break;
    }
    RefreshIrqLines();
    return value;
}

void WriteMcr(Uart& u, uint8_t value) {
    uint8_t before = ModemInputs(u);
    u.mcr = value & 0x1F;
    uint8_t after = ModemInputs(u);
    if ((before ^ after) & MSR_CTS) u.msrDelta |= MSR_DELTA_CTS;
    if ((before ^ after) & MSR_DSR) u.msrDelta |= MSR_DELTA_DSR;
    if ((before & MSR_RING) && !(after & MSR_RING)) u.msrDelta |= MSR_RING_ENDED;
    if ((before ^ after) & MSR_CARRIER) u.msrDelta |= MSR_DELTA_CARRIER;
    ScheduleArrival(u);   // RTS up again lets a held peer go on
}

void WriteFcr(Uart& u, uint8_t value) {
    if (u.type != SIM_UART_16550) return;
    bool wasOn = FifoOn(u);
    if (u.dosboxReceive && (u.ier & IER_RECEIVED_DATA)) u.receiveInterruptDead = true;
    u.fcr = value & 0xC1;
    // Switching the FIFO mode on or off empties the FIFOs, as do the reset bits.
    if (wasOn != FifoOn(u) || (FifoOn(u) && (value & FCR_CLEAR_RX))) u.rx.clear();
    if (wasOn != FifoOn(u) || (FifoOn(u) && (value & FCR_CLEAR_TX))) {
        if (!u.tx.empty()) u.thrFull = false;
        u.tx.clear();
    }
    RestartTimeout(u);
}

void UartWrite(uint16_t port, uint8_t value) {
    Uart& u = UartAtPort(port);
    if (u.type == SIM_UART_ABSENT) return;
    switch (port & 7) {
    case UART_DATA:
        if (u.lcr & LCR_DIVISOR_LATCH)
            u.divisor = (uint16_t)((u.divisor & 0xFF00) | value);
        else
            WriteThr(u, value);
        break;
    case UART_IER:
        if (u.lcr & LCR_DIVISOR_LATCH) {
            u.divisor = (uint16_t)((u.divisor & 0x00FF) | (value << 8));
        } else {
            // Enabling the transmitter interrupt with THR empty raises it at once.
            if ((value & IER_THR_EMPTY) && !(u.ier & IER_THR_EMPTY) && !u.thrFull) u.thrInterrupt = true;
            u.ier = value & 0x0F;
            if (u.ier & IER_RECEIVED_DATA) u.receiveInterruptDead = false;
            if (u.ier) lineInUse = ComOf(&u);
        }
        break;
    case UART_IIR: WriteFcr(u, value); break;
    case UART_LCR: u.lcr = value; break;
    case UART_MCR: WriteMcr(u, value); break;
    case UART_SCR: u.scr = value; break;
    default: break;   // LSR and MSR are read-only here
    }
    RefreshIrqLines();
}

}  // namespace

uint8_t SimUartPortIn(uint16_t port) { return UartRead(port); }
void SimUartPortOut(uint16_t port, uint8_t value) { UartWrite(port, value); }

void SimUartReset() {
    for (int i = 0; i < 4; ++i) {
        uarts[i] = Uart();
        uarts[i].type = SIM_UART_16550;
        uarts[i].irq = kStandardIrq[i];
        uarts[i].divisor = 12;   // 9600 bit/s, 8N1: as the BIOS left the port
        uarts[i].lcr = 0x03;
        uarts[i].dcd = uarts[i].cts = uarts[i].dsr = true;
        uarts[i].lastMsrRead = 0xFF;
    }
    lineInUse = 1;
    RefreshIrqLines();
}

namespace {

void SetModemInput(int com, bool Uart::*signal, uint8_t delta, bool on) {
    Uart* u = UartOf(com);
    if (!u || u->*signal == on) return;
    bool wasOn = u->*signal;
    u->*signal = on;
    if (!(u->mcr & MCR_LOOP) && (delta != MSR_RING_ENDED || wasOn)) u->msrDelta |= delta;
    RefreshIrqLines();
}

}  // namespace

// ---- serial.h -----------------------------------------------------------

void SimUartSetType(int com, SimUartType type) {
    if (Uart* u = UartOf(com)) {
        u->type = type;
        if (type != SIM_UART_16550) u->fcr = 0;
        RefreshIrqLines();
    }
}

void SimUartSetCharacterTimeout(int com, bool raised) {
    if (Uart* u = UartOf(com)) u->timeoutNeverRaised = !raised;
}

void SimUartSetDosboxReceive(int com, bool on) {
    if (Uart* u = UartOf(com)) {
        u->dosboxReceive = on;
        u->receiveInterruptDead = false;
        RefreshIrqLines();
    }
}

void SimUartSetIrq(int com, int irq) {
    if (Uart* u = UartOf(com)) {
        u->irq = irq;
        RefreshIrqLines();
    }
}

SimUartView SimUartPeek(int com) {
    SimUartView v = {};
    Uart* u = UartOf(com);
    if (!u) return v;
    v.ier = u->ier;
    v.iir = Iir(*u);
    v.fcr = u->fcr;
    v.lcr = u->lcr;
    v.mcr = u->mcr;
    v.lsr = Lsr(*u);
    v.msr = (uint8_t)(ModemInputs(*u) | u->msrDelta);
    v.scr = u->scr;
    v.divisor = u->divisor;
    v.rxCount = (int)u->rx.size();
    v.irqLine = u->irqOut;
    return v;
}

uint32_t SimUartOverruns(int com) {
    Uart* u = UartOf(com);
    return u ? u->overruns : 0;
}

void SimLineSendAt(int com, uint64_t atUs, const std::string& bytes) {
    Uart* u = UartOf(com);
    if (!u) return;
    for (unsigned char c : bytes) u->peerQueue.push_back(PeerByte{c, atUs});
    ScheduleArrival(*u);
}

void SimLineSend(int com, const std::string& bytes) { SimLineSendAt(com, 0, bytes); }

size_t SimLinePending(int com) {
    Uart* u = UartOf(com);
    return u ? u->peerQueue.size() : 0;
}

std::string SimLineSent(int com) {
    Uart* u = UartOf(com);
    return u ? u->sent : std::string();
}

std::string SimLineTakeSent(int com) {
    Uart* u = UartOf(com);
    if (!u) return std::string();
    std::string s;
    s.swap(u->sent);
    return s;
}

void SimLineSetCarrier(int com, bool on) { SetModemInput(com, &Uart::dcd, MSR_DELTA_CARRIER, on); }
void SimLineSetCts(int com, bool on) { SetModemInput(com, &Uart::cts, MSR_DELTA_CTS, on); }
void SimLineSetDsr(int com, bool on) { SetModemInput(com, &Uart::dsr, MSR_DELTA_DSR, on); }
void SimLineSetRing(int com, bool on) { SetModemInput(com, &Uart::ri, MSR_RING_ENDED, on); }

void SimLineHangUp(int com, SimHangUp style) {
    Uart* u = UartOf(com);
    if (!u) return;
    if (style == SIM_HANGUP_NULLMODEM) {
        u->peerGone = true;
        return;
    }
    SimLineSetCarrier(com, false);
    if (style == SIM_HANGUP_MODEM) {
        SimLineSetCts(com, false);
        return;
    }
    SimLineSend(com, "\r\nNO CARRIER\r\n");
}

void SimLineSetModem(int com, bool on, bool resultCodes) {
    if (Uart* u = UartOf(com)) {
        u->modem = on;
        u->modemResults = resultCodes;
    }
}

std::string SimLineModemCommands(int com) {
    Uart* u = UartOf(com);
    return u ? u->modemCommands : std::string();
}

void SimLineSetPeerFlowControl(int com, bool on) {
    Uart* u = UartOf(com);
    if (!u) return;
    u->peerFlowControl = on;
    ScheduleArrival(*u);
}

bool SimLineDtr(int com) {
    Uart* u = UartOf(com);
    return u && (u->mcr & MCR_DTR) && !(u->mcr & MCR_LOOP);
}

bool SimLineRts(int com) {
    Uart* u = UartOf(com);
    return u && (u->mcr & MCR_RTS) && !(u->mcr & MCR_LOOP);
}

// ---- serialhw.h ---------------------------------------------------------

namespace {

const uint64_t kEscapeGuardUs = 1000000;

// A command ended by its CR: "ATH" hangs up, and the modem answers it.
void RunModemCommand(Uart& u) {
    u.modemCommands += u.modemCommand + "\n";
    std::string at;
    for (char ch : u.modemCommand)
        if (ch != ' ') at += (char)toupper((unsigned char)ch);
    u.modemCommand.clear();
    if (at.compare(0, 3, "ATH") != 0) return;
    SimLineSetCarrier(ComOf(&u), false);
    if (u.modemResults) SimLineSend(ComOf(&u), "\r\nOK\r\n");
}

// True when the byte went to the modem and not to the caller: its
// escape (three '+' after a second without a byte from the line, or before
// any came) passes on to the caller and puts it in command mode.
bool ModemTakes(Uart& u, uint8_t c) {
    if (u.modemCommandMode) {
        if (c == '\r')
            RunModemCommand(u);
        else if (u.modemCommand.size() < 80)
            u.modemCommand += (char)c;
        return true;
    }
    u.plusRun = c == '+' ? u.plusRun + 1 : 0;
    if (u.plusRun >= 3 && (!u.peerHasSent || SimNowUs() - u.lastArrivalUs >= kEscapeGuardUs)) {
        u.modemCommandMode = true;
        u.plusRun = 0;
    }
    return false;
}

}  // namespace

bool SimLineDeliverToPeer(int com, uint8_t c) {
    Uart* u = UartOf(com);
    if (!u) return true;
    // After a nullmodem hang-up nothing reaches the far end, and CTS stays
    // low from the first byte a FOSSIL driver sends (the UART's own writes
    // stick in its shift register).
    if (u->peerGone) {
        SetModemInput(com, &Uart::cts, MSR_DELTA_CTS, false);
        return false;
    }
    if (u->modem && ModemTakes(*u, c)) return true;
    u->sent.push_back((char)c);
    if (outputHook) outputHook(com, c);
    return true;
}

bool SimLineCarrierUp(int com) {
    Uart* u = UartOf(com);
    return u && u->dcd;
}

bool SimLineCtsUp(int com) {
    Uart* u = UartOf(com);
    return u && u->cts;
}

void SimUartProgram(int com, uint16_t divisor, uint8_t lcr) {
    if (Uart* u = UartOf(com)) {
        u->divisor = divisor;
        u->lcr = lcr;
    }
}

void SimUartSetDtrLine(int com, bool on) {
    if (Uart* u = UartOf(com)) {
        u->mcr = on ? (uint8_t)(u->mcr | MCR_DTR) : (uint8_t)(u->mcr & ~MCR_DTR);
    }
}

void SimUartSetRtsLine(int com, bool on) {
    if (Uart* u = UartOf(com)) WriteMcr(*u, on ? (uint8_t)(u->mcr | MCR_RTS) : (uint8_t)(u->mcr & ~MCR_RTS));
}

void SimSerialNoteLineInUse(int com) {
    if (UartOf(com)) lineInUse = com;
}

int SimSerialLineInUse() { return lineInUse; }

void SimLineSetOutputHook(void (*hook)(int, uint8_t)) { outputHook = hook; }
