// Terminate and stay resident (int 21h 31h) with the whole program kept:
// code, data and stack, the start-up's fault handlers too, which live in
// this memory. Shared by the resident test tools.
#pragma once
#include "platform/platform.h"

extern "C" char __mem_paras[];   // from the linker script: PSP to stack top

inline void StayResidentWhole() {
    CpuRegs r;
    CpuRegsClear(&r);
    r.eax = 0x3100;
    r.edx = (uint16_t)(uintptr_t)__mem_paras;
    CpuInterrupt(0x21, &r);
}
