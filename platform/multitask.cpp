// Multitasker detection and time-slice release, one table entry per kind.
#include "platform/multitask.h"
#include "platform/platform.h"

uint16_t MultitaskerKind;  // MT_NONE

namespace {

void DosVersion(uint8_t* major, uint8_t* minor) {
    CpuRegs r;
    CpuRegsClear(&r);
    r.eax = 0x3000;
    CpuInterrupt(0x21, &r);
    *major = RegLow(r.eax);
    *minor = RegHigh(r.eax);
}

// The DOS set-date call with the impossible date "DESQ": plain DOS refuses
// it with AL = FFh, DESQview answers it.
bool DesqviewPresent() {
    CpuRegs r;
    CpuRegsClear(&r);
    r.eax = 0x2B01;
    r.ecx = 0x4445;
    r.edx = 0x5351;
    CpuInterrupt(0x21, &r);
    return RegLow(r.eax) != 0xFF;
}

bool WindowsPresent() {
    CpuRegs r;
    CpuRegsClear(&r);
    r.eax = 0x1600;
    CpuInterrupt(0x2F, &r);
    switch (RegLow(r.eax)) {
    case 0x00: case 0x01: case 0x02: case 0x80: case 0xFF:
        return false;  // none, Windows/386 2.x, or real or standard mode
    default:
        return true;
    }
}

bool Os2Before21() {
    uint8_t major, minor;
    DosVersion(&major, &minor);
    return major >= 20 && minor < 10;
}

bool Os2From21() {
    uint8_t major, minor;
    DosVersion(&major, &minor);
    return major >= 20 && minor >= 10;
}

void ReleaseNothing() {}

void ReleaseDesqview() {
    static const uint16_t calls[3] = {0x101A, 0x1000, 0x1025};
    for (int i = 0; i < 3; ++i) {
        CpuRegs r;
        CpuRegsClear(&r);
        r.eax = calls[i];
        CpuInterrupt(0x15, &r);
    }
}

void ReleaseMultiplexIdle() {
    CpuRegs r;
    CpuRegsClear(&r);
    r.eax = 0x1680;
    CpuInterrupt(0x2F, &r);
}

// DX:AX = 1 is loaded by the release stub itself, right before its HLT.
void ReleaseOs2Halt() {
    CpuEnableInterrupts();
    CpuHaltOs2Release();
}

typedef bool (*MultitaskerTest)();
typedef void (*MultitaskerRelease)();

const MultitaskerTest kTests[MT_KINDS] = {
    0, DesqviewPresent, WindowsPresent, Os2Before21, Os2From21};
const MultitaskerRelease kReleases[MT_KINDS] = {
    ReleaseNothing, ReleaseDesqview, ReleaseMultiplexIdle, ReleaseMultiplexIdle, ReleaseOs2Halt};

}  // namespace

int DetectMultitasker() {
    MultitaskerKind = MT_NONE;
    for (uint16_t kind = MT_DESQVIEW; kind < MT_KINDS; ++kind) {
        if (kTests[kind]()) {
            MultitaskerKind = kind;
            break;
        }
    }
    return MultitaskerKind;
}

void ReleaseTimeSlice() { kReleases[MultitaskerKind](); }
