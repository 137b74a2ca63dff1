// The serial operations: local mode, then the FOSSIL or the UART path.
#include "comm/com.h"
#include "comm/drivers.h"
#include "door/context.h"
#include "platform/platform.h"
#include "platform/uartregs.h"

// Sends each serial operation one of three ways: nowhere while no caller is connected, to the
// FOSSIL driver when ComPortState.fossil is set, else to the UART functions if the port is open.
// ComDetectFossil has to run before ComOpen, because opening and closing both choose their path by
// that flag. On the UART path received bytes wait in ReceiveRing, where RingRead takes them at
// ringTail while new ones arrive at ringHead.
ComPortStateRecord ComPortState;
volatile uint8_t ReceiveRing[COM_RING_SIZE];

namespace {

// Both are asked twice for every byte sent: never a call.
__attribute__((always_inline)) inline bool LocalMode() { return !CallerConnected(); }

// The door's port as the FOSSIL numbers it; port 0 gives FFFFh, and the
// driver's answer decides.
uint16_t FossilPort() { return (uint16_t)(DoorContext.comPort - 1); }

__attribute__((always_inline)) inline bool UartLive() { return !ComPortState.fossil && ComPortState.open; }

}  // namespace

// Call only with the port closed: it clears open and savedVector, so a later ComClose would return
// at once and leave the vector hooked.
void ComPortReset() {
    ResetToZero(&ComPortState, sizeof ComPortState);
    ResetToZero((void*)ReceiveRing, sizeof ReceiveRing);
    ComPortState.ctsFlow = 1;
    ComPortState.xonFlow = 1;
}

void ComDetectFossil() {
    uint32_t handler = VectorGet(0x14);
    uint16_t segment = (uint16_t)(handler >> 16);
    uint16_t offset = (uint16_t)handler;
    // With the vector at F000:1234 the word is read at F000:123A, inside the handler's own code.
    ComPortState.fossil = FarRead16(segment, (uint16_t)(offset + 6)) == 0x1954;
}

// A FOSSIL driver may serve ports past COM4 (a multi-port board): which
// ones is the driver's business, so any port from 1 up is initialised.
void ComOpen(int16_t port) {
    if (ComPortState.open || port < 1) return;
    ResetToZero(&ComPortState.watch, sizeof ComPortState.watch);
    if (ComPortState.fossil)
        FossilOpen((uint16_t)(port - 1));
    else if (port <= 4)
        UartOpen(port);
}

void ComClose() {
    if (!ComPortState.open) return;
    if (ComPortState.fossil)
        FossilClose(FossilPort());
    else
        UartClose();
}

void ComSetParams(int32_t rate, int16_t dataBits, int16_t parity, int16_t stopBits) {
    if (!ComPortState.open) return;
    ComSetBaud(rate);
    ComSetLine(dataBits, parity, stopBits);
}

void ComSetBaud(int32_t rate) {
    if (rate <= 0) return;
    if (ComPortState.fossil)
        FossilSetBaud(FossilPort(), rate);
    else
        UartSetBaud(rate);
}

// A FOSSIL driver is not told of these settings, so there ComSetParams changes only the rate.
void ComSetLine(int16_t dataBits, int16_t parity, int16_t stopBits) {
    if (!ComPortState.fossil) UartSetLine(dataBits, parity, stopBits);
}

void ComSetFifo(int16_t triggerLevel) {
    if (!ComPortState.fossil) UartSetFifo(triggerLevel);
}

void ComSendByte(uint8_t c) {
    if (LocalMode()) return;
    if (ComPortState.fossil)
        FossilSend(FossilPort(), c);
    else if (UartLive())
        UartTransmit(c);
}

void ComSendByteIfCarrier(uint8_t c) {
    if (LocalMode()) return;
    if (ComPortState.fossil) {
        // Asked again for each byte, so a text stops going out as soon as carrier drops in the
        // middle of it.
        if (FossilCarrier(FossilPort())) FossilSend(FossilPort(), c);
    } else if (UartLive()) {
        UartTransmitIfCarrier(c);
    }
}

void ComSendTextIfCarrier(const char* text, int length) {
    if (LocalMode()) return;
    const uint8_t* bytes = (const uint8_t*)text;
    if (ComPortState.fossil) {
        for (int i = 0; i < length; i++) {
            ComSendByteIfCarrier(bytes[i]);
            if (bytes[i] == 10) ComSendByteIfCarrier(13);
        }
    } else if (UartLive()) {
        for (int i = 0; i < length; i++) {
            UartTransmitIfCarrier(bytes[i]);
            if (bytes[i] == 10) UartTransmitIfCarrier(13);
        }
    }
}

// ComSendByte for each byte, the port chosen once for the text.
void ComSendString(const char* text) {
    if (LocalMode()) return;
    if (ComPortState.fossil) {
        while (*text) FossilSend(FossilPort(), (uint8_t)*text++);
    } else if (UartLive()) {
        while (*text) UartTransmit((uint8_t)*text++);
    }
}

// A byte from the caller shows that the line is alive, whatever its
// output does.
int16_t ComReceiveByte() {
    if (LocalMode()) return 0;
    ComPortState.watch.stuckTicks = 0;
    ComPortState.lastReceiveTick = BiosTicks();
    if (ComPortState.fossil) return FossilReceive(FossilPort());
    return UartLive() ? RingRead() : 0;
}

int16_t ComCharReady() {
    if (LocalMode()) return 0;
    if (ComPortState.fossil) return FossilCharReady(FossilPort());
    if (!UartLive()) return 0;
    // ringHead is compared a second time below because this call may have added bytes.
    if (ComPortState.ringHead == ComPortState.ringTail) UartCollectWaiting();
    return ComPortState.ringHead != ComPortState.ringTail;
}

int16_t ComIdleMayHalt() {
    if (LocalMode()) return 1;
    return BiosTicks() - ComPortState.lastReceiveTick >= COM_QUIET_TICKS;
}

// The master's mask held whole also holds the slave's requests behind its
// cascade input; the slave is held too, for a controller pair that does
// not cascade that way (some emulators'). The timer's request is held
// with the rest: a driver that fills its buffer from the tick would fill
// it after its look.
void ComLookBegin() {
    if (!ComPortState.fossil) return;
    ComPortState.heldMasks = (uint16_t)(PortIn(0x21) | PortIn(0xA1) << 8);
    PortOut(0x21, 0xFF);
    PortOut(0xA1, 0xFF);
}

void ComLookEnd() {
    if (!ComPortState.fossil) return;
    PortOut(0xA1, (uint8_t)(ComPortState.heldMasks >> 8));
    PortOut(0x21, (uint8_t)ComPortState.heldMasks);
}

// Looked at once a tick, and only while output is unsent: the idle line
// and the echo cost a flag test or a tick read. The FOSSIL status's AH has
// the LSR's layout: bit 5 room (the holding register empty), bit 6 empty.
// Room coming back shows a draining line however full it is. The first
// look may come in the tick the output was given, so the budget is counted
// in the tick changes after it, as a single byte's on the UART path. A
// line that has never shown empty (a driver whose empty bit says nothing)
// is never declared dead here.
static void LookAtOutput(uint16_t fossilStatus) {
    ComOutputWatch& w = ComPortState.watch;
    if (!w.unsent) return;
    uint16_t now = (uint16_t)BiosTicks();
    if (now == w.lookTick) return;
    w.lookTick = now;
    uint8_t line = ComPortState.fossil ? (uint8_t)(fossilStatus >> 8) : UartLineStatus();
    uint8_t roomCame = (uint8_t)(line & ~w.lastLine & LSR_THR_EMPTY);
    w.lastLine = line;
    if (line & LSR_TX_EMPTY) {
        w.unsent = 0;
        w.emptySeen = 1;
        w.stuckTicks = 0;
    } else if (roomCame) {
        w.stuckTicks = 0;
    } else if (w.emptySeen && ++w.stuckTicks > COM_SEND_BUDGET_TICKS) {
        ComPortState.lineDead = 1;
    }
}

int16_t ComCarrier() {
    if (LocalMode() || !(ComPortState.fossil || ComPortState.open)) return 1;
    if (ComPortState.lineDead) return 0;
    uint16_t status = ComPortState.fossil ? FossilStatus(FossilPort()) : 0;
    LookAtOutput(status);
    if (ComPortState.lineDead) return 0;
    return ComPortState.fossil ? (status & FOSSIL_CARRIER) != 0 : UartCarrier();
}

void ComSetDTR(int16_t raise) {
    if (LocalMode()) return;
    if (ComPortState.fossil)
        FossilSetDTR(FossilPort(), raise);
    else if (UartLive())
        UartSetDTR(raise);
}

int16_t RingRead() {
    uint16_t tail = ComPortState.ringTail;
    if (tail == ComPortState.ringHead) return -1;
    uint8_t c = ReceiveRing[tail];
    // Moved only after the byte is read, since this frees the slot for the interrupt handler.
    // Index 4095 is followed by 0.
    ComPortState.ringTail = (uint16_t)((tail + 1) % COM_RING_SIZE);
    if (ComPortState.rtsHeld) UartReleaseRtsWhenDrained();
    // Widened from unsigned, so a received FFh returns 255 and never looks like the -1 of an empty
    // ring.
    return c;
}
