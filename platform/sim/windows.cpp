// The simulated PC's Windows in enhanced mode, as a DOS program in one of
// its windows sees it: the multiplex calls it answers (int 2Fh AH=16h,
// which the DOS model's multiplex hands it), the installation check 1600h
// and the time-slice release 1680h. SimReset leaves no Windows.
#include "platform/sim/bios.h"
#include "platform/sim/devices.h"

namespace {

struct Windows {
    uint8_t answer = 0x00;    // AL of 1600h: 00h, 01h, 02h, 80h and FFh mean none
    uint32_t releases = 0;    // 1680h calls
};

Windows windows;

bool Present() {
    switch (windows.answer) {
    case 0x00: case 0x01: case 0x02: case 0x80: case 0xFF: return false;
    default: return true;
    }
}

void SetAl(CpuRegs* r, uint8_t al) { r->eax = (r->eax & 0xFFFFFF00u) | al; }

}  // namespace

bool SimWindowsMultiplex(CpuRegs* r) {
    switch (r->eax & 0xFFFF) {
    case 0x1600:
        SetAl(r, windows.answer);
        return true;
    case 0x1680:
        ++windows.releases;
        if (Present()) SetAl(r, 0);  // else AL stays 80h: not supported
        return true;
    default:
        return false;
    }
}

uint32_t SimWindowsReleases() { return windows.releases; }
void SimSetWindowsAnswer(uint8_t al) { windows.answer = al; }
void SimWindowsReset() { windows = Windows(); }
