// A FOSSIL driver a test can install: int 14h functions 00h to 06h, 0Bh and 0Fh
// for ports 0 to 3 (COM1 to COM4), and ports up to 7 that a test maps to a
// line (a multi-port board), answering from the same line peer as the
// UARTs. Its transmit puts the byte on the line at once (the driver's own
// buffering is not modelled), or holds it while CTS is low if asked to;
// its receive buffer takes what the peer sends. Transmit-without-wait (0Bh)
// answers AX = 0 while flow control holds the byte. The top function the
// initialisation answers can be set lower, as an old driver's, which then
// has no 0Bh.
#include "platform/sim/serial.h"
#include "platform/sim/serialhw.h"
#include "platform/sim/sim.h"

#include <deque>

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
};

struct Fossil {
    bool installed;
    uint8_t topFunction;          // BL of the initialisation's answer
    FossilPort ports[4];          // by line, COM1 to COM4
    int lineOf[kDriverPorts];     // the line behind each driver port; 0: none
};

Fossil fossil;

// AH of the status answers: data ready, overrun, transmitter empty.
uint8_t LineStatus(FossilPort& p) {
    uint8_t ah = 0x60;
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

// Receive with wait: virtual time runs on while bytes are on their way.
void WaitForByte(FossilPort& p, int com) {
    while (p.rx.empty() && SimLinePending(com) > 0) SimWaitForInterrupt();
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
    switch (function) {
    case 0x00:
        ++p.rateCalls;
        p.rateCode = RegLow(regs->eax);
        ProgramRate(com, p.rateCode);
        SetAx(regs, LineStatus(p), ModemStatus(com));
        break;
    case 0x01:
        p.quietCalls = 0;
        // With CTS flow control on, the byte waits while CTS is low, and the
        // wait gives up only when carrier drops (as the test driver
        // FOSSIL.EXE does): AH bit 7 then, and the byte is not sent.
        while ((p.flowControl & kFlowCts) && !SimLineCtsUp(com) && SimLineCarrierUp(com)) SimWaitForInterrupt();
        if ((p.flowControl & kFlowCts) && !SimLineCtsUp(com)) {
            SetAx(regs, (uint8_t)(LineStatus(p) | 0x80), ModemStatus(com));
            break;
        }
        SimLineDeliverToPeer(com, RegLow(regs->eax));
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
        // Held while CTS is low: a door that keeps asking is waiting.
        if ((p.flowControl & kFlowCts) && !SimLineCtsUp(com)) {
            SetAx(regs, 0, 0);
            if (++p.quietCalls > 8) SimIdlePoll();
            break;
        }
        p.quietCalls = 0;
        SimLineDeliverToPeer(com, RegLow(regs->eax));
        SetAx(regs, 0, 1);
        break;
    case 0x0F:
        p.flowControl = RegLow(regs->eax);
        break;
    default:
        break;
    }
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

void SimFossilReceive(int com, uint8_t c) {
    if (com < 1 || com > 4) return;
    FossilPort& p = fossil.ports[com - 1];
    if (p.rx.size() >= kBufferSize) {
        p.overrun = true;
        return;
    }
    p.rx.push_back(c);
    SimNoteBiosInterrupt();   // the driver's own handler took it from the UART
}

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
    const FossilPort& p = fossil.ports[com - 1];
    v.initCalls = p.initCalls;
    v.deinitCalls = p.deinitCalls;
    v.rateCalls = p.rateCalls;
    v.rateCode = p.rateCode;
    v.flowControl = p.flowControl;
    v.dtr = p.dtr;
    v.rxCount = p.rx.size();
    return v;
}
