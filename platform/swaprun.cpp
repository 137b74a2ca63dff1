// What the writing part and the simulated PC's resident run share: the
// image's size and the medium given back, with the door whole.
#include "platform/swaprun.h"

namespace {
enum { XMS_FREE = 0x0A, EMS_RELEASE = 0x45 };
}

uint32_t SwapImageBytes(const SwapRecord* s) { return (uint32_t)(s->blockParas - s->residentParas) * 16; }

void SwapGiveBack(SwapRecord* s) {
    CpuRegs r;
    CpuRegsClear(&r);
    if (s->medium == SWAP_XMS) {
        r.eax = XMS_FREE << 8;
        r.edx = s->handle;
        CpuFarCall(s->xmsEntry, &r);
    } else if (s->medium == SWAP_EMS) {
        r.eax = EMS_RELEASE << 8;
        r.edx = s->handle;
        CpuInterrupt(0x67, &r);
    } else if (s->medium == SWAP_FILE) {
        r.eax = 0x4100;
        r.nearDx = s->path;
        CpuInterrupt(0x21, &r);
    }
    s->medium = SWAP_NONE;
}
