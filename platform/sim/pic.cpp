// The two 8259 interrupt controllers of an AT: master at 20h/21h with
// vectors 08h-0Fh, slave at A0h/A1h with vectors 70h-77h, cascaded on the
// master's IR2. Edge-triggered, fully nested, non-specific or specific end
// of interrupt; OCW3 selects whether the command port reads IRR or ISR.
#include "platform/sim/serial.h"
#include "platform/sim/serialhw.h"
#include "platform/sim/sim.h"

namespace {

struct Pic {
    uint8_t irr, isr, imr;
    uint8_t vectorBase;
    uint8_t inputs;        // the IR lines as last driven, for edge detection
    bool readIsr;          // OCW3: the command port reads ISR instead of IRR
    int initStep;          // 0 = operating; 2, 3, 4 = the next ICW expected
    bool needIcw4;
    bool single;
    uint32_t eois;
};

Pic pics[2];

// The IR line of this controller that should be served next, or -1. The
// slave's request appears on the master's IR2.
int SlaveRequest();

int HighestRequest(int which) {
    const Pic& p = pics[which];
    for (int level = 0; level < 8; ++level) {
        uint8_t bit = (uint8_t)(1 << level);
        if (p.isr & bit) return -1;   // this or a higher level is in service
        bool request = (p.irr & bit) != 0;
        if (which == 0 && level == 2) request = request || SlaveRequest() >= 0;
        if (request && !(p.imr & bit)) return level;
    }
    return -1;
}

int SlaveRequest() { return HighestRequest(1); }

int PendingVector() {
    int level = HighestRequest(0);
    if (level < 0) return -1;
    if (level == 2) {
        int slaveLevel = SlaveRequest();
        if (slaveLevel >= 0) return pics[1].vectorBase + slaveLevel;
    }
    return pics[0].vectorBase + level;
}

void EndOfInterrupt(Pic& p, int level) {
    if (level < 0) {
        for (level = 0; level < 8 && !(p.isr & (1 << level)); ++level) {
        }
        if (level == 8) return;
    }
    p.isr = (uint8_t)(p.isr & ~(1 << level));
}

bool IsDoorHandler(int vector) { return VectorGet((uint8_t)vector) == IrqEntryAddress(); }

void Acknowledge(int vector) {
    int which = -1, level = 0;
    for (int i = 0; i < 2; ++i) {
        if (vector >= pics[i].vectorBase && vector < pics[i].vectorBase + 8) {
            which = i;
            level = vector - pics[i].vectorBase;
        }
    }
    if (which < 0) return;
    uint8_t bit = (uint8_t)(1 << level);
    pics[which].irr = (uint8_t)(pics[which].irr & ~bit);
    pics[which].isr |= bit;
    if (which == 1) pics[0].isr |= 0x04;
    if (IsDoorHandler(vector)) return;
    // Nobody but the BIOS owns this vector: its default handler masks the
    // stray IRQ and ends the interrupt, as an AT BIOS does.
    pics[which].imr |= bit;
    pics[which].isr = (uint8_t)(pics[which].isr & ~bit);
    if (which == 1) pics[0].isr = (uint8_t)(pics[0].isr & ~0x04);
}

uint8_t PicRead(uint16_t port) {
    Pic& p = pics[port >= 0xA0 ? 1 : 0];
    if (port & 1) return p.imr;
    return p.readIsr ? p.isr : p.irr;
}

void CommandWrite(Pic& p, uint8_t value) {
    if (value & 0x10) {   // ICW1
        p.initStep = 2;
        p.needIcw4 = value & 0x01;
        p.single = value & 0x02;
        p.imr = 0;
        p.isr = 0;
        p.irr = 0;
        p.readIsr = false;
        return;
    }
    if (value & 0x08) {   // OCW3
        if ((value & 0x03) == 0x02) p.readIsr = false;
        if ((value & 0x03) == 0x03) p.readIsr = true;
        return;
    }
    int command = value >> 5;   // OCW2
    if (command == 1 || command == 5) {
        ++p.eois;
        EndOfInterrupt(p, -1);
    } else if (command == 3 || command == 7) {
        ++p.eois;
        EndOfInterrupt(p, value & 7);
    }
}

void DataWrite(Pic& p, uint8_t value) {
    switch (p.initStep) {
    case 2:
        p.vectorBase = value & 0xF8;
        p.initStep = p.single ? (p.needIcw4 ? 4 : 0) : 3;
        break;
    case 3:
        p.initStep = p.needIcw4 ? 4 : 0;
        break;
    case 4:
        p.initStep = 0;
        break;
    default:
        p.imr = value;
        break;
    }
}

void PicWrite(uint16_t port, uint8_t value) {
    Pic& p = pics[port >= 0xA0 ? 1 : 0];
    if (port & 1)
        DataWrite(p, value);
    else
        CommandWrite(p, value);
}

void LatchEdges(Pic& p, uint8_t inputs) {
    uint8_t rising = (uint8_t)(inputs & ~p.inputs);
    uint8_t falling = (uint8_t)(p.inputs & ~inputs);
    p.irr |= rising;
    // A request whose line dropped before it was taken is gone.
    p.irr = (uint8_t)(p.irr & ~falling);
    p.inputs = inputs;
}

}  // namespace

void SimPicSetInputs(uint16_t levels) {
    LatchEdges(pics[0], (uint8_t)levels);
    LatchEdges(pics[1], (uint8_t)(levels >> 8));
}

uint8_t SimPicPortIn(uint16_t port) { return PicRead(port); }
void SimPicPortOut(uint16_t port, uint8_t value) { PicWrite(port, value); }

void SimPicReset() {
    pics[0] = Pic();
    pics[1] = Pic();
    pics[0].vectorBase = 0x08;
    pics[1].vectorBase = 0x70;
    pics[0].imr = 0xB8;   // timer, keyboard, cascade and floppy open
    pics[1].imr = 0xFF;
    SimSetInterruptController(PendingVector, Acknowledge);
}

uint8_t SimPicMask(int pic) { return pics[pic & 1].imr; }
uint8_t SimPicRequest(int pic) { return pics[pic & 1].irr; }
uint8_t SimPicInService(int pic) { return pics[pic & 1].isr; }
uint32_t SimPicEoiCount(int pic) { return pics[pic & 1].eois; }
