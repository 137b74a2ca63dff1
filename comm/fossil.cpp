// The FOSSIL path: each operation is one int 14h call. Only the answer bits
// the door needs are looked at; buffering and flow control are the driver's,
// but a byte the driver holds (CTS low, an XOFF) waits no longer than on
// the UART path.
#include "comm/drivers.h"
#include "platform/platform.h"

namespace {

enum {
    FOSSIL_SET_RATE = 0x00,
    FOSSIL_TRANSMIT = 0x01,
    FOSSIL_RECEIVE = 0x02,
    FOSSIL_STATUS = 0x03,
    FOSSIL_INIT = 0x04,
    FOSSIL_DEINIT = 0x05,
    FOSSIL_DTR = 0x06,
    FOSSIL_TRANSMIT_NO_WAIT = 0x0B,
    FOSSIL_FLOW = 0x0F,
    FOSSIL_SIGNATURE = 0x1954
};

// Obey XON/XOFF from the caller when sending (bit 0) and CTS/RTS (bit 1).
const uint8_t kFlowXonAndCts = 0x03;

struct RateCode {
    int32_t rate;
    uint8_t code;   // bits 7-5 the rate; 03h = 8 data bits, no parity, 1 stop
};

const RateCode kRateCodes[] = {
    {300, 0x43}, {1200, 0x83}, {2400, 0xA3}, {4800, 0xC3},
    {9600, 0xE3}, {19200, 0x03}, {38400, 0x23},
};

// Returns AX after the call, and every register in *regs.
uint16_t FossilCallRegs(uint8_t function, uint8_t al, uint16_t dx, CpuRegs* regs) {
    CpuRegsClear(regs);
    regs->eax = RegMake(function, al);
    regs->edx = dx;
    CpuInterrupt(0x14, regs);
    return (uint16_t)regs->eax;
}

uint16_t FossilCall(uint8_t function, uint8_t al, uint16_t dx) {
    CpuRegs regs;
    return FossilCallRegs(function, al, dx, &regs);
}

}  // namespace

// The initialisation answers the signature with the driver's top function
// in BL: a driver without transmit-without-wait (or one that does not say)
// is sent to with transmit-with-wait, and its own wait decides.
void FossilOpen(uint16_t dx) {
    CpuRegs regs;
    ComPortState.fossilNoWait = FossilCallRegs(FOSSIL_INIT, 0, dx, &regs) == FOSSIL_SIGNATURE &&
                                (uint8_t)regs.ebx >= FOSSIL_TRANSMIT_NO_WAIT;
    FossilCall(FOSSIL_FLOW, kFlowXonAndCts, dx);
    ComPortState.open = 1;
}

void FossilClose(uint16_t dx) {
    ComPortState.open = 0;
    FossilCall(FOSSIL_DEINIT, 0, dx);
}

void FossilSetBaud(uint16_t dx, int32_t rate) {
    for (unsigned i = 0; i < sizeof kRateCodes / sizeof kRateCodes[0]; ++i) {
        if (kRateCodes[i].rate == rate) {
            FossilCall(FOSSIL_SET_RATE, kRateCodes[i].code, dx);
            return;
        }
    }
}

// A byte the driver does not take at once is offered again until it does,
// with carrier looked at once a tick. A byte still held after the send
// budget means the caller has gone (an emulated nullmodem keeps carrier up
// after a hang-up, and CTS stays low for ever): the line is declared dead,
// as on the UART path, and nothing more waits. A byte is not taken twice:
// any answer but 0 is taken for "taken". A byte taken after a refusal shows
// the line moving (see ComOutputWatch); one taken at once may only have
// gone into the driver's buffer.
void FossilSend(uint16_t dx, uint8_t c) {
    if (ComPortState.lineDead) return;
    ComPortState.watch.unsent = 1;
    if (!ComPortState.fossilNoWait) {
        FossilCall(FOSSIL_TRANSMIT, c, dx);
        return;
    }
    uint16_t lastTick = (uint16_t)BiosTicks();
    uint16_t budget = COM_SEND_BUDGET_TICKS;
    bool refused = false;
    while (!FossilCall(FOSSIL_TRANSMIT_NO_WAIT, c, dx)) {
        refused = true;
        uint16_t now = (uint16_t)BiosTicks();
        if (now == lastTick) continue;
        lastTick = now;
        if (!FossilCarrier(dx)) return;
        if (--budget == 0) {
            ComPortState.lineDead = 1;
            return;
        }
    }
    if (refused) ComPortState.watch.stuckTicks = 0;
}

int16_t FossilReceive(uint16_t dx) {
    uint16_t ax = FossilCall(FOSSIL_RECEIVE, 0, dx);
    return (ax & 0x8000) ? 0 : (int16_t)(ax & 0xFF);
}

int16_t FossilCharReady(uint16_t dx) {
    return (FossilCall(FOSSIL_STATUS, 0, dx) & 0x0100) ? 1 : 0;
}

uint16_t FossilStatus(uint16_t dx) { return FossilCall(FOSSIL_STATUS, 0, dx); }

// A dead line has no carrier, without a call.
int16_t FossilCarrier(uint16_t dx) {
    if (ComPortState.lineDead) return 0;
    return (FossilStatus(dx) & FOSSIL_CARRIER) ? 1 : 0;
}

void FossilSetDTR(uint16_t dx, int16_t raise) { FossilCall(FOSSIL_DTR, raise ? 1 : 0, dx); }
